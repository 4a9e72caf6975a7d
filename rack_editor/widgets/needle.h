// A needle meter: an image rotated about a pivot by the angle that a value's place in a range
// selects between a start and an end angle. Its panel sets the value; it repaints only when the
// value changes. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kiv::ui {

/// Draws the image at (x, y) at its "scaling" property, rotated clockwise by angleDegrees about
/// the pivot (component coordinates). A null image draws nothing.
void DrawRotatedImage(juce::Graphics& g, const juce::Image& image, float x, float y, float angleDegrees,
                      juce::Point<float> pivot);

class Needle : public juce::Component {
public:
    /// No image, range 0 to 1, both angles 0.
    Needle();
    ~Needle() override;

    /// The needle picture, its position (x, y), the angles (degrees) of the range's ends, and the
    /// pivot it turns about.
    void SetImage(const juce::Image& image, float x, float y, float startAngle, float endAngle, float pivotX,
                  float pivotY);
    /// The values that map onto the start and the end angle.
    void SetRange(float min, float max);
    /// Shows the value; repaints only when it changed.
    void SetValue(float value);
    /// The value shown.
    float GetValue() const { return value_; }
    /// The needle's angle in degrees for the value shown (not clamped to the angles); the start
    /// angle when the range is empty.
    float GetAngle() const;

    /// The rotated image.
    void paint(juce::Graphics& g) override;

private:
    juce::Image image_;
    float imageX_ = 0.0f;
    float imageY_ = 0.0f;
    float value_ = 0.0f;
    float startAngle_ = 0.0f;
    float endAngle_ = 0.0f;
    float pivotX_ = 0.0f;
    float pivotY_ = 0.0f;
    float min_ = 0.0f;
    float max_ = 1.0f;
};

}  // namespace kiv::ui
