#include "quillcore4/effects/qc4_standard_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "quillcore4/blocks/qc4_block_choice.h"
#include "quillcore4/blocks/qc4_bypass_ramp.h"
#include "quillcore4/blocks/qc4_float4.h"
#include "quillcore4/blocks/qc4_known_silence.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "quillcore4/blocks/qc4_ramped_input.h"

namespace qc4 {

namespace {

float Clamp(float v, float lo, float hi) { return !(v >= lo) ? lo : (v > hi ? hi : v); }

struct Routing {
    float a, b, c, d;   // left->left line, right->left line, left->right line, right->right line
};

Routing RoutingGains(float r, bool legacy) {
    const float x = Clamp(0.2f * r, -1.0f, 1.0f);
    if (legacy) {
        const float theta = x * 0.78539819f;
        return {std::sin(theta + 2.3561945f), 0.0f, 0.0f, std::sin(theta + 0.78539819f)};
    }
    if (x >= 0.0f) return {1.0f - x, 0.0f, x, 1.0f};
    return {1.0f, -x, 0.0f, 1.0f + x};
}

}  // namespace

StandardDelay::StandardDelay(float sampleRate) : ModuleBase(sampleRate) { OnSampleRateChanged(); }

bool StandardDelay::Command(const char* key, double number, void* pointer) {
    if (!key) return false;
    if (std::strcmp(key, "MelodicSequencer.SetMaxDelay") == 0) {
        const float seconds = float(number);
        if (seconds > 0.0f && seconds != maxDelay) {
            maxDelay = seconds;
            OnSampleRateChanged();
        }
        return true;
    }
    if (std::strcmp(key, "MelodicSequencer.SetPanLegacyMode") == 0) {
        panLegacyMode = number != 0.0;
        return true;
    }
    return false;
}

uint64_t StandardDelay::LineLengthAt(float sampleRate, float maxDelaySeconds) {
    double wanted = std::round(double(maxDelaySeconds) * double(sampleRate));
    if (!(wanted >= 1.0)) wanted = 1.0;
    if (wanted > double(kMaxLineLength)) wanted = double(kMaxLineLength);
    uint64_t length = 1;
    while (length < uint64_t(wanted)) length <<= 1;
    return length;
}

void StandardDelay::OnSampleRateChanged() {
    const uint64_t length = LineLengthAt(sampleRate_, maxDelay);
    if (length != lines_[0].size()) {
        // Both new lines before either old one goes, so a failed allocation leaves the lines as
        // they were. The writes, switched off or on, run through every slot: laid out for large
        // pages, a line comes into RAM 2 MiB at a time, here, instead of with an exception into
        // the kernel on the audio thread every 4 KiB.
        SampleStorage left(length, SampleStorage::LargePages{}), right(length, SampleStorage::LargePages{});
        lines_[0] = std::move(left);
        lines_[1] = std::move(right);
        mask_ = length - 1;
        write_ &= mask_;
    }
    written_ = 0;
    uniformRun_ = 0;
    idleGate.Forget();
    freeze.Thaw();
}

void StandardDelay::Clear() {
    written_ = 0;
    uniformRun_ = 0;
    idleGate.Forget();
    freeze.Thaw();
}

uint64_t StandardDelay::DelaySamplesOfSeconds(float seconds) const {
    const float length = float(LineLength());
    const float d = std::round(seconds * sampleRate_);
    // Reading before writing, one sample is the shortest delay and the whole line the longest;
    // anything beyond would wrap around and read the wrong slot.
    if (!(d >= 1.0f)) return 1;
    if (d >= length) return LineLength();
    return uint64_t(d);
}

StandardDelay::StateBits StandardDelay::TakeState() const {
    StateBits s;
    s.Add(state_[0]);
    s.Add(state_[1]);
    s.Add(pole_);
    s.Add(gain_);
    s.Add(maxDelay);
    s.AddBits(uint32_t(mask_));
    s.AddBits(uint32_t(panLegacyMode) | uint32_t(crossFeedback) << 1 | uint32_t(changed_) << 2);
    return s;
}

void StandardDelay::CountUniformWrites(uint64_t lastWrite, size_t n) {
    // The block's writes all hold the state it ended with: the lines repeat one value per line.
    // They fill the n slots up to lastWrite (all of a line shorter than that), in at most two
    // stretches either side of the wrap.
    const uint64_t size = lines_[0].size();
    const uint64_t count = n < size ? n : size;
    const uint64_t first = (lastWrite + size - (count ? count - 1 : 0)) & mask_;
    const uint64_t before = std::min(count, size - first);
    auto holds = [&](uint64_t from, uint64_t length) {
        return AllHaveBits(lines_[0].data() + from, length, FloatBits(state_[0])) &&
               AllHaveBits(lines_[1].data() + from, length, FloatBits(state_[1]));
    };
    const bool constant = holds(first, before) && holds(0, count - before);
    const bool sameValue = FloatBits(state_[0]) == uniformBits_[0] && FloatBits(state_[1]) == uniformBits_[1];
    if (!constant) {
        uniformRun_ = 0;
    } else if (sameValue) {
        if (uniformRun_ < kMaxLineLength) uniformRun_ += n;
    } else {
        uniformRun_ = n;
        uniformBits_[0] = FloatBits(state_[0]);
        uniformBits_[1] = FloatBits(state_[1]);
    }
}

void StandardDelay::Process(size_t n) {
    if (n > kMaxBlockSize) n = kMaxBlockSize;
    // Off before and through the block, silence in, and nothing pending that changes the lines.
    const bool silentOff =
        SwitchedOffInSilence(*this, n) && !changed_ && !ClearPending() && !lines_[0].empty();
    // A frozen delay's lines, write position and counts stood still, so its idle bookkeeping
    // still holds when it resumes.
    if (freeze.LeavesOut(*this, silentOff, n)) return;
    ProcessAwake(n);
    // A check walks the written slots: waiting for half as many samples as there are (and for no
    // fewer than a stretch of blocks) keeps it to two looks per line and sample, while the checks
    // still catch up with lines that fill as fast as the wait grows.
    if (silentOff && freeze.CheckDue(n, std::max<uint64_t>(std::min(written_, LineLength()) / 2, 8192)))
        FreezeIfCircling();
}

void StandardDelay::FreezeIfCircling() {
    // Silent in, each line sample is p s + 1e-22 + fb g y of its low-pass state s and a sample y
    // read back, with g = 1 - p: while every value is below M, the next one is below
    // M (1 - g (1 - |fb|)) + 1e-22, which is below M too once M is above the settling point
    // 1e-22 / (g (1 - |fb|)). With that point and everything held below the limit, a running
    // delay stays below it for ever, and a frozen one differs from it by less than twice the
    // limit, at most 2 (wet) times that in an output sample.
    const float fb = std::fabs(0.1f * inFeedback.Peek());
    const float g = gain_;
    if (!(fb < 1.0f) || !(g > 0.0f) || !(pole_ >= 0.0f)) return;
    const float settling = 1e-22f / (g * (1.0f - fb));
    // Rounding adds at most an ulp a step: the margin of 2 covers it.
    if (!(2.0f * settling < kGuardFreezeLimit)) return;
    const float limit = kGuardFreezeLimit;
    if (!(std::fabs(state_[0]) < limit) || !(std::fabs(state_[1]) < limit)) return;
    // The written slots, which are the ones a read may find: the written_ latest up to write_.
    const uint64_t size = LineLength();
    const uint64_t count = std::min(written_, size);
    const uint64_t first = (write_ + 1 + size - count) & mask_;
    const uint64_t before = std::min(count, size - first);
    for (const SampleStorage& line : lines_)
        if (!AllBelow(line.data() + first, before, limit) || !AllBelow(line.data(), count - before, limit)) return;
    freeze.Freeze(*this);
}

void StandardDelay::ProcessAwake(size_t n) {
    uint32_t steadyLeft = 0, steadyRight = 0;
    const bool steady = InputIsSteady(inAudioLeft, n, &steadyLeft) && InputIsSteady(inAudioRight, n, &steadyRight);
    if (!steady || ClearPending() || lines_[0].empty()) {
        idleGate.Forget();
        uniformRun_ = 0;
        ProcessBlock(n, steady);
        return;
    }
    // While the writes have not held one value for as far back as the last block read, no block
    // can be verified (nor skipped): the snapshots would only be taken to be thrown away. At the
    // default settings the recirculation keeps circling in its last bits and stays here.
    if (uniformRun_ < reach_) {
        idleGate.Forget();
        ProcessBlock(n, true);
        CountUniformWrites(write_, n);
        return;
    }
    const uint32_t extra[4] = {InputShapeBits(inAudioLeft), InputShapeBits(inAudioRight), steadyLeft, steadyRight};
    if (idleGate.Skip(*this, n, extra)) {
        // The verified block read only slots holding the lines' fixed point, as far back as
        // reach_; the run has grown since, so this block would read and write that value too.
        // Its writes are made (the slots a later, longer delay reads must hold them), the rest
        // of its work would only repeat.
        FillWrites(n);
        return;
    }
    IdleBlockGate::Controls before = IdleBlockGate::ReadControls(*this, n);
    AddInputShape(before, inAudioLeft);
    AddInputShape(before, inAudioRight);
    before.AddBits(steadyLeft);
    before.AddBits(steadyRight);
    // Once the slots a block reads all hold the lines' fixed point, every read returns it,
    // whatever the write position: such a block can be verified. (A run of writes is never longer
    // than the count of valid slots below the line length, so those reads are valid too.)
    const uint64_t runBefore = uniformRun_;
    const StateBits state = TakeState();
    ProcessBlock(n, true);
    CountUniformWrites(write_, n);
    IdleBlockGate::Controls after = IdleBlockGate::ReadControls(*this, n);
    AddInputShape(after, inAudioLeft);
    AddInputShape(after, inAudioRight);
    after.AddBits(steadyLeft);
    after.AddBits(steadyRight);
    const bool uniform = runBefore >= reach_;
    idleGate.Processed(before, after, uniform && TakeState() == state);
}

void StandardDelay::FillWrites(size_t n) {
    float* lineL = lines_[0].data();
    float* lineR = lines_[1].data();
    const float sL = state_[0], sR = state_[1];
    uint64_t w = write_;
    for (size_t k = 0; k < n; ++k) {
        w = (w + 1) & mask_;
        lineL[w] = sL;
        lineR[w] = sR;
    }
    write_ = w;
    const uint64_t length = LineLength();
    written_ = written_ + n < length ? written_ + n : length;
    if (uniformRun_ < kMaxLineLength) uniformRun_ += n;
}

void StandardDelay::ProcessBlock(size_t n, bool steadyInputs) {
    if (clearRequested_.exchange(false, std::memory_order_acq_rel)) Clear();

    const float* inL = inAudioLeft.GetSamples();
    const float* inR = inAudioRight.GetSamples();
    const size_t strideL = inAudioLeft.ReadsSingleValue() ? 0 : 1;
    const size_t strideR = inAudioRight.ReadsSingleValue() ? 0 : 1;
    float* outL = outAudioLeft.BeginWrite(n);
    float* outR = outAudioRight.BeginWrite(n);

    const float fb = 0.1f * inFeedback.Read();

    const float onPrevious = inOnOff.lastValue;
    const int bypass = BypassStateFrom(onPrevious, inOnOff.Read());

    if (changed_) {
        ClearChanged();
        state_[0] = 0.0f;
        state_[1] = 0.0f;
    }

    const float rate = sampleRate_;
    const float octaves = cutoffOctaves_.Of(inCutoff.Read());
    const float cutoff = kMiddleC * octaves;
    pole_ = 0.45f * rate >= cutoff ? poleOfCutoff_.Of(-1643.842f * octaves / rate) : 0.0f;
    gain_ = 1.0f - pole_;

    float t0, d0, w0, r0;
    const float t1 = outputchain::ReadRamped(inDelay, t0);
    float d1 = outputchain::ReadRamped(inDryLevel, d0);
    float w1 = outputchain::ReadRamped(inWet, w0);
    const float r1 = outputchain::ReadRamped(inRouting, r0);
    d0 = Clamp(d0, 0.0f, 20.0f);
    d1 = Clamp(d1, 0.0f, 20.0f);
    w0 = Clamp(w0, 0.0f, 20.0f);
    w1 = Clamp(w1, 0.0f, 20.0f);

    if (n > 0) {
        const float fn = float(n);
        const Routing g0 = RoutingGains(r0, panLegacyMode);
        const Routing g1 = RoutingGains(r1, panLegacyMode);
        float t = t0, dry = d0, wet = w0;
        float a = g0.a, b = g0.b, c = g0.c, d = g0.d;
        const float tStep = (t1 - t0) / fn, dryStep = (d1 - d0) / fn, wetStep = (w1 - w0) / fn;
        const float aStep = (g1.a - g0.a) / fn, bStep = (g1.b - g0.b) / fn;
        const float cStep = (g1.c - g0.c) / fn, dStep = (g1.d - g0.d) / fn;

        const uint64_t length = LineLength();
        const uint64_t mask = mask_;
        float* lineL = lines_[0].data();
        float* lineR = lines_[1].data();
        const float p = pole_, g = gain_;
        float sL = state_[0], sR = state_[1];
        uint64_t w = write_, written = written_;
        const bool fixedDelay = tStep == 0.0f;
        // Switched off, the block's output is the dry input, written over it below.
        const bool outputs = !skipSwitchedOffOutputs || bypass != kBypassOff;
        uint64_t delay = DelaySamplesOfSeconds(delaySeconds_.Of(t));
        reach_ = fixedDelay ? delay : length;

        // One value in on each side and routing gains that their steps leave as they are: every
        // sample routes the same products, and the left line's sum of them is one value.
        const bool routingStands = FloatBits(a + aStep) == FloatBits(a) && FloatBits(b + bStep) == FloatBits(b) &&
                                   FloatBits(c + cStep) == FloatBits(c) && FloatBits(d + dStep) == FloatBits(d);
        const bool steadyFeed = shortcutSteadyFeed && steadyInputs && routingStands;
        if (steadyFeed) ++steadyFeedBlocks_;
        const float heldL = inL[0], heldR = inR[0];
        const float feedL = a * heldL + b * heldR, feedCL = c * heldL, feedDR = d * heldR;

        // Built for each combination of the block-wide choices the loop makes: the delay time
        // held (with every slot it reads written), which line feeds back, whether outputs are
        // mixed, and whether the inputs and their routing stand.
        auto run = [&](auto held, auto cross, auto mixes, auto steadyKind) {
            constexpr bool kHeld = decltype(held)::value;
            constexpr bool kCross = decltype(cross)::value;
            constexpr bool kMixes = decltype(mixes)::value;
            constexpr bool kSteadyFeed = decltype(steadyKind)::value;
            for (size_t k = 0; k < n; ++k) {
                w = (w + 1) & mask;
                if (!kHeld && !fixedDelay) delay = DelaySamples(t);
                const uint64_t r = (length + w - delay) & mask;
                const bool valid = kHeld || delay <= written;
                const float yL = valid ? lineL[r] : 0.0f;
                const float yR = valid ? lineR[r] : 0.0f;
                const float srcL = kCross ? yR : yL;
                const float srcR = kCross ? yL : yR;
                const float xL = kSteadyFeed ? heldL : inL[k * strideL];
                const float xR = kSteadyFeed ? heldR : inR[k * strideR];

                // The constant keeps the recirculating lines out of denormal numbers.
                if constexpr (kSteadyFeed) {
                    sL = p * sL + 1e-22f + (feedL + fb * srcL) * g;
                    sR = p * sR + 1e-22f + (fb * srcR + feedCL + feedDR) * g;
                } else {
                    sL = p * sL + 1e-22f + (a * xL + b * xR + fb * srcL) * g;
                    sR = p * sR + 1e-22f + (fb * srcR + c * xL + d * xR) * g;
                }
                lineL[w] = sL;
                lineR[w] = sR;
                if (!kHeld && written < length) ++written;

                if constexpr (kMixes) {
                    outL[k] = 0.1f * dry * xL + 0.1f * wet * yL;
                    outR[k] = 0.1f * dry * xR + 0.1f * wet * yR;
                    dry += dryStep;
                    wet += wetStep;
                }
                if constexpr (!kHeld) t += tStep;
                if constexpr (!kSteadyFeed) {
                    a += aStep;
                    b += bStep;
                    c += cStep;
                    d += dStep;
                }
            }
            if constexpr (kHeld) written = std::min(written + n, length);
        };
        // A held delay whose farthest read is written already reads written slots all block.
        const bool held = fixedDelay && delay <= written;
        // Switched off with a held delay of a block or more and standing routing gains: every read
        // of the block comes before the block writes its slot (a slot it reads is written at the
        // same sample or later), so the reads and the routed sums of all samples are taken first,
        // four at a time, and only the low-passes' recursion runs sample by sample.
        if (shortcutTwoPasses && held && !outputs && routingStands && delay >= n) {
            ++twoPassBlocks_;
            float feedOf[2][kMaxBlockSize];
            const float* from[2] = {crossFeedback ? lineR : lineL, crossFeedback ? lineL : lineR};
            const uint64_t firstRead = (length + w + 1 - delay) & mask;
            size_t k = 0;
            if (strideL == 1 && strideR == 1 && firstRead + n <= length) {
                const Float4 fa = Splat4(a), fbb = Splat4(b), fc = Splat4(c), fd = Splat4(d), ffb = Splat4(fb),
                             fg = Splat4(g);
                for (; k + 4 <= n; k += 4) {
                    const Float4 xL = Load4(inL + k), xR = Load4(inR + k);
                    const Float4 srcL = Load4(from[0] + firstRead + k), srcR = Load4(from[1] + firstRead + k);
                    Store4(feedOf[0] + k, (fa * xL + fbb * xR + ffb * srcL) * fg);
                    Store4(feedOf[1] + k, (ffb * srcR + fc * xL + fd * xR) * fg);
                }
            }
            for (; k < n; ++k) {
                const uint64_t r = (firstRead + k) & mask;
                const float xL = inL[k * strideL], xR = inR[k * strideR];
                feedOf[0][k] = (a * xL + b * xR + fb * from[0][r]) * g;
                feedOf[1][k] = (fb * from[1][r] + c * xL + d * xR) * g;
            }
            // The constant keeps the recirculating lines out of denormal numbers.
            for (k = 0; k < n; ++k) {
                w = (w + 1) & mask;
                sL = p * sL + 1e-22f + feedOf[0][k];
                sR = p * sR + 1e-22f + feedOf[1][k];
                lineL[w] = sL;
                lineR[w] = sR;
            }
            written = std::min(written + n, length);
        } else {
            WithChoice(held, [&](auto heldKind) {
                WithChoice(crossFeedback, [&](auto crossKind) {
                    WithChoice(outputs, [&](auto mixes) {
                        WithChoice(steadyFeed, [&](auto steadyKind) { run(heldKind, crossKind, mixes, steadyKind); });
                    });
                });
            });
        }
        state_[0] = sL;
        state_[1] = sR;
        write_ = w;
        written_ = written;
    }

    ApplyBypassRamp(inAudioLeft, inAudioRight, outAudioLeft, outAudioRight, n, bypass);
}

}  // namespace qc4
