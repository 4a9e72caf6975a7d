// A small patch for the CV-utility, mixer and sequencer tests: modules of the catalogue by type
// name, a source of audio blocks and CV values to wire into them, and a reader whose audio and CV
// inputs make an output "read as audio" or "read as CV". The synth state is not running, so every
// edit applies at once.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"

namespace utilityrig {

using Quorvelander::Module;
using Quorvelander::ModuleWrapper;
using Quorvelander::SynthState;

// Audio outputs "audio1".."audio8" (a constant level each, or a generator of (output, sample
// index)) and CV outputs "cv1".."cv8".
class SourceDSP : public qc4::ModuleBase {
public:
    explicit SourceDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        for (size_t c = 0; c < 8; ++c) {
            cv[c].Set(cvValue[c]);
            if (!gen[c] && level[c] == 0.0f) {
                audio[c].WriteSilence(n);   // marked silent, as a quiet module's output is
                continue;
            }
            float* y = audio[c].BeginWrite(n);
            for (size_t i = 0; i < n; ++i) y[i] = gen[c] ? gen[c](t + i) : level[c];
        }
        t += n;
    }
    qc4::OutputBuffer audio[8];
    qc4::OutputVar cv[8];
    float level[8] = {};
    float cvValue[8] = {};
    std::function<float(uint64_t)> gen[8];
    uint64_t t = 0;
};

class Source : public ModuleWrapper<SourceDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioOutputArray(dsp_.audio, "audio");
        DeclareCVOutputArray(dsp_.cv, "cv");
    }
    SourceDSP& Dsp() { return dsp_; }
};

// Audio inputs "in1".."in8" and plain CV inputs "cv1".."cv8"; it only reads.
class ReaderDSP : public qc4::ModuleBase {
public:
    explicit ReaderDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {
        for (qc4::InputVar& v : cv) v.Read();
    }
    qc4::InputBuffer in[8];
    qc4::InputVar cv[8] = {{this, 0.0f}, {this, 0.0f}, {this, 0.0f}, {this, 0.0f},
                           {this, 0.0f}, {this, 0.0f}, {this, 0.0f}, {this, 0.0f}};
};

class Reader : public ModuleWrapper<ReaderDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioInputArray(dsp_.in, "in");
        DeclarePlainCVInputArray(dsp_.cv, "cv");
    }
};

struct Rig {
    explicit Rig(float rate = 44100.0f, size_t block = 22) : state(new SynthState(rate, block, false)) {
        Quorvelander::RegisterModuleCatalogue();
        src = Add<Source>();
        reader = Add<Reader>();
    }
    ~Rig() {
        for (Module* m : owned) m->Release();
        state->Release();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    Module* Create(const std::string& type) {
        Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule(type, state, 1);
        EXPECT_NE(m, nullptr) << type;
        if (m) owned.push_back(m);
        return m;
    }
    template <class M>
    M* Add() {
        Module* m = Quorvelander::CreateModuleVoice<M>(state, nullptr);
        state->InsertModule(m);
        owned.push_back(m);
        return static_cast<M*>(m);
    }
    SourceDSP& Signals() { return src->Dsp(); }

    // Wires source audio k (1-based) with a constant level to an input of m.
    void Audio(size_t k, float level, Module* m, const std::string& input) {
        Signals().level[k - 1] = level;
        state->Connect(src, "audio" + std::to_string(k), m, input);
    }
    // Wires source CV k (1-based) holding value to an input of m (its main source).
    void Cv(size_t k, float value, Module* m, const std::string& input) {
        Signals().cvValue[k - 1] = value;
        state->Connect(src, "cv" + std::to_string(k), m, input);
    }
    // Makes an output of m read as audio (reader input k) or by a CV input (reader CV k).
    void ReadAsAudio(Module* m, const std::string& output, size_t k) {
        state->Connect(m, output, reader, "in" + std::to_string(k));
    }
    void ReadAsCv(Module* m, const std::string& output, size_t k) {
        state->Connect(m, output, reader, "cv" + std::to_string(k));
    }

    void Run(size_t blocks = 1) {
        for (size_t i = 0; i < blocks; ++i) state->ProcessBlock();
    }
    // The engine fades an audio input's attenuator in over its first block.
    void Settle() { Run(3); }
    size_t Block() const { return state->GetBlockSize(); }

    SynthState* state;
    Source* src = nullptr;
    Reader* reader = nullptr;
    std::vector<Module*> owned;
};

// The block an audio output holds now (after its forward links).
inline const qc4::OutputBuffer& Block(Module* m, const std::string& output) {
    Module::AudioOutputEntry* e = m->FindAudioOutput(output);
    EXPECT_NE(e, nullptr) << output;
    static qc4::OutputBuffer none;
    return e ? *e->buffer->Last() : none;
}
inline float Sample(Module* m, const std::string& output, size_t i = 0) { return Block(m, output).samples[i]; }
// A CV output or LED value.
inline float Value(Module* m, const std::string& name) {
    const float* p = m->GetCVOutputValuePtr(name);
    if (!p) p = m->GetLedValuePtr(name);
    EXPECT_NE(p, nullptr) << name;
    return p ? *p : -12345.0f;
}

}  // namespace utilityrig
