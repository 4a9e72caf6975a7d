// The cable tables, connect and disconnect, the pull of a cable and its multi-channel expansion.
// The drawing half of the handler is in cable_drawing.cpp.
#include "rack_editor/rack/connection_handler.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "core/module.h"
#include "core/synth_state.h"
#include "core/undo_redo_manager.h"
#include "gui/kiv_image_factory.h"
#include "rack_editor/rack/rack_system.h"

namespace QuorvelanderGUI {

namespace {

// Longest multi-channel chain followed (a guard against maps that loop).
constexpr int kMaxChainLength = 256;

// Erases every entry of a jack table whose jack is that one.
template <class Table>
void EraseEntriesOf(Table& table, const ConnectionHandler::IOControl* jack) {
    // The loop goes on from the iterator erase returns, since the erased one is no longer valid.
    for (auto it = table.begin(); it != table.end();) {
        if (it->second == jack)
            it = table.erase(it);
        else
            ++it;
    }
}

// Whether the synth state can wire that output to that input (the kinds it accepts).
bool KindsMatch(Quorvelander::Module* producer, const std::string& output, Quorvelander::Module* consumer,
                const std::string& input) {
    // The first kind the output has decides. Audio and CV may be mixed freely, while MIDI goes to
    // MIDI inputs alone.
    if (producer->HasAudioOutput(output)) return consumer->HasAudioInput(input) || consumer->HasCVInput(input);
    if (producer->HasCVOutput(output)) return consumer->HasAudioInput(input) || consumer->HasCVInput(input);
    if (producer->HasMidiOutput(output)) return consumer->HasMidiInput(input);
    return false;
}

}  // namespace

ConnectionHandler::ConnectionHandler(RackSystem* rackSystem) : rackSystem_(rackSystem) {
    // This may fetch nothing if the picture folder is not set yet; PaintWires calls it again
    // before it draws.
    LoadImages();
    MarkLayersStale();
}

void ConnectionHandler::LoadImages() {
    // The factory keeps its first answer for a name: before the scripts name the picture folder
    // there is nothing to ask it, and the pictures are fetched at the first paint instead.
    const std::string folder = kiv::ImageFactory::GetImagePath();
    if (imagesLoaded_ || folder.empty()) return;
    // Set before the fetch, so the pictures are asked for once. One that could not be loaded stays
    // invalid, and PaintPlugs then draws the plug itself.
    imagesLoaded_ = true;
    hintNToN_ = kiv::ImageFactory::GetImage(folder, kHintNToNImage, kiv::ImageFactory::kNoIndex, {});
    hint1ToN_ = kiv::ImageFactory::GetImage(folder, kHint1ToNImage, kiv::ImageFactory::kNoIndex, {});
    for (size_t i = 0; i < kCableColourCount; ++i) {
        // Output pictures go to the even slots and input pictures to the odd ones; PaintPlugs
        // computes its index the same way.
        plugImages_[2 * i] =
            kiv::ImageFactory::GetImage(folder, CableColours()[i].fullPlugImage, kiv::ImageFactory::kNoIndex, {});
        plugImages_[2 * i + 1] =
            kiv::ImageFactory::GetImage(folder, CableColours()[i].holePlugImage, kiv::ImageFactory::kNoIndex, {});
    }
    // Converts pixels to points through the image's "scaling" property: 122 pixels at 0.5 are 61
    // points. A missing or zero property counts as 1.
    auto logical = [](const juce::Image& image, int pixels) {
        double s = image.isValid() ? double(image.getProperties()->getWithDefault("scaling", 0.0)) : 0.0;
        if (s == 0.0) s = 1.0;
        return int(std::lround(pixels * s));
    };
    hintWidth_ = hintNToN_.isValid() ? logical(hintNToN_, hintNToN_.getWidth()) : 0;
    hintHeight_ = hint1ToN_.isValid() ? logical(hint1ToN_, hint1ToN_.getHeight()) : 0;
}

ConnectionHandler::~ConnectionHandler() {
    stopTimer();
}

void ConnectionHandler::Shutdown() {
    // Set first: from now on the registering calls, JackDestroyed, ReloadWiresFromPatch and
    // ForgetModule return at once, so panels torn down later leave the emptied tables alone.
    frozen_ = true;
    stopTimer();
    state_ = PullState::kIdle;
    startJack_ = nullptr;
    hoveredJack_ = nullptr;
    siblingCables_.clear();
    cables_.clear();
    producerCounts_.clear();
    outputs_.clear();
    inputs_.clear();
}

Quorvelander::SynthState* ConnectionHandler::GetSynthState() const {
    return rackSystem_ ? rackSystem_->GetSynthState() : nullptr;
}

Quorvelander::UndoRedoManager* ConnectionHandler::GetUndoRedoManager() const {
    return rackSystem_ ? rackSystem_->GetUndoRedoManager() : nullptr;
}

juce::Component* ConnectionHandler::GetRackComponent() const {
    return rackSystem_;
}

void ConnectionHandler::MarkLayersStale() {
    // Only flags are set. The work happens in the next PaintWires, so a caller that wants to see
    // the change also has to ask for a repaint.
    wireLayerStale_ = true;
    plugsStale_ = true;
}

void ConnectionHandler::RepaintRack() {
    if (rackSystem_) rackSystem_->repaint();
}

void ConnectionHandler::RepaintRack(juce::Rectangle<int> area) {
    if (rackSystem_ && !area.isEmpty()) rackSystem_->repaint(area);
}

// ---- Tables ---------------------------------------------------------------------------------------

void ConnectionHandler::RegisterOutput(const OutputKey& key, IOControl* jack) {
    if (frozen_) return;
    outputs_.emplace(key, jack);
}

void ConnectionHandler::RegisterInput(const InputKey& key, IOControl* jack) {
    if (frozen_) return;
    inputs_.emplace(key, jack);
}

void ConnectionHandler::JackDestroyed(IOControl* jack) {
    // Only the handler's own tables change below. The synth state is not told, so its connection
    // stays and ReloadWiresFromPatch can show the cable again once a jack for it is registered.
    if (frozen_ || !jack) return;
    if (startJack_ == jack) {
        // The jack in the user's hand goes away (its panel was deleted mid-pull): drop the gesture.
        CancelCurrentAction();
    }
    if (hoveredJack_ == jack) hoveredJack_ = nullptr;
    if (unpluggedCable_.first == jack || unpluggedCable_.second == jack) unpluggedCable_ = JackPair(nullptr, nullptr);
    cables_.erase(jack);
    producerCounts_.erase(jack);
    // Cables hanging from the dying output would leave a dangling end to draw.
    EraseEntriesOf(cables_, jack);
    for (auto it = siblingCables_.begin(); it != siblingCables_.end();) {
        if (it->first == jack || it->second == jack)
            it = siblingCables_.erase(it);
        else
            ++it;
    }
    EraseEntriesOf(outputs_, jack);
    EraseEntriesOf(inputs_, jack);
    MarkLayersStale();
}

ConnectionHandler::IOControl* ConnectionHandler::GetProducerOf(IOControl* input) const {
    // The cable table is keyed by input, which is what limits an input to one cable while an
    // output may feed many.
    auto it = cables_.find(input);
    return it == cables_.end() ? nullptr : it->second;
}

uint64_t ConnectionHandler::GetProducerCount(IOControl* output) const {
    auto it = producerCounts_.find(output);
    return it == producerCounts_.end() ? 0 : it->second;
}

ConnectionHandler::IOControl* ConnectionHandler::FindOutputJack(Quorvelander::Module* module,
                                                                const std::string& output) const {
    auto it = outputs_.find(OutputKey(module, output));
    return it == outputs_.end() ? nullptr : it->second;
}

ConnectionHandler::IOControl* ConnectionHandler::FindInputJack(Quorvelander::Module* module, const std::string& input,
                                                               uint64_t mod) const {
    auto it = inputs_.find(InputKey(module, input, mod));
    return it == inputs_.end() ? nullptr : it->second;
}

// ---- Edits ----------------------------------------------------------------------------------------

bool ConnectionHandler::Connect(IOControl* output, IOControl* input) {
    if (!output) {
        std::fprintf(stderr, "Error in ConnectionHandler::Connect: producer is nullptr.\n");
        return false;
    }
    if (!input) {
        std::fprintf(stderr, "Error in ConnectionHandler::Connect: consumer is nullptr.\n");
        return false;
    }
    if (!output->IsOutput()) {
        std::fprintf(stderr, "Error in ConnectionHandler::Connect: producer is not a producer.\n");
        return false;
    }
    if (!input->IsInput()) {
        std::fprintf(stderr, "Error in ConnectionHandler::Connect: consumer is not a consumer.\n");
        return false;
    }
    Quorvelander::SynthState* state = GetSynthState();
    Quorvelander::Module* producer = output->GetModule();
    Quorvelander::Module* consumer = input->GetModule();
    // Both jacks need a module and there has to be a synth state; otherwise nothing has been
    // changed yet and the call simply fails.
    if (!state || !producer || !consumer) return false;

    // A pair the synth state refuses must not cost the input its present cable.
    const bool acceptable = KindsMatch(producer, output->GetOutputName(), consumer, input->GetInputName());
    // An input holds one cable, so the present one is taken off through Disconnect, which also
    // keeps the producer's count and the synth state in step.
    if (acceptable && cables_.count(input) != 0) Disconnect(input);

    state->Connect(producer, output->GetOutputName(), consumer, input->GetInputName(), input->GetModulationIndex());

    // The synth state says nothing back: the connection counts only when its record is there.
    if (!state->IsConnected(consumer, input->GetInputName(), input->GetModulationIndex())) return false;
    const Quorvelander::ConnectionRecord record =
        state->GetIncomingConnection(consumer, input->GetInputName(), input->GetModulationIndex());
    // A record alone is not enough, as it could be an older cable that the synth state kept. The
    // producer and the output name must match, and the name goes through UpdateIOName before it is
    // compared.
    if (record.producer != producer || record.output != producer->UpdateIOName(output->GetOutputName())) return false;

    if (IOControl* previous = GetProducerOf(input)) {
        // Only reached when a renamed I/O let the synth state replace a cable the kind test kept.
        uint64_t& count = producerCounts_[previous];
        if (count > 0) --count;
        previous->Repaint();
    }
    cables_[input] = output;
    ++producerCounts_[output];
    // Lets FinishPullingWire tell a pull that altered the patch from one that did not, even when
    // no new cable was made.
    patchChangedInPull_ = true;
    if (rackSystem_) rackSystem_->WakeCurrentVoice();
    output->Repaint();
    input->Repaint();
    MarkLayersStale();
    RepaintRack();
    return true;
}

ConnectionHandler::IOControl* ConnectionHandler::Disconnect(IOControl* input) {
    // A null input takes the same way out as an input without a cable: a message and a null
    // result.
    auto it = input ? cables_.find(input) : cables_.end();
    if (it == cables_.end()) {
        std::fprintf(stderr, "ConnectionHandler::Disconnect called with a jack that is not connected.\n");
        return nullptr;
    }
    // Kept before the entry is erased, for the count, the repaint and the result. StartPullingWire
    // uses the result to go on holding the cable's other end.
    IOControl* output = it->second;
    if (Quorvelander::SynthState* state = GetSynthState()) {
        state->Disconnect(output->GetModule(), output->GetOutputName(), input->GetModule(), input->GetInputName(),
                          input->GetModulationIndex());
    }
    auto count = producerCounts_.find(output);
    if (count != producerCounts_.end() && count->second > 0) --count->second;
    output->Repaint();
    input->Repaint();
    MarkLayersStale();
    RepaintRack();
    cables_.erase(input);
    patchChangedInPull_ = true;
    if (rackSystem_) rackSystem_->WakeCurrentVoice();
    return output;
}

void ConnectionHandler::DisconnectAllFrom(IOControl* output) {
    // The inputs are collected first because Disconnect erases from cables_, which would
    // invalidate the iterator of a loop running over that table.
    std::vector<IOControl*> inputs;
    for (const auto& cable : cables_)
        if (cable.second == output) inputs.push_back(cable.first);
    for (IOControl* input : inputs) Disconnect(input);
}

void ConnectionHandler::ReloadWiresFromPatch() {
    if (frozen_) return;
    // Cables and counts are built anew from the synth state, while the jack tables stay as they
    // are. Jacks therefore have to be registered before this call for their cables to appear.
    cables_.clear();
    producerCounts_.clear();
    Quorvelander::SynthState* state = GetSynthState();
    if (state) {
        for (const Quorvelander::ConnectionRecord& c : state->GetAllConnections()) {
            if (!c.producer || !c.consumer) continue;
            // Connections that touch a module with this tag get no cable and no message.
            if (c.producer->HasTag(kIgnoredTag) || c.consumer->HasTag(kIgnoredTag)) continue;
            IOControl* output = FindOutputJack(c.producer, c.output);
            if (!output) {
                for (const auto& entry : outputs_) {
                    if (entry.first.first == c.producer && entry.first.second == c.output) {
                        std::fprintf(stderr, "!!???\n");
                        output = entry.second;
                        break;
                    }
                }
            }
            // A connection whose output has no jack is reported and left out of the picture; it
            // stays in the synth state.
            if (!output) {
                std::fprintf(stderr,
                             "ConnectionHandler::ReloadWiresFromPatch: failed to find producer for output %s in module "
                             "%s.\n",
                             c.output.c_str(), c.producer->GetTypeName().c_str());
                continue;
            }
            IOControl* input = FindInputJack(c.consumer, c.input, c.modulationIndex);
            if (!input) {
                for (const auto& entry : inputs_) {
                    if (std::get<0>(entry.first) == c.consumer && std::get<1>(entry.first) == c.input &&
                        std::get<2>(entry.first) == c.modulationIndex) {
                        std::fprintf(stderr, "!!???\n");
                        input = entry.second;
                        break;
                    }
                }
            }
            if (!input) {
                std::fprintf(stderr, "ConnectionHandler::ReloadWiresFromPatch: failed to find consumer for input %s\n",
                             c.input.c_str());
                continue;
            }
            cables_[input] = output;
            ++producerCounts_[output];
        }
    }
    // The hover outlives the reload only if its jack still reports a connection, so that no
    // highlight is looked for on a jack without one.
    if (hoveredJack_ && !hoveredJack_->IsConnected()) hoveredJack_ = nullptr;
    MarkLayersStale();
    RepaintRack();
}

void ConnectionHandler::ForgetModule(Quorvelander::Module* module) {
    // Entries are found by module, and the jack pointers serve below as mere table keys. They are
    // not followed, so this does not depend on the jacks still existing.
    if (frozen_) return;
    for (auto it = outputs_.begin(); it != outputs_.end();) {
        if (it->first.first == module) {
            producerCounts_.erase(it->second);
            it = outputs_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = inputs_.begin(); it != inputs_.end();) {
        if (std::get<0>(it->first) == module) {
            // Cables are keyed by their input jack, so this one erase removes the cable that ended
            // at the module.
            cables_.erase(it->second);
            it = inputs_.erase(it);
        } else {
            ++it;
        }
    }
    MarkLayersStale();
    RepaintRack();
}

// ---- Pulling a cable ------------------------------------------------------------------------------

void ConnectionHandler::StartPullingWire(IOControl* jack, const juce::MouseEvent& event) {
    // A pull still running is ended first, so that its undo step is closed before the next one is
    // begun. This also happens when the new jack turns out to be null.
    if (state_ == PullState::kFromOutput || state_ == PullState::kFromInput) {
        CancelCurrentAction();
    } else if (state_ != PullState::kIdle) {
        std::fprintf(stderr, "ConnectionHandler::CancelCurrentAction called with unknown state: %d\n", int(state_));
    }
    if (!jack) {
        std::fprintf(stderr, "ConnectionHandler::StartPullingWire called with NULL io.\n");
        return;
    }
    // A jack that breaks the contract is refused before anything (the undo step) is begun.
    if (jack->IsOutput() && jack->IsInput())
        throw std::runtime_error(
            "ConnectionHandler::StartPullingWire - not implemented for jacks that are both inputs and outputs.\n");
    if (!jack->IsOutput() && !jack->IsInput())
        throw std::runtime_error(
            "ConnectionHandler::StartPullingWire - trying to pull from a jack not linked to the module.\n");

    // The step has to be open before the Disconnect below, so that taking a cable off belongs to
    // the same undo step as the drop that follows.
    if (Quorvelander::UndoRedoManager* undo = GetUndoRedoManager()) undo->BeginFullPatchCommand(kConnectStepName);
    juce::Component* rack = GetRackComponent();
    // All later positions are in rack coordinates as well; JackAt and the repaint rectangles
    // depend on that.
    mousePosition_ = rack ? event.getEventRelativeTo(rack).position : event.position;
    shiftHeld_ = event.mods.isShiftDown();
    startJack_ = jack;
    unplugged_ = false;
    unpluggedCable_ = JackPair(nullptr, nullptr);
    patchChangedInPull_ = false;
    siblingCables_.clear();

    if (jack->IsOutput()) {
        state_ = PullState::kFromOutput;
    } else if (cables_.count(jack) != 0) {
        // Pressing on a cabled input takes its plug into the hand. With a cable from A to B, a
        // press on B removes it, startJack_ becomes A and the pull goes on as if it had begun at
        // the output.
        IOControl* output = Disconnect(jack);
        unplugged_ = true;
        unpluggedCable_ = JackPair(output, jack);
        if (output) {
            state_ = PullState::kFromOutput;
            startJack_ = output;
        } else {
            state_ = PullState::kFromInput;
        }
    } else {
        state_ = PullState::kFromInput;
    }

    if (jack->IsOutput()) {
        for (const auto& entry : inputs_) entry.second->Repaint();
    } else {
        for (const auto& entry : outputs_) entry.second->Repaint();
    }
    // Drag events now repeat every 100 ms even with the mouse at rest, which keeps the viewport
    // scrolling while a cable is held near its edge.
    juce::Desktop::getInstance().beginDragAutoRepeat(100);
    // The highlight is off during a pull, so the area of the cables that were highlighted is
    // painted again.
    if (hoveredJack_) RepaintHoveredCables();

    if (unplugged_) {
        std::vector<PointPair> points;
        std::vector<JackPair> pairs;
        // If the mouse is still over the jack just unplugged, the pairs here are the group that
        // would be wired from it. Pair 0 is the cable already taken off, so the search begins at
        // 1.
        CollectWirePairs(points, pairs);
        for (size_t i = 1; i < pairs.size(); ++i) {
            IOControl* a = pairs[i].first;
            IOControl* b = pairs[i].second;
            IOControl* out = a && a->IsOutput() ? a : b;
            IOControl* in = a && a->IsOutput() ? b : a;
            // The siblings are an unbroken run of existing cables. If pairs 1 and 2 are wired as
            // expected and pair 3 is not, two siblings are kept and pair 4 is not looked at.
            if (!out || !in || GetProducerOf(in) != out) break;
            siblingCables_.push_back(pairs[i]);
        }
    }
    // Pressing or releasing Shift sends no mouse event, so the key is polled for as long as the
    // pull lasts.
    startTimerHz(kPullTimerHz);
}

void ConnectionHandler::EndPull(const char* stepName) {
    Quorvelander::UndoRedoManager* undo = GetUndoRedoManager();
    if (undo) {
        // A name closes the undo step under that name; null drops the step.
        if (stepName)
            undo->FinalizeFullPatchCommand(stepName, std::string());
        else
            undo->CancelFullPatchCommand();
    }
    unplugged_ = false;
    unpluggedCable_ = JackPair(nullptr, nullptr);
    siblingCables_.clear();
    patchChangedInPull_ = false;
    // The state goes back to idle after the undo step is settled, and from then on the drag,
    // mouse-up and timer handlers return at once.
    state_ = PullState::kIdle;
    startJack_ = nullptr;
    stopTimer();
    // The whole rack is repainted because GetPulledWireBounds returns an empty area once the state
    // is idle.
    RepaintRack();
}

void ConnectionHandler::CancelCurrentAction() {
    // Without a pull there is no undo step to close, so only the state and the timer are reset.
    if (state_ != PullState::kFromOutput && state_ != PullState::kFromInput) {
        state_ = PullState::kIdle;
        startJack_ = nullptr;
        stopTimer();
        RepaintRack();
        return;
    }
    // A cable taken off an input stays off when it is dropped in the open, so this counts as a
    // finished disconnection. The group name is used when Shift took the siblings along.
    if (unplugged_)
        EndPull(!siblingCables_.empty() && shiftHeld_ ? kDisconnectGroupStepName : kDisconnectStepName);
    else
        EndPull(nullptr);
}

void ConnectionHandler::FinishPullingWire(const juce::MouseEvent& event) {
    juce::Component* rack = GetRackComponent();
    const juce::Point<float> position = rack ? event.getEventRelativeTo(rack).position : event.position;
    // Stored before the pairs are collected, since CollectWirePairs looks for the target at
    // mousePosition_.
    mousePosition_ = position;
    if (!CanTake(JackAt(position))) {
        CancelCurrentAction();
        return;
    }
    stopTimer();
    // The modifier keys of the release itself decide whether the whole group is wired, not the
    // last value polled.
    shiftHeld_ = event.mods.isShiftDown();
    std::vector<PointPair> points;
    std::vector<JackPair> pairs;
    CollectWirePairs(points, pairs);
    std::vector<JackPair> made;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Without Shift, only pair 0 is wired; the others were just a preview.
        if (i > 0 && !shiftHeld_) break;
        IOControl* a = pairs[i].first;
        IOControl* b = pairs[i].second;
        if (!b) {
            if (pairs.size() == 1) {
                CancelCurrentAction();
                return;
            }
            continue;
        }
        // Pairs list the side of the start jack first, so their order depends on the direction of
        // the pull. Connect wants the output first, and so do the entries of made.
        if (a->IsOutput() && b->IsInput()) {
            if (Connect(a, b)) made.emplace_back(a, b);
        } else if (b->IsOutput() && a->IsInput()) {
            if (Connect(b, a)) made.emplace_back(b, a);
        }
    }
    // A cable put back where it was taken from (a click on a cabled input) changed nothing.
    const bool putBack = unplugged_ && made.size() == 1 && made[0] == unpluggedCable_ &&
                         (siblingCables_.empty() || !shiftHeld_);
    // A drop the synth state refused everywhere leaves no cable and no "Connect Wire" step; a cable
    // taken off on the way is still a disconnection.
    if (putBack)
        EndPull(nullptr);
    else if (!made.empty())
        EndPull(kConnectStepName);
    else if (patchChangedInPull_)
        EndPull(!siblingCables_.empty() && shiftHeld_ ? kDisconnectGroupStepName : kDisconnectStepName);
    else
        EndPull(nullptr);
}

ConnectionHandler::IOControl* ConnectionHandler::JackAt(juce::Point<float> position) const {
    juce::Component* rack = GetRackComponent();
    if (!rack) return nullptr;
    // The rack answers with the component at that point, which may be a knob, a panel or nothing;
    // the cast turns whatever is not a jack into null.
    juce::Component* c = rack->getComponentAt(position.roundToInt());
    auto* jack = dynamic_cast<IOControl*>(c);
    // A jack that belongs to another handler is no target, since its cables are kept in other
    // tables.
    if (!jack || jack->GetConnectionHandler() != this) return nullptr;
    return jack;
}

bool ConnectionHandler::CanTake(IOControl* target) const {
    if (!target || !startJack_) return false;
    // The state and not the jack first pressed decides: a pull that began by unplugging an input
    // is held from its output and so looks for inputs.
    if (state_ == PullState::kFromOutput) return target->IsInput();
    if (state_ == PullState::kFromInput) return target->IsOutput();
    return false;
}

juce::Point<float> ConnectionHandler::JackCentreInRack(IOControl* jack) const {
    if (!jack) return {};
    juce::Point<float> centre = jack->GetJackCentre();
    juce::Component* component = jack->GetComponent();
    juce::Component* rack = GetRackComponent();
    if (!component || !rack) return centre;
    // The centre is given within the jack's own component and is converted through its parents, so
    // it follows the panel's place in the rack.
    return rack->getLocalPoint(component, centre);
}

namespace {

// One way of moving from a jack to the next of its group. kKeep stays on the same jack, which
// makes one-to-many groups, and kNone means that there is no group.
enum class Step { kNone, kKeep, kNextInModule, kNextNeighbor, kPreviousInModule, kPreviousNeighbor };

using IOControl = ConnectionHandler::IOControl;

IOControl* Apply(Step step, IOControl* jack) {
    if (!jack) return nullptr;
    switch (step) {
        case Step::kNone: return nullptr;
        case Step::kKeep: return jack;
        case Step::kNextInModule: return jack->GetMultiChannelNextInModule();
        case Step::kNextNeighbor: return jack->GetMultiChannelNextInNeighbor();
        case Step::kPreviousInModule: return jack->GetMultiChannelPreviousInModule();
        case Step::kPreviousNeighbor: return jack->GetMultiChannelPreviousInNeighbors();
    }
    return nullptr;
}

// Length of the chain from the jack by that step, the jack included.
int Chain(IOControl* jack, Step step) {
    int n = 1;
    // Counts the jack itself, so a jack with two followers gives 3 and one without any gives 1.
    // The limit ends the walk when the links form a loop.
    for (IOControl* j = Apply(step, jack); j && n < kMaxChainLength; j = Apply(step, j)) ++n;
    return n;
}

bool StereoFriendly(IOControl* jack) {
    // A jack without a module counts as not stereo friendly.
    Quorvelander::Module* module = jack->GetModule();
    return module && module->GetStereoFriendly().count(jack->GetIOName()) != 0;
}

// The steps that lead along the output side (F) and the input side (D) of a multi-channel gesture.
std::pair<Step, Step> ChooseSteps(IOControl* p, IOControl* q) {
    // In these names n is next and p previous, m follows the module's own jacks and n the
    // neighbours; the last letter is P for the output side and Q for the input side. Each value is
    // a chain length of at least 1.
    const int nmP = Chain(p, Step::kNextInModule), nnP = Chain(p, Step::kNextNeighbor);
    const int pmP = Chain(p, Step::kPreviousInModule), pnP = Chain(p, Step::kPreviousNeighbor);
    const int nmQ = Chain(q, Step::kNextInModule), nnQ = Chain(q, Step::kNextNeighbor);
    const int pmQ = Chain(q, Step::kPreviousInModule), pnQ = Chain(q, Step::kPreviousNeighbor);
    const bool sfP = StereoFriendly(p), sfQ = StereoFriendly(q);
    using S = Step;
    // The rules are tried in order and the first match wins. These four want forward chains of
    // equal length on both sides, so four outputs on four inputs go one to one.
    if (nnP >= 2 && nnQ == nnP) return {S::kNextNeighbor, S::kNextNeighbor};
    if (nmP >= 2 && nmQ == nmP) return {S::kNextInModule, S::kNextInModule};
    if (nmP >= 2 && nnQ == nmP) return {S::kNextInModule, S::kNextNeighbor};
    if (nnP >= 2 && nmQ == nnP) return {S::kNextNeighbor, S::kNextInModule};
    // Backward steps are tried only when the chains concerned have nothing ahead. Dropping the
    // last output of a pair on the last input of a pair thus brings the first two along.
    if (pnP >= 2 && nnP == 1 && nnQ == 1 && pnQ == pnP) return {S::kPreviousNeighbor, S::kPreviousNeighbor};
    if (pmP >= 2 && nmP == 1 && nmQ == 1 && pmQ == pmP) return {S::kPreviousInModule, S::kPreviousInModule};
    if (pmP >= 2 && nmP == 1 && nnQ == 1 && pnQ == pmP) return {S::kPreviousInModule, S::kPreviousNeighbor};
    if (pnP >= 2 && nnP == 1 && nmQ == 1 && pmQ == pnP) return {S::kPreviousNeighbor, S::kPreviousInModule};
    // The second output of a stereo pair may land inside a longer stereo-friendly row. Dropped on
    // the fourth of eight inputs of a module, it also offers the first output to the third input.
    if (pmQ >= 2 && nmP == 1 && pmP == 2 && sfQ) return {S::kPreviousInModule, S::kPreviousInModule};
    if (pmQ >= 2 && nnP == 1 && pnP == 2 && sfQ) return {S::kPreviousNeighbor, S::kPreviousInModule};
    // Past this point the groups run forward, so an input with nothing ahead of it gets a single
    // cable.
    if (nmQ == 1 && nnQ == 1) return {S::kNone, S::kNone};
    if (nmP == 1 && nnP == 1) {
        // A lone output is repeated along the neighbours of the input: with a chain of four it
        // feeds the target and three more.
        if (nnQ >= 2) return {S::kKeep, S::kNextNeighbor};
        return {S::kNone, S::kNone};
    }
    // Here a pair meets a longer row within a module, in either direction. The longer side has to
    // be stereo friendly, and the shorter side ends the group after two cables.
    if ((nmP == 2 && nmQ >= 3 && sfQ) || (nmP >= 3 && nmQ == 2 && sfP)) return {S::kNextInModule, S::kNextInModule};
    // In these three cases the input side has more jacks than the output side, and its surplus
    // stays unwired.
    if (nnP >= 2 && nnQ > nnP) return {S::kNextNeighbor, S::kNextNeighbor};
    if (nnP >= 2 && nmQ > nnP) return {S::kNextNeighbor, S::kNextInModule};
    if (nmP >= 2 && nnQ > nmP) return {S::kNextInModule, S::kNextNeighbor};
    // What is left has more outputs than inputs. The longer of the input's two chains is followed,
    // and equal lengths go to the neighbours: lengths 1 and 4 choose the module, 3 and 3 the
    // neighbours.
    const Step alongQ = nnQ < nmQ ? S::kNextInModule : S::kNextNeighbor;
    if (nnP >= 2) return {S::kNextNeighbor, alongQ};
    if (nmP >= 2) return {S::kNextInModule, alongQ};
    return {S::kNone, S::kNone};
}

}  // namespace

void ConnectionHandler::ExpandGroup(IOControl* p, IOControl* q, bool startIsOutput, std::vector<PointPair>& points,
                                    std::vector<JackPair>& pairs) {
    const std::pair<Step, Step> steps = ChooseSteps(p, q);
    if (steps.first == Step::kNone || steps.second == Step::kNone) return;
    // Both sides move on one step before the loop, as the caller has already stored the pair p and
    // q.
    IOControl* pn = Apply(steps.first, p);
    IOControl* qn = Apply(steps.second, q);
    // The group ends with its shorter side. The guard covers links that loop, and kKeep, which by
    // itself never runs out.
    for (int guard = 0; pn && qn && guard < kMaxChainLength; ++guard) {
        // The side of the start jack always comes first, in the order of the pair the caller
        // stored; PaintWires and FinishPullingWire take the second jack to be the target.
        if (startIsOutput) {
            pairs.emplace_back(pn, qn);
            points.emplace_back(JackCentreInRack(pn), JackCentreInRack(qn));
        } else {
            pairs.emplace_back(qn, pn);
            points.emplace_back(JackCentreInRack(qn), JackCentreInRack(pn));
        }
        pn = Apply(steps.first, pn);
        qn = Apply(steps.second, qn);
    }
}

bool ConnectionHandler::CollectWirePairs(std::vector<PointPair>& points, std::vector<JackPair>& pairs) {
    points.clear();
    pairs.clear();
    if (state_ != PullState::kFromOutput && state_ != PullState::kFromInput) return false;
    if (!startJack_) return false;
    IOControl* target = JackAt(mousePosition_);
    const juce::Point<float> startCentre = JackCentreInRack(startJack_);
    // With nothing to drop on there is still one pair, with a null second jack, so the loose cable
    // can be drawn up to the mouse.
    if (!CanTake(target)) {
        pairs.emplace_back(startJack_, nullptr);
        points.emplace_back(startCentre, mousePosition_);
        return false;
    }
    pairs.emplace_back(startJack_, target);
    // The first cable ends at the mouse even above a valid jack, while the group's other cables
    // end at jack centres.
    points.emplace_back(startCentre, mousePosition_);
    const bool startIsOutput = startJack_->IsOutput();
    // Whichever end was pulled, ChooseSteps gets the output as p and the input as q, since its
    // rules are not symmetrical.
    IOControl* p = startIsOutput ? startJack_ : target;
    IOControl* q = startIsOutput ? target : startJack_;
    ExpandGroup(p, q, startIsOutput, points, pairs);
    return true;
}

void ConnectionHandler::ApplyShiftToUnpluggedGroup() {
    if (!unplugged_ || siblingCables_.empty()) return;
    auto ends = [](const JackPair& pair) {
        IOControl* out = pair.first->IsOutput() ? pair.first : pair.second;
        IOControl* in = pair.first->IsOutput() ? pair.second : pair.first;
        return std::make_pair(out, in);
    };
    // The first sibling stands for the whole group. Comparing it with Shift means that the group
    // is switched once per change, and repeated calls do nothing.
    const bool firstConnected = cables_.count(ends(siblingCables_.front()).second) != 0;
    if (firstConnected && shiftHeld_) {
        for (const JackPair& pair : siblingCables_) {
            IOControl* in = ends(pair).second;
            // A sibling that has lost its cable in the meantime is passed over, as Disconnect
            // would report it as an error.
            if (cables_.count(in) != 0) Disconnect(in);
        }
    } else if (!firstConnected && !shiftHeld_) {
        for (const JackPair& pair : siblingCables_) {
            // Releasing Shift during the pull puts the siblings back, so only the cable in the
            // hand remains off.
            auto [out, in] = ends(pair);
            Connect(out, in);
        }
    }
}

// ---- Mouse and timer -------------------------------------------------------------------------------

void ConnectionHandler::AbandonAfterError(const char* where, const char* what) {
    std::fprintf(stderr, "%s: %s\n", where, what);
    try {
        // Ending the pull the normal way also settles its undo step. If that throws as well, the
        // state is reset by hand, so that later mouse events do not continue a broken pull.
        CancelCurrentAction();
    } catch (...) {
        state_ = PullState::kIdle;
        startJack_ = nullptr;
        stopTimer();
    }
}

// Keeps exceptions from leaving a callback and reaching the framework's event loop. The body is a
// single macro argument, so it must not contain a comma outside parentheses.
#define QV_GUARDED(where, body)                                    \
    try {                                                          \
        body;                                                      \
    } catch (const std::exception& e) {                            \
        AbandonAfterError(where, e.what());                        \
    } catch (...) {                                                \
        AbandonAfterError(where, "unknown exception");             \
    }

void ConnectionHandler::mouseMove(const juce::MouseEvent&) {}

void ConnectionHandler::mouseEnter(const juce::MouseEvent& event) {
    QV_GUARDED("ConnectionHandler::mouseEnter", HandleMouseEnter(event))
}

void ConnectionHandler::mouseExit(const juce::MouseEvent& event) {
    QV_GUARDED("ConnectionHandler::mouseExit", HandleMouseExit(event))
}

void ConnectionHandler::mouseDrag(const juce::MouseEvent& event) {
    QV_GUARDED("ConnectionHandler::mouseDrag", HandleMouseDrag(event))
}

void ConnectionHandler::mouseUp(const juce::MouseEvent& event) {
    QV_GUARDED("ConnectionHandler::mouseUp", HandleMouseUp(event))
}

void ConnectionHandler::timerCallback() {
    QV_GUARDED("ConnectionHandler::timerCallback", HandlePullTimer())
}

#undef QV_GUARDED

void ConnectionHandler::HandleMouseEnter(const juce::MouseEvent& event) {
    auto* jack = dynamic_cast<IOControl*>(event.eventComponent);
    // Only a connected jack of this handler becomes the hovered one, as there would be no cable to
    // highlight otherwise.
    if (!jack || jack->GetConnectionHandler() != this || !jack->IsConnected()) return;
    hoveredJack_ = jack;
    RepaintHoveredCables();
}

void ConnectionHandler::HandleMouseExit(const juce::MouseEvent& event) {
    if (!hoveredJack_) return;
    if (event.eventComponent == hoveredJack_->GetComponent() || event.eventComponent == GetRackComponent()) {
        // The repaint comes first because RepaintHoveredCables finds its cables through
        // hoveredJack_.
        RepaintHoveredCables();
        hoveredJack_ = nullptr;
    }
}

void ConnectionHandler::HandleMouseDrag(const juce::MouseEvent& event) {
    if (state_ == PullState::kIdle) return;
    juce::Component* rack = GetRackComponent();
    if (!rack) return;
    const juce::MouseEvent inRack = event.getEventRelativeTo(rack);
    if (auto* viewport = rack->findParentComponentOfClass<juce::Viewport>()) {
        const juce::Point<int> p = viewport->getLocalPoint(rack, inRack.position).roundToInt();
        // Scrolling starts within 15 pixels of the viewport's edge and moves by at most 10 at a
        // time.
        viewport->autoScroll(p.x, p.y, 15, 10);
    }
    // Repeated drag events with the mouse at rest change nothing here, unless the scrolling has
    // moved the rack under the pointer.
    if (inRack.position != mousePosition_) {
        // The old area is measured before the position changes and joined with the new one, so the
        // previous curve is erased along with drawing the next.
        const juce::Rectangle<int> before = GetPulledWireBounds();
        mousePosition_ = inRack.position;
        shiftHeld_ = event.mods.isShiftDown();
        ApplyShiftToUnpluggedGroup();
        const juce::Rectangle<int> after = GetPulledWireBounds();
        RepaintRack(before.getUnion(after));
    }
}

void ConnectionHandler::HandleMouseUp(const juce::MouseEvent& event) {
    if (state_ == PullState::kIdle) return;
    juce::Component* rack = GetRackComponent();
    FinishPullingWire(rack ? event.getEventRelativeTo(rack) : event);
}

void ConnectionHandler::HandlePullTimer() {
    if (state_ == PullState::kIdle) return;
    // The framework's record of the keys, not the window system's: asking that would also put
    // the pointer's buttons as they are now into the framework's state, ahead of their events.
    const bool shift = juce::ModifierKeys::currentModifiers.isShiftDown();
    // The timer acts on a change of the key alone; otherwise every tick would repaint the cables.
    if (shift == shiftHeld_) return;
    const juce::Rectangle<int> before = GetPulledWireBounds();
    shiftHeld_ = shift;
    // Shift turns the group's previews from dashed to solid, so both areas are repainted even
    // though the mouse has not moved.
    const juce::Rectangle<int> after = GetPulledWireBounds();
    RepaintRack(before.getUnion(after));
    ApplyShiftToUnpluggedGroup();
}

}  // namespace QuorvelanderGUI
