// The tempo-sync ratio pictures of the sync menus, by image name, with the note value each shows.
#include "gui_images.h"

namespace {

constexpr float kSyncWidth = 36;
constexpr float kSyncHeight = 14;
constexpr float kSyncFontPoints = 10.0f;
const juce::Colour kSyncText(0xffdfdfdf);

struct SyncImage {
    const char* name;
    const char* label;
};
constexpr SyncImage kSyncImages[] = {
    {"sync-4x-whole", "4/1"},         {"sync-2x-whole", "2/1"},          {"sync-whole", "1/1"},
    {"sync-half-dotted", "1/2 D"},    {"sync-half", "1/2"},              {"sync-half-triplet", "1/2 T"},
    {"sync-quarter-dotted", "1/4 D"}, {"sync-quarter", "1/4"},           {"sync-quarter-triplet", "1/4 T"},
    {"sync-eighth-dotted", "1/8 D"},  {"sync-eighth", "1/8"},            {"sync-eighth-triplet", "1/8 T"},
    {"sync-sixteenth-dotted", "1/16 D"}, {"sync-sixteenth", "1/16"},     {"sync-sixteenth-triplet", "1/16 T"},
    {"sync-thirty-second-dotted", "1/32 D"}, {"sync-thirty-second", "1/32"}, {"sync-thirty-second-triplet", "1/32 T"},
};

bool DrawSyncImages(const qvimages::Context& context) {
    juce::Font font = context.font;
    // Font heights are not in points, so the point size is divided by the typeface's
    // height-to-points factor. This is done on a copy, which leaves the context's font as it was.
    font.setHeight(kSyncFontPoints / font.getTypefacePtr()->getHeightToPointsFactor());
    for (const SyncImage& s : kSyncImages) {
        const bool ok = qvimages::WriteAt2x(context, s.name, -1, kSyncWidth, kSyncHeight, [&](juce::Graphics& g) {
            g.setColour(kSyncText);
            g.setFont(font);
            // Left alignment starts each label at the picture's left edge whatever its length, and
            // the false turns off the ellipsis for text that is too wide.
            g.drawText(s.label, juce::Rectangle<float>(0, 0, kSyncWidth, kSyncHeight), juce::Justification::centredLeft,
                       false);
        });
        // The first failed write ends the run, so the entries after it in the table are not drawn.
        if (!ok) return false;
    }
    return true;
}

const qvimages::ImageFamily kSyncFamily("sync", DrawSyncImages);

}  // namespace
