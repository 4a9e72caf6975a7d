/*
 * Turns a value into an angle and draws the image rotated by it. Setters only store; of them
 * SetValue alone asks for a repaint, and paint works the angle out afresh from the stored range
 * and angles.
 */
#include "rack_editor/widgets/needle.h"

#include "gui/kiv_draw_scaled_image.h"

namespace kiv::ui {

void DrawRotatedImage(juce::Graphics& g, const juce::Image& image, float x, float y, float angleDegrees,
                      juce::Point<float> pivot) {
    if (!image.isValid()) return;
    const auto s = static_cast<float>(kiv::ImageScaling(image));
    // The position is divided by s because the scaling that follows multiplies it again: x = 10 at
    // s = 0.5 becomes 20, then 10. Rotation comes last, so the pivot is in component coordinates.
    const juce::AffineTransform transform = juce::AffineTransform::translation(x / s, y / s)
                                                .scaled(s)
                                                .rotated(juce::degreesToRadians(angleDegrees), pivot.x, pivot.y);
    g.drawImageTransformed(image, transform, false);
}

Needle::Needle() = default;

Needle::~Needle() = default;

void Needle::SetImage(const juce::Image& image, float x, float y, float startAngle, float endAngle, float pivotX,
                      float pivotY) {
    image_ = image;
    imageX_ = x;
    imageY_ = y;
    startAngle_ = startAngle;
    endAngle_ = endAngle;
    pivotX_ = pivotX;
    pivotY_ = pivotY;
}

void Needle::SetRange(float min, float max) {
    min_ = min;
    max_ = max;
}

void Needle::SetValue(float value) {
    if (value == value_) return;
    repaint();
    value_ = value;
}

float Needle::GetAngle() const {
    const float range = max_ - min_;
    // An empty range leaves the needle resting at its start rather than at an undefined angle.
    if (range == 0.0f) return startAngle_;
    // With range 0 to 10 and angles -45 to 45, 2.5 gives -22.5; 12 goes past the end to 63.
    return (endAngle_ - startAngle_) * (value_ - min_) / range + startAngle_;
}

void Needle::paint(juce::Graphics& g) { DrawRotatedImage(g, image_, imageX_, imageY_, GetAngle(), {pivotX_, pivotY_}); }

}  // namespace kiv::ui
