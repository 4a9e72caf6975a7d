// SynthState: the CPU-time saver's records (hand-out, block step, switching on).
#include "core/synth_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Quorvelander {

// Runs the sleep and wake state of the voices, with one record per voice index in cpuRecords_.
// SetCpuTimeSaverEnabled creates the records on its first call and passes them to the modules
// through HandOutCpuRecords. StepVoiceRecord then takes a block of n frames and decides from gates
// and output levels whether a record stays awake.
void SynthState::HandOutCpuRecords(Module* module) {
    if (cpuRecords_.empty()) return;
    const size_t voices = module->GetVoiceCount();
    if (voices == cpuRecords_.size()) {
        for (size_t i = 0; i < voices; ++i) module->GetVoice(i)->AttachCpuTimeSaverVoice(&cpuRecords_[i]);
    } else if (voices == 1) {
        // A single-voice module gets the whole list; any other voice count that differs from the
        // record count gets nothing.
        module->AttachCpuTimeSaverVoiceList(&cpuRecords_);
    }
}

void SynthState::StepVoiceRecord(CpuTimeSaverVoice& r, size_t n) {
    const bool sleepRequest = r.sleepRequest;
    r.sleepRequest = false;
    // A sleep request lasts one step and wins even over forced, though a forced record still ends
    // up active below.
    if ((!r.awake && !sleepRequest && !r.forced) || sleepRequest) {
        r.awake = false;
    } else {
        bool held = false;
        for (const qc4::OutputVar* gate : r.gates)
            if (gate->Get() >= 2.0f) {
                held = true;
                break;
            }
        // With no gate held and no watched outputs this stays true, so the record falls asleep at
        // once.
        bool allQuiet = true;
        if (!held) {
            for (auto& w : r.watchedOutputs) {
                const qc4::OutputBuffer* b = w.first ? w.first->Last() : nullptr;
                if (!b) {
                    // An output without a buffer cannot prove silence, so it keeps the voice
                    // awake.
                    allQuiet = false;
                    continue;
                }
                if (b->knownZeroFrames >= n) {
                    w.second += n;
                } else {
                    // Counts the unbroken quiet run up to the block's end: from 100, the samples
                    // quiet, loud, quiet, quiet leave 2.
                    for (size_t i = 0; i < n; ++i) {
                        if (std::fabs(b->samples[i]) >= r.threshold)
                            w.second = 0;
                        else
                            ++w.second;
                    }
                }
                // At a sampleRate of 48000 and a silenceTime of 0.5, an output is quiet from 24000
                // frames on.
                if (float(w.second) / r.sampleRate < r.silenceTime) allQuiet = false;
            }
            if (allQuiet) r.awake = false;
        }
        if (held || !allQuiet) {
            // Forcing wakes a sleeping record and restarts the silence counts, so a full
            // silenceTime must pass again.
            if (r.forced) {
                r.awake = true;
                for (auto& w : r.watchedOutputs) w.second = 0;
            }
        }
    }
    r.wasAwake = r.awake;
    r.active = r.awake || r.forced;
}

void SynthState::SetCpuTimeSaverEnabled(bool enabled, uint64_t polyphony) {
    // Fixed texts: "SynthStarte" and the unclosed parenthesis below are the lines as they have
    // always been printed (logs are searched for them); keep the spelling.
    if (polyphony == 0) {
        std::fprintf(stderr, "SynthStarte::SetCpuTimeSaverEnabled called with a polyphony of 0\n");
        // At least one record must exist, because record 0 is woken at the end.
        polyphony = 1;
    }
    cpuSaverEnabled_ = enabled;
    if (!cpuRecords_.empty()) {
        if (cpuRecords_.size() != polyphony)
            std::fprintf(stderr,
                         "SynthStarte::SetCpuTimeSaverEnabled mismatched polyphony (argument says %d, but object was "
                         "already initialized with %d\n",
                         int(polyphony), int(cpuRecords_.size()));
        // Later calls change only the enabled flag; the records keep their number and place, since
        // modules were given pointers to them.
        return;
    }
    const size_t count = std::min<uint64_t>(polyphony, qc4::kMaxPolyphony);
    for (size_t i = 0; i < count; ++i) {
        CpuTimeSaverVoice r;
        r.sampleRate = sampleRate_;
        r.keptVoice = &keptVoice_;
        r.wakes = &wakes_;
        r.index = i;
        cpuRecords_.push_back(std::move(r));
    }
    keptVoice_ = 0;
    // Handing out waits until all records are added, as growing the vector could move them.
    if (enabled)
        for (auto& entry : moduleTable_) HandOutCpuRecords(entry.first);
    cpuRecords_[0].Wake();
}

uint64_t SynthState::GetCpuTimeSaverVoice() const {
    return (cpuSaverEnabled_ && !cpuRecords_.empty()) ? keptVoice_ : 0;
}

}  // namespace Quorvelander
