// Panel images: where an image with "scaling" and "offset" lands, the sizes widgets take from
// it, and the cable painter's culling.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <optional>

#include "rack_editor/widgets/panel_image.h"

namespace {

using QuorvelanderGUI::DrawScaledImage;

// Fully opaque, so that any drawn pixel shows up in the alpha tests below.
const juce::Colour kInk(0xffff0000);

// An empty optional leaves the property unset, which is a different case from setting it to 0; the
// tests need both.
juce::Image Picture(int w, int h, std::optional<juce::var> scaling, std::optional<juce::var> offset) {
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), kInk);
    if (scaling) image.getProperties()->set("scaling", *scaling);
    if (offset) image.getProperties()->set("offset", *offset);
    return image;
}

juce::var Array(std::initializer_list<double> values) {
    juce::Array<juce::var> items;
    for (double v : values) items.add(v);
    return juce::var(items);
}

// The box of non-transparent pixels (empty when none).
juce::Rectangle<int> InkedBox(const juce::Image& image) {
    juce::Rectangle<int> box;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0) {
                // Each pixel counts as a 1 x 1 box, so the right and bottom edges are exclusive:
                // ink on columns 20 to 27 gives x = 20 and a width of 8.
                box = any ? box.getUnion({x, y, 1, 1}) : juce::Rectangle<int>(x, y, 1, 1);
                any = true;
            }
    return box;
}

// Draws into a 2x surface, so that half points fall on whole pixels.
juce::Rectangle<int> DrawnBoxAt2x(const juce::Image& image, float x, float y) {
    // 80 pixels at 2x make a surface of 40 x 40 points, roomy enough for the small pictures drawn
    // at (10, 10).
    juce::Image target(juce::Image::ARGB, 80, 80, true);
    {
        // The context lives in its own block so that drawing is over before the pixels are read.
        juce::Graphics g(target);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        // Low quality takes the nearest pixel without blending, so no soft edge can widen the
        // measured box.
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        DrawScaledImage(g, image, x, y, false);
    }
    return InkedBox(target);
}

TEST(PanelImage, ScalingAndOffsetPlaceTheImage) {
    struct Case {
        const char* label;
        std::optional<juce::var> scaling;
        std::optional<juce::var> offset;
        juce::Rectangle<int> expectedAt2x;   // drawn at (10, 10), image 4 x 2 pixels
    };
    // Scaling 0.5 with offset (3, -2) moves the image by (1.5, -1) points to (11.5, 9), which is
    // pixel (23, 18) at 2x; its 4 x 2 pixels shrink to 2 x 1 points, again 4 x 2 on the surface.
    // Without scaling the offset counts in full: (13, 8) becomes (26, 16).
    const Case cases[] = {
        {"no scaling: pixel size", std::nullopt, std::nullopt, {20, 20, 8, 4}},
        {"scaling 0.5: half", 0.5, std::nullopt, {20, 20, 4, 2}},
        {"scaling 0 counts as 1", 0.0, std::nullopt, {20, 20, 8, 4}},
        {"offset in image pixels, then scaled", 0.5, Array({3, -2}), {23, 18, 4, 2}},
        {"offset without scaling", std::nullopt, Array({3, -2}), {26, 16, 8, 4}},
        {"offset of one entry is ignored", 0.5, Array({3}), {20, 20, 4, 2}},
        {"offset of three entries is ignored", 0.5, Array({3, -2, 1}), {20, 20, 4, 2}},
        {"offset as a single number is ignored", 0.5, juce::var(3), {20, 20, 4, 2}},
        {"offset as text is ignored", 0.5, juce::var("3, -2"), {20, 20, 4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DrawnBoxAt2x(Picture(4, 2, c.scaling, c.offset), 10, 10), c.expectedAt2x);
    }
}

TEST(PanelImage, OffsetReadsOnlyAnArrayOfTwo) {
    // The offset comes back in image pixels, untouched by the scaling of 0.5.
    EXPECT_EQ(QuorvelanderGUI::GetImageOffset(Picture(2, 2, 0.5, Array({3, -2}))), juce::Point<float>(3, -2));
    EXPECT_EQ(QuorvelanderGUI::GetImageOffset(Picture(2, 2, 0.5, Array({3, -2, 4}))), juce::Point<float>());
    EXPECT_EQ(QuorvelanderGUI::GetImageOffset(juce::Image()), juce::Point<float>());
}

TEST(PanelImage, ANullImageDrawsNothingAndHasNoSize) {
    EXPECT_TRUE(DrawnBoxAt2x(juce::Image(), 10, 10).isEmpty());
    juce::Image target(juce::Image::ARGB, 8, 8, true);
    juce::Graphics g(target);
    // Run with culling on as well, since DrawnBoxAt2x covers only the path without it; the call
    // just has to return.
    DrawScaledImage(g, juce::Image(), 0, 0, true);
    EXPECT_EQ(QuorvelanderGUI::GetImageLogicalSize(juce::Image()), juce::Point<float>());
    // A null image reports the neutral scaling 1, not 0.
    EXPECT_EQ(QuorvelanderGUI::GetImageScaling(juce::Image()), 1.0f);
}

TEST(PanelImage, WidgetsTakeTheLogicalSizeRoundedUpOrTruncated) {
    struct Case {
        int w, h;
        std::optional<juce::var> scaling;
        juce::Point<float> logical;
        juce::Point<int> up;
        juce::Point<int> truncated;
    };
    // 37 x 35 at 0.5 gives 18.5 x 17.5, which rounds up to 19 x 18 and truncates to 18 x 17.
    // Halves are exact in a float, so comparing for equality works. A scaling of 0 again counts as
    // 1.
    const Case cases[] = {
        {36, 36, 0.5, {18, 18}, {18, 18}, {18, 18}},
        {37, 35, 0.5, {18.5f, 17.5f}, {19, 18}, {18, 17}},
        {37, 35, std::nullopt, {37, 35}, {37, 35}, {37, 35}},
        {37, 35, 0.0, {37, 35}, {37, 35}, {37, 35}},
    };
    for (const Case& c : cases) {
        const juce::Image image = Picture(c.w, c.h, c.scaling, std::nullopt);
        EXPECT_EQ(QuorvelanderGUI::GetImageLogicalSize(image), c.logical) << c.w << "x" << c.h;
        EXPECT_EQ(QuorvelanderGUI::GetImageLogicalSizeRoundedUp(image), c.up) << c.w << "x" << c.h;
        EXPECT_EQ(QuorvelanderGUI::GetImageLogicalSizeTruncated(image), c.truncated) << c.w << "x" << c.h;
    }
}

// A software context that counts the images it is asked to draw.
class CountingRenderer : public juce::LowLevelGraphicsSoftwareRenderer {
public:
    using LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;
    // Counts the call and still draws, so one run shows both whether the image reached the context
    // and which pixels it left.
    void drawImage(const juce::Image& image, const juce::AffineTransform& transform) override {
        ++draws;
        LowLevelGraphicsSoftwareRenderer::drawImage(image, transform);
    }
    int draws = 0;
};

TEST(PanelImage, CullingSkipsOnlyImagesWhollyOutsideTheClip) {
    struct Case {
        const char* label;
        float x, y;
        bool cull;
        int expectedDraws;
        // Pixel (19, 19) is the last one inside the clip, so ink there shows that a partly visible
        // image was not skipped.
        bool inkAt19;   // the clip's last pixel
    };
    // Clip (0, 0, 20, 20); the image covers 2 x 2 points (4 x 4 pixels at scaling 0.5).
    const Case cases[] = {
        {"wholly outside", 30, 30, true, 0, false},
        {"touching the clip's right edge", 20, 5, true, 0, false},
        {"overlapping by one pixel: drawn in full, clipped by the context", 19, 19, true, 1, true},
        {"inside", 5, 5, true, 1, false},
        {"outside without culling is still drawn", 30, 30, false, 1, false},
    };
    // At x = 20 the image covers 20 to 22 and shares no pixel with the clip, so it is culled. At
    // (19, 19) it covers 19 to 21 and must be drawn for the sake of one pixel.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        juce::Image target(juce::Image::ARGB, 40, 40, true);
        // Handing the context its renderer directly lets the test count draw calls, which the
        // pixels alone can't show: an image outside the clip leaves no ink whether it was culled
        // or not.
        CountingRenderer renderer(target);
        {
            juce::Graphics g(renderer);
            g.reduceClipRegion(0, 0, 20, 20);
            DrawScaledImage(g, Picture(4, 4, 0.5, std::nullopt), c.x, c.y, c.cull);
        }
        EXPECT_EQ(renderer.draws, c.expectedDraws);
        EXPECT_EQ(target.getPixelAt(19, 19).getAlpha() != 0, c.inkAt19);
        // The first pixel beyond the clip's corner stays clear in every case, even when the image
        // drawn at (19, 19) reaches over it.
        EXPECT_EQ(target.getPixelAt(20, 20).getAlpha(), 0);
    }
}

}  // namespace
