// What Process measures and publishes for the scripts (monitor slots and meters), and the
// audio treatments around the engine: MIDI links, the output clipper and the input volume.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "product_common/controller/kiv_meter_follower.h"
#include "product_common/controller/kiv_midi_link_map.h"
#include "product_common/controller/kiv_output_clip.h"
#include "product_common/controller/kiv_synth_controller.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
// One flag for the whole process, not per instance: the exchange in HandleInputVolume lets the
// first caller report and keeps later ones quiet, so a wrong setup can't flood the notices block
// after block.
std::atomic<bool> gTooManyChannelsReported{false};
std::atomic<bool> gTooManyFramesReported{false};

// Slots are floats, which hold whole numbers exactly only up to 2^24, so a slot carries at most 24
// flag bits. Negative, too large or NaN values read as no bits, which also keeps the cast within
// its defined range.
uint32_t SlotBits(float v) { return v >= 0.0f && v < 16777216.0f ? uint32_t(v) : 0u; }

}  // namespace

// ---- MIDI ------------------------------------------------------------------------------------

void KivSynthController::ScanControllers(const MidiEventList& list, size_t frames) {
    kiv::MidiLinkMap* links = midiLinks_.Get();
    for (size_t i = 0; i < list.Count(); ++i) {
        const MidiEvent& e = list.Get(i);
        // Stopping at the first event beyond the block relies on the list being sorted by offset.
        if (e.offset >= frames) break;
        // Stray data bytes and system messages (0xF0 and up) carry no channel, so they are left
        // out.
        if (e.status < 0x80 || e.status >= 0xF0) continue;
        const uint32_t channel = e.status & 0x0F;
        uint32_t id, value;
        switch (e.status & 0xF0) {
            case 0xB0:
                id = e.data1 & 0x7F;
                value = e.data2 & 0x7F;
                controllerMemory_[channel][id].store(uint8_t(value), std::memory_order_relaxed);
                break;
            case 0xD0:
                id = kiv::MidiLinkMap::kChannelPressure;
                value = 0;
                break;
            case 0xE0:
                id = kiv::MidiLinkMap::kPitchBend;
                value = e.data2 & 0x7F;
                // The two 7-bit halves join into -8192..8191: data2 64 with data1 0 gives 8192 -
                // 8192 = 0, the centre. ResendControllers splits the number back the same way and
                // sends nothing for 0.
                pitchBendMemory_[channel].store(int16_t((e.data2 & 0x7F) * 128 + (e.data1 & 0x7F) - 8192),
                                                std::memory_order_relaxed);
                break;
            default:
                // Notes and program changes skip the rest of the loop, so lastPacked_ survives
                // them and a note between an MSB and its LSB doesn't break the pair.
                continue;
        }
        // Bits 0-7 hold the id, 8-14 the value, 16-19 the channel; bit 20 marks a real entry, so
        // that an empty lastPacked_ isn't taken for controller 0 on channel 0. Controller 7 at 100
        // on channel 0 gives 7 + 25600 + 1048576 = 1074183. With bit 21 the number still stays
        // below 2^24, so the float slot holds it exactly.
        uint32_t packed = id | value << 8 | channel << 16 | 1u << 20;
        // A controller 32..63 right after its MSB partner on the same channel is its LSB.
        const uint32_t previousId = lastPacked_ & 0xFF;
        const bool sameChannel = (lastPacked_ & (1u << 20)) && ((lastPacked_ >> 16) & 0x0F) == channel;
        // The second case covers a run of LSBs: after controller 1, a 33 is flagged, and so is the
        // next 33, because its predecessor carries bit 21. A 33 that comes without its partner
        // stays unflagged.
        if (id >= 32 && id < 64 && sameChannel &&
            (previousId == id - 32 || (previousId == id && (lastPacked_ & (1u << 21)))))
            packed |= 1u << 21;
        lastPacked_ = packed;
        StoreSlot(kSlotLastController, float(packed));
        if (links)
            links->Run(e, parameterCount_, [this](int64_t parameter, float v) { ApplyMidiLink(parameter, v); });
    }
}

void KivSynthController::ApplyMidiLink(int64_t parameterNumber, float value) {
    // Parameter numbers count from 1: number 1 is index 0, while number 0 becomes -1, wraps to a
    // huge size_t and is turned away by the bounds check.
    const size_t index = size_t(parameterNumber - 1);
    if (index >= parameterCount_) return;
    // A link that repeats the current value stops here, so it neither calls the controller nor
    // raises a changed flag.
    if (value == lastValues_[index].load(std::memory_order_relaxed)) return;
    if (index < handledCount_) {
        ScopedAutomationSuppression quiet(controller_);
        controller_->SetParameter(index, value);
    } else {
        // The value goes in before the flag: a thread that sees the flag raised then also sees the
        // new value.
        lastValues_[index].store(value, std::memory_order_relaxed);
        changed_[index].store(1);
    }
}

void KivSynthController::MonitorMidi(const MidiEventList& list, size_t frames) {
    for (size_t i = 0; i < list.Count(); ++i) {
        const MidiEvent& e = list.Get(i);
        if (e.offset >= frames) break;
        const uint32_t type = e.status & 0xF0;
        const uint32_t d1 = e.data1 & 0x7F, d2 = e.data2 & 0x7F;
        if (type == 0x90 || type == 0x80) {
            // The 128 notes spread over six slots of 24 bits each. Note 60 lands in slot 60 / 24 =
            // 2 of the group, at bit 60 % 24 = 12.
            const size_t slot = kSlotHeldNotes + d1 / 24;
            const uint32_t bit = 1u << (d1 % 24);
            const uint32_t notes = SlotBits(LoadSlot(slot));
            // By MIDI convention a note-on with velocity 0 is a note-off, so it takes the other
            // branch.
            if (type == 0x90 && d2 > 0) {
                StoreSlot(kSlotMidiActivity, 1.0f);
                StoreSlot(kSlotNoteOnSeen, 1.0f);
                StoreSlot(slot, float(notes | bit));
                StoreSlot(kSlotVelocity, float(d2));
            } else {
                StoreSlot(slot, float(notes & ~bit));
                // A note-off sent as a note-on has no release velocity of its own, so the middle
                // value 64 stands in.
                StoreSlot(kSlotReleaseVelocity, type == 0x90 ? 64.0f : float(d2));
            }
            continue;
        }
        // Polyphonic pressure (0xA0) and system messages end here and don't count as activity.
        if (e.status < 0xB0 || e.status > 0xEF) continue;
        StoreSlot(kSlotMidiActivity, 1.0f);
        switch (type) {
            case 0xB0:
                // The controller number is itself the slot index, so slots 0 to 127 mirror the
                // controllers, whatever channel they came on.
                StoreSlot(d1, float(d2));
                // All sound off (120) and all notes off (123) end notes without separate
                // note-offs, so the held bits must be cleared here or they would stay set.
                if (d1 == 120 || d1 == 123)
                    for (size_t s = 0; s < 6; ++s) StoreSlot(kSlotHeldNotes + s, 0.0f);
                break;
            // The worker's next fourth pass finds it: waking the worker could be a system call.
            case 0xC0: StoreSlot(kSlotProgram, float(d1)); break;
            case 0xD0: StoreSlot(kSlotPressure, float(d1)); break;
            case 0xE0: {
                const float bend = float(int(d2) * 128 + int(d1) - 8192);
                // The range is one step longer below the centre, so each side has its own divisor:
                // 8191 gives exactly 1 and -8192 exactly -1.
                StoreSlot(kSlotPitchBend, bend >= 0.0f ? bend / 8191.0f : bend / 8192.0f);
                break;
            }
            default: break;
        }
    }
}

// ---- Meters and clipping ----------------------------------------------------------------------

namespace {
// Where the output meter's follower counts as settled at zero (-180 dB).
constexpr float kFollowerFloor = 1e-9f;
}  // namespace

// Each coefficient is a frequency times two pi over the rate, a per-sample step: at 48000 the
// attack is about 0.0131 and the release about 0.0000131. The rate must not be zero. Any change of
// rate starts the meter afresh.
void KivSynthController::Meter::Reset(float rate) {
    meanSquareCoefficient = 1.4285715f * kTwoPi / rate;
    attack = 100.0f * kTwoPi / rate;
    release = 0.1f * kTwoPi / rate;
    for (int c = 0; c < 2; ++c) {
        meanSquare[c] = 0.0f;
        followerState[c] = 0.0f;
        followerOut[c] = 0.0f;
        level[c] = -100.0f;
        // levelFrom keeps the bits of the mean square the level was computed from; this marker
        // says there has been none, so RunMeter computes the first one.
        levelFrom[c] = kNoLevelYet;
        clip[c] = false;
    }
}

void KivSynthController::SetUpMeters(float rate) {
    // RunMeter takes detectors in groups of four: the first two give mean square and peak per
    // channel, the next two the slow level. That is why the indices alternate in pairs.
    for (int d : {0, 1, 4, 5}) detectors_[d].Setup(rate, 0.01f);
    for (int d : {2, 3, 6, 7}) detectors_[d].Setup(rate, 4.0f);
    inputMeter_.Reset(rate);
    outputMeter_.Reset(rate);
}

// Measures at most two channels and returns true only if the followers found the block all zeros.
// The legacy way doesn't look for silence and so returns false. Null channels are skipped and
// leave their slots as they were.
bool KivSynthController::RunMeter(Meter& meter, float* const* channels, size_t count, size_t frames,
                                  size_t levelSlot, size_t clipSlot, size_t level2Slot, LevelDetector* detectors) {
    const size_t n = std::min<size_t>(count, 2);
    if (legacyMeter_.load(std::memory_order_relaxed)) {
        for (size_t c = 0; c < n; ++c) {
            if (!channels[c]) continue;
            float meanSquare = 0.0f, peak = 0.0f, slow = 0.0f;
            detectors[c].Process(channels[c], frames, &meanSquare, &peak);
            detectors[2 + c].Process(channels[c], frames, &slow, nullptr);
            StoreSlot(levelSlot + c, meanSquare);
            // The slot keeps the highest peak so far: 0.4 stays when a block peaks at 0.3, until
            // something else lowers the slot.
            StoreSlot(clipSlot + c, std::max(LoadSlot(clipSlot + c), peak));
            StoreSlot(level2Slot + c, slow);
        }
        return false;
    }
    const kiv::MeterCoefficients k{meter.meanSquareCoefficient, meter.attack, meter.release};
    kiv::MeterFollower followers[2];
    for (size_t c = 0; c < n; ++c)
        followers[c] = {meter.meanSquare[c], meter.followerState[c], meter.followerOut[c]};
    // Every way but the full one through a follower found its block all zeros.
    bool zeros = true;
    // The pair routine needs both channels; with one missing, each present channel runs alone, and
    // one that isn't all zeros is enough to clear the flag.
    if (n == 2 && channels[0] && channels[1]) {
        zeros = kiv::RunMeterFollowerPair(followers, channels[0], channels[1], frames, k) !=
                kiv::MeterBlock::kSteppedEverySample;
    } else {
        for (size_t c = 0; c < n; ++c)
            if (channels[c] &&
                kiv::RunMeterFollower(followers[c], channels[c], frames, k) == kiv::MeterBlock::kSteppedEverySample)
                zeros = false;
    }
    for (size_t c = 0; c < n; ++c) {
        if (!channels[c]) continue;
        const float ms = followers[c].meanSquare;
        float state = followers[c].state, out = followers[c].out;
        if (out <= 1e-23f) out = 0.0f;
        // The follower only shows a clip, at full scale. Left alone in silence it decays for
        // minutes at its slow release, stepped sample by sample, then through subnormal numbers;
        // 180 dB below full scale it is as good as zero, where silence leaves it out (a rise
        // from there is absorbed long before it could reach full scale).
        if (std::fabs(state) < kFollowerFloor && out < kFollowerFloor) {
            state = 0.0f;
            out = 0.0f;
        }
        meter.meanSquare[c] = ms;
        meter.followerState[c] = state;
        meter.followerOut[c] = out;
        // The level follows the mean square alone, which in silence stands still block after
        // block: the logarithm is the meter's one call into the maths library, whose code a
        // block after a sleep would fetch afresh for the same result.
        uint32_t msBits;
        // The bits are compared, not the floats: a NaN never equals itself and would bring the
        // logarithm back each block.
        std::memcpy(&msBits, &ms, sizeof msBits);
        if (msBits != meter.levelFrom[c]) {
            // A mean square of 0.01 gives -20 + 20 = 0, and 1 gives 20, the cap. The floor of
            // 1e-23 keeps log10 away from zero and puts silence at -210.
            meter.level[c] = std::min(20.0f, 10.0f * std::log10(std::max(ms, 1e-23f)) + 20.0f);
            meter.levelFrom[c] = msBits;
        }
        meter.clip[c] = out >= 1.0f;
        StoreSlot(levelSlot + c, meter.level[c]);
        // The slot is only ever raised here, so a clip stays visible to a slow reader, while
        // meter.clip follows each block.
        if (meter.clip[c]) StoreSlot(clipSlot + c, 1.0f);
        StoreSlot(level2Slot + c, 0.0f);
    }
    return zeros;
}

void KivSynthController::ClipOutputs(float* const* outputs, size_t count, size_t frames) {
    const size_t n = std::min<size_t>(count, 2);
    const bool soft = softClipping_.load(std::memory_order_relaxed);
    for (size_t c = 0; c < n; ++c) {
        float* x = outputs[c];
        if (!x) continue;
        if (soft) {
            // Up to 0.7 samples pass unchanged. Above, the curve starts at the same height and
            // slope (t is 1 at 0.7, giving 1 - 0.3) and bends towards 1 without passing it: an
            // input of 1 gives about 0.873. The negative side mirrors it.
            for (size_t i = 0; i < frames; ++i) {
                const float v = x[i];
                if (v > 0.7f) {
                    const float t = 1.1111112f * v + 0.22222221f;
                    x[i] = 1.0f - 0.3f / (t * t * t);
                } else if (v < -0.7f) {
                    const float t = 1.1111112f * v - 0.22222221f;
                    x[i] = -1.0f - 0.3f / (t * t * t);
                }
            }
        } else {
            kiv::ClipHard(x, frames);
        }
    }
}

// ---- Input volume ---------------------------------------------------------------------------

void KivSynthController::EnableInputVolumeHandling(size_t parameterIndex, float unity, size_t maxChannels) {
    if (!controller_) return;
    std::unique_ptr<InputVolumeStage> stage;
    const size_t engineCount = engine_ ? parameterCount_ : 0;
    // Bad parameters leave the stage empty, and the empty stage is still published below, which
    // turns the handling off. The negated test also refuses a NaN unity, which HandleInputVolume
    // divides by.
    if (!engine_ || maxChannels == 0 || parameterIndex >= parameterCount_ || !(unity > 0.0f)) {
        std::fprintf(stderr,
                     "KivSynthController::EnableInputVolumeHandling called with bad parameters: parameterIndex %zu "
                     "(engine has %zu parameters), unityGainValue %f (should be > 0), maxChannels %zu (should be > "
                     "0).\n",
                     parameterIndex, engineCount, double(unity), maxChannels);
    } else {
        stage.reset(new (std::nothrow) InputVolumeStage);
        if (stage) {
            stage->maxChannels = maxChannels;
            stage->parameterIndex = parameterIndex;
            stage->unity = unity;
            // One zeroed block serves all channels, kInputVolumeFrames apart; the pointers set
            // below lead into it, so it must live as long as they do.
            stage->samples.reset(new (std::nothrow) float[maxChannels * kInputVolumeFrames]());
            stage->pointers.reset(new (std::nothrow) float*[maxChannels]);
            stage->ramps.reset(new (std::nothrow) Ramp[maxChannels]);
            if (!stage->samples || !stage->pointers || !stage->ramps) {
                stage.reset();
            } else {
                for (size_t c = 0; c < maxChannels; ++c) stage->pointers[c] = stage->samples.get() + c * kInputVolumeFrames;
            }
        }
        // The new ramps hold no gain yet; the HandleInputVolume call that takes this flag fills
        // them.
        inputVolumeFirstCall_.store(true);
    }
    // The audio thread may be using the old buffers this very moment.
    inputVolume_.Publish(std::move(stage), retire_);
}

// True means the scaled input is in the stage's buffers; false means nothing was written there and
// the input stands as it is. It runs on the audio thread, so it allocates nothing and hands its
// messages to audioNotices_.
bool KivSynthController::HandleInputVolume(float* const* inputs, size_t frames, size_t channels) {
    InputVolumeStage* stage = inputVolume_.Get();
    if (!stage || !inputs || channels == 0) return false;
    if (channels > stage->maxChannels) {
        if (!gTooManyChannelsReported.exchange(true))
            audioNotices_.PostFormattedFromAudioThread(Quorvelander::AudioNoticeStream::kStandardError,
                                                       "KivSynthController::HandleInputVolume: max expected channels is "
                                                       "%zu, but was called with %zu channels\n",
                                                       stage->maxChannels, channels);
        return false;
    }
    if (frames > kInputVolumeFrames) {
        if (!gTooManyFramesReported.exchange(true))
            audioNotices_.PostFormattedFromAudioThread(Quorvelander::AudioNoticeStream::kStandardError,
                                                       "KivSynthController::HandleInputVolume: max expected buffer size "
                                                       "is %zu, got buffer with size %zu\n",
                                                       kInputVolumeFrames, frames);
        return false;
    }
    // The parameter value equal to unity gives gain 1; with unity 0.7, a value of 0.35 gives 0.5.
    const float g = lastValues_[stage->parameterIndex].load(std::memory_order_relaxed) / stage->unity;
    Ramp* ramps = stage->ramps.get();
    if (inputVolumeFirstCall_.exchange(false)) {
        // A tenth of a second, 4800 samples at 48000. The first call starts right at the gain,
        // with nothing to glide from.
        const int length = int(samplingRate_.load() * 0.1f);
        for (size_t c = 0; c < stage->maxChannels; ++c) ramps[c] = Ramp{g, g, 0.0f, length, 0};
    } else {
        for (size_t c = 0; c < stage->maxChannels; ++c) {
            Ramp& r = ramps[c];
            if (r.target == g) continue;
            if (r.current != g) {
                // A new target restarts the full length from wherever the gain is now, so a change
                // in mid-glide makes no jump. Without a length the gain is set at once, which also
                // avoids dividing by zero.
                r.remaining = r.length;
                r.target = g;
                if (r.length <= 0) r.current = g;
                else r.step = (g - r.current) / float(r.length);
            } else {
                r.target = g;
                r.remaining = 0;
            }
        }
    }
    // At rest on gain 1 the copy would equal the input, so it is skipped.
    if (ramps[0].current == ramps[0].target && g == 1.0f) return false;
    for (size_t c = 0; c < channels; ++c) {
        Ramp& r = ramps[c];
        const float* in = inputs[c];
        float* out = stage->pointers[c];
        for (size_t i = 0; i < frames; ++i) {
            // A missing input channel becomes silence, yet its ramp still advances so it stays in
            // step.
            out[i] = in ? r.current * in[i] : 0.0f;
            if (r.remaining > 0) {
                --r.remaining;
                // The last step lands on the target itself: summed steps carry rounding errors,
                // and the tests above compare for exact equality.
                r.current = r.remaining == 0 ? r.target : r.current + r.step;
            }
        }
    }
    return true;
}

// ---- Output floats, slots, MIDI links --------------------------------------------------------

bool KivSynthController::ReadOutputFloat(size_t index, float* value) {
    if (index >= outputFloatCount_) return false;
    // The flag is cleared before the value is read, so a change flagged in between stays flagged
    // for the next read. The other order could wipe the flag of a value nobody has read.
    outputFloatChanged_[index].store(0);
    *value = outputFloats_[index].load();
    return true;
}

// Only looks: the flags stay up until ReadOutputFloat clears them one by one.
bool KivSynthController::OutputFloatsChanged() const {
    for (size_t i = 0; i < outputFloatCount_; ++i)
        if (outputFloatChanged_[i].load()) return true;
    return false;
}

float KivSynthController::GetMonitorSlot(size_t slot) const {
    if (slot >= kMonitorSlots) return 0.0f;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return slots_[slot].load(std::memory_order_relaxed);
}

void KivSynthController::SetMonitorSlot(size_t slot, float value) {
    if (slot >= kMonitorSlots) return;
    float current = slots_[slot].load();
    // A failed exchange reloads current and tries again, so the given value goes in whatever the
    // slot held.
    while (!slots_[slot].compare_exchange_weak(current, value)) {
    }
    // Only a program set through here wakes the worker; MonitorMidi stores the slot directly and
    // leaves it to the worker's own pass.
    if (slot == kSlotProgram && value >= 0.0f) workerWake_.Raise();
}

kiv::MidiLinkMap* KivSynthController::EnableMidiLinks() {
    // An existing map is returned as it is, so calling again keeps the links already made.
    if (kiv::MidiLinkMap* map = midiLinks_.Get()) return map;
    midiLinks_.Publish(std::make_unique<kiv::MidiLinkMap>(retire_), retire_);
    return midiLinks_.Get();
}

double KivSynthController::TimeSinceLastProcess() const {
    return kiv::GetTimeInSeconds() - lastProcessTime_.load();
}
