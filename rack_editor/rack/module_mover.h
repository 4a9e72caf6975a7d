// QuorvelanderGUI::ModuleMover: moves a module frame to another place in the racks by drag and
// drop. While a move runs, a half-transparent snapshot of the frame follows the mouse on the
// desktop, the frame's place is darkened, every insertion point of every rack with room for the
// frame is a drop target that shows an orange bar under the mouse, and full racks (and rack 0)
// only scroll the view. The undo step of a move belongs to whoever started it: it learns through
// the completion how the move ended, exactly once.
//
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace QuorvelanderGUI {

class ModuleGUIPanel;
class RackSystem;

class ModuleMover : public juce::MouseListener {
public:
    /** Description of the framework drag of a move; drop targets accept only this. */
    static constexpr const char* kDragDescription = "KIV.Quorvelander.MoveModule";
    /** Colour and width of the insertion bar. */
    static constexpr juce::uint32 kInsertionBarArgb = 0xffff691a;
    static constexpr int kInsertionBarWidth = 8;
    /** How far a drop target reaches left of its frame. */
    static constexpr int kTargetLeftReach = 4;
    /** Space a frame needs beside its width. */
    static constexpr int kFrameGap = 2;
    /** Darkening over the place of the moved frame. */
    static constexpr juce::uint32 kOverlayArgb = 0x80000000;
    /** Auto-scroll of the enclosing viewport: active border and largest step. */
    static constexpr int kAutoScrollBorder = 15;
    static constexpr int kAutoScrollMaxStep = 10;
    /** Mouse-drag repeat while moving, so the view keeps scrolling at an edge. */
    static constexpr int kDragRepeatMs = 100;
    /** The snapshot follows the mouse this many of its heights lower. */
    static constexpr float kImageBelowMouse = 0.4f;
    /** The snapshot's opacity. */
    static constexpr float kImageAlpha = 0.75f;

    /** How a move ended: true when the frame was dropped on a target. */
    using Completion = std::function<void(bool dropped)>;

    // A place the moved frame can go: an insertion point of a rack with room.
    class DropTarget : public juce::Component, public juce::DragAndDropTarget {
    public:
        DropTarget(ModuleMover& mover, int rackIndex, int position);
        /** The rack the frame goes into. */
        int GetRackIndex() const { return rackIndex; }
        /** The list position the frame takes (before the frame there, or last). */
        int GetPosition() const { return position; }
        /** True while the drag is over the target. */
        bool IsHovered() const { return hovered; }
        bool isInterestedInDragSource(const SourceDetails& details) override;
        void itemDragEnter(const SourceDetails& details) override;
        void itemDragExit(const SourceDetails& details) override;
        void itemDragMove(const SourceDetails& details) override;
        void itemDropped(const SourceDetails& details) override;
        void paint(juce::Graphics& g) override;

    private:
        ModuleMover& mover;
        int rackIndex;
        int position;
        bool hovered = false;
    };

    // A rack without room (or rack 0): it only scrolls the view.
    class FullRackAutoScrollHandler : public juce::Component, public juce::DragAndDropTarget {
    public:
        explicit FullRackAutoScrollHandler(ModuleMover& mover);
        bool isInterestedInDragSource(const SourceDetails& details) override;
        void itemDragMove(const SourceDetails& details) override;
        void itemDropped(const SourceDetails& details) override;

    private:
        ModuleMover& mover;
    };

    // The darkened place of the frame being moved.
    class MovedModuleOverlay : public juce::Component {
    public:
        MovedModuleOverlay();
        void paint(juce::Graphics& g) override;
    };

    /** A mover for a rack system (which is also the drag container). */
    explicit ModuleMover(RackSystem* rackSystem);
    /** Ends a move under way as not dropped. */
    ~ModuleMover() override;

    /** Starts moving one frame; deleteOnCancel deletes it when the move ends without a drop. The
        completion replaces an earlier one and learns how the move ended. */
    void StartMoving(const std::vector<ModuleGUIPanel*>& frames, bool deleteOnCancel, Completion completion);
    /** A drop target received the frame: it is placed at (rackIndex, position). */
    void Drop(int rackIndex, int position);
    /** The drag ended (also after a drop, when there is nothing left to end). */
    void CancelMove();
    /** Ends the move: removes its components, deletes a cancelled new frame, tells the completion. */
    void EndMove(bool dropped);

    /** A frame that is going away leaves the move's lists (the move itself goes on). */
    void ForgetFrame(const ModuleGUIPanel* frame);

    /** True while a move is under way. */
    bool IsMoving() const { return moving; }
    /** The move's drop targets, overlays and scroll handlers. */
    const std::unordered_set<juce::Component*>& GetTemporaryComponents() const { return temporaryComponents; }
    /** The snapshot component on the desktop, or null. */
    juce::ImageComponent* GetDragImage() const { return dragImage.get(); }
    /** Scrolls the enclosing viewport towards a drag position (in rack-system coordinates). */
    void AutoScroll(juce::Point<int> positionInRackSystem);

    /** Keeps the snapshot under the mouse. */
    void mouseDrag(const juce::MouseEvent& event) override;

private:
    // The frame painted at scale 2, reduced to two thirds, at 0.75 opacity.
    juce::Image MakeSnapshot(ModuleGUIPanel* frame);
    void AddTemporary(std::unique_ptr<juce::Component> component, juce::Rectangle<int> bounds);
    void RemoveDragImage();

    std::unique_ptr<juce::ImageComponent> dragImage;
    RackSystem* rackSystem;
    bool moving = false;
    std::unordered_set<juce::Component*> temporaryComponents;
    std::vector<ModuleGUIPanel*> movedFrames;
    bool deleteOnCancel = false;
    std::vector<ModuleGUIPanel*> frames;
    Completion completion;
};

}  // namespace QuorvelanderGUI
