// The Reverberator's room pictures, drawn under its impulse-response display (180 x 57): a floor
// grid in perspective whose depth and wall height grow with the room ("reverberator-grid-studio",
// "-hall", "-club", "-arena").
#include <cmath>

#include "gui_images.h"

namespace {

constexpr float kWidth = 180.0f;
constexpr float kHeight = 57.0f;
const juce::Colour kBack(0xff161616);
const juce::Colour kGrid(0xff2e2e2e);
const juce::Colour kWall(0xff262626);

struct Room {
    const char* name;
    int depthLines;     // floor lines towards the back wall
    float wallHeight;   // back wall top, pixels above the horizon
};

const Room kRooms[] = {
    {"reverberator-grid-studio", 3, 10.0f},
    {"reverberator-grid-hall", 5, 18.0f},
    {"reverberator-grid-club", 4, 14.0f},
    {"reverberator-grid-arena", 8, 26.0f},
};

void PaintRoom(juce::Graphics& g, const Room& room) {
    g.setColour(kBack);
    g.fillRect(0.0f, 0.0f, kWidth, kHeight);
    const float horizon = 28.0f;
    const float inset = 30.0f - 2.0f * float(room.depthLines);
    // Back wall.
    g.setColour(kWall);
    g.fillRect(inset, horizon - room.wallHeight, kWidth - 2.0f * inset, room.wallHeight);
    g.setColour(kGrid);
    // Floor lines receding towards the horizon.
    for (int i = 0; i <= room.depthLines; ++i) {
        const float t = float(i) / float(room.depthLines);
        const float y = kHeight - (kHeight - horizon) * (1.0f - (1.0f - t) * (1.0f - t));
        g.drawLine(0.0f, y, kWidth, y, 0.75f);
    }
    // Rays from the viewer to the back wall.
    for (int i = 0; i <= 8; ++i) {
        const float xb = inset + (kWidth - 2.0f * inset) * float(i) / 8.0f;
        const float xf = kWidth * float(i) / 8.0f;
        g.drawLine(xf, kHeight, xb, horizon, 0.75f);
    }
}

bool DrawReverberatorImages(const qvimages::Context& context) {
    bool ok = true;
    for (const Room& room : kRooms)
        ok = qvimages::WriteAt2x(context, room.name, -1, kWidth, kHeight,
                                 [&room](juce::Graphics& g) { PaintRoom(g, room); }) &&
             ok;
    return ok;
}

const qvimages::ImageFamily kReverberatorFamily("reverberator", DrawReverberatorImages);

}  // namespace
