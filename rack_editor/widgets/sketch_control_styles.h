// The looks the definition-made controls start from: the knob styles of each sketch knob class,
// the text style of the sketch text displays and drop-downs, the blue scroll bar's style, and the
// effect knob's halo. The records are built once per process and never written afterwards, so
// plug-in instances that create panels on different threads share them without a lock.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include "rack_editor/widgets/knob_style.h"
#include "rack_editor/widgets/scroll_bar_widget.h"
#include "rack_editor/widgets/text_style.h"

namespace QuorvelanderGUI {

/// Halo colour of the "2x-effect-knob" type (ARGB).
constexpr juce::uint32 kEffectKnobHaloColour = 0xff494949;
/// Extra width of the effect knob's halo stroke around its pointer, in points.
constexpr float kEffectKnobHaloExtraWidth = 4.0f;

/// "3x-knob-modern": a 38-point face with a 4-point dot at 0.73684 of the radius.
const KnobStyle& Sketch3xKnobModernStyle();
/// "2x-knob-modern": a 28-point face with a 4-point dot at 0.67857 of the radius.
const KnobStyle& Sketch2xKnobModernStyle();
/// "3x-knob-vintage": a 38-point face with a 2-point pointer from 0.75 to 0.87 of the radius.
const KnobStyle& Sketch3xKnobVintageStyle();
/// "2x-knob-vintage": a 28-point face with a 2-point pointer from 0.77 to 0.84 of the radius.
const KnobStyle& Sketch2xKnobVintageStyle();
/// "1x-knob-light-grey": 16 points, a dark 1-point square-ended pointer from 0.25 to 0.98.
const KnobStyle& Sketch1xKnobLightGreyStyle();
/// "1x-knob-dark-grey": 16 points, a light 1-point square-ended pointer from 0.25 to 0.98.
const KnobStyle& Sketch1xKnobDarkGreyStyle();
/// "2x-effect-knob": 29 points, a 3-point outline and a 2-point pointer from the centre to the rim.
const KnobStyle& Sketch2xEffectKnobStyle();
/// The blue scroll bar: the default scroll-bar style.
const ScrollBarStyle& SketchBlueScrollBarStyle();
/// Text displays and drop-downs: black text on a transparent ground, "Roboto-Droid-Medium.ttf" at 12.
const TextStyle& SketchTextStyle();

}  // namespace QuorvelanderGUI
