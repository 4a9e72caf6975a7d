// MIDI road: the voice allocator serving 16 voices, fed a full block of 100 MIDI events.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "quillcore4/midi/qc4_mpe_polyphony_manager.h"

namespace {

using namespace Quorvelander;

// Plays back a fixed cycle of dense event blocks.
class StreamDSP : public qc4::ModuleBase {
public:
    explicit StreamDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    // Plays one prepared block per call and steps on, going back to the first after the last. The
    // output is cleared before the appends so that a block carries its own events only, not those
    // of earlier calls as well. The frame count is ignored: the load is set by the prepared
    // events, not by the block length.
    void Process(size_t) {
        const std::vector<qc4::MidiEvent>& block = (*blocks)[next];
        next = (next + 1) % blocks->size();
        out.Clear();
        for (const qc4::MidiEvent& e : block) out.Append(e);
    }
    // Borrowed, not owned. It must be set before the first Process, which dereferences it
    // unchecked, and must outlive the module. The list must not be empty, since Process takes a
    // remainder by its size.
    const std::vector<std::vector<qc4::MidiEvent>>* blocks = nullptr;
    size_t next = 0;
    qc4::OutputMidi out;
};

class StreamModule : public ModuleWrapper<StreamDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    // The benchmarks pass this name to Connect, so the two must stay the same.
    void FillIO() override { DeclareMidiOutput(&dsp_.out, "outMidi"); }
};

// Same DSP and I/O as the catalogue's allocator; the bench links the engine core only.
class AllocatorModule : public ModuleWrapper<qc4::MpePolyphonyManager> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {
        DeclareMidiInput(&dsp_.in, "inMidi");
        DeclareMidiOutputArray(dsp_.outputs, "outMidi");
    }
    void SetCpuSaverVoiceList(std::vector<CpuTimeSaverVoice>* records) override {
        dsp_.SetCpuSaverVoiceList(records);
    }
};

// 100 events a block: note-ons and their releases over four channels, controllers, bends and
// key pressure, so that voices are found, stolen, released and broadcast to.
std::vector<std::vector<qc4::MidiEvent>> MakeBlocks() {
    using qc4::MidiEvent;
    // The events depend on the block index and the loop counters alone, so each run gets the same
    // stream. A block holds 30 on/off pairs, 20 controllers, 10 bends and 10 pressures: 60 + 20 +
    // 10 + 10 = 100.
    std::vector<std::vector<MidiEvent>> blocks(64);
    for (size_t b = 0; b < blocks.size(); ++b) {
        std::vector<MidiEvent>& e = blocks[b];
        for (int i = 0; i < 30; ++i) {
            const uint8_t ch = uint8_t(i % 4);
            // Keys stay within 36 to 95. The on and off keys step at different rates, so a release
            // may name another key than the note-on just before it: b = 1, i = 0 gives 49 and 41,
            // while b = 0, i = 0 gives 36 for both.
            const uint8_t on = uint8_t(36 + (b * 13 + size_t(i) * 7) % 60);
            const uint8_t off = uint8_t(36 + (b * 5 + size_t(i) * 11) % 60);
            // The velocity runs from 1 to 117 and must not reach 0, because MIDI reads a note-on
            // with velocity 0 as a release. The next line relies on that.
            e.push_back(MidiEvent{MidiEvent::Pack(uint8_t(0x90 | ch), on, uint8_t(1 + i * 4)), 0});
            e.push_back(MidiEvent{MidiEvent::Pack(uint8_t(0x90 | ch), off, 0), 0});
        }
        for (int i = 0; i < 20; ++i)
            e.push_back(MidiEvent{MidiEvent::Pack(uint8_t(0xb0 | (i % 4)), 1, uint8_t((b + size_t(i)) % 128)), 0});
        // Only the high seven bits of the bend change. The remainder keeps them a valid data byte:
        // b = 43, i = 0 gives 129 % 128 = 1.
        for (int i = 0; i < 10; ++i)
            e.push_back(MidiEvent{MidiEvent::Pack(uint8_t(0xe0 | (i % 4)), 0, uint8_t((b * 3 + size_t(i)) % 128)), 0});
        for (int i = 0; i < 10; ++i)
            e.push_back(MidiEvent{MidiEvent::Pack(uint8_t(0xa0 | (i % 4)), uint8_t(36 + (b + size_t(i) * 9) % 60), 40), 0});
    }
    return blocks;
}

void BM_MpeAllocator16Voices100Events(benchmark::State& st) {
    // The benchmark library may call this function several times while it settles on an iteration
    // count. Being static, the blocks are built once, outside the timed loop, and the pointer
    // handed to the stream stays valid.
    static const std::vector<std::vector<qc4::MidiEvent>> blocks = MakeBlocks();
    SynthState* state = new SynthState(48000.0f, 24, false);
    Module* stream = CreateModuleVoice<StreamModule>(state, nullptr);
    static_cast<StreamModule*>(stream)->dsp().blocks = &blocks;
    Module* alloc = CreateModuleVoice<AllocatorModule>(state, nullptr);
    state->InsertModule(stream);
    state->InsertModule(alloc);
    // The allocator's outputs are left unconnected here, so the figure covers the stream and the
    // allocator without any receiving voices.
    state->Connect(stream, "outMidi", alloc, "inMidi");
    qc4::MidiSettings settings;
    settings.polyphony = 16;
    settings.voiceMode = 5;
    settings.midiMode = 16;
    state->SetMidiSettings(settings);
    state->SetRunning(true);

    for (auto _ : st) {
        state->TryProcessOperations();
        state->ProcessBlock();
    }
    // An inverted rate is time per iteration, kept in seconds and printed with an SI prefix: 1000
    // blocks in 2 ms show as "2u".
    st.counters["ns_per_block"] = benchmark::Counter(
        double(st.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    // Processing is stopped before the modules go, and the state they were created with is
    // released last.
    state->SetRunning(false);
    stream->Release();
    alloc->Release();
    state->Release();
}
BENCHMARK(BM_MpeAllocator16Voices100Events)->Unit(benchmark::kNanosecond);

// The same stream through the allocator into a 16-voice Keyboard, as the synth topology wires it.
void BM_AllocatorAndKeyboard16Voices100Events(benchmark::State& st) {
    // The factory creates the allocator and keyboard by name below, so the catalogue has to be
    // registered first.
    RegisterModuleCatalogue();
    static const std::vector<std::vector<qc4::MidiEvent>> blocks = MakeBlocks();
    SynthState* state = new SynthState(48000.0f, 24, false);
    Module* stream = CreateModuleVoice<StreamModule>(state, nullptr);
    static_cast<StreamModule*>(stream)->dsp().blocks = &blocks;
    state->InsertModule(stream);
    Module* alloc = ModuleFactory::GetInstance().CreateModule("QuorvelanderMpeAllocator", state, 1);
    Module* keyboard = ModuleFactory::GetInstance().CreateModule("MpeMasterMidiToCV", state, 16);
    state->Connect(stream, "outMidi", alloc, "inMidi");
    // Voices count from 0 but the output names from 1: voice 0 reads "outMidi1" and voice 15 reads
    // "outMidi16". Each voice is wired to an output of its own, so this is done voice by voice and
    // not with one Connect on the state.
    for (size_t v = 0; v < 16; ++v)
        keyboard->GetVoice(v)->FindMidiInput("inMidi")->Connect(
            alloc->FindMidiOutput("outMidi" + std::to_string(v + 1))->midi, alloc);
    qc4::MidiSettings settings;
    settings.polyphony = 16;
    settings.voiceMode = 5;
    settings.midiMode = 16;
    state->SetMidiSettings(settings);
    state->SetCpuTimeSaverEnabled(true, 16);
    state->SetRunning(true);
    for (auto _ : st) {
        state->TryProcessOperations();
        state->ProcessBlock();
    }
    state->SetRunning(false);
    for (Module* m : {stream, alloc, keyboard}) m->Release();
    state->Release();
}
BENCHMARK(BM_AllocatorAndKeyboard16Voices100Events)->Unit(benchmark::kNanosecond);

}  // namespace
