/*
 * Holds the fixed looks of the sketch controls as shared constant records. The knob looks are rows
 * of a small table that MakeKnobStyle lays over a default KnobStyle, while the scroll bar and text
 * looks are built in their own accessors. Callers get references to function-local statics, which
 * stay valid until the program's statics are destroyed.
 */
#include "rack_editor/widgets/sketch_control_styles.h"

namespace QuorvelanderGUI {

namespace {

// What distinguishes one sketch knob look from the default record.
struct KnobLook {
    // The table rows below fill these fields by position. Swapping two of the floats would still
    // compile, so the order here and in the rows must change together.
    int diameter;
    juce::uint32 pointerColour;
    float outlineWidth;
    float pointerWidth;
    float pointerInnerRadius;
    float pointerOuterRadius;
    bool roundedPointerEnds;
};

// Whatever is not copied here keeps the KnobStyle default, so a change to those defaults reaches
// all the sketch knobs.
KnobStyle MakeKnobStyle(const KnobLook& look) {
    KnobStyle style;
    style.diameter = look.diameter;
    style.pointerColour = look.pointerColour;
    style.outlineWidth = look.outlineWidth;
    style.pointerWidth = look.pointerWidth;
    style.pointerInnerRadius = look.pointerInnerRadius;
    style.pointerOuterRadius = look.pointerOuterRadius;
    style.roundedPointerEnds = look.roundedPointerEnds;
    return style;
}

constexpr juce::uint32 kLightPointer = 0xffededed;

// Modern knobs have a pointer of no length: with rounded ends it draws a dot at that radius.
constexpr KnobLook k3xModern{38, kLightPointer, 0.0f, 4.0f, 0.73684f, 0.73684f, true};
constexpr KnobLook k2xModern{28, kLightPointer, 0.0f, 4.0f, 0.67857f, 0.67857f, true};
// Here the inner and outer radius differ, so the pointer is a short line instead of a dot.
constexpr KnobLook k3xVintage{38, kLightPointer, 0.0f, 2.0f, 0.75f, 0.87f, true};
constexpr KnobLook k2xVintage{28, kLightPointer, 0.0f, 2.0f, 0.77f, 0.84f, true};
// This look and the next differ in pointer colour alone.
constexpr KnobLook k1xLightGrey{16, 0xff474747, 0.0f, 1.0f, 0.25f, 0.98f, false};
constexpr KnobLook k1xDarkGrey{16, 0xffdddddd, 0.0f, 1.0f, 0.25f, 0.98f, false};
constexpr KnobLook k2xEffect{29, 0xffdfdfdf, 3.0f, 2.0f, 0.0f, 1.0f, false};

}  // namespace

// Each record is made on first use (a thread-safe initialisation) and only read afterwards.
const KnobStyle& Sketch3xKnobModernStyle() {
    static const KnobStyle style = MakeKnobStyle(k3xModern);
    return style;
}

const KnobStyle& Sketch2xKnobModernStyle() {
    static const KnobStyle style = MakeKnobStyle(k2xModern);
    return style;
}

const KnobStyle& Sketch3xKnobVintageStyle() {
    static const KnobStyle style = MakeKnobStyle(k3xVintage);
    return style;
}

const KnobStyle& Sketch2xKnobVintageStyle() {
    static const KnobStyle style = MakeKnobStyle(k2xVintage);
    return style;
}

const KnobStyle& Sketch1xKnobLightGreyStyle() {
    static const KnobStyle style = MakeKnobStyle(k1xLightGrey);
    return style;
}

const KnobStyle& Sketch1xKnobDarkGreyStyle() {
    static const KnobStyle style = MakeKnobStyle(k1xDarkGrey);
    return style;
}

const KnobStyle& Sketch2xEffectKnobStyle() {
    static const KnobStyle style = MakeKnobStyle(k2xEffect);
    return style;
}

const ScrollBarStyle& SketchBlueScrollBarStyle() {
    // Nothing is overridden, so the blue look is the set of member defaults in ScrollBarStyle;
    // editing those changes this style.
    static const ScrollBarStyle style;
    return style;
}

const TextStyle& SketchTextStyle() {
    // The lambda fills a mutable record once, which lets the static itself be const.
    static const TextStyle style = [] {
        TextStyle text;
        text.textColour = 0xff000000;
        // As an ARGB value, 0 has no alpha, so the background is fully transparent.
        text.backgroundColour = 0;
        text.fontFile = "Roboto-Droid-Medium.ttf";
        text.fontHeight = 12.0f;
        return text;
    }();
    return style;
}

}  // namespace QuorvelanderGUI
