// SynthState: the audio side's block, the visit of the listed voices and the visited list.
#include "core/synth_state.h"

#include <algorithm>
#include <cstring>

#include "quillcore4/qc4_audio_notices.h"

namespace Quorvelander {

// --- Audio side -------------------------------------------------------------------------------

void SynthState::TryProcessOperations() {
    kiv::ScopedTryLock guard(lock_.Get());
    if (guard.Taken()) ProcessOperations();
}

bool SynthState::SetIOBuffers(float* const* inputs, size_t inputCount, float* const* outputs, size_t outputCount) {
    if (inputCount != 0) {
        for (Module* m : audioInputModules_)
            for (Module* voice : m->GetVoiceList())
                if (AudioInputModule* in = voice->HostAudioInputOnAudioSide()) in->SetInputBuffers(inputs, inputCount);
    }
    if (outputCount == 0) return false;
    bool taken = false;
    for (Module* m : audioOutputModules_)
        for (Module* voice : m->GetVoiceList())
            if (AudioOutputModule* out = voice->HostAudioOutputOnAudioSide())
                taken = out->SetOutputBuffers(outputs, outputCount) || taken;
    return taken;
}

void SynthState::SetTransport(bool playing, bool restarted, double tempo) {
    if (playing == transport_.playing) {
        transport_.started = false;
        transport_.stopped = false;
    } else {
        transport_.playing = playing;
        transport_.started = playing;
        transport_.stopped = !playing;
    }
    transport_.tempo = tempo;
    transport_.restarted = restarted;
}

qc4::OutputBuffer* SynthState::TakeScratchBuffer() {
    if (scratchIndex_ >= kScratchBuffers) {
        // Never hand out memory past the pool: the caller keeps what its input reads. Fixed
        // text, path and line number included.
        diagnostics_->PostOnceFormattedFromAudioThread(AudioNoticeKind::kScratchBuffersExhausted,
                                                       AudioNoticeStream::kStandardError, "Assert failed %s:%d\n",
                                                       "src/core/synth_state", 559);
        return nullptr;
    }
    return &scratch_[scratchIndex_++];
}

bool SynthState::ProcessBlock() {
    blockLeaveWord_ = leaveWord_.load(std::memory_order_acquire);
    blockLeft_ = false;
    if (LeaveAsked()) {
        leftBlockBegun_ = false;
        return false;
    }
    ++blockCounter_;
    if (stateResetPending_) ResetAllModuleStates();
    const size_t n = blockSize_;
    uint64_t live[2] = {0, 0};
    uint64_t awake[2] = {0, 0};
    if (!cpuRecords_.empty()) {
        // Read once: nothing in the loop writes them.
        const bool enabled = cpuSaverEnabled_, keepOne = keepOneAwake_;
        const uint64_t kept = keptVoice_;
        for (CpuTimeSaverVoice& r : cpuRecords_) {
            const bool isKept = r.index == kept;
            const bool forced = !enabled || (keepOne && isKept);
            r.forced = forced;
            r.silenceTime = r.silenceTimeSetting;
            r.threshold = r.thresholdSetting;
            r.sleepRequest = false;
            if (r.awake || forced || isKept) live[r.index >> 6] |= uint64_t(1) << (r.index & 63);
            if (r.awake) awake[r.index >> 6] |= uint64_t(1) << (r.index & 63);
        }
    }
    const uint64_t wiring = wiring_->Read();
    if (wiring != orderWiring_ || graphVersion_ != orderGraph_ ||
        sideBySideAsked_.load(std::memory_order_relaxed) != orderSideBySide_)
        BuildEvaluationOrder(wiring);
    // A record that came alive between blocks (woken from the message thread, forced by a mode
    // change) evaluates its voices again: none of them may stay unlisted. Nor may the voices
    // left out while settled when the transport moves or their DSP objects were reset.
    const bool asked = listEveryVoiceAsked_.load(std::memory_order_relaxed) &&
                       listEveryVoiceAsked_.exchange(false, std::memory_order_acquire);
    const bool transportMoves = TransportMoves();
    // Which voices are forced to take their awake step: a voice left out through it must come
    // back when that may have changed.
    const uint64_t saverMode = uint64_t(cpuSaverEnabled_) | uint64_t(keepOneAwake_) << 1 | keptVoice_ << 2;
    const bool saverModeMoved = saverMode != saverMode_;
    saverMode_ = saverMode;
    // Read every block, so that the count a voice leaving the list saw is this block's.
    const bool unlistedMayMove = UnlistedAwakeMayMove();
    // A voice left out through its awake step while its record was awake takes the asleep step
    // once the record sleeps: that evaluation, too, must run.
    const bool awakeMoved = ((awake[0] ^ awakeRecords_[0]) | (awake[1] ^ awakeRecords_[1])) != 0;
    if (((live[0] & ~liveRecords_[0]) | (live[1] & ~liveRecords_[1])) || transportMoves || asked ||
        (awakeUnlisted_ && (saverModeMoved || unlistedMayMove || awakeMoved)))
        ListEveryVoice();
    liveRecords_[0] = live[0];
    liveRecords_[1] = live[1];
    awakeRecords_[0] = awake[0];
    awakeRecords_[1] = awake[1];
    // Without saver records no voice is ever left out: the plain walk then saves the checks.
    if (cpuRecords_.empty())
        VisitVoices<false>(n, blockCounter_);
    else
        VisitVoices<true>(n, blockCounter_);
    if (blockLeft_) {
        // Part of the voices ran: the next block visits every voice again and decides anew which
        // may stay out, the saver's records keep what they had, and modules removed a block ago
        // wait for a block whose consumers all ran. The MIDI that went from a voice that ran to
        // one that did not is lost: every state starts afresh, so that no gate waits for it.
        ListEveryVoice();
        leftBlockBegun_ = true;
        stateResetPending_ = true;
        qc4::AudioNoticeArgs noticeArgs[size_t(qc4::AudioNotice::kNoticeCount)];
        if (const uint32_t notices = qc4::TakeAudioNotices(noticeArgs))
            diagnostics_->PostDspNoticesFromAudioThread(notices, noticeArgs);
        return false;
    }
    for (CpuTimeSaverVoice& r : cpuRecords_) {
        // What the step does with a record that sleeps and stays asleep, without the call.
        if (!r.awake && !r.forced && !r.sleepRequest) {
            r.wasAwake = false;
            r.active = false;
            continue;
        }
        StepVoiceRecord(r, n);
    }
    ReleaseRetiredModules();
    qc4::AudioNoticeArgs noticeArgs[size_t(qc4::AudioNotice::kNoticeCount)];
    if (const uint32_t notices = qc4::TakeAudioNotices(noticeArgs))
        diagnostics_->PostDspNoticesFromAudioThread(notices, noticeArgs);
    return true;
}

inline void SynthState::FetchAhead(const Module* next) {
    if (!next) return;
    __builtin_prefetch(next->schedule_.scheduleNext);
    // What the next voice's evaluation reads of it lies in its hot lines (FetchHotLines): their
    // addresses need no load, so fetching them never waits on a miss of its own.
    const char* base = reinterpret_cast<const char*>(next);
    __builtin_prefetch(base + 64);
    __builtin_prefetch(base + 128);
    __builtin_prefetch(base + 192);
}

void SynthState::StartFetchingAhead() {
    aheadCursor_ = 0;
    if (aheadStale_) {
        aheadCount_ = 0;
        return;
    }
    while (aheadCursor_ < kAheadDistance && aheadCursor_ < aheadCount_) FetchHotLines(ahead_[aheadCursor_++]);
}

bool SynthState::AheadCopyFollowsVisitedList() const {
    if (aheadStale_) return true;
    size_t count = 0;
    for (const Module* voice = visitHead_; voice && count < kAheadCopy; voice = voice->schedule_.scheduleNext)
        if (ahead_[count++] != voice) return false;
    return count == aheadCount_;
}

void SynthState::RefreshAheadCopy() {
    if (!aheadStale_) return;
    aheadStale_ = false;
    size_t count = 0;
    for (Module* voice = visitHead_; voice && count < kAheadCopy; voice = voice->schedule_.scheduleNext)
        ahead_[count++] = voice;
    aheadCount_ = count;
}

template <bool MayUnlist>
void SynthState::VisitVoices(size_t n, uint64_t block) {
    StartFetchingAhead();
    VisitListedVoices<MayUnlist>(n, block);
    RefreshAheadCopy();
}

template <bool MayUnlist>
void SynthState::VisitListedVoices(size_t n, uint64_t block) {
    if (!MayUnlist) {
        for (Module* voice = visitHead_; voice;) {
            if (LeaveAsked()) return;
            FetchFurtherAhead();
            if (voice->schedule_.sideBySideCount != 0) {
                bool leftOut;
                voice = EvaluateSideBySide(voice, n, block, &leftOut)->schedule_.scheduleNext;
                continue;
            }
            Module* next = voice->schedule_.scheduleNext;
            FetchAhead(next);
            if (voice->schedule_.lastBlock != block) voice->EvaluateScheduled(n, block);
            voice = next;
        }
        return;
    }
    uint64_t moves = leftOutMoves_;
    uint64_t wakes = wakes_;
    Module** link = &visitHead_;
    while (Module* voice = *link) {
        if (LeaveAsked()) return;
        FetchFurtherAhead();
        if (voice->schedule_.sideBySideCount != 0) {
            // The first listed voice of a group. The module's shared step comes first, as in
            // that voice's evaluation: when it lists every voice again, the whole group is
            // evaluated.
            Module* first = voice->firstVoice_;
            if (first->schedule_.sharedStepBlock != block) first->StepSharedInputs(block);
            if (leftOutMoves_ != moves) {
                moves = leftOutMoves_;
                ListEveryVoice();
                Module* begin = voice->schedule_.sideBySideMembers[0];
                while (*link != begin) link = &(*link)->schedule_.scheduleNext;
                voice = begin;
            }
            bool leftOut = false;
            Module* last = voice;
            Module* after = voice->schedule_.scheduleNext;
            if (!after || after->schedule_.sideBySideMembers != voice->schedule_.sideBySideMembers) {
                // The group's only listed voice (the others sleep out of the list): the group's
                // steps for it alone, without gathering a group.
                FetchAhead(after);
                if (voice->schedule_.lastBlock != block) {
                    ResetScratchBuffers();
                    if (voice->BeginAfterSharedStep(n, block)) {
                        voice->ProcessVoices(&voice, 1, n);
                        voice->FinishScheduled(block);
                    }
                }
                leftOut = voice->schedule_.quietSince != 0;
            } else {
                last = EvaluateSideBySide(voice, n, block, &leftOut);
            }
            if (leftOutMoves_ != moves || wakes_ != wakes) {
                moves = leftOutMoves_;
                wakes = wakes_;
                ListEveryVoice();
                link = &last->schedule_.scheduleNext;
                continue;
            }
            if (!leftOut) {
                // None of them may leave the list.
                link = &last->schedule_.scheduleNext;
                continue;
            }
            // The group's listed voices are consecutive in the list: each decides for itself.
            for (;;) {
                Module* m = *link;
                if (m->schedule_.quietSince != 0 && unlistLeftOut_ && MayBeUnlisted(m, block)) {
                    Unlist(link, m);
                } else {
                    link = &m->schedule_.scheduleNext;
                }
                if (m == last) break;
            }
            continue;
        }
        Module* next = voice->schedule_.scheduleNext;
        FetchAhead(next);
        if (voice->schedule_.lastBlock != block) voice->EvaluateScheduled(n, block);
        if (leftOutMoves_ != moves || wakes_ != wakes) {
            // A knob moved or a voice woke (a wake makes its voice the kept one, and a voice
            // left out through its settled awake step must take its wake): the voices after
            // this one are all visited in this block, each deciding again for itself.
            moves = leftOutMoves_;
            wakes = wakes_;
            ListEveryVoice();
            link = &voice->schedule_.scheduleNext;   // the links before this voice were just rebuilt
        } else if (voice->schedule_.quietSince != 0 && unlistLeftOut_ && MayBeUnlisted(voice, block)) {
            Unlist(link, voice);
        } else {
            link = &voice->schedule_.scheduleNext;
        }
    }
}

void SynthState::Unlist(Module** link, Module* voice) {
    *link = voice->schedule_.scheduleNext;
    if (link != &visitHead_) {
        // The link is the scheduleNext of the voice listed before.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"   // Module has virtual functions; GCC lays it out as written
        constexpr size_t kLinkOffset = offsetof(Module, schedule_) + offsetof(VoiceSchedule, scheduleNext);
#pragma GCC diagnostic pop
        NoteListingTouched(reinterpret_cast<Module*>(reinterpret_cast<char*>(link) - kLinkOffset));
    }
    NoteListingTouched(voice);
    aheadStale_ = true;
    ++unlisted_;
    if (voice->schedule_.settledAwake) {
        // Its module's shared step is not run while it is out: the notices are watched instead.
        voice->schedule_.unlistedSettled = true;
        ++unlistedAwakeCount_;
        awakeUnlisted_ = true;
        hostMidiReaderUnlisted_ = hostMidiReaderUnlisted_ || voice->schedule_.readsHostMidi;
        return;
    }
    voice->schedule_.unlistedSettled = voice->schedule_.settledAsleep;
    if (voice->schedule_.ownAmountInputs) {
        NoteListingTouched(voice->firstVoice_);
        voice->firstVoice_->schedule_.ownAmountWatch.push_back(voice);
    }
}

bool SynthState::UnlistedAwakeMayMove() {
    // Such a voice left the list after its module's shared step had seen every notice counted
    // at that block's start (its own words' count is raised first), with nothing left to compare:
    // any notice it has not seen came after.
    const uint32_t notices = wordNotices_->load(std::memory_order_acquire);
    const bool noticed = notices != wordNoticesSeen_;
    wordNoticesSeen_ = notices;
    return noticed || (hostMidiReaderUnlisted_ && hostMidi_.count != 0);
}

inline void SynthState::ProcessWaiting(Module* const* members, size_t count, size_t n, uint64_t block) {
    if (count == 0) return;
    if (count > 1) processedSideBySide_ += count;
    members[0]->ProcessVoices(members, count, n);
    // A wake or a step that reset a DSP object marks inputs as changed: FinishInputs sees the
    // reset count move and ends every input then.
    for (size_t i = 0; i < count; ++i) members[i]->FinishScheduled(block);
}

Module* SynthState::EvaluateSideBySide(Module* entry, size_t n, uint64_t block, bool* leftOut) {
    // The group's voices before entry are out of the list; so may be some after it. Every
    // prepared voice keeps the scratch buffers its inputs read until it has processed: the pool
    // restarts only once the voices waiting so far have run.
    // The listed ones follow each other in the list: the voices out of it are not touched.
    Module* const* group = entry->schedule_.sideBySideMembers;
    Module** waiting = sideBySide_;
    size_t count = 0;
    Module* last = entry;
    // A voice that processes ends its evaluation with quietSince clear; the others have theirs
    // as they leave this loop.
    bool quiet = false;
    ResetScratchBuffers();
    // The module's shared step, once for the group (a caller may have run it already).
    Module* first = entry->firstVoice_;
    if (first->schedule_.sharedStepBlock != block) first->StepSharedInputs(block);
    // When what the whole group may take fits in the pool, none of its voices needs to look.
    const bool scratchFits = size_t(entry->schedule_.sideBySideCount) * first->voicesScratchNeed_ <= kScratchBuffers;
    for (Module* m = entry; m && m->schedule_.sideBySideMembers == group; m = m->schedule_.scheduleNext) {
        if (m != entry) FetchFurtherAhead();   // the caller fetched for entry
        FetchAhead(m->schedule_.scheduleNext);
        last = m;
        if (m->schedule_.lastBlock == block) {
            quiet = quiet || m->schedule_.quietSince != 0;
            continue;
        }
        if (!scratchFits && scratchIndex_ + m->scratchNeed_ > kScratchBuffers) {
            ProcessWaiting(waiting, count, n, block);
            count = 0;
            ResetScratchBuffers();
        }
        if (m->BeginAfterSharedStep(n, block))
            waiting[count++] = m;
        else
            quiet = quiet || m->schedule_.quietSince != 0;
    }
    ProcessWaiting(waiting, count, n, block);
    *leftOut = quiet;
    return last;
}


void SynthState::ReportNonFiniteOutput() {
    diagnostics_->PostOnceFromAudioThread(
        AudioNoticeKind::kNonFiniteOutput,
        "The output held samples that were not finite numbers: they were replaced by silence and the "
        "modules' states were cleared. A value in the patch may be out of range.\n");
    if (blockCounter_ < nextStateResetBlock_) return;
    stateResetPending_ = true;
    // A cause that stays (a knob at an absurd value) would otherwise clear every state each block.
    nextStateResetBlock_ = blockCounter_ + std::max<uint64_t>(1, uint64_t(blocksPerSecond_ / 10.0f));
}

void SynthState::ReportNonFiniteInput() {
    diagnostics_->PostOnceFromAudioThread(
        AudioNoticeKind::kNonFiniteInput,
        "The host's audio held samples that were not finite numbers: they were taken as silence.\n");
}

void SynthState::ResetAllModuleStates() {
    stateResetPending_ = false;
    for (ModuleInfo* info = audioSideHead_; info; info = info->older)
        for (Module* voice : info->_module->GetVoiceList()) voice->GetDSP()->Reset();
    ListEveryVoice();
}

bool SynthState::TransportMoves() {
    uint64_t tempoBits;
    std::memcpy(&tempoBits, &transport_.tempo, sizeof tempoBits);
    const bool tempoMoved = tempoBits != lastTempoBits_;
    lastTempoBits_ = tempoBits;
    // A playing transport needs no notice of its own: a settled step that follows it says false
    // all the while, so its voice is never out of the list then.
    return transport_.started || transport_.stopped || transport_.restarted || tempoMoved;
}

void SynthState::PutBackListing(Module* voice) {
    voice->schedule_.scheduleNext = voice->schedule_.orderNext;
    voice->schedule_.finish.inputsFinished = false;
    voice->schedule_.unlistedSettled = false;
    voice->schedule_.ownAmountWatch.clear();
    voice->schedule_.ownAmountWatchStood = 0;
}

void SynthState::ListEveryVoice() {
    // A block may list every voice again many times (each knob that moves, each voice that
    // wakes): walking the whole order each time would make a block's cost grow with the square
    // of the patch.
    for (Module* voice = touchedSinceListing_; voice; voice = voice->schedule_.relistNext) PutBackListing(voice);
    touchedSinceListing_ = nullptr;
    ++listing_;
    visitHead_ = orderHead_;
    aheadStale_ = true;
    awakeUnlisted_ = false;
    hostMidiReaderUnlisted_ = false;
    if (checkListing_) {
        for (Module* voice = orderHead_; voice; voice = voice->schedule_.orderNext) {
            const VoiceSchedule& s = voice->schedule_;
            if (s.scheduleNext != s.orderNext || s.finish.inputsFinished || s.unlistedSettled ||
                !s.ownAmountWatch.empty() || s.ownAmountWatchStood != 0)
                ++listingMismatches_;
        }
    }
}

void SynthState::ListEveryVoiceFromScratch() {
    for (Module* voice = orderHead_; voice; voice = voice->schedule_.orderNext) PutBackListing(voice);
    touchedSinceListing_ = nullptr;
    ListEveryVoice();
}

bool SynthState::MayBeUnlisted(const Module* voice, uint64_t block) const {
    // Left out through its awake step, which it takes with no wake to run (forced on it, or its
    // record awake): besides a notice, it comes back when the saver's mode or a record's
    // wakefulness moves.
    if (voice->schedule_.settledAwake) return voice->LeftOutSettledAwake(block);
    if (voice->schedule_.stepsItsModule ||
        !(voice->schedule_.LeftOutWithNothingToStep() || voice->schedule_.LeftOutSettled(block)))
        return false;
    // Its own amounts are watched by its module's first voice, which must then stay listed.
    const Module* first = voice->firstVoice_;
    if (voice->schedule_.ownAmountInputs && first->schedule_.unlistedSettled && first->schedule_.quietSince != 0 &&
        first->schedule_.settledAwake)
        return false;
    // As EvaluateScheduled decides; the record can only come alive again through a wake, which
    // moves the kept voice, or at a block start (liveRecords_).
    const CpuTimeSaverVoice& r = *voice->cpuVoice_;
    return !r.awake && !r.forced && !(r.keptVoice && *r.keptVoice == r.index);
}

}  // namespace Quorvelander
