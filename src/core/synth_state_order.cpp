// SynthState: the evaluation order, its side-by-side groups and the voices that may leave the list.
#include "core/synth_state.h"

namespace Quorvelander {

namespace {

// What a voice's evaluation reads from other voices: the producers of its audio, MIDI and CV
// inputs (main source and modulation slots).
template <class Visit>
void ForEachProducer(Module* voice, Visit visit) {
    for (AudioInputDesc* a : voice->AudioInputs())
        if (a->producer) visit(a->producer);
    for (MidiInputDesc* m : voice->MidiInputs())
        if (m->producer) visit(m->producer);
    for (CVInputDesc* c : voice->CVInputs()) {
        if (c->mainProducer) visit(c->mainProducer);
        for (const CVInputDesc::Slot& s : c->slots)
            if (s.producer) visit(s.producer);
    }
}

// A voice no other voice may pass in the order: its step reaches other voices without a wire.
bool KeepsItsPlace(Module* voice) {
    return voice->StepsReachBeyondWires() || voice->HostAudioInputOnAudioSide() || voice->HostAudioOutputOnAudioSide();
}

// Voices an order build may walk past while grouping a voice that a voice before it reads (a
// loop), so that an edit of a huge patch does not hold the audio thread up: past it, such voices
// stay where the pull placed them.
constexpr uint64_t kGroupingBudget = uint64_t(1) << 18;

// Room between the labels of two voices in the pull's order for the voices moved in between:
// more than a group can hold.
constexpr uint64_t kGroupRoom = 128;
static_assert(kGroupRoom > qc4::kMaxPolyphony, "a group's labels stay below the next voice's");

}  // namespace

void SynthState::BuildEvaluationOrder(uint64_t wiring) {
    orderWiring_ = wiring;
    orderGraph_ = graphVersion_;
    const uint64_t mark = ++orderBuilds_;
    Module** tail = &orderHead_;
    for (Module* sink : sinkModules_)
        for (Module* voice : sink->GetVoiceList()) PlaceInEvaluationOrder(voice, mark, tail);
    for (ModuleInfo* info = audioSideHead_; info; info = info->older)
        for (Module* voice : info->_module->GetVoiceList()) PlaceInEvaluationOrder(voice, mark, tail);
    *tail = nullptr;
    orderSideBySide_ = sideBySideAsked_.load(std::memory_order_relaxed);
    GroupVoicesSideBySide(mark);
    for (Module* voice = orderHead_; voice; voice = voice->schedule_.orderNext) {
        Module* first = voice->firstVoice_;
        voice->schedule_.stepsItsModule = first->schedule_.stepperMark != mark;
        first->schedule_.stepperMark = mark;
        voice->schedule_.readByWire = false;
    }
    for (Module* voice = orderHead_; voice; voice = voice->schedule_.orderNext)
        ForEachProducer(voice, [](Module* p) { p->schedule_.readByWire = true; });
    FindVoicesUnlistedWhileSettled();
    ListEveryVoiceFromScratch();
}

void SynthState::GroupVoicesSideBySide(uint64_t mark) {
    uint64_t position = 0, keepers = 0;
    Module* previous = nullptr;
    for (Module* voice = orderHead_; voice; voice = voice->schedule_.orderNext) {
        voice->schedule_.orderPos = ++position;
        voice->schedule_.orderLabel = position * kGroupRoom;
        voice->schedule_.orderPrev = previous;
        previous = voice;
        voice->schedule_.keepsPlace = KeepsItsPlace(voice);
        keepers += voice->schedule_.keepsPlace;
        voice->schedule_.keepersThrough = keepers;
        voice->schedule_.sideBySideGroup = 0;
        voice->schedule_.sideBySideMembers = nullptr;
        voice->schedule_.sideBySideCount = 0;
        voice->firstVoice_->schedule_.sideBySideOrder.clear();
    }
    if (!orderSideBySide_) return;
    uint64_t budget = kGroupingBudget;
    for (Module* voice = orderHead_; voice; voice = voice->schedule_.orderNext) {
        if (voice->schedule_.sideBySideGroup != 0) continue;   // already moved next to an earlier voice
        const std::vector<Module*>& voices = voice->GetVoiceList();
        if (voices.size() < 2 || KeepsItsPlace(voice)) continue;
        // The module's later voices, in the order's sequence (insertion sort: few voices).
        Module* later[qc4::kMaxPolyphony];
        size_t count = 0;
        for (Module* w : voices) {
            if (w == voice || w->schedule_.scheduleMark != mark || w->schedule_.orderPos < voice->schedule_.orderPos)
                continue;
            if (count + 1 >= qc4::kMaxPolyphony) break;
            size_t i = count++;
            for (; i > 0 && later[i - 1]->schedule_.orderPos > w->schedule_.orderPos; --i) later[i] = later[i - 1];
            later[i] = w;
        }
        const uint64_t group = ++sideBySideGroups_;
        voice->schedule_.sideBySideGroup = group;
        Module* tail = voice;
        for (size_t i = 0; i < count; ++i) MoveNextTo(tail, later[i], group, budget);
        if (tail == voice) voice->schedule_.sideBySideGroup = 0;   // alone: evaluated as before
    }
    // Each group's members in a row of its module's voice 0, which every member points to.
    for (Module* voice = orderHead_; voice;) {
        const uint64_t group = voice->schedule_.sideBySideGroup;
        if (group == 0) {
            voice = voice->schedule_.orderNext;
            continue;
        }
        std::vector<Module*>& row = voice->firstVoice_->schedule_.sideBySideOrder;
        const size_t begin = row.size();
        size_t length = 0;
        Module* end = voice;
        for (; end && end->schedule_.sideBySideGroup == group; end = end->schedule_.orderNext) ++length;
        // The row never grows on this thread: a group it could not hold is evaluated voice by voice.
        const bool fits = begin + length <= row.capacity();
        for (Module* m = voice; m != end; m = m->schedule_.orderNext) {
            if (!fits) {
                m->schedule_.sideBySideGroup = 0;
                continue;
            }
            row.push_back(m);
            m->schedule_.sideBySideMembers = row.data() + begin;
            m->schedule_.sideBySideCount = uint32_t(length);
        }
        voice = end;
    }
}

bool SynthState::MoveNextTo(Module*& tail, Module* w, uint64_t group, uint64_t& budget) {
    // A voice that keeps its place stays there; one the group has passed already stays behind it.
    const uint64_t from = tail->schedule_.orderLabel, to = w->schedule_.orderLabel;
    if (w->schedule_.keepsPlace || to < from) return false;
    // w may not read a voice of its group: that voice processes only after w is prepared. Nor
    // may it pass a voice that feeds it (a wire read a block late).
    bool readsGroup = false, passesProducer = false;
    ForEachProducer(w, [&](Module* p) {
        readsGroup = readsGroup || (p != w && p->schedule_.sideBySideGroup == group);
        passesProducer = passesProducer || (p->schedule_.orderLabel > from && p->schedule_.orderLabel < to);
    });
    if (readsGroup || passesProducer) return false;
    // Nor one that keeps its place: the labels of those never change, so they are counted.
    if (w->schedule_.keepersThrough != tail->schedule_.keepersThrough) return false;
    // Nor one that it feeds. Every voice that reads w comes after it in the pull's order, and
    // a move passes no wired voice, unless the wire closes a loop: only then is there one to find
    // between them, by a walk (bounded by the budget).
    if (w->schedule_.readBeforeItsPlace) {
        for (Module* u = tail->schedule_.orderNext; u != w; u = u->schedule_.orderNext) {
            if (!u || budget == 0) return false;
            --budget;
            bool readsW = false;
            ForEachProducer(u, [&](Module* p) { readsW = readsW || p == w; });
            if (readsW) return false;
        }
    }
    if (w->schedule_.orderPrev != tail) {
        Module* before = w->schedule_.orderPrev;
        Module* after = w->schedule_.orderNext;
        before->schedule_.orderNext = after;
        if (after) after->schedule_.orderPrev = before;
        Module* next = tail->schedule_.orderNext;
        w->schedule_.orderNext = next;
        w->schedule_.orderPrev = tail;
        next->schedule_.orderPrev = w;   // w came after tail: next is a voice
        tail->schedule_.orderNext = w;
    }
    w->schedule_.orderLabel = from + 1;
    w->schedule_.sideBySideGroup = group;
    tail = w;
    return true;
}

size_t SynthState::VoicesInSideBySideGroups(const Module* module) const {
    size_t grouped = 0;
    for (const Module* voice : module->GetVoiceList()) grouped += voice->schedule_.sideBySideCount > 1;
    return grouped;
}

void SynthState::FindVoicesUnlistedWhileSettled() {
    for (Module* voice = orderHead_; voice; voice = voice->schedule_.orderNext) {
        voice->schedule_.watchedMidiOutputs.clear();
        voice->schedule_.finish.watchesMidi = false;
    }
    for (Module* voice = orderHead_; voice; voice = voice->schedule_.orderNext) {
        // A voice with no saver record, one the saver keeps, or one whose record is awake takes
        // its awake step every block unless that step settles.
        voice->schedule_.awakeStepMaySettle = leaveSettledAwake_ && voice->AwakeStepMaySettle();
        voice->schedule_.readsHostMidi = false;
        bool unlist =
            (voice->cpuVoice_ || voice->schedule_.awakeStepMaySettle) && voice->SettledStepFollowsEngineNotices();
        // MIDI written to the voice must bring it back into the list before its turn: only its
        // producers' declared outputs are watched (after each of their steps), and the host's
        // MIDI at each block start.
        for (MidiInputDesc* m : voice->MidiInputs()) {
            if (m->dspInput->producer == &hostMidi_) voice->schedule_.readsHostMidi = true;
            if (unlist && m->producer) unlist = m->producer->WatchMidiOutput(m->dspInput->producer, voice);
        }
        voice->schedule_.unlistWhileSettled = unlist;
    }
}

// The pull of Module::ProcessBlock, recorded instead of run: a voice is placed once, after the
// producers of its audio, MIDI and CV inputs (main source, then slots 1 to 4), in that order.
void SynthState::PlaceInEvaluationOrder(Module* voice, uint64_t mark, Module**& tail) {
    if (voice->schedule_.scheduleMark == mark) return;
    voice->schedule_.scheduleMark = mark;
    voice->schedule_.quietSince = 0;   // a new wire or fade may move what its inputs deliver
    voice->schedule_.steadySince = 0;  // nor may its preparations repeat what they were before
    voice->schedule_.readBeforeItsPlace = false;
    voice->schedule_.orderPos = 0;     // until placed
    const auto place = [&](Module* producer) {
        // A producer met again before it was placed is still pulling its own producers: this
        // voice, placed first, reads it (the wire that closes a loop).
        if (producer->schedule_.scheduleMark == mark && producer->schedule_.orderPos == 0 && producer != voice)
            producer->schedule_.readBeforeItsPlace = true;
        PlaceInEvaluationOrder(producer, mark, tail);
    };
    for (AudioInputDesc* a : voice->AudioInputs())
        if (a->producer) place(a->producer);
    for (MidiInputDesc* m : voice->MidiInputs())
        if (m->producer) place(m->producer);
    for (CVInputDesc* c : voice->CVInputs()) {
        if (c->mainProducer) place(c->mainProducer);
        for (const CVInputDesc::Slot& s : c->slots)
            if (s.producer) place(s.producer);
    }
    voice->schedule_.orderPos = 1;     // placed (GroupVoicesSideBySide numbers the order)
    *tail = voice;
    tail = &voice->schedule_.orderNext;
}

}  // namespace Quorvelander
