// QuorvelanderGUI::EffectRack: the small floating window inside the rack view that holds the
// frames of the output effects, stacked from top to bottom. The user drags it by its title bar
// (the view scrolls when it reaches an edge) and closes it with the close box; the effects panel's
// switch shows it again. Its frames can be neither moved, duplicated nor removed.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QuorvelanderGUI {

class ModuleGUIPanel;

class EffectRack : public juce::Component {
public:
    /** Width of the window. */
    static constexpr int kWidth = 267;
    /** Height of the empty window (title bar and bottom margin). */
    static constexpr int kEmptyHeight = 40;
    /** Height of the title bar; top of the first frame. */
    static constexpr int kTitleHeight = 30;
    /** Left edge of every frame. */
    static constexpr int kFrameX = 10;
    /** Space between stacked frames. */
    static constexpr int kFrameGap = 2;
    /** Background fill. */
    static constexpr juce::uint32 kBackgroundArgb = 0xff2b2c2b;
    /** One-pixel outline. */
    static constexpr juce::uint32 kOutlineArgb = 0xff696969;
    /** Picture names of the title bar. */
    static constexpr const char* kGripImageName = "effect-rack-grip";
    static constexpr const char* kCloseImageName = "effect-rack-close-window";
    /** Active border and largest step of the view's auto-scroll while the window is dragged. */
    static constexpr int kAutoScrollBorder = 15;
    static constexpr int kAutoScrollMaxStep = 10;
    /** Mouse-drag repeat while the window is dragged, so the view keeps scrolling at an edge. */
    static constexpr int kDragRepeatMs = 100;

    /** The area that starts a drag. */
    static juce::Rectangle<int> GripArea() { return {0, 0, 240, kTitleHeight}; }
    /** The area that closes the window. */
    static juce::Rectangle<int> CloseArea() { return {240, 0, 27, kTitleHeight}; }

    /** An empty window, 267 x 40, with its title-bar pictures. */
    EffectRack();
    ~EffectRack() override;

    /** Stacks an output effect's frame below the others (the caller keeps owning it) and takes
        its permissions to move, duplicate and remove. */
    void AddPanel(ModuleGUIPanel* panel);
    /** True while a title-bar drag is under way. */
    bool IsDragging() const { return dragging; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void visibilityChanged() override;

private:
    void HandleMouseDrag(const juce::MouseEvent& event);

    juce::Image gripImage;
    juce::Image closeImage;
    bool dragging = false;
    juce::Point<int> dragStart;
    juce::Point<int> scrollOffset;
    int nextY = kTitleHeight;
};

}  // namespace QuorvelanderGUI
