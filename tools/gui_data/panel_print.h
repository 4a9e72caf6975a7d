// The print of the panel pictures: the sizes of titles, free captions and control labels, and how
// a text that is too wide for its room is set smaller (never cut with "...") down to a floor
// below which it would no longer read. Shared by the drawing and by the test that every panel's
// print fits.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qvimages {

/** The band at the top that the user drags a module by holds its name. */
inline constexpr float kTitleBandHeight = 27.0f;
/** The band has screws at both ends from this panel width on; the title's room is the band less
 *  the screws (kTitleInset at each end), or less a small margin on a narrower panel. */
inline constexpr float kScrewedPanelWidth = 80.0f;
inline constexpr float kTitleInset = 14.0f;
inline constexpr float kNarrowTitleInset = 3.0f;
/** Title size, and the smallest a long title is set in. */
inline constexpr float kTitlePoints = 12.0f;
inline constexpr float kMinTitlePoints = 9.5f;
/** Caption and label size, and the smallest a long one is set in. */
inline constexpr float kCaptionPoints = 8.5f;
inline constexpr float kMinCaptionPoints = 7.0f;
/** Room of a control's label. */
inline constexpr float kLabelHeight = 11.0f;
inline constexpr float kLabelWidth = 64.0f;

/** The face at a size in points. */
inline juce::Font FontAt(const juce::Font& face, float points) {
    juce::Font font = face;
    font.setHeight(points / font.getTypefacePtr()->getHeightToPointsFactor());
    return font;
}

/** The largest size from `points` down to `minimum`, in half points, at which `text` is no wider
 *  than `width`; 0 when it is wider even at the minimum. */
inline float FittingPoints(const juce::Font& face, const juce::String& text, float width, float points, float minimum) {
    for (float p = points; p >= minimum - 0.001f; p -= 0.5f)
        if (FontAt(face, p).getStringWidthFloat(text) <= width) return p;
    return 0.0f;
}

/** Where a control's label stands: its room and how it is aligned in it, from the control's
 *  frame and the entry's "labelPos" ("below" for anything else). */
struct LabelPlace {
    juce::Rectangle<float> box;                                   ///< the label's room
    juce::Justification justification = juce::Justification::centred;   ///< its alignment there
};
inline LabelPlace PlaceLabel(juce::Rectangle<float> f, const std::string& where) {
    LabelPlace place{{f.getCentreX() - kLabelWidth / 2.0f, f.getBottom() + 1.0f, kLabelWidth, kLabelHeight},
                     juce::Justification::centred};
    if (where == "above") {
        place.box.setY(f.getY() - kLabelHeight - 1.0f);
    } else if (where == "left") {
        place.box = {f.getX() - kLabelWidth - 2.0f, f.getCentreY() - kLabelHeight / 2.0f, kLabelWidth, kLabelHeight};
        place.justification = juce::Justification::centredRight;
    } else if (where == "right") {
        place.box = {f.getRight() + 2.0f, f.getCentreY() - kLabelHeight / 2.0f, kLabelWidth, kLabelHeight};
        place.justification = juce::Justification::centredLeft;
    }
    return place;
}

/** The part of `box` that `text` covers when set at the fitting size with `justification`
 *  (its ink's width, the box's height). */
inline juce::Rectangle<float> InkBounds(const juce::Font& face, const juce::String& text, juce::Rectangle<float> box,
                                        juce::Justification justification, float points, float minimum) {
    const float fitting = FittingPoints(face, text, box.getWidth(), points, minimum);
    const float w = std::min(box.getWidth(), FontAt(face, fitting > 0.0f ? fitting : minimum).getStringWidthFloat(text));
    float x = box.getX() + (box.getWidth() - w) / 2.0f;
    if (justification.testFlags(juce::Justification::left)) x = box.getX();
    if (justification.testFlags(juce::Justification::right)) x = box.getRight() - w;
    return {x, box.getY(), w, box.getHeight()};
}

/** The title's room in a panel of `width`. */
inline juce::Rectangle<float> TitleBox(float width) {
    const float inset = width >= kScrewedPanelWidth ? kTitleInset : kNarrowTitleInset;
    return {inset, 0.0f, width - 2.0f * inset, kTitleBandHeight};
}

/** A title set on one line, or on two (split at the space nearest its middle) when one line is
 *  too wide even at the minimum size; points 0 when neither fits. */
struct TitleSetting {
    float points = 0.0f;         ///< the size of every line
    juce::StringArray lines;     ///< one or two lines
};
inline TitleSetting SetTitle(const juce::Font& face, const juce::String& title, float roomWidth) {
    TitleSetting setting;
    setting.lines.add(title);
    setting.points = FittingPoints(face, title, roomWidth, kTitlePoints, kMinTitlePoints);
    if (setting.points > 0.0f) return setting;
    int split = -1;
    for (int i = 0; i < title.length(); ++i)
        if (title[i] == ' ' && (split < 0 || std::abs(i - title.length() / 2) < std::abs(split - title.length() / 2)))
            split = i;
    if (split < 0) return setting;
    const juce::String first = title.substring(0, split), second = title.substring(split + 1);
    const float a = FittingPoints(face, first, roomWidth, kTitlePoints, kMinTitlePoints);
    const float b = FittingPoints(face, second, roomWidth, kTitlePoints, kMinTitlePoints);
    if (a <= 0.0f || b <= 0.0f) return setting;
    setting.lines.clear();
    setting.lines.add(first);
    setting.lines.add(second);
    setting.points = kMinTitlePoints;   // two lines of it share the band
    return setting;
}

/** Draws `text` in `box` at the largest fitting size (the minimum when none fits). */
inline void DrawFitted(juce::Graphics& g, const juce::Font& face, const juce::String& text, juce::Rectangle<float> box,
                       juce::Justification justification, float points, float minimum) {
    const float fitting = FittingPoints(face, text, box.getWidth(), points, minimum);
    g.setFont(FontAt(face, fitting > 0.0f ? fitting : minimum));
    g.drawText(text, box, justification, false);
}

}  // namespace qvimages
