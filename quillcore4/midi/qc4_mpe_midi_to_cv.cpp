/*
 * Turns one voice's MIDI into control voltages, one value per output and block. Process first
 * folds the block's events into the stored note, gate, bend and controller state, then computes
 * the outputs from that state, so of several notes in a block the last one counts. Controller
 * values pass through smoothers, which a note struck from silence skips. Two flags, unchanging_
 * and statesStill_, let later blocks without MIDI skip work; a settings change, new MIDI or a
 * reset brings the full computation back.
 */
#include "quillcore4/midi/qc4_mpe_midi_to_cv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qc4 {

namespace {
constexpr uint8_t kSourceChannelPressure = 128;
constexpr uint8_t kSourcePitchBend = 129;
constexpr uint8_t kSourceTimbre = 74;
constexpr uint64_t kMpeMode = 17;
}  // namespace

MpeMidiToCV::MpeMidiToCV(float sampleRate) : ModuleBase(sampleRate) {
    // Until the engine delivers its settings: pressure and timbre on the first two outputs.
    settings_.modulationSources[0] = kSourceChannelPressure;
    settings_.modulationSources[1] = kSourceTimbre;
}

void MpeMidiToCV::SetMidiSettings(const MidiSettings& settings) {
    for (size_t k = 0; k < 3; ++k) {
        const size_t s = sourceIndex_[k];
        // Values stored for the old source mean nothing for the new one, so they are zeroed on all
        // 16 channels.
        if (settings.modulationSources[s] != settings_.modulationSources[s])
            std::fill(std::begin(controllers_[k]), std::end(controllers_[k]), 0.0f);
    }
    settings_ = settings;
    // New ranges or sources can move the outputs without any MIDI, so the next block must compute
    // in full.
    unchanging_ = false;
    statesStill_ = false;
}

float MpeMidiToCV::VelocityToVolts(float velocity) {
    // In double so that 64 and 127 land exactly on 0 V and 5 V.
    return float(double(velocity) * 5.0 / 63.0 - 320.0 / 63.0);
}

// Two straight lines through low, middle and high, meeting at velocity 64. With nothing set they
// run 0, 64, 127, so velocity 64 gives 0 V and 127 gives 5 V.
float MpeMidiToCV::ReleaseVelocityToVolts(const uint8_t curve[3], uint8_t releaseVelocity) {
    int low = curve[0] == 255 ? 0 : curve[0];
    int high = curve[1] == 255 ? 127 : curve[1];
    high = std::min(high, 127);
    // Keeps the curve from running backwards: low 100 with high 50 becomes a flat 50.
    low = std::min(low, high);
    int middle;
    if (curve[2] != 255)
        middle = std::min(std::max(int(curve[2]), low), high);
    else
        middle = low + (high - low + 1) / 2;   // the midpoint, rounded up; stays inside low..high
    const int v = std::min(int(releaseVelocity), 127);
    float y;
    if (v <= 64)
        y = float(low) + float(middle - low) * float(v) / 64.0f;
    else
        y = float(middle) + float(high - middle) * float(v - 64) / 63.0f;
    return VelocityToVolts(std::round(y));
}

void MpeMidiToCV::Process(size_t n) {
    if (n == 0) return;
    // What a block without MIDI computes depends only on the state such a block leaves as it
    // was: after one that left the smoothers and lights where they were, the next one would
    // write every output and state again with the same values.
    const size_t count = std::min<uint64_t>(inMidi.Count(), kMaxMidi);
    if (count == 0 && !changed()) {
        if (unchanging_) return;
        if (statesStill_) {
            // Only the lights move: the block writes the three gate-like outputs as a quiet block
            // does and steps the lights from them, as working it out would.
            const float ledsBefore[3] = {outTrigLed.value, outGateLed.value, outReleaseLed.value};
            outTrig.Set(0.0f);
            outRelease.Set(0.0f);
            outGate.Set(gate_ == 1 && !pendingTrigger_ ? 10.0f : 0.0f);
            SetLeds();
            const float ledsAfter[3] = {outTrigLed.value, outGateLed.value, outReleaseLed.value};
            unchanging_ = std::memcmp(ledsBefore, ledsAfter, sizeof ledsBefore) == 0;
            return;
        }
    }
    // The smoothers step once a block, so their rate is blocks per second: 48000 Hz with 64
    // samples gives 750.
    const float blockRate = sampleRate_ / float(n);
    const bool quietStart = count == 0 && !changed() && !pendingTrigger_;
    const float before[6] = {smoothers_[0].state, smoothers_[1].state, smoothers_[2].state,
                             outTrigLed.value,    outGateLed.value,    outReleaseLed.value};

    const bool resetRan = changed();
    if (resetRan) {
        ClearChanged();
        gate_ = 0;
        // The exponent is attenuation over time, 6.9077554 / 0.05. At 750 blocks per second b is
        // about 0.83 and a about 0.17.
        const float e = std::exp(-138.1551f / blockRate);
        for (Smoother& s : smoothers_) {
            s.attenuation = 6.9077554f;
            s.blockRate = blockRate;
            s.time = 0.05f;
            s.state = 0.0f;
            s.b = e;
            s.a = 1.0f - e;
        }
    }

    bool trigger = false;
    bool release = false;
    // Starts at 1 so that a block without a note-on glides instead of jumping.
    uint8_t gateBeforeLastNoteOn = 1;

    for (size_t i = 0; i < count; ++i) {
        const MidiEvent& ev = inMidi[i];
        const uint8_t kind = ev.Status() & 0xf0;
        const uint8_t ch = ev.Status() & 0x0f;
        const uint8_t d1 = ev.Data1();
        const uint8_t d2 = ev.Data2();
        if (kind == 0x90 && d2 > 0) {
            gateBeforeLastNoteOn = gate_;
            note_ = d1;
            channel_ = ch;
            // The second word carries the note's tuning as a float, in octaves.
            std::memcpy(&pitchOffset_, &ev.extra, sizeof(float));
            velocity_ = d2;
            gate_ = 1;
            trigger = true;
        } else if (kind == 0x80 || kind == 0x90) {
            // Only the latest note can close the gate; the release of an earlier, overlapped key
            // is ignored.
            if (ch == channel_ && d1 == note_) {
                gate_ = 0;
                // A note-on of velocity 0 carries no release velocity, so the middle value 64
                // stands in.
                releaseVelocity_ = kind == 0x80 ? d2 : 64;
                release = true;
            }
        } else if (kind == 0xb0) {
            // Only controller numbers select; 128 and up are pressure, bend and "none".
            if (d1 < 128) {
                const float v = float(d2) * 10.0f / 127.0f;
                for (size_t k = 0; k < 3; ++k)
                    if (settings_.modulationSources[sourceIndex_[k]] == d1) controllers_[k][ch] = v;
            }
        } else if (kind == 0xd0) {
            for (size_t k = 0; k < 3; ++k)
                if (settings_.modulationSources[sourceIndex_[k]] == kSourceChannelPressure)
                    controllers_[k][ch] = float(d1) * 10.0f / 127.0f;
        } else if (kind == 0xe0) {
            // The centre, 64 * 128 + 0 = 8192, gives 0. The two divisors make both ends exact: 0
            // gives -1 and 16383 gives +1.
            const int raw = int(d2) * 128 + int(d1);
            const float b = raw < 8192 ? float(raw - 8192) / 8192.0f : float(raw - 8192) / 8191.0f;
            bend_[ch] = b;
            for (size_t k = 0; k < 3; ++k)
                if (settings_.modulationSources[sourceIndex_[k]] == kSourcePitchBend) controllers_[k][ch] = 5.0f * b;
        }
    }

    // A note that starts in the block of a reset is announced one block late.
    if (resetRan) {
        if (trigger) {
            pendingTrigger_ = true;
            trigger = false;
        }
    } else if (pendingTrigger_) {
        pendingTrigger_ = false;
        trigger = true;
    }

    // A note-on after the note-off in the same block raises the gate again, and then no release is
    // sent.
    const bool released = release && gate_ == 0;
    outTrig.Set(trigger ? 10.0f : 0.0f);
    outRelease.Set(released ? 10.0f : 0.0f);
    // In a reset block gate_ may already be 1, but the output waits for the delayed trigger so
    // that both rise together.
    outGate.Set(gate_ == 1 && !pendingTrigger_ ? 10.0f : 0.0f);
    // One volt per octave: note 60 without an offset gives 0 V, note 72 gives 1 V.
    outNote.Set(pitchOffset_ - 5.0f + float(note_) * (1.0f / 12.0f));
    outVelocity.Set(VelocityToVolts(float(velocity_)));
    if (released) outReleaseVelocity.Set(ReleaseVelocityToVolts(settings_.releaseVelocityCurve, releaseVelocity_));

    const bool mpe = settings_.midiMode == kMpeMode;
    const uint8_t ch = channel_;
    float totalBend;
    if (!mpe) {
        outPitchBend.Set(settings_.pitchBendRange * bend_[ch]);
        totalBend = outPitchBend.value;
    } else {
        // In this mode channel 0 bends the voice whatever its channel, and the note's own channel
        // adds its glide. A note on channel 0 gets its bend once, not twice.
        outPitchBend.Set(settings_.pitchBendRange * bend_[0]);
        totalBend = ch != 0 ? outPitchBend.value + settings_.mpeGlideRange * bend_[ch] : outPitchBend.value;
    }
    outPitch.Set(outNote.value + totalBend);

    for (size_t k = 0; k < 3; ++k) {
        const uint8_t source = settings_.modulationSources[sourceIndex_[k]];
        float t;
        if (!mpe) {
            t = controllers_[k][ch];
        } else {
            // Timbre and pressure take the larger of the note's channel and channel 0; the other
            // sources follow channel 0 alone.
            if ((source == kSourceTimbre || source == kSourceChannelPressure) && ch != 0)
                t = std::max(controllers_[k][ch], controllers_[k][0]);
            else
                t = controllers_[k][0];
            if (source == kSourceChannelPressure && gate_ == 0) t = 0.0f;
        }
        Smoother& s = smoothers_[k];
        if (gateBeforeLastNoteOn == 0) {
            // A new, non-legato note starts at its value instead of gliding to it.
            if (blockRate != s.blockRate) {
                // b and a hold for one block rate only, so a new block size needs new ones to keep
                // the same smoothing time.
                s.blockRate = blockRate;
                if (s.time <= 1e-6f) {
                    s.b = 0.0f;
                    s.a = 1.0f;
                } else {
                    s.b = std::exp(-s.attenuation / (s.time * blockRate));
                    s.a = 1.0f - s.b;
                }
            }
            s.state = t;
        } else if (t != 0.0f || std::fabs(s.state) >= 1e-7f) {
            // Since a and b add up to 1, the state settles on t itself.
            s.state = s.state * s.b + t * s.a;
        } else {
            // Ends the decay at exactly 0, so the state stops changing and the shortcuts can take
            // over.
            s.state = 0.0f;
        }
        outCV[k].Set(s.state);
    }

    SetLeds();

    // Velocity 1 is -5 V and 127 is +5 V, so this shifts them to 0 V and 10 V.
    outVelocityLevel.Set(outVelocity.value + 5.0f);
    outReleaseVelocityLevel.Set(outReleaseVelocity.value + 5.0f);

    const float after[6] = {smoothers_[0].state, smoothers_[1].state, smoothers_[2].state,
                            outTrigLed.value,    outGateLed.value,    outReleaseLed.value};
    unchanging_ = quietStart && std::memcmp(before, after, sizeof before) == 0;
    // The first three entries are the smoother states; comparing only those leaves the lights out.
    statesStill_ = quietStart && std::memcmp(before, after, 3 * sizeof(float)) == 0;
}

// Reads the values the outputs hold now, so it must run after they are set.
void MpeMidiToCV::SetLeds() {
    auto clamp10 = [](float x) { return std::min(std::max(x, 0.0f), 10.0f); };
    outTrigLed.Set(clamp10(outTrig.value));
    outGateLed.Set(clamp10(outGate.value));
    outReleaseLed.Set(clamp10(outRelease.value));
}

}  // namespace qc4
