/*
 * Stacks effect frames in a window that is moved and hidden with the mouse. AddPanel grows the
 * window and keeps nextY at the bottom of the stack. A press on the grip records the start
 * position, and later drag events compute the target from that start, the mouse travel and the
 * distance the view has scrolled meanwhile.
 */
#include "rack_editor/rack/effect_rack.h"

#include <cstdio>
#include <exception>

#include "gui/kiv_draw_scaled_image.h"
#include "gui/kiv_image_factory.h"
#include "rack_editor/rack/module_gui_panel.h"

namespace QuorvelanderGUI {

namespace {

juce::Image TitleImage(const char* name) {
    return kiv::ImageFactory::GetImage(kiv::ImageFactory::GetImagePath(), name, kiv::ImageFactory::kNoIndex, {});
}

constexpr juce::Point<int> kGripAt{10, 7};
constexpr juce::Point<int> kCloseAt{243, 8};

}  // namespace

EffectRack::EffectRack() : gripImage(TitleImage(kGripImageName)), closeImage(TitleImage(kCloseImageName)) {
    setSize(kWidth, kEmptyHeight);
}

EffectRack::~EffectRack() = default;

void EffectRack::AddPanel(ModuleGUIPanel* panel) {
    if (!panel) return;
    panel->SetCanDuplicate(false);
    panel->SetCanMove(false);
    // The first frame sits directly under the title bar, later ones leave a gap. With frames 100
    // and 50 high, the first goes to y 30 and the second to y 132, and the window grows from 40 to
    // 140 and then to 192.
    const int gap = nextY == kTitleHeight ? 0 : kFrameGap;
    setSize(getWidth(), getHeight() + panel->getHeight() + gap);
    panel->setTopLeftPosition(kFrameX, nextY + gap);
    addAndMakeVisible(panel);
    nextY += panel->getHeight() + gap;
    panel->SetupCommandTray();
}

void EffectRack::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(kBackgroundArgb));
    g.setColour(juce::Colour(kOutlineArgb));
    g.drawRect(getLocalBounds(), 1);
    kiv::DrawScaledImage(g, gripImage, float(kGripAt.x), float(kGripAt.y), false);
    kiv::DrawScaledImage(g, closeImage, float(kCloseAt.x), float(kCloseAt.y), false);
}

void EffectRack::mouseDown(const juce::MouseEvent& event) {
    const juce::Point<int> at = event.getPosition();
    if (GripArea().contains(at)) {
        dragStart = getPosition();
        scrollOffset = {};
        dragging = true;
        // Repeats drag events while the mouse rests, as it does when held at an edge to scroll.
        beginDragAutoRepeat(kDragRepeatMs);
        return;
    }
    dragging = false;
    if (CloseArea().contains(at)) setVisible(false);
}

void EffectRack::mouseDrag(const juce::MouseEvent& event) {
    if (!dragging) return;
    // A framework mouse handler: nothing may unwind into the host.
    try {
        HandleMouseDrag(event);
    } catch (const std::exception& e) {
        dragging = false;
        std::fprintf(stderr, "EffectRack::mouseDrag: %s\n", e.what());
    }
}

void EffectRack::HandleMouseDrag(const juce::MouseEvent& event) {
    // Screen positions: the window itself moves under the mouse.
    juce::Point<int> target =
        dragStart + scrollOffset + (event.getScreenPosition() - event.getMouseDownScreenPosition());
    juce::Component* parent = getParentComponent();
    if (!parent) return;
    if (auto* viewport = parent->findParentComponentOfClass<juce::Viewport>()) {
        const juce::Point<int> before = viewport->getViewPosition();
        const juce::Point<int> inViewport = viewport->getLocalPoint(nullptr, event.getScreenPosition());
        if (viewport->autoScroll(inViewport.x, inViewport.y, kAutoScrollBorder, kAutoScrollMaxStep)) {
            const juce::Point<int> moved = viewport->getViewPosition() - before;
            // Scrolling by 10 pixels shifts the content under a still mouse, so the window must
            // move 10 further within its parent to stay there. The sum is kept because each event
            // starts again from dragStart.
            scrollOffset += moved;
            target += moved;
        }
    }
    // At width 267 in a parent 1000 wide, x stays within -133 to 867.
    target.x = juce::jlimit(-getWidth() / 2, parent->getWidth() - getWidth() / 2, target.x);
    // The inner maximum keeps the upper limit from falling below 0 in a very low parent.
    target.y = juce::jlimit(0, juce::jmax(0, parent->getHeight() - kTitleHeight), target.y);
    setTopLeftPosition(target);
}

void EffectRack::visibilityChanged() {
    if (juce::Component* parent = getParentComponent()) parent->repaint();
}

}  // namespace QuorvelanderGUI
