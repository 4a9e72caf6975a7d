/*
 * Keeps one thumb rectangle in component coordinates and derives it from three sources: the
 * divisions give its length, the mouse gives its place and the knob value, and painting an
 * interactive bound bar puts it back where the bound value lies. Helpers split the work into along
 * and across the track, so the same arithmetic serves both orientations. Lengths come from the
 * component's size at the moment of the call, so the bar needs its bounds before divisions are
 * set. SetThumbDivisions has to precede SelectThumbDivision, which checks its index against the
 * stored count.
 */
#include "rack_editor/widgets/scroll_bar_widget.h"

#include <algorithm>
#include <cmath>

#include "rack_editor/widgets/guarded_handler.h"

namespace QuorvelanderGUI {

ScrollBar::ScrollBar(const ScrollBarStyle& style) : Knob(KnobStyle{}), style_(style) {}

float ScrollBar::TrackLength() const { return static_cast<float>(IsHorizontal() ? getWidth() : getHeight()); }

float ScrollBar::ThumbLength() const { return IsHorizontal() ? thumb_.getWidth() : thumb_.getHeight(); }

float ScrollBar::ThumbStart() const { return IsHorizontal() ? thumb_.getX() : thumb_.getY(); }

// Moving a JUCE rectangle's edge with setX or setY leaves its size alone, so start and length can
// be set one after the other.
void ScrollBar::SetThumbAlong(float start, float length) {
    if (IsHorizontal()) {
        thumb_.setX(start);
        thumb_.setWidth(length);
    } else {
        thumb_.setY(start);
        thumb_.setHeight(length);
    }
}

void ScrollBar::SetThumbAcross() {
    const float inset = static_cast<float>(style_.thumbInset);
    const float thickness = static_cast<float>(style_.thumbThickness);
    if (IsHorizontal()) {
        thumb_.setY(inset);
        thumb_.setHeight(thickness);
    } else {
        thumb_.setX(inset);
        thumb_.setWidth(thickness);
    }
}

void ScrollBar::SetThumbDivisions(const std::vector<float>& divisions) {
    divisionCount_ = static_cast<int>(divisions.size());
    const float track = TrackLength();
    SetThumbAlong(ThumbStart(), divisionCount_ == kFullTrackDivisionCount ? track : track / 2.0f);
    SetThumbAcross();
    divisions_ = divisions;
}

void ScrollBar::SelectThumbDivision(int index) {
    if (index == selectedDivision_) return;
    selectedDivision_ = index;
    if (index < 0 || index >= divisionCount_) return;
    const float track = TrackLength();
    const float base = divisionCount_ == kFullTrackDivisionCount ? track : track / 2.0f;
    const float division = divisions_[static_cast<std::size_t>(index)];
    // Written as a negated test so that NaN is turned away together with zero and negative
    // divisions, before the division below.
    if (!(division > 0.0f)) return;
    const float length = base / division;
    // Half the change in length goes to each end, which keeps the centre. With a track of 200,
    // four divisions and a thumb filling the track, division 2 gives length 100 and start 0 + (200
    // - 100) / 2 = 50.
    const float start = ThumbStart() + (ThumbLength() - length) / 2.0f;
    SetThumbAlong(std::clamp(start, 0.0f, std::max(0.0f, track - length)), length);
    SetThumbAcross();
    repaint();
}

void ScrollBar::SetDisplayFlag(bool interactive) {
    // Panels set it on every look at their display: a steady flag paints nothing.
    if (interactive == interactive_) return;
    interactive_ = interactive;
    repaint();
}

void ScrollBar::FollowMouse(const juce::MouseEvent& event) {
    if (!interactive_ || !IsDragArmed()) return;
    const float free = TrackLength() - ThumbLength();
    const float along = static_cast<float>(IsHorizontal() ? event.x : event.y) - ThumbLength() / 2.0f;
    // The thumb's centre goes under the mouse. With a track of 100, a thumb of 20 and the mouse at
    // 70, along is 60, free is 80 and the value becomes 0.75. A thumb that fills the track has no
    // free length to divide by, so it reports the middle.
    const float fraction = free != 0.0f ? std::clamp(along, 0.0f, free) / free : 0.5f;
    thumbFraction_ = fraction;
    SetValue(fraction, true);
}

void ScrollBar::mouseDown(const juce::MouseEvent& event) {
    Knob::mouseDown(event);
    RunGuarded("ScrollBar::mouseDown", [&] { FollowMouse(event); });
}

void ScrollBar::mouseDrag(const juce::MouseEvent& event) {
    Knob::mouseDrag(event);
    RunGuarded("ScrollBar::mouseDrag", [&] { FollowMouse(event); });
}

void ScrollBar::paint(juce::Graphics& g) {
    RunGuarded("ScrollBar::paint", [&] {
        if (interactive_ && BoundValue()) {
            SetThumbAcross();
            const float free = TrackLength() - ThumbLength();
            const float along = std::clamp(BoundValue().Load() * free, 0.0f, std::max(0.0f, free));
            SetThumbAlong(along, ThumbLength());
            thumbFraction_ = free != 0.0f ? along / free : 0.5f;
            // Painting only follows the module's value: it tells no listener and no group.
            SetValue(thumbFraction_, false);
        }
        // Keep the thumb inside the component.
        const float overX = thumb_.getRight() - static_cast<float>(getWidth());
        if (overX > 0.0f) thumb_.setX(thumb_.getX() - std::trunc(overX));
        const float overY = thumb_.getBottom() - static_cast<float>(getHeight());
        if (overY > 0.0f) thumb_.setY(thumb_.getY() - std::trunc(overY));

        if (interactive_) {
            g.setColour(juce::Colour(style_.interactiveColour));
        } else {
            g.setColour(juce::Colour(style_.passiveColour).withMultipliedAlpha(kPassiveOpacity));
        }
        g.fillRoundedRectangle(thumb_, style_.cornerSize);
    });
}

}  // namespace QuorvelanderGUI
