// Drives one module of the catalogue hard for a while and watches its outputs: every knob sweeps
// its range (or steps through its value list) at a pace of its own, every modulated CV input
// carries held values of -10..10 V at full depth, every plain CV input and every audio input
// +-10 V squares, sines and jumps. Each output must stay finite and within the bounds the caller
// derives from the module's own design; LEDs within their bound.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "platform/kiv_random.h"

namespace testsupport {

/// Limits of |output| for one module type.
struct SweepBounds {
    float audio = 100.0f;   ///< every audio output sample
    float cv = 100.0f;      ///< every CV output
    float ledHigh = 10.0f;  ///< LEDs stay within [0, ledHigh]
};

/// What a sweep saw: the largest magnitudes and the first fault, empty when there was none.
struct SweepResult {
    float peakAudio = 0.0f;   ///< largest |sample| over every audio output
    float peakCv = 0.0f;      ///< largest |value| over every CV output
    std::string failure;      ///< the first non-finite or out-of-bound value, described
};

namespace sweep_detail {

// The wires into the module under test: audio outputs "audio1..16", CV outputs "cv1..64", all set
// by the sweep before each block.
class SourceDSP : public qc4::ModuleBase {
public:
    explicit SourceDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {}
    qc4::OutputBuffer audio[16];
    qc4::OutputVar cv[64];
};

class Source : public Quorvelander::ModuleWrapper<SourceDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutputArray(dsp_.audio, "audio");
        DeclareCVOutputArray(dsp_.cv, "cv");
    }
    SourceDSP& Signals() { return dsp_; }
};

// Fixes the platform's random words for the sweep, so a failure repeats.
struct FixedRandomWords {
    FixedRandomWords() { kiv::SetRandomSeedForTesting(1234); }
    ~FixedRandomWords() { kiv::ClearRandomSeedForTesting(); }
};

}  // namespace sweep_detail

/// Runs `type` for `seconds` at `rate` in blocks of `block` samples as the header says.
inline SweepResult SweepModule(const std::string& type, float rate, size_t block, float seconds,
                               const SweepBounds& bounds) {
    using namespace Quorvelander;
    Quorvelander::RegisterModuleCatalogue();
    sweep_detail::FixedRandomWords fixed;
    SweepResult result;
    auto fail = [&](const std::string& what) {
        if (result.failure.empty()) result.failure = type + " at " + std::to_string(int(rate)) + " Hz: " + what;
    };

    SynthState* state = new SynthState(rate, block, false);
    Module* m = ModuleFactory::GetInstance().CreateModule(type, state, 1);
    if (!m) {
        state->Release();
        fail("could not be created");
        return result;
    }
    Module* sourceModule = CreateModuleVoice<sweep_detail::Source>(state, nullptr);
    state->InsertModule(sourceModule);
    sweep_detail::SourceDSP& src = static_cast<sweep_detail::Source*>(sourceModule)->Signals();

    const std::vector<CVInputDesc*> inputs = m->CVInputs();
    const size_t cvWires = std::min<size_t>(inputs.size(), 64);
    for (size_t i = 0; i < cvWires; ++i) {
        CVInputDesc* d = inputs[i];
        const std::string wire = "cv" + std::to_string(i + 1);
        if (d->IsBounded()) {
            state->Connect(sourceModule, wire, m, d->name, 1);
            m->SetInputModAttenuverter(d->name, 0, 5.0f);   // full depth: +-10 V
        } else {
            state->Connect(sourceModule, wire, m, d->name, 0);
        }
    }
    const std::vector<AudioInputDesc*> audioInputs = m->AudioInputs();
    for (size_t i = 0; i < audioInputs.size(); ++i)
        state->Connect(sourceModule, "audio" + std::to_string(i % 16 + 1), m, audioInputs[i]->name, 0);

    std::vector<std::pair<std::string, const float*>> cvOuts, leds;
    for (const std::string& n : m->CVOutputNames()) cvOuts.emplace_back(n, m->GetCVOutputValuePtr(n));
    for (const std::string& n : m->GetIONames())
        if (m->HasLed(n)) leds.emplace_back(n, m->GetLedValuePtr(n));
    std::vector<std::pair<std::string, Module::AudioOutputEntry*>> audioOuts;
    for (const std::string& n : m->AudioOutputNames()) audioOuts.emplace_back(n, m->FindAudioOutput(n));

    std::mt19937 random(7);
    std::uniform_real_distribution<float> anyVolt(-10.0f, 10.0f);
    std::vector<size_t> holdLeft(cvWires, 0);
    const size_t blocks = size_t(seconds * rate / float(block));
    uint64_t t = 0;
    for (size_t b = 0; b < blocks && result.failure.empty(); ++b) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            CVInputDesc* d = inputs[i];
            const size_t period = 300 + 97 * i;
            const float x = float(b % period) / float(period);
            if (d->HasValueList())
                d->SetKnobValue(d->valueList[size_t(x * float(d->valueList.size())) % d->valueList.size()]);
            else if (d->IsBounded())
                d->SetKnobValue(d->min + (d->max - d->min) * (x < 0.5f ? 2.0f * x : 2.0f - 2.0f * x));
            if (i < cvWires && holdLeft[i]-- == 0) {
                holdLeft[i] = random() % 1500;
                const float pick[] = {-10.0f, 0.0f, 10.0f, anyVolt(random)};
                src.cv[i].Set(pick[random() % 4]);
            }
        }
        // Audio wires: squares whose period moves every 0.1 s, sines of jittering level, jumps.
        for (size_t k = 0; k < audioInputs.size() && k < 16; ++k) {
            float* y = src.audio[k].BeginWrite(block);
            for (size_t i = 0; i < block; ++i) {
                const uint64_t s = t + i;
                const uint64_t period = 20 + (s / uint64_t(rate / 10.0f) + 37 * k) % 900;
                switch (k % 3) {
                case 0: y[i] = (s % period) < period / 2 ? -10.0f : 10.0f; break;
                case 1: y[i] = 10.0f * float(std::sin(double(s) * 0.0007 * double(1 + (s / 4410) % 7))); break;
                default: y[i] = (s / 97) % 5 == 0 ? anyVolt(random) : 0.0f; break;
                }
            }
        }
        t += block;
        state->ProcessBlock();
        for (const auto& o : audioOuts) {
            const float* y = o.second->buffer->Last()->samples;
            for (size_t i = 0; i < block; ++i) {
                if (!std::isfinite(y[i]) || std::fabs(y[i]) > bounds.audio) {
                    std::ostringstream s;
                    s << o.first << " = " << y[i] << " in block " << b;
                    fail(s.str());
                    break;
                }
                result.peakAudio = std::max(result.peakAudio, std::fabs(y[i]));
            }
        }
        for (const auto& o : cvOuts) {
            const float v = *o.second;
            if (!std::isfinite(v) || std::fabs(v) > bounds.cv) {
                std::ostringstream s;
                s << o.first << " = " << v << " in block " << b;
                fail(s.str());
            } else {
                result.peakCv = std::max(result.peakCv, std::fabs(v));
            }
        }
        for (const auto& o : leds) {
            const float v = *o.second;
            if (!(v >= 0.0f && v <= bounds.ledHigh)) {
                std::ostringstream s;
                s << "LED " << o.first << " = " << v << " in block " << b;
                fail(s.str());
            }
        }
    }
    m->Release();
    sourceModule->Release();
    state->Release();
    return result;
}

/// The three rates and engine blocks the sweeps run at.
struct SweepRate {
    float rate;     ///< samples per second
    size_t block;   ///< samples per engine block
};
inline const std::vector<SweepRate>& SweepRates() {
    static const std::vector<SweepRate> rates = {{44100.0f, 22}, {48000.0f, 24}, {96000.0f, 48}};
    return rates;
}

}  // namespace testsupport
