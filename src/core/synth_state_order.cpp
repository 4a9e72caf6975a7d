// SynthState: the evaluation order, its side-by-side groups and the voices that may leave the list.
#include "core/synth_state.h"

namespace Quorvelander {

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
    }
    FindVoicesUnlistedWhileSettled();
    ListEveryVoiceFromScratch();
}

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

// Voices an order build may look at while grouping, so that an edit of a huge patch does not
// hold the audio thread up: past it, the remaining voices stay where the pull placed them.
constexpr uint64_t kGroupingBudget = uint64_t(1) << 18;

}  // namespace

void SynthState::GroupVoicesSideBySide(uint64_t mark) {
    uint64_t position = 0;
    for (Module* voice = orderHead_; voice; voice = voice->schedule_.orderNext) {
        voice->schedule_.orderPos = ++position;
        voice->schedule_.sideBySideGroup = 0;
        voice->schedule_.sideBySideMembers = nullptr;
        voice->schedule_.sideBySideCount = 0;
        voice->firstVoice_->schedule_.sideBySideOrder.clear();
    }
    if (!orderSideBySide_) return;
    uint64_t budget = kGroupingBudget;
    for (Module* voice = orderHead_; voice && budget != 0; voice = voice->schedule_.orderNext) {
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
    // w may not read a voice of its group: that voice processes only after w is prepared.
    const uint64_t feeds = ++feedsMarks_;
    bool readsGroup = false;
    ForEachProducer(w, [&](Module* p) {
        p->schedule_.feedsMark = feeds;
        readsGroup = readsGroup || (p != w && p->schedule_.sideBySideGroup == group);
    });
    if (readsGroup) return false;
    // Nor may it pass a voice that feeds it or that it feeds (a wire read a block late), or one
    // that keeps its place.
    Module** link = &tail->schedule_.orderNext;
    for (Module* u = *link; u != w; u = *link) {
        if (!u || budget == 0) return false;
        --budget;
        if (u->schedule_.feedsMark == feeds || KeepsItsPlace(u)) return false;
        bool readsW = false;
        ForEachProducer(u, [&](Module* p) { readsW = readsW || p == w; });
        if (readsW) return false;
        link = &u->schedule_.orderNext;
    }
    if (link != &tail->schedule_.orderNext) {
        *link = w->schedule_.orderNext;
        w->schedule_.orderNext = tail->schedule_.orderNext;
        tail->schedule_.orderNext = w;
    }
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
    for (AudioInputDesc* a : voice->AudioInputs())
        if (a->producer) PlaceInEvaluationOrder(a->producer, mark, tail);
    for (MidiInputDesc* m : voice->MidiInputs())
        if (m->producer) PlaceInEvaluationOrder(m->producer, mark, tail);
    for (CVInputDesc* c : voice->CVInputs()) {
        if (c->mainProducer) PlaceInEvaluationOrder(c->mainProducer, mark, tail);
        for (const CVInputDesc::Slot& s : c->slots)
            if (s.producer) PlaceInEvaluationOrder(s.producer, mark, tail);
    }
    *tail = voice;
    tail = &voice->schedule_.orderNext;
}

}  // namespace Quorvelander
