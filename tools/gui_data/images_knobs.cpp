// Knob face pictures, one per knob control type and named after it: the body a panel background
// shows behind that knob, as a picture of exactly the knob's diameter, for knobs that draw their
// own face (a knob style naming a picture places it on the knob's diameter square).
#include "gui_images.h"
#include "knob_faces.h"

namespace {

const char* const kKnobTypes[] = {"3x-knob-modern",    "3x-knob-vintage",    "2x-knob-modern", "2x-knob-vintage",
                                  "1x-knob-dark-grey", "1x-knob-light-grey", "2x-effect-knob"};

bool DrawKnobFaces(const qvimages::Context& context) {
    for (const char* type : kKnobTypes) {
        const qvimages::KnobFace* face = qvimages::FindKnobFace(type);
        if (face == nullptr) return false;
        const float d = face->diameter;
        const bool ok = qvimages::WriteAt2x(context, type, -1, d, d, [&](juce::Graphics& g) {
            qvimages::PaintKnobBody(g, {d / 2.0f, d / 2.0f}, *face);
        });
        if (!ok) return false;
    }
    return true;
}

const qvimages::ImageFamily kKnobFamily("knobs", DrawKnobFaces);

}  // namespace
