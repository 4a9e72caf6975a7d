#include "core/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "core/module_factory.h"
#include "core/patch_memory_budget.h"
#include "core/patch_module_limit.h"
#include "core/sample_rate_range.h"
#include "platform/kiv_allocation_room.h"
#include "platform/kiv_large_pages.h"

namespace Quorvelander {

namespace {
Synth::LuaHandOver& HandOver() {
    static Synth::LuaHandOver handOver;
    return handOver;
}
Synth::ShowModulesPanelCall& ShowModulesPanel() {
    static Synth::ShowModulesPanelCall call;
    return call;
}
Synth::ControllerFactory& ControllerFactoryHook() {
    static Synth::ControllerFactory factory;
    return factory;
}
// Longest a document swap waits for a Process call to leave the previous document; a host
// slice is a few milliseconds, so only a host stuck inside one reaches it.
constexpr double kProcessCallWaitLimit = 0.25;
// A call still inside the previous document this long after the swap plays a patch slower than
// real time: it is asked to leave that document's block at the next module.
constexpr double kLeaveSlowBlockAfter = 0.05;

}  // namespace

void Synth::SetLuaHandOver(LuaHandOver handOver) { HandOver() = std::move(handOver); }
void Synth::SetControllerFactory(ControllerFactory factory) { ControllerFactoryHook() = std::move(factory); }
void Synth::SetShowModulesPanelCall(ShowModulesPanelCall call) { ShowModulesPanel() = std::move(call); }

Synth::Synth(bool effectTopology) : effectTopology_(effectTopology) {
    widgetThreadToken_->synth = this;
    events_.SetGrowable(false);   // filled on the audio thread
    ModuleFactory::GetInstance().AddStandardTypeAliases();
    midiSettings_.midiMode = 17;
    housekeeping_.Start(&Synth::HousekeepingMain, this);
}

void Synth::HousekeepingMain(void* self) { static_cast<Synth*>(self)->HousekeepingLoop(); }

void Synth::HousekeepingLoop() {
    // Started by the constructor: it calls nothing virtual, so a derived engine still being built
    // is never reached through this thread.
    for (;;) {
        const double latest =
            kiv::GetTimeInSeconds() + (widgetRacksWaitForRoom_.load() ? kRoomRetryDelay : kHousekeepingLongestSleep);
        double due = NextRetirementDue();
        if (const double queued = kiv::OldestLargePagesQueued(); queued > 0.0)
            due = due > 0.0 ? std::min(due, queued + kiv::kLargePagesFillDelay) : queued + kiv::kLargePagesFillDelay;
        // A millisecond past the due time, so that the document is past it when looked at.
        housekeepingWake_.SleepUntil(due > 0.0 ? std::min(latest, due + 0.001) : latest);
        if (stopHousekeeping_.load()) return;
        // Lines a new patch or rate asked for come into RAM here rather than on the thread that
        // built them (an instance's opening, a host's preset load): see kiv_large_pages.h.
        kiv::MakeLargePagesResident(kiv::GetTimeInSeconds() - kiv::kLargePagesFillDelay);
        diagnostics_.PrintOnMessageThread();
        DeleteDueDocuments();
        // The reserve is taken here, off the message thread; the build then finds it held.
        if (widgetRacksWaitForRoom_.load() && kiv::AllocationRoomHeld() && widgetRacksWaitForRoom_.exchange(false))
            RequestWidgetRacks();
    }
}

void Synth::WaitForRoomToBuildWidgetRacks() {
    widgetRacksWaitForRoom_.store(true);
    housekeepingWake_.Raise();
}

double Synth::NextRetirementDue() {
    kiv::ScopedLock guard(retireLock_.Get());
    return retired_.empty() ? 0.0 : retired_.front().first + kRetireDelay;
}

Synth::~Synth() {
    stopHousekeeping_.store(true);
    housekeepingWake_.Raise();
    housekeeping_.Join();
    {
        // Calls posted to the message thread find no engine from here on (one running now ends first).
        std::lock_guard<std::mutex> guard(widgetThreadToken_->mutex);
        widgetThreadToken_->synth = nullptr;
    }
    diagnostics_.PrintOnMessageThread();
    std::vector<std::pair<double, Document*>> retired;
    std::vector<Document*> retiredWidgets;
    {
        kiv::ScopedLock guard(retireLock_.Get());
        retired.swap(retired_);
        retiredWidgets.swap(retiredWidgetDocuments_);
    }
    for (auto& r : retired) delete r.second;
    for (Document* d : retiredWidgets) delete d;
    delete unretired_;
    // A document still running when the engine goes (no Shutdown first) goes with it.
    delete running_.exchange(nullptr);
}

bool Synth::Initialize(float samplingRate) {
    // A rate the engine cannot run at is refused; the first document still needs one it can.
    if (!IsSupportedSampleRate(samplingRate)) {
        RefuseSampleRate(samplingRate);
        samplingRate = 44100.0f;
    }
    sampleRate_ = samplingRate;
    blockSize_ = EngineBlockFrames(samplingRate);
    Document* doc = new Document(samplingRate, std::string(), this, Product(), effectTopology_);
    SetRunningDocument(doc, true);
    return true;
}

void Synth::Shutdown() { SetRunningDocument(nullptr, false); }

void Synth::AskReblockingReset() { reblockingResetAsked_.store(true); }

void Synth::ApplyAskedReblockingReset() {
    if (!reblockingResetAsked_.exchange(false)) return;
    inputFill_ = kStagingNotPrimed;
    outputRemaining_ = 0;
    outputPosition_ = 0;
    lastPosition_ = -1.0;
    lastPlaying_ = false;
}

bool Synth::OfferFadedSwap(Document* document) {
    fadeTo_.store(document, std::memory_order_release);
    // Calls come a host slice apart while the host processes; when none has begun or ended for a
    // while it does not, and the swap is made here.
    uint64_t calls = processCalls_.load();
    double since = kiv::GetTimeInSeconds();
    for (;;) {
        if (fadeTo_.load(std::memory_order_acquire) != document) return true;
        const double now = kiv::GetTimeInSeconds();
        if (const uint64_t seen = processCalls_.load(); seen != calls) {
            calls = seen;
            since = now;
        } else if (now - since >= kProcessCallWaitLimit) {
            Document* offered = document;
            return !fadeTo_.compare_exchange_strong(offered, nullptr, std::memory_order_acq_rel);
        }
        kiv::SleepMilliseconds(1);
    }
}

void Synth::FadeOutCall(float* const* outputs, size_t outputCount, size_t frames) {
    if (!outputs || frames == 0) return;
    for (size_t c = 0; c < outputCount; ++c) {
        float* out = outputs[c];
        if (!out) continue;
        for (size_t j = 0; j < frames; ++j) out[j] *= float(frames - j) / float(frames);
    }
}

void Synth::WaitForProcessCallsOnThePreviousDocument(Document* previous) {
    // A call entering after the publication reads the new document; only one already inside
    // (an odd count) may still hold the previous one, and it holds it until the count moves.
    const uint64_t calls = processCalls_.load();
    if ((calls & 1) == 0) return;
    const double start = kiv::GetTimeInSeconds();
    for (double waited = 0.0; processCalls_.load() == calls && waited < kProcessCallWaitLimit;
         waited = kiv::GetTimeInSeconds() - start) {
        if (waited >= kLeaveSlowBlockAfter) previous->GetSynthState().AskToLeave();
        kiv::SleepMilliseconds(1);
    }
}

bool Synth::SetRunningDocument(Document* document, bool retireOnReplace, SwapEnd end) {
    // Refuse before retiring: processing always needs a running document.
    if (document) {
        SynthState& s = document->GetSynthState();
        if (s.GetSampleRate() != sampleRate_) {
            std::fprintf(stderr, "Setting synth with bad sampling rate (got %f, expected %f)\n", double(s.GetSampleRate()),
                         double(sampleRate_));
            return false;
        }
        if (s.GetBlockSize() != blockSize_) {
            std::fprintf(stderr, "Setting synth with bad buffer length (got %d, expected %d)\n", int(s.GetBlockSize()),
                         int(blockSize_));
            return false;
        }
    }
    // Room to retire the running document is made before anything changes: without it a new
    // document is refused with the old one still running. A shutdown (which must not fail, it
    // runs as an instance closes) keeps the old one for the engine's destructor, which follows at
    // once, without growing the list: an instance's close allocates nothing.
    bool retireRoom = true;
    if (retireOnReplace_ && running_.load() && document) {
        kiv::ScopedLock guard(retireLock_.Get());
        try {
            retired_.reserve(retired_.size() + 1);
        } catch (const std::bad_alloc&) {
            retireRoom = false;
        }
    }
    if (!retireRoom && document) {
        std::fputs("Synth: not enough memory to change the running patch; the patch stays as it was.\n", stderr);
        return false;
    }
    // The new document is set up whole before the audio thread can see it, and the old one is
    // stopped only once no Process call can still be inside it: a swap that does not hold the
    // engine (the message thread rebuilding the patch with widget racks) runs beside audio.
    if (document) {
        document->SetParameterController(controller_);
        // The host reads a new patch's values, and is asked to read them again by the scripts;
        // as automation a host's own restore would come back to it as the user's edits. An
        // undo's or a redo's values are the user's: RestoreSnapshot tells them as edits.
        ScopedAutomationSuppression quiet(controller_);
        for (size_t i = 0; i < kParameters; ++i) {
            AutomationHandler& h = document->GetAutomationHandler();
            if (i < h.LinkCount() && h.GetDescriptor(i) != nullptr) {
                parameterCache_[i] = float(h.GetParameterValue(i));
                if (controller_ && !stepBeingRestored_) controller_->SetParameter(i, parameterCache_[i]);
            }
        }
        document->SetMidiSettings(midiSettings_);
        document->GetSynthState().SetDiagnostics(&diagnostics_);
        document->GetSynthState().SetLeaveRequest(leaveRequest_.load());
        diagnostics_.RearmOnMessageThread();   // a new patch says its own notices
        ApplyCpuTimeSaverMode(document);
        document->GetSynthState().SetRunning(true);
    }
    Document* old = running_.load();
    if (end == SwapEnd::kFadeOut && document && old && OfferFadedSwap(document)) {
        // The audio call that took it swaps as it ends, and asks its own reblocking reset.
    } else {
        old = running_.exchange(document);
        AskReblockingReset();
    }
    if (document) housekeepingWake_.Raise();   // it fills the document's large lines, a little later
    if (old) {
        WaitForProcessCallsOnThePreviousDocument(old);
        old->GetSynthState().SetRunning(false);
        // A shutdown's document leaves the screen as the engine deletes it, right after, and
        // waits for that there (its special panels too): a message posted for it here would be
        // dropped unrun, and its post allocates in a close.
        if (rackContainer_ && document) old->GetRackSystem().SetRackContainer(nullptr);
        for (const auto& [name, container] : specialPanelContainers_)
            if (container && document) old->PlaceSpecialModuleGUI(name, nullptr);
        old->SetParameterController(nullptr);
        if (retireOnReplace_ && retireRoom && document) {
            kiv::ScopedLock guard(retireLock_.Get());
            retired_.emplace_back(kiv::GetTimeInSeconds(), old);
        } else if (retireOnReplace_) {
            delete unretired_;
            unretired_ = old;
        }
        housekeepingWake_.Raise();
    }
    if (!document) {
        retireOnReplace_ = retireOnReplace;
        return true;
    }
    document->GetRackSystem().SetEngineContext(luaState_, luaLock_);
    if (rackContainer_) {
        if (document->GetRackSystem().HasWidgets())
            document->GetRackSystem().SetRackContainer(rackContainer_);
        else
            RequestWidgetRacks();
    }
    // Bare racks have no panels to show: their rebuild with widgets shows them.
    for (const auto& [name, container] : specialPanelContainers_)
        if (container) document->PlaceSpecialModuleGUI(name, container);
    document->showModulesPanel = [this](int value) {
        if (luaState_ && luaLock_ && ShowModulesPanel()) ShowModulesPanel()(luaState_, luaLock_, value < 100001 ? value : -1);
    };
    retireOnReplace_ = retireOnReplace;
    return true;
}

void Synth::SetRackContainer(void* container) {
    rackContainer_ = container;
    if (Document* d = GetRunningDocument()) {
        if (d->GetRackSystem().HasWidgets() || !container)
            d->GetRackSystem().SetRackContainer(container);
        else
            RequestWidgetRacks();
    }
}

void Synth::SetSpecialPanelContainer(const std::string& name, void* container) {
    specialPanelContainers_[name] = container;
    if (Document* d = GetRunningDocument()) d->PlaceSpecialModuleGUI(name, container);
}

void* Synth::GetSpecialPanelContainer(const std::string& name) const {
    auto it = specialPanelContainers_.find(name);
    return it == specialPanelContainers_.end() ? nullptr : it->second;
}

void Synth::RequestWidgetRacks() {
    if (widgetRacksRequested_.exchange(true)) return;
    std::shared_ptr<WidgetThreadToken> token = widgetThreadToken_;
    bool posted = false;
    try {
        posted = QuorvelanderGUI::DocumentRacks::PostToWidgetThread([token] {
            std::lock_guard<std::mutex> guard(token->mutex);
            if (token->synth) token->synth->BuildWidgetRacksForRunningDocument();
        });
    } catch (...) {
        // A request that was never posted must not stand in the way of the next one.
        widgetRacksRequested_.store(false);
        throw;
    }
    if (!posted) widgetRacksRequested_.store(false);
}

void Synth::BuildWidgetRacksForRunningDocument() {
    // The scripts' lock guards the running document against a load on another thread. It is only
    // tried: a thread that holds it may be waiting for this engine to end, under the token's mutex.
    kiv::ScopedTryLock lua(luaLock_);
    if (luaLock_ && !lua.Taken()) {
        kiv::SleepMilliseconds(1);
        widgetRacksRequested_.store(false);
        RequestWidgetRacks();
        return;
    }
    widgetRacksRequested_.store(false);
    Document* running = GetRunningDocument();
    if (!running || !rackContainer_ || running->GetRackSystem().HasWidgets()) return;
    // The running document takes the widgets itself: its modules go on as they are (held notes,
    // envelopes, effect tails, sequencer steps), so opening the editor is never heard.
    bool taken = false;
    try {
        taken = running->TakeWidgetRacks();
    } catch (const kiv::AllocationRoomRefused&) {
        // Stopped before the racks changed hands: the bare places stand, and the build runs
        // again once memory is back.
        WaitForRoomToBuildWidgetRacks();
        return;
    } catch (...) {
        // Memory ran out after the widgets took the bare places' role: they serve the scripts
        // still, and the editor's next showing puts them in its container.
        if (running->GetRackSystem().HasWidgets()) running->GetRackSystem().SetEngineContext(luaState_, luaLock_);
        throw;
    }
    if (taken) {
        QuorvelanderGUI::DocumentRacks& racks = running->GetRackSystem();
        racks.SetEngineContext(luaState_, luaLock_);
        racks.SetRackContainer(rackContainer_);
        for (const auto& [name, container] : specialPanelContainers_)
            if (container) running->PlaceSpecialModuleGUI(name, container);
        running->SetWireAlpha(wireAlpha_);
        return;
    }
    // A panel found no place in the racks of widgets: the patch is built again with them, where
    // the places are chosen anew (its sound starts over).
    if (!kiv::AllocationRoomHeld()) {
        WaitForRoomToBuildWidgetRacks();
        return;
    }
    Document* doc =
        Document::CreateFromLlon(sampleRate_, running->SerializeToLlon(), this, Product(), effectTopology_);
    if (doc->HasFatalMessage() || !doc->GetRackSystem().HasWidgets()) {
        // Refused for want of room (asked while the refused build still holds its memory): built
        // again once there is.
        if (!kiv::AllocationRoomHeld()) WaitForRoomToBuildWidgetRacks();
        delete doc;
        return;
    }
    std::vector<Document::Message> messages = running->GetMessages();
    for (const Document::Message& m : doc->GetMessages()) {
        const bool known = std::any_of(messages.begin(), messages.end(), [&](const Document::Message& k) {
            return k.kind == m.kind && k.text == m.text;
        });
        if (!known) messages.push_back(m);   // a place the real panels' widths changed
    }
    doc->SetMessages(messages);
    if (running->GetRackSystem().IsEffectRackVisible()) doc->GetRackSystem().SetEffectRackVisible(true);
    if (!SetRunningDocument(doc, true)) {
        delete doc;
        return;
    }
    doc->SetWireAlpha(wireAlpha_);
}

void Synth::DeleteRetiredDocuments() { DeleteDueDocuments(); }

void Synth::DeleteDueDocuments() {
    std::vector<Document*> due;
    bool post = false;
    {
        kiv::ScopedLock guard(retireLock_.Get());
        const double now = kiv::GetTimeInSeconds();
        size_t n = 0;
        while (n < retired_.size() && now - retired_[n].first > kRetireDelay) {
            Document* d = retired_[n++].second;
            // Widgets are freed on the message thread they were made on.
            if (d->GetRackSystem().HasWidgets())
                retiredWidgetDocuments_.push_back(d);
            else
                due.push_back(d);
        }
        retired_.erase(retired_.begin(), retired_.begin() + std::ptrdiff_t(n));
        if (!retiredWidgetDocuments_.empty() && !widgetDeletionPosted_) widgetDeletionPosted_ = post = true;
    }
    if (post) {
        std::shared_ptr<WidgetThreadToken> token = widgetThreadToken_;
        const bool posted = QuorvelanderGUI::DocumentRacks::PostToWidgetThread([token] {
            std::lock_guard<std::mutex> guard(token->mutex);
            if (token->synth) token->synth->DeleteRetiredWidgetDocuments();
        });
        if (!posted) {
            // No message thread runs: nothing of theirs can be on screen any more.
            kiv::ScopedLock guard(retireLock_.Get());
            widgetDeletionPosted_ = false;
            due.insert(due.end(), retiredWidgetDocuments_.begin(), retiredWidgetDocuments_.end());
            retiredWidgetDocuments_.clear();
        }
    }
    // Outside the lock: a document whose racks are on screen leaves the window on the GUI
    // thread first, and that thread may be loading a patch, which retires under the same lock.
    for (Document* d : due) delete d;
}

void Synth::DeleteRetiredWidgetDocuments() {
    std::vector<Document*> due;
    {
        kiv::ScopedLock guard(retireLock_.Get());
        due.swap(retiredWidgetDocuments_);
        widgetDeletionPosted_ = false;
    }
    for (Document* d : due) delete d;
}

size_t Synth::RetiredDocumentCount() {
    kiv::ScopedLock guard(retireLock_.Get());
    return retired_.size() + retiredWidgetDocuments_.size();
}

void Synth::RefuseSampleRate(float rate) {
    // Said once as the engine falls silent, not again for every refused rate that follows.
    if (!rateRefused_.exchange(true)) PrintUnsupportedSampleRate(rate);
}

void Synth::SetSamplingRate(float rate) {
    if (!IsSupportedSampleRate(rate)) {
        // The running document keeps the last supported rate; Process stays silent meanwhile.
        RefuseSampleRate(rate);
        return;
    }
    Document* d = GetRunningDocument();
    // Checked before anything is resized: lines sized for a rate the patch is over the budget at
    // would take the memory and the time that the budget is there to spare.
    if (d && KeepPatchSilentIfOverBudget(*d, rate)) return;
    const float documentRate = d ? d->GetSynthState().GetSampleRate() : sampleRate_;
    if (rate != documentRate || documentRatePartial_) {
        try {
            if (d) d->SetSamplingRate(rate);
        } catch (...) {
            // Some modules may run at the new rate and some at the old: silence (as for a rate
            // refused) until a change to a rate is carried out whole. The engine's own rate stays
            // the old one, and the next call makes the whole change again.
            rateRefused_.store(true);
            documentRatePartial_ = true;
            throw;
        }
        documentRatePartial_ = false;
        sampleRate_ = rate;
        blockSize_ = EngineBlockFrames(rate);
        rateRefused_.store(false);
        EndKeptSilence(d);
        housekeepingWake_.Raise();   // it fills the lines resized for the rate, a little later
        AskReblockingReset();
        return;
    }
    // The rate the patch runs at already (a reset, or back from a rate it was silent at).
    sampleRate_ = rate;
    blockSize_ = EngineBlockFrames(rate);
    rateRefused_.store(false);
    EndKeptSilence(d);
    if (d) {
        // Every voice, as a rate change resets them: a voice left out would keep the gate of a
        // note whose release the keyboard, reset, no longer waits for (one dropped while the
        // patch was kept silent, or one still to come), and sound on.
        for (Module* m : d->GetSynthState().GetAllModules())
            for (Module* voice : m->GetVoiceList()) voice->GetDSP()->Reset();
        d->GetSynthState().Unsettle(VoiceScheduleEvent::kStatesReset);
    }
    AskReblockingReset();
}

bool Synth::KeepPatchSilentIfOverBudget(Document& document, float rate) {
    const ModuleFactory& factory = ModuleFactory::GetInstance();
    SynthState& state = document.GetSynthState();
    const PatchMemoryNeed need = RunningPatchNeed(state, factory, rate);
    if (need.bytes <= kPatchMemoryBudget) return false;
    // The patch stays as it is, with the lines of the rate it had: it is saved as it is, and a
    // rate where it fits plays it again. The engine takes the host's rate, so that a patch the
    // user loads meanwhile is built for it (and the budget is that rate's).
    sampleRate_ = rate;
    blockSize_ = EngineBlockFrames(rate);
    rateRefused_.store(false);
    const std::string why =
        "The patch is kept but does not play at " + std::to_string(std::llround(double(rate))) + " Hz. " +
        PatchOverBudgetMessage(need, rate) +
        FittingRateAdvice(need, [&](float r) { return RunningPatchNeed(state, factory, r).bytes; });
    document.ReplaceMessages(Document::kMessageKeptSilent, why);
    std::fprintf(stderr, "Synth: %s\n", why.c_str());
    AskReblockingReset();
    return true;
}

void Synth::EndKeptSilence(Document* document) {
    if (!document) return;
    for (const Document::Message& m : document->GetMessages())
        if (m.kind == Document::kMessageKeptSilent) {
            document->ReplaceMessages(Document::kMessageKeptSilent, std::string());
            return;
        }
}

float Synth::GetParameter(size_t index) {
    if (index >= kParameters) return 0.0f;
    if (Document* d = GetRunningDocument()) {
        AutomationHandler& h = d->GetAutomationHandler();
        if (index < h.LinkCount() && h.GetDescriptor(index)) {
            parameterCache_[index] = float(h.GetParameterValue(index));
            return parameterCache_[index];
        }
    }
    return parameterCache_[index];
}

void Synth::SetParameter(size_t index, float value) {
    if (index >= kParameters) return;
    parameterCache_[index] = value;
    if (Document* d = GetRunningDocument()) d->GetAutomationHandler().SetParameterValue(index, value);
}

void Synth::SetParameterController(KivParameterControllerInterface* controller) {
    std::unique_ptr<KivParameterControllerInterface> own;
    if (controller) {
        if (ControllerFactoryHook()) own.reset(ControllerFactoryHook()(controller));
        if (!own)
            std::fprintf(stderr,
                         "Quorvelander::Synth::SetParameterController only supports multiParameterController. Automation "
                         "will be disabled.\n");
    }
    controller_ = own.get();
    if (Document* d = GetRunningDocument()) d->SetParameterController(controller_);
    ownController_ = std::move(own);
}

int Synth::Process(MidiEventList* events, intptr_t, float* const* inputs, float* const* outputs, size_t frames,
                   size_t inputCount, size_t outputCount, const KivTimeInfo* timeInfo) {
    // Counted in and out so that a document swap elsewhere knows when this call has let go of
    // the document it read.
    struct CountedCall {
        std::atomic<uint64_t>& calls;
        explicit CountedCall(std::atomic<uint64_t>& c) : calls(c) { calls.fetch_add(1); }
        ~CountedCall() { calls.fetch_add(1); }
    } counted(processCalls_);
    // A faded swap offered: this call plays the running document a last time, fading it out,
    // and leaves the new one in its place as it ends (before it is counted out).
    struct FadedSwap {
        Synth& synth;
        Document* next;
        ~FadedSwap() {
            if (!next) return;
            synth.AskReblockingReset();
            synth.running_.store(next, std::memory_order_release);
        }
    } swap{*this, fadeTo_.load(std::memory_order_relaxed) ? fadeTo_.exchange(nullptr, std::memory_order_acq_rel)
                                                           : nullptr};
    ApplyAskedReblockingReset();
    Document* doc = running_.load();   // ordered after the count, against the swap's exchange
    const size_t B = blockSize_;
    frames = std::min(frames, kMaxFrames);
    inputCount = std::min<size_t>(inputCount, 2);
    outputCount = std::min<size_t>(outputCount, 2);
    if (!inputs) inputCount = 0;
    if (rateRefused_.load(std::memory_order_relaxed)) {
        // The host runs at a rate the engine does not: silence, and nothing held for later.
        for (size_t c = 0; c < outputCount; ++c)
            if (outputs && outputs[c]) std::memset(outputs[c], 0, frames * sizeof(float));
        events_.Clear();
        return 1;
    }
    for (size_t c = 0; c < inputCount; ++c)
        if (inputs[c]) std::memcpy(inputCopies_[c], inputs[c], frames * sizeof(float));
        else std::memset(inputCopies_[c], 0, frames * sizeof(float));
    if (events) {
        for (size_t i = 0; i < events->Count(); ++i) {
            MidiEvent e = events->Get(i);
            if (e.offset >= frames) break;   // a later call's (see KivDSPInterface::Process)
            // The call's times count from the start of the next engine block, which begins once
            // the samples still staged have gone out; earlier times become 0.
            e.offset = e.offset >= outputRemaining_ ? uint32_t(e.offset - outputRemaining_) : 0;
            events_.AddEvent(e);   // never grows here: a full queue gives up what Add says
        }
        // The lists before this one (the plug-in's) are bounded the same way.
        const MidiEventList::Loss loss = std::max(events->TakeLoss(), events_.TakeLoss());
        if (loss != MidiEventList::Loss::kNone)
            diagnostics_.PostOnceFormattedFromAudioThread(
                AudioNoticeKind::kHostMidiQueueFull, AudioNoticeStream::kStandardError,
                "More host MIDI arrived at once than fits in %u events: %s dropped.\n", unsigned(events_.Capacity()),
                loss == MidiEventList::Loss::kNotes ? "controller changes and notes were" : "controller changes were");
    }
    if (inputFill_ >= kStagingNotPrimed) {
        inputFill_ = B;
        for (auto& ch : inputStaging_) std::memset(ch, 0, B * sizeof(float));
        silenceStaged_ = B;
    }
    if (!doc) {
        for (size_t c = 0; c < outputCount; ++c)
            if (outputs && outputs[c]) std::memset(outputs[c], 0, frames * sizeof(float));
        events_.Clear();   // nothing plays them
        return 1;
    }
    SynthState& state = doc->GetSynthState();
    state.TryProcessOperations();
    // A patch kept at the rate it had (over the budget at the host's) plays silence. Both rates
    // change only while a host thread holds the engine, never during a call. Its MIDI goes too:
    // it plays again only through a change to a rate it fits at, which resets every voice, so
    // no note held before the silence sounds after it and no release is owed to one.
    if (state.GetSampleRate() != sampleRate_) {
        for (size_t c = 0; c < outputCount; ++c)
            if (outputs && outputs[c]) std::memset(outputs[c], 0, frames * sizeof(float));
        events_.Clear();
        return 1;
    }
    if (frames == 0) return 1;

    float* inStage[2] = {inputStaging_[0], inputStaging_[1]};
    float* outStage[2] = {outputStaging_[0], outputStaging_[1]};
    size_t pos = 0, readPos = 0;
    bool evaluatedThisCall = false;
    while (pos < frames) {
        if (outputRemaining_ == 0) {
            if (state.SetIOBuffers(inStage, inputCount, outStage, outputCount)) {
                qc4::OutputMidi& host = state.HostMidi();
                if (host.link != &host)
                    // Fixed text, path and line number included: keep them as they are.
                    diagnostics_.PostOnceFormattedFromAudioThread(AudioNoticeKind::kHostMidiLinkBroken,
                                                                  AudioNoticeStream::kStandardError,
                                                                  "Assert failed %s:%d\n", "src/quillcore4/quillcore4", 1731);
                // A block takes at most kMaxMidi events; those that do not fit stay queued, in
                // order, and open the next block. Every other event plays in a block of the call
                // that brought it.
                host.count = 0;
                for (size_t i = 0; i < events_.Count() && host.count < qc4::kMaxMidi; ++i) {
                    const MidiEvent& e = events_.Get(i);
                    if (e.offset >= B) break;
                    uint32_t extra;
                    std::memcpy(&extra, &e.extra, sizeof extra);
                    host.events[host.count++] = qc4::MidiEvent{qc4::MidiEvent::Pack(e.status, e.data1, e.data2), extra};
                }
                if (timeInfo) {
                    const bool playing = timeInfo->playing != 0;
                    const bool restarted = !lastPlaying_ && playing && !evaluatedThisCall &&
                                           (lastPosition_ < 0 || lastPosition_ >= timeInfo->position);
                    state.SetTransport(playing, restarted, timeInfo->tempo);
                    lastPlaying_ = playing;
                    lastPosition_ = timeInfo->position;
                } else {
                    lastPlaying_ = false;
                    lastPosition_ = -1.0;
                }
                if (!state.ProcessBlock()) {
                    // Left between two modules for a host thread that waits for the engine: the
                    // whole call is silent and the staging starts over with the next call. The
                    // block's events are spent once a module heard them (the state's reset ends
                    // what they left half done); a block left before any module ran keeps them,
                    // at the start of the next.
                    events_.ConsumeBlock(B, state.LeftBlockBegun() ? size_t(host.count) : 0);
                    for (size_t c = 0; c < outputCount; ++c)
                        if (outputs && outputs[c]) std::memset(outputs[c], 0, frames * sizeof(float));
                    inputFill_ = kStagingNotPrimed;
                    outputRemaining_ = 0;
                    outputPosition_ = 0;
                    lastPosition_ = -1.0;
                    lastPlaying_ = false;
                    return 1;
                }
                evaluatedThisCall = true;
                events_.ConsumeBlock(B, size_t(host.count));
            } else {
                // No output to play into (none given, or the patch has no Output module): no
                // module runs. The block's notes go unheard, but its releases wait for the block
                // that runs, so that a voice held before the pause does not sound on after it.
                for (auto& ch : outputStaging_) std::memset(ch, 0, B * sizeof(float));
                events_.ConsumeBlockKeepingReleases(B);
            }
            inputFill_ = 0;
            outputRemaining_ = B;
            outputPosition_ = 0;
        }
        if (readPos < frames) {
            // No input is silence in: the Input modules keep reading the staging, so the frames of
            // a call without input are staged as zeros, exactly as if the host had sent them.
            const size_t n = std::min(B - inputFill_, frames - readPos);
            if (inputCount > 0) {
                for (size_t c = 0; c < inputCount; ++c)
                    std::memcpy(inputStaging_[c] + inputFill_, inputCopies_[c] + readPos, n * sizeof(float));
                silenceStaged_ = 0;
            } else if (silenceStaged_ < B) {
                for (auto& ch : inputStaging_) std::memset(ch + inputFill_, 0, n * sizeof(float));
                silenceStaged_ += n;
            }
            inputFill_ += n;
            readPos += n;
        }
        if (outputRemaining_ > 0) {
            const size_t m = std::min(frames - pos, outputRemaining_);
            for (size_t c = 0; c < outputCount; ++c)
                if (outputs && outputs[c])
                    std::memcpy(outputs[c] + pos, outputStaging_[c] + outputPosition_, m * sizeof(float));
            outputRemaining_ -= m;
            outputPosition_ += m;
            pos += m;
        }
    }
    if (swap.next) FadeOutCall(outputs, outputCount, frames);
    return 1;
}

intptr_t Synth::DoSpecialRequest(int code, void* first, void* second) {
    switch (code) {
        case kSpecialRequestAdoptLuaState:
            luaState_ = first;
            luaLock_ = (first && HandOver()) ? HandOver()(this, first) : nullptr;
            if (Document* d = GetRunningDocument()) d->GetRackSystem().SetEngineContext(luaState_, luaLock_);
            return first ? 1 : 0;
        case kSpecialRequestAdoptParameterController:
            SetParameterController(static_cast<KivParameterControllerInterface*>(first));
            return 1;
        case kSpecialRequestSerializePatch: {
            auto* text = static_cast<std::string*>(second);
            if (!text) return 0;
            Document* d = GetRunningDocument();
            // What the host or a file keeps is what plays, also while a flip of the Synth Mode
            // switch waits for its rebuild (which may yet be refused).
            *text = d ? d->SerializePlayingPatch() : std::string();
            return 1;
        }
        case kSpecialRequestDeserializePatch:
            return SpecialRequestDeserialize(static_cast<const std::string*>(first), static_cast<std::string*>(second));
        case kSpecialRequestPatchChangeCount:
            if (auto* count = static_cast<int64_t*>(second)) *count = int64_t(GetPatchChangeCount() & INT64_MAX);
            return second ? 1 : 0;
        case kSpecialRequestWatchLeaveRequest: {
            const auto* word = static_cast<const std::atomic<uint32_t>*>(first);
            leaveRequest_.store(word);
            if (Document* d = GetRunningDocument()) d->GetSynthState().SetLeaveRequest(word);
            return 1;
        }
        case kSpecialRequestSetWireAlpha: {
            if (auto* v = static_cast<const uint64_t*>(second)) {
                wireAlpha_ = *v >= 255 ? 1.0f : std::min(1.0f, std::max(0.0f, float(*v) / 256.0f));
                if (Document* d = GetRunningDocument()) d->SetWireAlpha(wireAlpha_);
            }
            return 1;
        }
        default:
            return 0;
    }
}

intptr_t Synth::SpecialRequestDeserialize(const std::string* patchText, std::string* message) {
    if (!patchText) return 0;
    Document* running = GetRunningDocument();
    float inputGain = 0.0f;
    const bool keepGain = !userParameterLoading_ && running;
    if (keepGain) inputGain = running->GetInputGain();
    // Until it runs, the new document is this call's alone: any way out deletes it (it never
    // ran, so no processing call can hold it).
    std::unique_ptr<Document> doc(new Document(sampleRate_, *patchText, this, Product(), effectTopology_));
    if ((doc->HasUserWarning() || doc->HasFatalMessage()) && message)
        *message = doc->GetMessages().empty() ? std::string("Unknown error") : doc->GetMessages().front().text;
    if (doc->HasFatalMessage()) return 0;
    if (keepGain) doc->SetInputGain(inputGain);
    if (!patchText->empty() && running && running->GetRackSystem().IsEffectRackVisible())
        doc->GetRackSystem().SetEffectRackVisible(true);
    if (!SetRunningDocument(doc.get(), true)) return 0;
    // Running, and so the engine's: the load is done, whatever the rest does.
    Document* loaded = doc.release();
    loads_.fetch_add(1);
    loaded->SetWireAlpha(wireAlpha_);
    ForgetStepsOfThePreviousPatch(loaded->GetRackSystem().HasWidgets());
    return 1;
}

void Synth::ForgetStepsOfThePreviousPatch(bool onWidgetThread) {
    // The stacks are the message thread's: a load made there clears them at once (so what the
    // window reads next is already the new patch's history); a host's restore on its own thread
    // hands the clearing over. Without a message thread nothing else reads them.
    if (onWidgetThread) {
        ClearUndoStack();
        return;
    }
    std::shared_ptr<WidgetThreadToken> token = widgetThreadToken_;
    bool posted = false;
    try {
        posted = QuorvelanderGUI::DocumentRacks::PostToWidgetThread([token] {
            std::lock_guard<std::mutex> guard(token->mutex);
            if (token->synth) token->synth->ClearUndoStack();
        });
    } catch (const std::exception& e) {
        // The new patch runs already: its load stands. Its history starts with the steps of the
        // patch before it, which an undo then builds again as it would any snapshot.
        std::fprintf(stderr, "Synth: the previous patch's undo steps could not be cleared (%s).\n", e.what());
        return;
    }
    if (!posted) ClearUndoStack();
}

std::shared_ptr<kiv::Llon> Synth::GetStateSnapshot() {
    Document* d = GetRunningDocument();
    return d ? d->SerializeToLlon() : std::make_shared<kiv::Llon>();
}

void Synth::RestoreSnapshot(const Snapshot& snapshot) {
    float held[kParameters] = {};
    if (controller_)
        for (size_t i = 0; i < kParameters; ++i) held[i] = controller_->GetParameter(i);
    struct StepRestore {
        bool& flag;
        explicit StepRestore(bool& f) : flag(f) { flag = true; }
        ~StepRestore() { flag = false; }
    } restoring(stepBeingRestored_);
    RestoreStateSnapshot(snapshot);
    TellHostOfStepValues(held);
}

void Synth::TellHostOfStepValues(const float held[kParameters]) {
    Document* d = GetRunningDocument();
    if (!d) return;
    AutomationHandler& h = d->GetAutomationHandler();
    for (size_t i = 0; i < kParameters; ++i) {
        if (i >= h.LinkCount() || h.GetDescriptor(i) == nullptr) continue;
        const float value = float(h.GetParameterValue(i));
        parameterCache_[i] = value;
        if (!controller_ || value == held[i]) continue;
        controller_->BeginParameterChange(i);
        controller_->SetParameter(i, value);
        controller_->EndParameterChange(i);
    }
}

bool Synth::CanRestoreSnapshot(const Snapshot& snapshot, std::string* why) {
    if (!snapshot || !snapshot->IsTable()) return true;   // the restore itself refuses it
    const auto racksEntry = snapshot->keyed.find("racks");
    if (racksEntry == snapshot->keyed.end() || !racksEntry->second.IsTable()) return true;
    const kiv::Llon& racks = racksEntry->second;
    ModuleFactory& factory = ModuleFactory::GetInstance();
    if (const size_t modules = CountPatchRecords(racks, effectTopology_, factory); modules > kMaxPatchModules) {
        if (why) *why = TooManyModulesMessage(modules);
        return false;
    }
    // The voices as the load of the snapshot would take them.
    const auto poly = snapshot->keyed.find("polyphonic");
    const bool polyphonic =
        !effectTopology_ && poly != snapshot->keyed.end() && poly->second.IsBoolean() && poly->second.boolean;
    const uint64_t voices = polyphonic ? Document::kPolyphonicVoices : 1;
    const PatchMemoryNeed need = AddUpPatchMemory(racks, factory, voices, sampleRate_);
    if (need.bytes <= kPatchMemoryBudget) return true;
    if (why)
        *why = PatchOverBudgetMessage(need, sampleRate_) + FittingRateAdvice(need, [&](float rate) {
                   return AddUpPatchMemory(racks, factory, voices, rate).bytes;
               });
    return false;
}

void Synth::RestoreStateSnapshot(std::shared_ptr<kiv::Llon> snapshot) {
    // A step changes a module or a few: the running patch takes back just those, at the cost of
    // the edit itself, whatever the size of the patch (and the rest keeps sounding as it was).
    // A patch kept silent at the rate it had is built anew at the engine's rate instead: the step
    // passed the budget there, so it plays.
    if (Document* running = GetRunningDocument();
        running && snapshot && running->GetSynthState().GetSampleRate() == sampleRate_ &&
        running->RestoreSnapshotInPlace(*snapshot)) {
        // As racks built anew open: where the user was, unless that shows none of the modules.
        running->GetRackSystem().ShowModulesIfNoneInView();
        return;
    }
    Document* doc = Document::CreateFromLlon(sampleRate_, snapshot, this, Product(), effectTopology_);
    // A step brings back the patch, not the name it had then: a save under another name stays.
    if (Document* running = GetRunningDocument()) doc->SetPatchName(running->GetPatchName());
    if (doc->HasFatalMessage() || !SetRunningDocument(doc, true)) {
        delete doc;
        return;
    }
    doc->SetWireAlpha(wireAlpha_);
}

void Synth::SetCpuTimeSaverMode(int mode) {
    cpuSaverMode_ = mode;
    if (Document* d = GetRunningDocument()) ApplyCpuTimeSaverMode(d);
}

void Synth::ApplyCpuTimeSaverMode(Document* d) {
    const int mode = cpuSaverMode_;
    if (effectTopology_) return;
    SynthState& s = d->GetSynthState();
    if (s.CpuTimeSaverVoices().empty()) {
        std::fprintf(stderr,
                     "Synth::SetCpuTimeSaverMode called on a SynthState where the CPU time saver was not yet enabled.\n");
        return;
    }
    const uint64_t n = s.CpuTimeSaverVoices().size();
    if (mode == 0) {
        s.SetCpuTimeSaverEnabled(false, n);
    } else if (mode == 1) {
        s.SetCpuTimeSaverEnabled(true, n);
        s.SetKeepOneVoiceAwake(true);
    } else if (mode == 2) {
        s.SetCpuTimeSaverEnabled(true, n);
        s.SetKeepOneVoiceAwake(false);
    }
}

void Synth::SetGlobalMidiSettings(const qc4::MidiSettings& settings) {
    midiSettings_ = settings;
    if (Document* d = GetRunningDocument()) d->SetMidiSettings(midiSettings_);
}

bool Synth::UserWantsReload() {
    Document* d = GetRunningDocument();
    if (!d || !d->GetMonoPolyValue()) return false;
    const float v = d->GetMonoPolyValue().Load();
    return (v == 0.0f && d->GetVoiceCount() > 1) || (v == 1.0f && d->GetVoiceCount() == 1);
}

bool Synth::RebuildRunningPatch(std::string* refusal) {
    Document* running = GetRunningDocument();
    // A step being recorded took its before picture of this document; its after picture must be
    // taken of the same one.
    if (!running || IsCommandPending()) return false;
    const bool wantsPoly = running->GetVoiceCount() < 2;
    std::string why;
    try {
        // The switch's value is saved as the "polyphonic" entry, which sets the new voice count;
        // the undo steps' pictures hold the same entry, so an undo or redo across the flip builds
        // the patch with the voices of its time.
        std::unique_ptr<Document> doc(
            Document::CreateFromLlon(sampleRate_, running->SerializeToLlon(), this, Product(), effectTopology_));
        if (doc->HasFatalMessage()) {
            why = doc->GetMessages().empty() ? std::string("The patch could not be built again.")
                                             : doc->GetMessages().front().text;
        } else {
            doc->SetPatchName(running->GetPatchName());
            doc->SetMessages(running->GetMessages());
            if (running->GetRackSystem().IsEffectRackVisible()) doc->GetRackSystem().SetEffectRackVisible(true);
            // Notes held at the flip fade out as at a preset load, not cut between two samples.
            if (SetRunningDocument(doc.get(), true, SwapEnd::kFadeOut)) {
                doc.release()->SetWireAlpha(wireAlpha_);
                return true;
            }
            why = "There is not enough memory to change the running patch.";
        }
    } catch (const std::bad_alloc&) {
        why = "There is not enough memory to build the patch again.";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Synth::RebuildRunningPatch: %s\n", e.what());
        why = "The patch could not be built again.";
    }
    PutModeSwitchBack(*running);
    if (refusal) *refusal = std::string(wantsPoly ? "Poly" : "Mono") + " was refused. " + why;
    std::fprintf(stderr, "Synth: the patch keeps its %llu voice(s): %s\n",
                 static_cast<unsigned long long>(running->GetVoiceCount()), why.c_str());
    return false;
}

void Synth::PutModeSwitchBack(Document& running) {
    Module* mode = running.GetSynthModeModule();
    if (!mode) return;
    mode->SetInputValue("inMonoPoly", running.GetVoiceCount() >= 2 ? 1.0f : 0.0f);
    if (QuorvelanderGUI::DocumentPanel* panel = running.GetRackSystem().GetPanelForModule(mode)) {
        panel->RefreshAllPages();
        panel->Repaint();
    }
}

}  // namespace Quorvelander
