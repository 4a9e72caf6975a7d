// Double-resolution pictures painted on a 1x screen: the copy at the screen's scale is made once
// and reused until its source changes, looks like the source resampled, and is not made at all on
// a 2x screen; the rack view paints panel backgrounds through it at their panels' places.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "gui/kiv_draw_scaled_image.h"
#include "rack_editor/rack/screen_resolution_image.h"
#include "rack_test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// A 2x picture of w x h drawing units: left half red, right half blue, "scaling" 0.5.
juce::Image TwoColourPicture(int w, int h) {
    juce::Image image(juce::Image::ARGB, 2 * w, 2 * h, true);
    juce::Graphics g(image);
    g.setColour(juce::Colours::red);
    g.fillRect(0, 0, w, 2 * h);
    g.setColour(juce::Colours::blue);
    g.fillRect(w, 0, w, 2 * h);
    image.getProperties()->set("scaling", 0.5);
    return image;
}

bool Near(juce::Colour a, juce::Colour b, int tolerance = 2) {
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance && std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

TEST(ScreenResolutionImageTest, TheCopyIsMadeOncePerSourceScaleAndChange) {
    ScreenResolutionImage screen;
    juce::Image source = TwoColourPicture(40, 20);
    // A 2x screen paints the source itself.
    EXPECT_TRUE(screen.For(source, 2.0f).getPixelData() == source.getPixelData());
    // A 1x screen gets a copy of the drawing size, which later paints reuse.
    const juce::Image first = screen.For(source, 1.0f);
    EXPECT_EQ(first.getWidth(), 40);
    EXPECT_EQ(first.getHeight(), 20);
    EXPECT_DOUBLE_EQ(double(first.getProperties()->getWithDefault("scaling", 0.0)), 1.0);
    EXPECT_TRUE(Near(first.getPixelAt(5, 10), juce::Colours::red));
    EXPECT_TRUE(Near(first.getPixelAt(35, 10), juce::Colours::blue));
    EXPECT_TRUE(screen.For(source, 1.0f).getPixelData() == first.getPixelData());
    // Drawn over in place: the same copy shows the new pixels once invalidated.
    juce::Graphics(source).fillAll(juce::Colours::green);
    EXPECT_TRUE(Near(screen.For(source, 1.0f).getPixelAt(5, 10), juce::Colours::red));
    screen.Invalidate();
    EXPECT_TRUE(Near(screen.For(source, 1.0f).getPixelAt(5, 10), juce::Colours::green));
    // Another source or another scale makes the copy again.
    const juce::Image other = TwoColourPicture(10, 10);
    EXPECT_EQ(screen.For(other, 1.0f).getWidth(), 10);
    EXPECT_EQ(screen.For(other, 1.5f).getWidth(), 15);
}

// Painted through the copy, a picture lands where and as the resampled source would.
TEST(ScreenResolutionImageTest, DrawPaintsTheSourceAtItsDrawingSize) {
    ScreenResolutionImage screen;
    const juce::Image source = TwoColourPicture(40, 20);
    juce::Image canvas(juce::Image::ARGB, 100, 50, true);
    {
        juce::Graphics g(canvas);
        screen.Draw(g, source, 30.0f, 10.0f);
    }
    const struct {
        int x, y;
        juce::Colour colour;
    } cases[] = {{29, 15, juce::Colours::transparentBlack}, {31, 15, juce::Colours::red},
                 {49, 29, juce::Colours::red},              {51, 11, juce::Colours::blue},
                 {69, 29, juce::Colours::blue},             {71, 15, juce::Colours::transparentBlack},
                 {50, 31, juce::Colours::transparentBlack}};
    for (const auto& c : cases) EXPECT_TRUE(Near(canvas.getPixelAt(c.x, c.y), c.colour)) << c.x << "," << c.y;
}

// A 2x picture of w x h drawing units with detail in every pixel: colour and alpha that change
// from pixel to pixel, so any difference in resampling shows.
juce::Image DetailedPicture(int w, int h) {
    juce::Image image(juce::Image::ARGB, 2 * w, 2 * h, true);
    juce::Random random(1234);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            image.setPixelAt(x, y, juce::Colour(juce::uint8(random.nextInt(256)), juce::uint8(random.nextInt(256)),
                                                juce::uint8(random.nextInt(256)), juce::uint8(random.nextInt(256))));
    image.getProperties()->set("scaling", 0.5);
    return image;
}

// The first pixel where two images differ, or "" when they are the same size and pixels.
std::string FirstDifference(const juce::Image& a, const juce::Image& b) {
    if (a.getBounds() != b.getBounds()) return "sizes " + a.getBounds().toString().toStdString() + " and " +
                                               b.getBounds().toString().toStdString();
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB())
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       a.getPixelAt(x, y).toDisplayString(true).toStdString() + " and " +
                       b.getPixelAt(x, y).toDisplayString(true).toStdString();
    return "";
}

// Paints made of several clipped parts (as scrolling and partial repaints make them) show the
// pixels a paint of the whole copy shows, and the copy they leave behind is the copy made at
// once, on screens of any pixel scale.
TEST(ScreenResolutionImageTest, PaintsInPartsShowThePixelsOfTheWholeCopy) {
    const juce::Image source = DetailedPicture(61, 37);
    const float x = 7.0f, y = 5.0f;
    // Clips in drawing units: overlapping, not on pixel edges of every scale, together covering all.
    const juce::Rectangle<int> parts[] = {{0, 0, 30, 20}, {25, 3, 50, 11}, {0, 14, 80, 40}, {0, 0, 80, 60}};
    for (const float scale : {1.0f, 1.5f, 1.25f, 0.75f}) {
        SCOPED_TRACE(scale);
        ScreenResolutionImage whole;
        const juce::Image wholeCopy = whole.For(source, scale);
        const int canvasWidth = int(std::ceil(80 * scale)), canvasHeight = int(std::ceil(60 * scale));
        ScreenResolutionImage inParts;
        for (const auto& part : parts) {
            juce::Image shown(juce::Image::ARGB, canvasWidth, canvasHeight, true);
            {
                juce::Graphics g(shown);
                g.addTransform(juce::AffineTransform::scale(scale));
                g.reduceClipRegion(part);
                inParts.Draw(g, source, x, y);
            }
            // Inside the part's pixels the paint is the whole copy's; outside it nothing.
            juce::Image expectedPart(juce::Image::ARGB, canvasWidth, canvasHeight, true);
            {
                juce::Graphics g(expectedPart);
                g.addTransform(juce::AffineTransform::scale(scale));
                g.reduceClipRegion(part);
                kiv::DrawScaledImage(g, wholeCopy, x, y, true);
            }
            SCOPED_TRACE(part.toString());
            EXPECT_EQ(FirstDifference(shown, expectedPart), "");
        }
        EXPECT_EQ(FirstDifference(inParts.For(source, scale), wholeCopy), "");
    }
}

// A page whose background is a given picture and that paints nothing of its own.
class PicturePage : public ModuleGUI {
public:
    PicturePage(ModuleGUIPanel* frame, Quorvelander::Module* voice, const juce::Image& picture)
        : ModuleGUI(frame, voice) {
        setSize(int(picture.getWidth() * 0.5), int(picture.getHeight() * 0.5));
        SetBackgroundImage(picture);
    }
    int GetColourFamily() override { return kGrey; }
    void paint(juce::Graphics&) override {}
};

class RackBackgroundsTest : public RackSystemFixture {
protected:
    ModuleGUIPanel* PlacePicture(const juce::Image& picture) {
        auto* frame = new ModuleGUIPanel(racks.get(), patch.Add(kProbeType), [picture](ModuleGUIPanel* f) {
            f->AdoptPage(std::make_unique<PicturePage>(f, f->GetVoiceBeingBuilt(), picture));
        });
        frame->FinishLoadingPages();
        EXPECT_TRUE(racks->AddToRack(frame, 1, -1, false));
        return frame;
    }
};

// The rack view paints each panel's background at the panel's place in the rack.
TEST_F(RackBackgroundsTest, BackgroundsStandAtTheirPanelsPlaces) {
    MakeRacks(2, 800);
    ModuleGUIPanel* left = PlacePicture(TwoColourPicture(100, 200));
    ModuleGUIPanel* right = PlacePicture(TwoColourPicture(60, 200));
    juce::Image canvas(juce::Image::ARGB, racks->getWidth(), racks->getHeight(), true);
    {
        juce::Graphics g(canvas);
        racks->paint(g);
    }
    Rack* rack = racks->GetRack(1);
    for (ModuleGUIPanel* frame : {left, right}) {
        const juce::Rectangle<int> area = frame->getBounds() + rack->getPosition();
        SCOPED_TRACE(area.toString());
        ASSERT_EQ(area.getHeight(), 200);
        EXPECT_TRUE(Near(canvas.getPixelAt(area.getX() + 2, area.getCentreY()), juce::Colours::red));
        EXPECT_TRUE(Near(canvas.getPixelAt(area.getRight() - 3, area.getCentreY()), juce::Colours::blue));
    }
}

}  // namespace
}  // namespace QuorvelanderGUI::test
