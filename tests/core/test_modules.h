// Small module classes that the engine-core tests build patches from.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/io_module_interfaces.h"
#include "core/module.h"
#include "core/synth_state.h"

namespace testmods {

using namespace Quorvelander;

// Counts what the engine asked of it.
struct CallCounts {
    int process = 0;
    // Counted in PassModule's overrides, as are wake and postCreate. A plain PassIOModule leaves
    // these three at 0, while process and rateChanged are counted by PassDSP for both.
    int asleep = 0;
    int wake = 0;
    int postCreate = 0;
    int rateChanged = 0;
};

// CV in, audio in, audio out, CV out: out = in x level, cvOut = level.
class PassDSP : public qc4::ModuleBase {
public:
    explicit PassDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override { ++counts.rateChanged; }
    void Process(size_t n) {
        ++counts.process;
        // Read once per block, so one gain holds for the whole block. A level of 0.5 turns an
        // input sample of 0.5 into 0.25.
        lastLevel = level.Read();
        const float* x = in.GetSamples();
        // When the input reads a single value only x[0] is used, and it stands for every sample of
        // the block.
        const bool single = in.ReadsSingleValue();
        float* y = out.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) {
            y[i] = (single ? x[0] : x[i]) * lastLevel;
            seen[i] = single ? x[0] : x[i];
        }
        cvOut.Set(lastLevel);
    }
    qc4::InputVar level{this, 1.0f};
    qc4::InputBuffer in;
    qc4::OutputBuffer out;
    qc4::OutputVar cvOut;
    float lastLevel = 0.0f;
    // The input before the level is applied. Entries from n onwards keep what an earlier, longer
    // block left there, and n must not exceed kMaxBlockSize.
    float seen[qc4::kMaxBlockSize] = {};
    CallCounts counts;
};

// PassDSP's I/O, with the wrapper's asleep step (which does nothing).
class PassIOModule : public ModuleWrapper<PassDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    // The strings are the port names that tests pass to Connect and FindCVInput, so a renamed port
    // breaks those calls.
    void FillIO() override {
        DeclareLinearCVInput(&dsp_.level, "inLevel", 0.0f, 1.0f);
        DeclareAudioInput(&dsp_.in, "inAudio");
        DeclareAudioOutput(&dsp_.out, "outAudio");
        DeclareCVOutput(&dsp_.cvOut, "outLevel");
    }
};

// The same, counting what the engine asks of it.
class PassModule : public PassIOModule {
public:
    using PassIOModule::PassIOModule;
    void PostCreate() override { ++dsp_.counts.postCreate; }
    void ProcessAsleep(size_t) override { ++dsp_.counts.asleep; }
    void WakeUp() override {
        ++dsp_.counts.wake;
        // The wrapper's own wake step still runs after the count. ProcessAsleep needs no such
        // call, because the wrapper's version does nothing.
        ModuleWrapper::WakeUp();
    }
};

// A constant source: a switch, a plain CV input, a CV output and an audio output.
class SourceDSP : public qc4::ModuleBase {
public:
    explicit SourceDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        // One read feeds both outputs, so outCV and outAudio carry the same value within a block.
        const float v = value.Read();
        cv.Set(v);
        float* y = audio.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) y[i] = v;
        // These two inputs don't affect the outputs. What they read is only recorded, for a test
        // to look at.
        switchSeen = onOff.Read();
        plainSeen = plain.Read();
    }
    qc4::InputVar value{this, 0.0f};
    qc4::InputVar onOff{this, 0.0f};
    qc4::InputVar plain{this, 0.0f};
    qc4::OutputVar cv;
    qc4::OutputBuffer audio;
    float switchSeen = 0.0f;
    float plainSeen = 0.0f;
};

class SourceModule : public ModuleWrapper<SourceDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareManualCVInput(&dsp_.value, "inValue");
        DeclareSwitchCVInput(&dsp_.onOff, "inOnOff");
        DeclarePlainCVInput(&dsp_.plain, "inPlain");
        DeclareCVOutput(&dsp_.cv, "outCV");
        DeclareAudioOutput(&dsp_.audio, "outAudio");
    }
};

// A sink that records the first sample of its audio input and its CV input.
class SinkDSP : public qc4::ModuleBase {
public:
    explicit SinkDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        ++processed;
        const float* x = in.GetSamples();
        const bool single = in.ReadsSingleValue();
        // Keeps the whole block, with a single value spread over its n entries, so a test can
        // compare sample by sample in either case.
        for (size_t i = 0; i < n; ++i) block[i] = single ? x[0] : x[i];
        cvSeen = cv.Read();
        led.Set(cvSeen);
    }
    qc4::InputBuffer in;
    qc4::HybridInputBuffer hybridIn;
    qc4::InputVar cv{this, 0.0f};
    qc4::OutputLed led;
    // Process doesn't touch this input. A test reads its count directly through dsp().
    qc4::InputMidi midi;
    float block[qc4::kMaxBlockSize] = {};
    float cvSeen = 0.0f;
    int processed = 0;
};

class SinkModule : public ModuleWrapper<SinkDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareAudioInput(&dsp_.in, "inAudio");
        DeclareAudioInput(&dsp_.hybridIn, "inHybrid");
        DeclarePlainCVInput(&dsp_.cv, "inCV");
        DeclareLed(&dsp_.led, "outLed");
        DeclareMidiInput(&dsp_.midi, "inMidi");
    }
};

// Emits one MIDI event per block.
class MidiSourceDSP : public qc4::ModuleBase {
public:
    explicit MidiSourceDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {
        // Cleared first, so the output holds exactly one event after each block instead of
        // gathering them.
        out.Clear();
        out.Append(qc4::MidiEvent::Pack(0x90, 60, 100));
    }
    qc4::OutputMidi out;
};

class MidiSourceModule : public ModuleWrapper<MidiSourceDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareMidiOutput(&dsp_.out, "outMidi"); }
};

// Host-facing test doubles.
class HostOutDSP : public qc4::ModuleBase {
public:
    explicit HostOutDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        const float* x = in.GetSamples();
        // The same signal goes to each host channel. Until SetOutputBuffers is called channels is
        // 0, so the loop doesn't run and the null buffers pointer isn't read.
        for (size_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < n; ++i) buffers[c][i] = x[i];
    }
    qc4::InputBuffer in;
    float* const* buffers = nullptr;
    size_t channels = 0;
};

class HostOutModule : public ModuleWrapper<HostOutDSP>, public AudioOutputModule {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareAudioInput(&dsp_.in, "inAudio"); }
    // Stores the caller's pointers without copying, so they must stay valid while blocks run. A
    // count of 0 is stored too and turns the output off, and the result is then false.
    bool SetOutputBuffers(float* const* channels, size_t count) override {
        dsp_.buffers = channels;
        dsp_.channels = count;
        return count > 0;
    }
};

class HostInDSP : public qc4::ModuleBase {
public:
    explicit HostInDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        float* y = out.BeginWrite(n);
        // Only the first host channel is read. Without buffers the module writes silence.
        for (size_t i = 0; i < n; ++i) y[i] = buffers ? buffers[0][i] : 0.0f;
    }
    qc4::OutputBuffer out;
    float* const* buffers = nullptr;
};

class HostInModule : public ModuleWrapper<HostInDSP>, public AudioInputModule {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareAudioOutput(&dsp_.out, "outAudio"); }
    // A count of 0 is stored as null, so Process writes zeros and doesn't index a first channel
    // that isn't there.
    void SetInputBuffers(float* const* channels, size_t count) override { dsp_.buffers = count ? channels : nullptr; }
};

class MidiInDSP : public qc4::ModuleBase, public qc4::MidiSettingsConsumer {
public:
    explicit MidiInDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    // The number of events in the input at this block, not a running total.
    void Process(size_t) { seen = in.Count(); }
    // Keeps the limited value and not the raw field, which is why a setting of 200 is seen as 88.
    void SetMidiSettings(const qc4::MidiSettings& s) override { polyphony = s.EffectivePolyphony(); }
    qc4::InputMidi in;
    qc4::OutputVar dummy;
    uint64_t seen = 0;
    uint64_t polyphony = 0;
};

class MidiInModule : public ModuleWrapper<MidiInDSP>, public MidiInputModule, public ExternalSyncModule {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclareCVOutput(&dsp_.dummy, "outDummy"); }
    // Hands out the address of a member, so the pointer is good only as long as this module lives.
    qc4::InputMidi* GetHostMidiInput() override { return &dsp_.in; }
    void SetTransport(const Transport* t) override { transport = t; }
    const Transport* transport = nullptr;
};

// A voice whose gate and audio output decide whether the CPU-time saver lets it sleep.
class VoiceDSP : public qc4::ModuleBase {
public:
    explicit VoiceDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t n) {
        ++processed;
        // Gate and output level come from plain fields that a test sets between blocks, so it can
        // make a voice silent or sounding at will.
        gate.Set(gateLevel);
        float* y = out.BeginWrite(n);
        for (size_t i = 0; i < n; ++i) y[i] = level;
    }
    qc4::OutputVar gate;
    qc4::OutputBuffer out;
    float gateLevel = 0.0f;
    float level = 0.0f;
    int processed = 0;
};

class VoiceModule : public ModuleWrapper<VoiceDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareCVOutput(&dsp_.gate, "outGate");
        DeclareAudioOutput(&dsp_.out, "outAudio");
    }
    // Registers the addresses of this voice's own gate and output with r, so the voice must live
    // as long as r uses them.
    void SetCpuSaverVoice(CpuTimeSaverVoice* r) override {
        r->AddGate(&dsp_.gate);
        r->WatchOutput(&dsp_.out);
    }
    void Process(size_t n) override {
        // The request is raised before the block is processed, and again on every processed block
        // while requestSleep stays true. Without a saver voice it has no effect.
        if (requestSleep && GetCpuTimeSaverVoice()) GetCpuTimeSaverVoice()->sleepRequest = true;
        ModuleWrapper::Process(n);
    }
    void ProcessAsleep(size_t) override { ++asleep; }
    // Only counts. Unlike PassModule's version it doesn't go on to the wrapper's wake step.
    void WakeUp() override { ++wakes; }
    bool requestSleep = false;
    int asleep = 0;
    int wakes = 0;
};

// The first voice is made with a null first, and each later one is handed that first voice to
// join. The result is the first voice, or null when voices is 0. It isn't inserted into the state,
// and the caller must release it.
template <class M>
M* MakeModule(SynthState* state, size_t voices = 1) {
    Module* first = nullptr;
    for (size_t i = 0; i < voices; ++i) {
        Module* v = CreateModuleVoice<M>(state, first);
        if (!first) first = v;
    }
    return static_cast<M*>(first);
}

// A synth state at 44.1 kHz and the modules a test inserted into it.
struct StateFixture : ::testing::Test {
    SynthState* state = new SynthState(44100.0f, 22, false);
    std::vector<Module*> owned;
    // Makes the module, inserts it and notes it in owned, so the destructor gives back the test's
    // reference. A test that releases a module itself must take it out of owned first.
    template <class M>
    M* Add(size_t voices = 1) {
        M* m = MakeModule<M>(state, voices);
        state->InsertModule(m);
        owned.push_back(m);
        return m;
    }
    ~StateFixture() override {
        // The modules go first, while the state they were created with is still held.
        for (Module* m : owned) m->Release();
        state->Release();
    }
};

// A synth state and the modules inserted into it, for a test that builds patches of its own
// (several in one test, each with its own state). Blocks run as a host's would, edits first.
struct PatchRig {
    SynthState* state = new SynthState(44100.0f, 22, false);
    std::vector<Module*> owned;

    PatchRig() = default;
    // A copy would hold the same pointers, and both destructors would release them.
    PatchRig(const PatchRig&) = delete;
    PatchRig& operator=(const PatchRig&) = delete;
    ~PatchRig() {
        // Stopped before anything is released, so a test may leave the rig running.
        state->SetRunning(false);
        for (Module* m : owned) m->Release();
        state->Release();
    }
    template <class M>
    M* Add(size_t voices) {
        M* m = MakeModule<M>(state, voices);
        state->InsertModule(m);
        owned.push_back(m);
        return m;
    }
    void Blocks(int n) {
        for (int i = 0; i < n; ++i) {
            // Carried out before the block, so an edit queued before this call already counts in
            // the first block.
            state->TryProcessOperations();
            state->ProcessBlock();
        }
    }
};

// True when both floats have the same bits (NaN payloads and the sign of zero included).
inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The cast isn't checked, so M must be the class the voices were made with, and i must be below
// the number of voices.
template <class M>
M* Voice(Module* m, size_t i) {
    return static_cast<M*>(m->GetVoice(i));
}

}  // namespace testmods
