// A knob drawn as a scroll-bar thumb (the spectrum analyser's zoom ranges): its value 0..1 is the
// thumb's place along the track. Interactive bars jump the thumb to the mouse and follow it;
// passive ones only show a thumb where the panel put it. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "rack_editor/widgets/knob_widget.h"

namespace QuorvelanderGUI {

/// The look of a scroll bar's thumb.
struct ScrollBarStyle {
    juce::uint32 interactiveColour = 0xff30495e;   ///< thumb colour of an interactive bar
    juce::uint32 passiveColour = 0xff1f1f1f;       ///< thumb colour otherwise (drawn at half opacity)
    int thumbThickness = 6;                        ///< thumb size across the track
    int thumbInset = 2;                            ///< thumb position across the track
    float cornerSize = 3.0f;                       ///< corner radius of the thumb
    std::string name;                              ///< kept, not drawn
};

class ScrollBar : public Knob {
public:
    /// Divisions counted this many make a thumb as long as the track; others start at half.
    static constexpr int kFullTrackDivisionCount = 4;
    /// Opacity of a passive thumb.
    static constexpr float kPassiveOpacity = 0.5f;

    /// A bar with the default knob style underneath.
    explicit ScrollBar(const ScrollBarStyle& style);

    /// Sets the divisions (each > 0) and sizes the thumb from their count.
    void SetThumbDivisions(const std::vector<float>& divisions);
    /// Resizes the thumb to the base length over division i, around its centre.
    void SelectThumbDivision(int index);
    /// Interactive (the thumb follows the value and the mouse) or passive; repaints.
    void SetDisplayFlag(bool interactive);

    /// The thumb in component coordinates.
    juce::Rectangle<float> GetThumb() const { return thumb_; }
    /// The thumb's place along the free track, 0..1 (0.5 when the thumb fills the track).
    float GetThumbFraction() const { return thumbFraction_; }
    /// True when the track runs horizontally (the bar is wider than tall).
    bool IsHorizontal() const { return getWidth() > getHeight(); }
    /// The style copy.
    const ScrollBarStyle& GetScrollBarStyle() const { return style_; }

    /// The knob's press, then an interactive thumb jumps to centre on the mouse.
    void mouseDown(const juce::MouseEvent& event) override;
    /// The knob's drag, then an interactive thumb follows the mouse.
    void mouseDrag(const juce::MouseEvent& event) override;
    /// Draws the thumb; an interactive one where the module's value puts it (telling nobody).
    void paint(juce::Graphics& g) override;

private:
    float TrackLength() const;
    float ThumbLength() const;
    float ThumbStart() const;
    void SetThumbAlong(float start, float length);
    void SetThumbAcross();
    void FollowMouse(const juce::MouseEvent& event);

    ScrollBarStyle style_;
    juce::Rectangle<float> thumb_;
    std::vector<float> divisions_;
    int divisionCount_ = 0;
    bool interactive_ = false;
    int selectedDivision_ = 0;
    float thumbFraction_ = 0.5f;
};

}  // namespace QuorvelanderGUI
