// Jobs handed to the widget thread (the racks of a patch built, old racks freed) are long and
// often follow a paint at once, as when the editor's first frame asks for the racks it shows: the
// frame painted is on the screen when such a job starts, not held back until it ends.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "core/document_racks.h"
#include "rack_editor/rack_editor_registration.h"
#include "rack_editor_fixture.h"

// Last: the display library's macros (Status, None, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace QuorvelanderGUI::test {
namespace {

class WidgetThreadJobsTest : public RackEditorFixture {};

// A window of one colour that counts its paints.
class Swatch : public juce::Component {
public:
    juce::Colour colour = juce::Colours::red;
    int paints = 0;
    void paint(juce::Graphics& g) override {
        ++paints;
        g.fillAll(colour);
    }
};

// The pixel (x, y) of a window as the X server holds it now, read through a connection of the
// test's own (0xRRGGBB), or -1 when the server gives none.
long ServerPixel(unsigned long window, int x, int y) {
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) return -1;
    // A window not mapped yet has no pixels to give: that error only means "none yet".
    const auto previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    long rgb = -1;
    if (XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
        rgb = long(XGetPixel(image, 0, 0) & 0xffffff);
        XDestroyImage(image);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return rgb;
}

TEST_F(WidgetThreadJobsTest, AFramePaintedRightBeforeAJobIsOnTheScreenWhenTheJobStarts) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display (xvfb-run)";
    RegisterRackEditor();
    Swatch swatch;
    // Small, so the frame's image request stays in the display library's buffer unless sent.
    swatch.setSize(8, 8);
    swatch.addToDesktop(0);
    swatch.setVisible(true);
    auto* peer = swatch.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto window = reinterpret_cast<unsigned long>(peer->getNativeHandle());
    ASSERT_TRUE(PumpUntil([&] { return ServerPixel(window, 4, 4) == 0xff0000; })) << "the first frame never showed";

    // A new frame painted and handed to the display library, with nothing read from the server
    // since; then a job for the widget thread, which looks at the screen as it starts.
    swatch.colour = juce::Colours::blue;
    const int paints = swatch.paints;
    swatch.repaint();
    ASSERT_TRUE(PumpUntil([&] {
        peer->performAnyPendingRepaintsNow();
        return swatch.paints > paints;
    }));
    long seen = -2;
    ASSERT_TRUE(DocumentRacks::PostToWidgetThread([&] { seen = ServerPixel(window, 4, 4); }));
    ASSERT_TRUE(PumpUntil([&] { return seen != -2; }));
    EXPECT_EQ(seen, 0x0000ff);
    swatch.removeFromDesktop();
}

}  // namespace
}  // namespace QuorvelanderGUI::test
