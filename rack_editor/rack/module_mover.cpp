/*
 * Lets the user drag a module's frame to another place in the racks, one frame per move.
 * StartMoving measures the racks, lays temporary components over them and starts a JUCE drag whose
 * description marks it as a module move. Racks with room get drop targets, the others a handler
 * that only scrolls. A drop calls Drop, which re-places the frame, and both a drop and CancelMove
 * finish in EndMove, which clears the temporaries and reports to the completion. The frames are
 * held as plain pointers, so a frame deleted during a move has to be taken out with ForgetFrame.
 */
#include "rack_editor/rack/module_mover.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "gui/kiv_new_image.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/widgets/guarded_handler.h"

namespace QuorvelanderGUI {

namespace {

// Other drags can pass over the same components; the description string tells a module move from
// them.
bool IsMoveDrag(const juce::DragAndDropTarget::SourceDetails& details) {
    return details.description.toString() == ModuleMover::kDragDescription;
}

}  // namespace

// ---- DropTarget ----------------------------------------------------------------------------------

ModuleMover::DropTarget::DropTarget(ModuleMover& mover_, int rackIndex_, int position_)
    : mover(mover_), rackIndex(rackIndex_), position(position_) {}

bool ModuleMover::DropTarget::isInterestedInDragSource(const SourceDetails& details) { return IsMoveDrag(details); }

void ModuleMover::DropTarget::itemDragEnter(const SourceDetails&) {
    // Drives only the insertion bar in paint; the drop itself does not read it.
    hovered = true;
    repaint();
}

void ModuleMover::DropTarget::itemDragExit(const SourceDetails&) {
    hovered = false;
    repaint();
}

void ModuleMover::DropTarget::itemDragMove(const SourceDetails& details) {
    // localPosition counts from this target's corner. The target is a child of the rack system, so
    // adding its own position gives rack system coordinates, which AutoScroll expects.
    RunGuarded("ModuleMover::DropTarget::itemDragMove", [&] { mover.AutoScroll(getBounds().getPosition() + details.localPosition); });
}

void ModuleMover::DropTarget::itemDropped(const SourceDetails&) {
    // The drop ends the move, which deletes this target: keep what Drop needs.
    ModuleMover& m = mover;
    const int rack = rackIndex;
    const int at = position;
    // The lambda works on the locals alone, so it does not touch this object after Drop has
    // deleted it.
    RunGuarded("ModuleMover::Drop", [&] { m.Drop(rack, at); });
}

void ModuleMover::DropTarget::paint(juce::Graphics& g) {
    if (!hovered) return;
    g.setColour(juce::Colour(kInsertionBarArgb));
    // The bar sits at the left edge, because a drop inserts before the frame that this target
    // covers.
    g.fillRect(0, 0, kInsertionBarWidth, getHeight());
}

// ---- FullRackAutoScrollHandler -------------------------------------------------------------------

ModuleMover::FullRackAutoScrollHandler::FullRackAutoScrollHandler(ModuleMover& mover_) : mover(mover_) {}

bool ModuleMover::FullRackAutoScrollHandler::isInterestedInDragSource(const SourceDetails& details) {
    return IsMoveDrag(details);
}

void ModuleMover::FullRackAutoScrollHandler::itemDragMove(const SourceDetails& details) {
    RunGuarded("ModuleMover::FullRackAutoScrollHandler::itemDragMove",
            [&] { mover.AutoScroll(getBounds().getPosition() + details.localPosition); });
}

// A rack without room takes no frame, so a drop here places nothing and does not call EndMove.
void ModuleMover::FullRackAutoScrollHandler::itemDropped(const SourceDetails&) {}

// ---- MovedModuleOverlay --------------------------------------------------------------------------

ModuleMover::MovedModuleOverlay::MovedModuleOverlay() { setInterceptsMouseClicks(false, false); }

void ModuleMover::MovedModuleOverlay::paint(juce::Graphics& g) { g.fillAll(juce::Colour(kOverlayArgb)); }

// ---- ModuleMover ---------------------------------------------------------------------------------

ModuleMover::ModuleMover(RackSystem* rackSystem_) : rackSystem(rackSystem_) {}

ModuleMover::~ModuleMover() {
    // An unfinished move counts as cancelled. This can delete modules through rackSystem and run
    // the completion, so both must still be usable at this point.
    if (moving) EndMove(false);
    RemoveDragImage();
    for (juce::Component* c : temporaryComponents) delete c;
}

void ModuleMover::StartMoving(const std::vector<ModuleGUIPanel*>& framesToMove, bool deleteOnCancel_,
                              Completion completion_) {
    // The earlier move has to end before the fields below are overwritten, so that its completion
    // hears about the cancel and its temporaries go.
    if (moving) EndMove(false);
    frames = framesToMove;
    deleteOnCancel = deleteOnCancel_;
    completion = std::move(completion_);

    // The gap is counted per frame, in the same way as in the sum for the leaving frames below.
    int needed = 0;
    for (ModuleGUIPanel* frame : frames) needed += frame->getWidth() + kFrameGap;
    const int rackCount = int(rackSystem->GetRackCount());
    std::vector<int> freeWidth(size_t(std::max(rackCount, 0)), 0);
    for (int i = 0; i < rackCount; ++i) {
        const Rack* rack = rackSystem->GetRack(i);
        const auto& panels = rack->GetPanels();
        // An empty rack has no last panel to measure from, so its full width is free.
        if (panels.empty()) {
            freeWidth[size_t(i)] = rack->getWidth();
            continue;
        }
        // The moved frames' own room counts as free in the rack they leave.
        int leaving = 0;
        for (ModuleGUIPanel* frame : frames)
            if (rack->IndexOfPanel(frame) >= 0) leaving += frame->getWidth() + kFrameGap;
        // Free width runs from the right end of the last panel to the rack's edge, plus what the
        // moved frame vacates. In a rack 1000 wide whose last panel ends at 700, a moved frame
        // taking 200 with its gap leaves 1000 - (700 - 200) = 500.
        freeWidth[size_t(i)] = rack->getWidth() - (panels.back()->getRight() - leaving);
    }

    if (frames.size() != 1) {
        std::fprintf(stderr, "ModuleMover::StartMoving: Only supports moving one module for now...\n");
        return;
    }
    ModuleGUIPanel* frame = frames.front();
    const juce::Image snapshot = MakeSnapshot(frame);

    moving = true;
    movedFrames = frames;
    for (ModuleGUIPanel* moved : movedFrames) {
        juce::Component* parent = moved->getParentComponent();
        // The frame's bounds are relative to its parent, while the overlay becomes a child of the
        // rack system, so the area is converted.
        const juce::Rectangle<int> area =
            parent ? rackSystem->getLocalArea(parent, moved->getBounds()) : moved->getBounds();
        AddTemporary(std::make_unique<MovedModuleOverlay>(), area);
    }

    for (int i = 0; i < rackCount; ++i) {
        const Rack* rack = rackSystem->GetRack(i);
        // Such a rack still gets a component on top, since the drag would otherwise not scroll the
        // view while passing over it.
        if (rack->IsSmall() || freeWidth[size_t(i)] < needed) {
            AddTemporary(std::make_unique<FullRackAutoScrollHandler>(*this), rack->getBounds());
            continue;
        }
        const auto& panels = rack->GetPanels();
        int u = 0;
        for (size_t j = 0; j < panels.size(); ++j) {
            const ModuleGUIPanel* p = panels[j];
            // The target reaches a little to the left of its frame, so the gap before the frame
            // belongs to it too.
            const juce::Rectangle<int> bounds(p->getX() - kTargetLeftReach, rack->getY() + p->getY(),
                                              p->getWidth() + kTargetLeftReach, p->getHeight());
            AddTemporary(std::make_unique<DropTarget>(*this, i, int(j)), bounds);
            u = bounds.getRight();
        }
        // The last target appends, covering the rest of the rack. With a reach of 10, a last frame
        // ending at 300 and a rack 1000 wide, it runs from 290 to 1000. In an empty rack u is 0,
        // so it covers the whole width.
        AddTemporary(std::make_unique<DropTarget>(*this, i, int(panels.size())),
                     {u - kTargetLeftReach, rack->getY(), rack->getWidth() - u + kTargetLeftReach, rack->getHeight()});
    }

    RemoveDragImage();
    dragImage = std::make_unique<juce::ImageComponent>();
    dragImage->setImage(snapshot, juce::RectanglePlacement::stretchToFit);
    // The snapshot is 4/3 of the frame's size and is shown at half of that: a frame 300 wide gives
    // an image of 400 shown 200 wide. The spare pixels keep it sharp on dense displays.
    dragImage->setSize(snapshot.getWidth() / 2, snapshot.getHeight() / 2);
    // The image must not catch the mouse, or it could get between the pointer and the drop
    // targets.
    dragImage->setInterceptsMouseClicks(false, false);
    dragImage->setAlwaysOnTop(true);
    dragImage->setCentrePosition(juce::Desktop::getMousePosition());
    // Without a screen (a headless run) the snapshot has nowhere to show.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        dragImage->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                                juce::ComponentPeer::windowIgnoresKeyPresses);
    dragImage->setVisible(true);

    // Lets mouseDrag follow the pointer over whatever component it is on. RemoveDragImage takes
    // the listener off again.
    juce::Desktop::getInstance().addGlobalMouseListener(this);
    // Keeps drag events coming while the mouse is held still, so the view goes on scrolling when
    // the pointer rests near its border.
    frame->beginDragAutoRepeat(kDragRepeatMs);

    // Given no image, JUCE would draw its own picture of the component. One transparent pixel
    // prevents a second image beside dragImage.
    juce::Image transparent(juce::Image::ARGB, 1, 1, true);
    rackSystem->startDragging(kDragDescription, frame, juce::ScaledImage(transparent), false, nullptr);
}

juce::Image ModuleMover::MakeSnapshot(ModuleGUIPanel* frame) {
    // Painted at double size for detail, with at least one pixel each way, so a frame without size
    // still gives a valid image.
    juce::Image image =
        kiv::gui::NewImage(juce::Image::ARGB, std::max(1, frame->getWidth() * 2), std::max(1, frame->getHeight() * 2));
    const bool paintedOwnBackground = frame->PaintsOwnBackground();
    // A frame that leaves its background to others would come out without one, so the flag is
    // switched on for this painting and put back after it.
    if (!paintedOwnBackground) frame->SetPaintsOwnBackground(true);
    {
        // The inner block ends the Graphics object before the image is read and rescaled.
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        frame->paintEntireComponent(g, true);
    }
    if (!paintedOwnBackground) frame->SetPaintsOwnBackground(false);
    image = image.rescaled(std::max(1, image.getWidth() * 2 / 3), std::max(1, image.getHeight() * 2 / 3),
                           juce::Graphics::mediumResamplingQuality);
    // multiplyAllAlphas needs an alpha channel, so the format is made certain first.
    image = image.convertedToFormat(juce::Image::ARGB);
    image.multiplyAllAlphas(kImageAlpha);
    return image;
}

void ModuleMover::AddTemporary(std::unique_ptr<juce::Component> component, juce::Rectangle<int> bounds) {
    // From here the set owns the component. JUCE parents do not delete their children; EndMove or
    // the destructor does.
    juce::Component* c = component.release();
    temporaryComponents.insert(c);
    c->setBounds(bounds);
    rackSystem->addAndMakeVisible(c);
    // Later components end up above earlier ones. This matters where a target's left reach
    // overlaps the one before it: the later target gets the drop. The false argument leaves the
    // keyboard focus alone.
    c->toFront(false);
}

void ModuleMover::mouseDrag(const juce::MouseEvent& event) {
    // Without an image there is nothing to place.
    if (!dragImage) return;
    const juce::Point<float> at = event.getScreenPosition().toFloat();
    dragImage->setCentrePosition(juce::roundToInt(at.x),
                                 juce::roundToInt(at.y + kImageBelowMouse * float(dragImage->getHeight())));
}

void ModuleMover::AutoScroll(juce::Point<int> positionInRackSystem) {
    // If the racks are not inside a viewport, there is nothing to scroll.
    auto* viewport = rackSystem->findParentComponentOfClass<juce::Viewport>();
    if (!viewport) return;
    const juce::Point<int> at = viewport->getLocalPoint(rackSystem, positionInRackSystem);
    viewport->autoScroll(at.x, at.y, kAutoScrollBorder, kAutoScrollMaxStep);
}

void ModuleMover::Drop(int rackIndex, int position) {
    Rack* rack = rackIndex < int(rackSystem->GetRackCount()) ? rackSystem->GetRack(rackIndex) : nullptr;
    if (!rack) {
        std::fprintf(stderr, "ModuleMover::Drop: rack index doesn't exist: %d\n", rackIndex);
    } else {
        // The position was counted with the moved frame still in place, so it shifts by one for a
        // frame taken from further left. Moving A in A B C D to position 3 gives k = 1; after
        // removal A goes in at 2, which makes B C A D.
        int k = 0;
        for (ModuleGUIPanel* frame : movedFrames) {
            const int index = rack->IndexOfPanel(frame);
            if (index >= 0 && index < position) ++k;
        }
        // Removal comes before placing, because position - k is only right once the frame has left
        // the rack.
        for (ModuleGUIPanel* frame : movedFrames) rackSystem->RemoveFromRack(frame);
        for (ModuleGUIPanel* frame : movedFrames) rackSystem->PlacePanel(frame, rackIndex, position - k);
    }
    EndMove(true);
}

void ModuleMover::CancelMove() { EndMove(false); }

void ModuleMover::RemoveDragImage() {
    // The image and the mouse listener come and go together, so no image means no listener to
    // remove, and a repeated call ends here.
    if (!dragImage) return;
    dragImage.reset();
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
}

void ModuleMover::EndMove(bool dropped) {
    RemoveDragImage();
    std::unordered_set<juce::Component*> temporaries;
    // Swapping empties the member first, so the set is already clear while the components are
    // being deleted.
    temporaries.swap(temporaryComponents);
    for (juce::Component* c : temporaries) delete c;
    moving = false;
    std::vector<ModuleGUIPanel*> ended;
    // The loop below runs on a local list, since deleting a module may lead to ForgetFrame, which
    // changes the member.
    ended.swap(frames);
    movedFrames.clear();
    // Only a cancelled move that was started with this option deletes its frame, and then only if
    // the frame's permission allows removal.
    if (!dropped && deleteOnCancel)
        for (ModuleGUIPanel* frame : ended)
            if (frame->CanDuplicate()) rackSystem->DeleteModule(frame, false);
    deleteOnCancel = false;
    if (completion) {
        // The completion may start the next move, which stores a completion of its own.
        Completion done = std::move(completion);
        // A moved-from std::function is in an unspecified state, so it is cleared explicitly. This
        // has to precede the call, or it would wipe the completion of a move started inside it.
        completion = nullptr;
        done(dropped);
    }
}

// Drops the pointer from both lists, so neither a later Drop nor a cancel touches the frame. The
// move itself goes on until it is ended, with its temporaries still in place.
void ModuleMover::ForgetFrame(const ModuleGUIPanel* frame) {
    frames.erase(std::remove(frames.begin(), frames.end(), frame), frames.end());
    movedFrames.erase(std::remove(movedFrames.begin(), movedFrames.end(), frame), movedFrames.end());
}

}  // namespace QuorvelanderGUI
