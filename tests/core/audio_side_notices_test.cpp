// What the audio side meets and has to say reaches the message side's print with its own text,
// on its own stream, once per patch; the evaluation that met it prints nothing and allocates
// nothing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/audio_diagnostics.h"
#include "quillcore4/envelopes/qc4_eight_segment_envelope.h"
#include "quillcore4/midi/qc4_onscreen_keyboard.h"
#include "quillcore4/qc4_audio_notices.h"
#include "support/malloc_counter.h"
#include "support/test_support.h"
#include "test_modules.h"

namespace {

using namespace testmods;

// Holds the DSP pieces the faults are made with; none of them is wired into the graph.
class FaultDSP : public qc4::ModuleBase {
public:
    explicit FaultDSP(float rate) : ModuleBase(rate), envelope(rate), keyboard(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {}

    qc4::OutputBuffer mixTarget;
    qc4::InputBuffer plainInput;
    qc4::OutputMidi midi;
    qc4::OutputMidi otherMidi;
    qc4::MultiSegmentEnvelopeModule<8> envelope;
    qc4::OnScreenKeyboardBase keyboard;
    float value = 1.0f;
};

// A module whose processing commits one fault, on the thread that evaluates the state.
class FaultModule : public ModuleWrapper<FaultDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {}
    void Process(size_t n) override {
        if (fault) fault(*this, n);
    }
    void (*fault)(FaultModule&, size_t) = nullptr;
};

struct Case {
    const char* name;
    void (*fault)(FaultModule&, size_t);
    const char* text;   // what the message side prints
    bool onStdout;      // else on stderr
};

const Case kCases[] = {
    {"mix of the wrong length",
     [](FaultModule& m, size_t) {
         float block[qc4::kMaxBlockSize] = {};
         m.dsp().mixTarget.BeginWrite(qc4::kMaxBlockSize);
         m.dsp().mixTarget.MixWith(block, 100, {1.0f, 0.0f}, {0.0f, 0.0f});
     },
     "Error in OutputBuffer:MixWith: called with wrong size (got 100, expected 384)\n", false},
    {"sustain past the last segment",
     [](FaultModule& m, size_t n) {
         m.dsp().envelope.mode.value = 8.0f;
         m.dsp().envelope.gate.value = 10.0f;
         m.dsp().envelope.Process(n);
     },
     "Oops, setting sustain to 8\n", true},
    {"MIDI buffer cleared through a foreign link",
     [](FaultModule& m, size_t) {
         m.dsp().midi.link = &m.dsp().otherMidi;
         m.dsp().midi.Clear();
     },
     "Assert failed ../quillcore4/quillcore4:1731\n", false},
    {"MIDI buffer appended through a foreign link",
     [](FaultModule& m, size_t) {
         m.dsp().midi.link = &m.dsp().otherMidi;
         m.dsp().midi.count = 0;
         m.dsp().midi.Append(0x903c64u);
     },
     "Assert failed ../quillcore4/quillcore4:1731\n", false},
    {"keyboard MIDI buffer through a foreign link",
     [](FaultModule& m, size_t) {
         m.dsp().keyboard.outMidi.link = &m.dsp().otherMidi;
         m.dsp().keyboard.EmitNoteChanges();
     },
     "Assert failed ../../../src/quillcore4/quillcore4:1731\n", false},
    {"variable source on a plain input",
     [](FaultModule& m, size_t) { m.dsp().plainInput.SetVarSource(&m.dsp().value); },
     "Calling InputBuffer::SetVarSource is only allowed on a HybridInputBuffer\n", false},
    {"invalid MIDI mode",
     [](FaultModule&, size_t) {
         qc4::MidiSettings settings;
         settings.midiMode = 20;
         settings.GetMidiMode();
     },
     "qc4::MidiSettings::GetMidiMode: invalid midiMode 20\n", false},
    {"more scratch buffers than the pool holds",
     [](FaultModule& m, size_t) {
         SynthState* state = m.GetSynthState();
         for (size_t i = 0; i <= SynthState::kScratchBuffers; ++i) state->TakeScratchBuffer();
     },
     "Assert failed src/core/synth_state:559\n", false},
};

struct Printed {
    std::string out;
    std::string err;
};

// Runs body with stdout and stderr captured.
template <class Body>
Printed Capture(Body&& body) {
    testsupport::StdoutCapture out;
    testsupport::StderrCapture err;
    body();
    std::string errText = err.Text();
    return Printed{out.Text(), errText};
}

using AudioSideNotices = StateFixture;

TEST_F(AudioSideNotices, EachFaultIsSaidOnceByTheMessageSideAndNeverByTheAudioSide) {
    FaultModule* faulty = Add<FaultModule>();
    state->SetRunning(true);
    state->ProcessBlock();   // first-block work (evaluation order) is not what is measured
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        qc4::TakeAudioNotices();   // whatever earlier tests left raised
        state->Diagnostics().RearmOnMessageThread();
        faulty->fault = c.fault;

        uint64_t allocations = 0;
#if QV_COUNTS_MALLOC
        uint64_t mallocCalls = 0;
#endif
        const Printed audioSide = Capture([&] {
            testsupport::StartCountingAllocations();
#if QV_COUNTS_MALLOC
            testsupport::StartCountingMalloc();
#endif
            // The fault recurs on every block: it is still said once.
            for (int block = 0; block < 3; ++block) state->ProcessBlock();
#if QV_COUNTS_MALLOC
            mallocCalls = testsupport::StopCountingMalloc();
#endif
            allocations = testsupport::StopCountingAllocations();
        });
        faulty->fault = nullptr;
        EXPECT_EQ(audioSide.out, "");
        EXPECT_EQ(audioSide.err, "");
        EXPECT_EQ(allocations, 0u);
#if QV_COUNTS_MALLOC
        EXPECT_EQ(mallocCalls, 0u);
#endif

        const Printed messageSide = Capture([&] { state->Diagnostics().PrintOnMessageThread(); });
        EXPECT_EQ(messageSide.out, c.onStdout ? c.text : "");
        EXPECT_EQ(messageSide.err, c.onStdout ? "" : c.text);

        // Re-armed for a new patch, the same fault is said again.
        state->Diagnostics().RearmOnMessageThread();
        faulty->fault = c.fault;
        state->ProcessBlock();
        faulty->fault = nullptr;
        std::string again;
        state->Diagnostics().DrainOnMessageThread([&](const char* text) { again += text; });
        EXPECT_EQ(again, c.text);
    }
    state->SetRunning(false);
}

// Graph edits are carried out on the audio thread while the state runs: a problem met there is
// queued for the message side, and printed at once when the state is not running.
TEST_F(AudioSideNotices, OperationProblemsGoThroughTheRingOnlyWhileRunning) {
    SourceModule* src = Add<SourceModule>();
    PassModule* pass = Add<PassModule>();
    const std::string line = "SynthState::ProcessOpConnectCVToCV: modulation index out of bounds (6)\n";
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        state->SetRunning(running);
        const Printed edit = Capture([&] { state->Connect(src, "outCV", pass, "inLevel", 7); });
        const Printed audioSide = Capture([&] { state->TryProcessOperations(); });
        const Printed messageSide = Capture([&] { state->Diagnostics().PrintOnMessageThread(); });
        EXPECT_EQ(state->PendingOperationCount(), 0u);
        EXPECT_EQ(edit.err, running ? "" : line);
        EXPECT_EQ(audioSide.err, "");
        EXPECT_EQ(messageSide.err, running ? line : "");
        state->Disconnect(src, "outCV", pass, "inLevel", 7);
    }
}

}  // namespace
