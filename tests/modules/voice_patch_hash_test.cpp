// Pins the playable voice (Keyboard -> Classic VCO -> Ladder -> VCA <- ADSR) to the bit, through
// the whole engine at 1 and 8 voices (more notes than voices too) and on a bare synth state at 16
// voices, with notes starting and ending over several seconds, knobs moving, a modulation wire made
// and removed while running, and voices put to sleep by the CPU-time saver and woken by new notes.
// The figures were recorded from the plain pull evaluation (each voice pulling its producers and
// preparing every input in every block, asleep or not); a faster evaluation must keep every one of
// them. See support/output_hash.h for what the hash covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/document.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "modules/cvutil/clock.h"
#include "modules/filters/ladder_filter.h"
#include "modules/midi/onscreen_keyboard.h"
#include "support/output_hash.h"
#include "support/test_support.h"
#include "support/voice_patch.h"

namespace {

using namespace Quorvelander;

struct NoteEvent {
    double seconds;
    uint8_t status;
    uint8_t key;
};

// The ladder seeds its noise floor from its own address; the figures need the same seed every run.
void SeedLadderNoise(Module* ladder) {
    for (Module* voice : ladder->GetVoiceList()) {
        auto& channels = static_cast<QuorvelanderModules::LadderFilter*>(voice)->dsp().channels;
        for (size_t c = 0; c < channels.size(); ++c)
            channels[c].noise = uint32_t(1000003u * (voice->GetVoiceIndex() + 1) + 7919u * c);
    }
}

struct EngineRun {
    uint64_t hash;
    double energy;   // so a silent run cannot pass for a recorded one
    size_t sleptVoices;
};

// Renders the voice patch through the engine at 48 kHz in 512-frame host blocks, sending the notes
// at their sample positions. Between host blocks the script moves the ladder's cutoff and wires the
// ADSR into the cutoff's first modulation slot while the engine runs.
EngineRun RenderVoicePatch(bool polyphonic, const std::vector<NoteEvent>& notes, double seconds) {
    std::string text;
    {
        testsupport::StderrCapture quiet;
        text = testsupport::BuildVoicePatch(48000.0, polyphonic, 3.0f, -4.0f);
    }
    Synth engine;
    testsupport::StderrCapture quiet;
    engine.Initialize(48000.0f);
    std::string message;
    EXPECT_EQ(engine.DoSpecialRequest(2400, &text, &message), 1) << message;
    Document* doc = engine.GetRunningDocument();
    SynthState& state = doc->GetSynthState();
    Module* ladder = *state.GetModulesOfType("LadderFilter2ChV2").begin();
    Module* adsr = *state.GetModulesOfType("ADSRv2").begin();
    SeedLadderNoise(ladder);

    testsupport::OutputHash hash;
    double energy = 0.0;
    size_t slept = 0;
    float l[512], r[512];
    float* outs[2] = {l, r};
    const size_t total = size_t(seconds * 48000.0);
    size_t next = 0;
    for (size_t pos = 0, block = 0; pos < total; pos += 512, ++block) {
        MidiEventList list;
        while (next < notes.size() && size_t(notes[next].seconds * 48000.0) < pos + 512) {
            const size_t at = size_t(notes[next].seconds * 48000.0);
            list.Add(uint32_t(at > pos ? at - pos : 0), notes[next].status, notes[next].key, 100, 0, 0.0f);
            ++next;
        }
        if (block == 20) ladder->SetInputValue("inCutoff", 5.0f);
        if (block == 40) {
            state.Connect(adsr, "outEnvelope", ladder, "inCutoff", 1);
            ladder->SetInputModAttenuverter("inCutoff", 0, 2.0f);
        }
        if (block == 150) ladder->SetInputModAttenuverter("inCutoff", 0, -1.0f);
        if (block == 260) state.Disconnect(adsr, "outEnvelope", ladder, "inCutoff", 1);
        if (block == 300) ladder->SetInputValue("inCutoff", 2.0f);
        engine.Process(&list, 0, nullptr, outs, 512, 0, 2, nullptr);
        hash.Add(l, 512);
        hash.Add(r, 512);
        for (size_t i = 0; i < 512; ++i) energy += double(l[i]) * l[i];
        for (const CpuTimeSaverVoice& v : state.CpuTimeSaverVoices()) slept += v.awake ? 0 : 1;
    }
    engine.Shutdown();
    return {hash.Value(), energy, slept};
}

// Recorded again when the output effects began to follow the Effect Panel (all four start off;
// the chorus used to run on its own switch, which starts on).
TEST(VoicePatchHash, OneVoiceMelodyWithLegatoAndRests) {
    const std::vector<NoteEvent> notes = {
        {0.0, 0x90, 48}, {0.5, 0x90, 55}, {0.9, 0x80, 48}, {1.3, 0x80, 55}, {1.8, 0x90, 60},
        {2.05, 0x80, 60}, {2.3, 0x90, 43}, {2.31, 0x90, 67}, {3.0, 0x80, 67}, {3.2, 0x80, 43},
    };
    const EngineRun run = RenderVoicePatch(false, notes, 4.5);
    EXPECT_GT(run.energy, 1.0);
    EXPECT_EQ(run.hash, 14466517715285690513ull);
}

TEST(VoicePatchHash, EightVoiceChordsSleepAndWake) {
    std::vector<NoteEvent> notes;
    for (int i = 0; i < 8; ++i) notes.push_back({0.01 * i, 0x90, uint8_t(48 + 3 * i)});
    for (int i = 0; i < 4; ++i) notes.push_back({1.0 + 0.05 * i, 0x80, uint8_t(48 + 3 * i)});
    for (int i = 0; i < 3; ++i) notes.push_back({1.5, 0x90, uint8_t(70 + 2 * i)});
    for (int i = 4; i < 8; ++i) notes.push_back({2.0, 0x80, uint8_t(48 + 3 * i)});
    for (int i = 0; i < 3; ++i) notes.push_back({2.1, 0x80, uint8_t(70 + 2 * i)});
    // Three seconds of silence: the saver puts the voices to sleep; new notes wake them.
    notes.push_back({5.2, 0x90, 60});
    notes.push_back({5.25, 0x90, 64});
    notes.push_back({5.9, 0x80, 60});
    notes.push_back({6.4, 0x80, 64});
    const EngineRun run = RenderVoicePatch(true, notes, 7.0);
    EXPECT_GT(run.energy, 1.0);
    EXPECT_GT(run.sleptVoices, 0u);
    EXPECT_EQ(run.hash, 5839053698223534025ull);
}

TEST(VoicePatchHash, SixteenNotesOnEightVoicesStealVoices) {
    std::vector<NoteEvent> notes;
    for (int i = 0; i < 16; ++i) {
        notes.push_back({0.12 * i, 0x90, uint8_t(40 + 2 * i)});
        if (i % 3 == 0) notes.push_back({0.12 * i + 0.7, 0x80, uint8_t(40 + 2 * i)});
    }
    for (int i = 0; i < 16; ++i) notes.push_back({2.5, 0x80, uint8_t(40 + 2 * i)});
    std::stable_sort(notes.begin(), notes.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.seconds < b.seconds; });
    const EngineRun run = RenderVoicePatch(true, notes, 4.0);
    EXPECT_GT(run.energy, 1.0);
    EXPECT_EQ(run.hash, 12969678822096040601ull);
}

// One host block of 512 frames of a twin engine, with its own copy of the block's events (an
// engine takes the events it is given).
void ProcessTwinBlock(Synth& engine, const MidiEventList& list, float* left, float* right, KivTimeInfo* transport) {
    float* outs[2] = {left, right};
    MidiEventList events;
    for (size_t i = 0; i < list.Count(); ++i) events.AddEvent(list.Get(i));
    engine.Process(&events, 0, nullptr, outs, 512, 0, 2, transport);
}

// Sleeping keyboard and master-clock voices whose steps have settled leave the visited list until
// the engine sees something that could unsettle them. Twin test: the same script runs on an engine
// that keeps every voice listed; the audio and every output of both modules' voices, lights
// included, must agree in every host block. The script sends MIDI to sleeping voices, plays,
// stops and retimes the host transport the clocks follow, resets every module, changes the MIDI
// settings and wakes the voices with notes at the end.
TEST(VoicePatchTwins, VoicesLeftOutWhileSettledMatchVoicesAlwaysVisited) {
    std::string text;
    {
        testsupport::StderrCapture quiet;
        text = testsupport::BuildVoicePatch(48000.0, true, 3.0f, -4.0f);
    }
    struct Run {
        Synth engine;
        Document* doc = nullptr;
        Module* keyboard = nullptr;
        Module* clock = nullptr;
    };
    Run runs[2];
    testsupport::StderrCapture quiet;
    for (Run& run : runs) {
        run.engine.Initialize(48000.0f);
        std::string message;
        ASSERT_EQ(run.engine.DoSpecialRequest(2400, &text, &message), 1) << message;
        run.doc = run.engine.GetRunningDocument();
        SynthState& state = run.doc->GetSynthState();
        SeedLadderNoise(*state.GetModulesOfType("LadderFilter2ChV2").begin());
        run.keyboard = *state.GetModulesOfType("MpeMasterMidiToCV").begin();
        run.clock = *state.GetModulesOfType("MasterClock").begin();
        ASSERT_GT(run.clock->GetVoiceCount(), 1u);
        run.clock->SetInputValue("inExternalSync", 10.0f);   // follows the host transport
    }
    runs[1].doc->GetSynthState().SetUnlistLeftOutVoices(false);

    // The bits of every output and light of every voice of module.
    const auto outputBits = [](Module* module, std::vector<uint32_t>& bits) {
        static const char* const kLights[] = {"outClockLed",   "outExternalSyncLed", "outGateLed",  "outInternalSyncLed",
                                              "outManualPlayLed", "outMasterPlayLed", "outMasterSyncLed", "outPlayLed",
                                              "outReleaseLed", "outResetLed",        "outTrigLed"};
        const auto add = [&](const float* value) {
            uint32_t b;
            std::memcpy(&b, value, sizeof b);
            bits.push_back(b);
        };
        for (Module* voice : module->GetVoiceList()) {
            for (const std::string& name : voice->CVOutputNames()) add(voice->GetCVOutputValuePtr(name));
            for (const char* light : kLights)
                if (voice->HasLed(light)) add(voice->GetLedValuePtr(light));
        }
    };
    const auto settledClockBlocks = [](Module* clock) {
        uint64_t blocks = 0;
        for (Module* voice : clock->GetVoiceList())
            blocks += static_cast<QuorvelanderModules::ClockModuleBase*>(voice)->dsp().SettledBlocks();
        return blocks;
    };

    float l[2][512], r[2][512];
    double energy = 0.0;
    for (int block = 0; block < 720; ++block) {
        MidiEventList list;
        const auto midi = [&](uint8_t status, uint8_t d1, uint8_t d2) { list.Add(7, status, d1, d2, 0, 0.0f); };
        if (block == 0) {
            midi(0x91, 48, 100);
            midi(0x92, 55, 90);
            midi(0x93, 60, 80);
        }
        if (block == 40) {
            midi(0x81, 48, 0);
            midi(0x82, 55, 0);
            midi(0x83, 60, 0);
        }
        // By now every voice but the kept one sleeps and has settled.
        if (block == 320) midi(0xE0, 0, 80);   // pitch bend on the master channel
        if (block == 330) midi(0xD3, 70, 0);   // pressure on a member channel
        if (block == 340) midi(0xB2, 74, 99);  // timbre on another
        if (block == 600) midi(0x95, 64, 100);
        if (block == 640) midi(0x85, 64, 0);
        KivTimeInfo transport;
        transport.playing = block >= 360 && block < 420 ? 1 : 0;
        transport.position = block >= 360 ? (block - 360) * 0.02 : 0.0;
        transport.tempo = block < 390 ? 120.0 : block < 450 ? 133.0 : 90.0;
        for (int k = 0; k < 2; ++k) {
            Run& run = runs[k];
            if (block == 480) run.engine.SetSamplingRate(48000.0f);   // the same rate: every module reset
            if (block == 520) {
                qc4::MidiSettings settings = run.doc->GetSynthState().GetMidiSettings();
                settings.modulationSources[1] = 2;
                run.doc->SetMidiSettings(settings);
            }
            ProcessTwinBlock(run.engine, list, l[k], r[k], block >= 300 ? &transport : nullptr);
        }
        ASSERT_EQ(std::memcmp(l[0], l[1], sizeof l[0]), 0) << "left, block " << block;
        ASSERT_EQ(std::memcmp(r[0], r[1], sizeof r[0]), 0) << "right, block " << block;
        std::vector<uint32_t> bits[2];
        for (int k = 0; k < 2; ++k) {
            outputBits(runs[k].keyboard, bits[k]);
            outputBits(runs[k].clock, bits[k]);
        }
        ASSERT_EQ(bits[0], bits[1]) << "block " << block;
        for (size_t i = 0; i < 512; ++i) energy += double(l[0][i]) * l[0][i];
    }
    EXPECT_GT(energy, 1.0);
    // The listed engine asked every sleeping clock voice each block; the other left them out
    // while nothing could unsettle them (both count the kept voice's blocks).
    EXPECT_LT(settledClockBlocks(runs[0].clock), settledClockBlocks(runs[1].clock) / 2);
    for (Run& run : runs) run.engine.Shutdown();
}

// Modules whose block step settles (the MIDI chain's one-voice modules, and the voices of the
// master clock, the macros, the MIDI delay, the synth mode and the effect panel that the saver
// keeps or holds awake) leave out that step, and the visited list, while nothing reaches them.
// Twin test: the same script runs on an engine whose modules step every block; the audio and
// every output, light and MIDI output of those modules' voices must agree in every host block.
// The script plays host notes after long silences, presses on-screen keys, moves the octave
// from the panel, writes a key through the word an editor control keeps, turns a macro, runs
// the host transport the clock follows, holds the sustain pedal, sends all-notes-off, changes
// the MIDI settings and the CPU-time saver's mode, resets every module, and holds a chord
// through a pitch bend, a macro turn and a run of the transport until its voices sleep.
TEST(VoicePatchTwins, StepsLeftOutWhileSettledMatchStepsTakenEveryBlock) {
    std::string text;
    {
        testsupport::StderrCapture quiet;
        text = testsupport::BuildVoicePatch(48000.0, true, 3.0f, -4.0f);
    }
    static const char* const kSettling[] = {"OnScreenSmallKeyboard",      "QuorvelanderMidiInput",
                                            "QuorvelanderMasterTuner",    "QuorvelanderMpePreprocessor",
                                            "QuorvelanderMpeAllocator",   "MasterClock",
                                            "Macros4Small",               "QuorvelanderOneBufferMidiDelay",
                                            "SynthMode",                  "Effects"};
    struct Run {
        Synth engine;
        Document* doc = nullptr;
        std::vector<Module*> modules;
        QuorvelanderModules::OnScreenSmallKeyboard* keys = nullptr;
        Module* macros = nullptr;
        ModuleWord keptKey;
    };
    Run runs[2];
    testsupport::StderrCapture quiet;
    for (int k = 0; k < 2; ++k) {
        Run& run = runs[k];
        run.engine.Initialize(48000.0f);
        std::string message;
        ASSERT_EQ(run.engine.DoSpecialRequest(2400, &text, &message), 1) << message;
        run.doc = run.engine.GetRunningDocument();
        SynthState& state = run.doc->GetSynthState();
        if (k == 1) state.SetLeaveSettledAwakeSteps(false);
        SeedLadderNoise(*state.GetModulesOfType("LadderFilter2ChV2").begin());
        for (const char* type : kSettling) {
            ASSERT_EQ(state.GetModulesOfType(type).size(), 1u) << type;
            run.modules.push_back(*state.GetModulesOfType(type).begin());
        }
        run.keys = dynamic_cast<QuorvelanderModules::OnScreenSmallKeyboard*>(run.modules[0]);
        ASSERT_NE(run.keys, nullptr);
        run.macros = run.modules[6];
        run.modules[5]->SetInputValue("inExternalSync", 10.0f);   // the clock follows the host
    }

    // The bits of every CV output, light and MIDI output (events included) of every voice.
    const auto outputBits = [](const Run& run) {
        std::vector<uint32_t> bits;
        const auto add = [&](const float* value) {
            uint32_t b;
            std::memcpy(&b, value, sizeof b);
            bits.push_back(b);
        };
        for (Module* m : run.modules)
            for (Module* voice : m->GetVoiceList()) {
                const std::unordered_set<std::string> names = voice->GetIONames();
                std::vector<std::string> sorted(names.begin(), names.end());
                std::sort(sorted.begin(), sorted.end());
                for (const std::string& name : sorted) {
                    const IOType type = voice->GetIOType(name);
                    if (type == kIOCVOutput) {
                        add(voice->HasLed(name) ? voice->GetLedValuePtr(name) : voice->GetCVOutputValuePtr(name));
                    } else if (type == kIOMidiOutput) {
                        const qc4::OutputMidi* out = voice->FindMidiOutput(name)->midi;
                        bits.push_back(uint32_t(out->count));
                        for (uint64_t i = 0; i < out->count && i < qc4::kMaxMidi; ++i) {
                            bits.push_back(out->events[i].message);
                            bits.push_back(out->events[i].extra);
                        }
                    }
                }
            }
        return bits;
    };

    float l[2][512], r[2][512];
    double energy = 0.0;
    uint64_t unlistedBeforeModes = 0;
    uint64_t unlistedBeforeChord = 0, unlistedInChord = 0;
    for (int block = 0; block < 1040; ++block) {
        MidiEventList list;
        const auto midi = [&](uint8_t status, uint8_t d1, uint8_t d2) { list.Add(7, status, d1, d2, 0, 0.0f); };
        if (block == 0) midi(0x90, 48, 100);
        if (block == 40) midi(0x80, 48, 0);
        if (block == 340) midi(0xE0, 0, 80);
        if (block == 460) {
            midi(0xB0, 64, 127);   // sustain pedal down, then a note played and let go under it
            midi(0x90, 52, 90);
        }
        if (block == 470) midi(0x80, 52, 0);
        if (block == 500) midi(0xB0, 64, 0);
        if (block == 540) midi(0x90, 55, 100);
        if (block == 560) midi(0xB0, 123, 0);   // all notes off
        // The kept voice restarted for a note, and then woken, while its settled modules are out.
        if (block == 700) midi(0x90, 60, 100);
        if (block == 701) midi(0x90, 62, 100);
        if (block == 730) {
            midi(0x80, 60, 0);
            midi(0x80, 62, 0);
        }
        // A chord held while the host bends it, a macro turns and the transport runs: the voices
        // the saver keeps awake without forcing them leave out their settled steps too, and take
        // the asleep step once released.
        for (uint8_t key : {64, 67, 71, 74}) {
            if (block == 870) midi(0x90, key, 100);
            if (block == 940) midi(0x80, key, 0);
        }
        if (block == 885) midi(0xE0, 0, 70);    // host MIDI reaches the voices out of the list
        if (block == 890) midi(0xB0, 1, 64);
        KivTimeInfo transport;
        transport.playing = (block >= 160 && block < 190) || (block >= 910 && block < 920) ? 1 : 0;
        transport.position = block >= 160 ? (block - 160) * 0.02 : 0.0;
        transport.tempo = 128.0;
        for (int k = 0; k < 2; ++k) {
            Run& run = runs[k];
            if (block == 120) run.macros->SetInputValue("inValue2", 7.5f);
            if (block == 200) run.keys->SetInputValue("inNoteSwitch6", 10.0f);
            if (block == 230) run.keys->SetInputValue("inNoteSwitch6", 0.0f);
            if (block == 260) run.keys->SetOctaveShift(2);   // the panel's octave light
            if (block == 280) run.keys->SetInputValue("inNoteSwitch1", 10.0f);
            if (block == 300) run.keys->SetInputValue("inNoteSwitch1", 0.0f);
            if (block == 310) run.keptKey = run.keys->EditCVInputValue("inNoteSwitch3");
            if (block == 320) run.keptKey.Store(10.0f);
            if (block == 330) run.keptKey.Store(0.0f);
            if (block == 380) {
                qc4::MidiSettings settings = run.doc->GetSynthState().GetMidiSettings();
                settings.polyphony = 4;
                settings.midiMode = 3;   // the keyboard changes channel, the host's notes go unheard
                run.doc->SetMidiSettings(settings);
            }
            if (block == 400) {
                qc4::MidiSettings settings = run.doc->GetSynthState().GetMidiSettings();
                settings.polyphony = 8;
                settings.midiMode = 16;
                run.doc->SetMidiSettings(settings);
            }
            if (block == 420) run.engine.SetSamplingRate(48000.0f);   // the same rate: every module reset
            if (block == 600) run.engine.SetCpuTimeSaverMode(2);   // on: the kept voice may sleep
            if (block == 640) run.engine.SetCpuTimeSaverMode(0);   // off: every voice steps
            if (block == 660) run.engine.SetCpuTimeSaverMode(1);   // partial again
            if (block == 760) run.macros->SetInputValue("inValue1", 2.0f);
            if (block == 900) run.macros->SetInputValue("inValue1", 3.0f);
            ProcessTwinBlock(run.engine, list, l[k], r[k], block >= 140 ? &transport : nullptr);
        }
        ASSERT_EQ(std::memcmp(l[0], l[1], sizeof l[0]), 0) << "left, block " << block;
        ASSERT_EQ(std::memcmp(r[0], r[1], sizeof r[0]), 0) << "right, block " << block;
        ASSERT_EQ(outputBits(runs[0]), outputBits(runs[1])) << "block " << block;
        for (size_t i = 0; i < 512; ++i) energy += double(l[0][i]) * l[0][i];
        if (block == 599) unlistedBeforeModes = runs[0].doc->GetSynthState().SettledAwakeVoicesUnlisted();
        if (block == 869) unlistedBeforeChord = runs[0].doc->GetSynthState().SettledAwakeVoicesUnlisted();
        if (block == 899) unlistedInChord = runs[0].doc->GetSynthState().SettledAwakeVoicesUnlisted();
    }
    EXPECT_GT(energy, 1.0);
    // Each silence took the settled voices out of the list again; the reference never left a step out.
    EXPECT_GE(unlistedBeforeModes, 5u * 4u);
    EXPECT_GT(runs[0].doc->GetSynthState().SettledAwakeVoicesUnlisted(), unlistedBeforeModes);
    EXPECT_EQ(runs[1].doc->GetSynthState().SettledAwakeVoicesUnlisted(), 0u);
    // The chord's three voices that are awake but not kept left the list with the kept one.
    EXPECT_GE(unlistedInChord - unlistedBeforeChord, 4u * 4u);
    for (Run& run : runs) run.engine.Shutdown();
}

// The same voice at 16 voices on a synth state of its own: host MIDI -> tuner -> MPE -> voice
// allocator -> 16 keyboards, each voice's VCA output hashed block by block.
struct SixteenVoices : ::testing::Test {
    static constexpr size_t kVoices = 16;
    SynthState* state = new SynthState(48000.0f, 24, false);
    std::vector<Module*> modules;

    static void SetUpTestSuite() { RegisterModuleCatalogue(); }
    ~SixteenVoices() override {
        state->SetRunning(false);
        for (Module* m : modules) m->Release();
        state->Release();
    }
    Module* Create(const char* type, size_t voices) {
        Module* m = ModuleFactory::GetInstance().CreateModule(type, state, voices);
        EXPECT_NE(m, nullptr) << type;
        state->InsertModule(m);
        modules.push_back(m);
        return m;
    }
};

TEST_F(SixteenVoices, NotesOnAndOffOverSeveralSeconds) {
    testsupport::StderrCapture quiet;
    state->SetKeepOneVoiceAwake(true);
    state->SetCpuTimeSaverEnabled(true, kVoices);
    qc4::MidiSettings settings;
    settings.polyphony = kVoices;
    settings.voiceMode = 5;
    settings.midiMode = 16;
    state->SetMidiSettings(settings);
    Module* midiIn = Create("QuorvelanderMidiInput", 1);
    Module* tuner = Create("QuorvelanderMasterTuner", 1);
    Module* mpe = Create("QuorvelanderMpePreprocessor", 1);
    Module* allocator = Create("QuorvelanderMpeAllocator", 1);
    Module* keyboard = Create("MpeMasterMidiToCV", kVoices);
    Module* vco = Create("ClassicVCO", kVoices);
    Module* ladder = Create("LadderFilter2ChV2", kVoices);
    Module* vca = Create("VCA2Ch", kVoices);
    Module* adsr = Create("ADSRv2", kVoices);
    SeedLadderNoise(ladder);
    state->Connect(midiIn, "outMidi", tuner, "inMidi");
    state->Connect(tuner, "outMidi", mpe, "inMidi");
    state->Connect(mpe, "outMidi", allocator, "inMidi");
    for (size_t v = 0; v < kVoices; ++v) {
        MidiInputDesc* in = keyboard->GetVoice(v)->FindMidiInput("inMidi");
        in->Connect(allocator->FindMidiOutput("outMidi" + std::to_string(v + 1))->midi, allocator);
    }
    state->Connect(keyboard, "outPitch", vco, "inModularPitch");
    state->Connect(vco, "outSaw", ladder, "inAudio1");
    state->Connect(ladder, "outFilter24_1", vca, "inSignal1");
    state->Connect(adsr, "outEnvelope", vca, "inAmplitude1");
    state->Connect(keyboard, "outGate", adsr, "inGate");
    state->Connect(keyboard, "outVelocity", ladder, "inCutoff", 2);
    ladder->SetInputValue("inCutoff", 3.0f);
    ladder->SetInputModAttenuverter("inCutoff", 1, 1.5f);
    adsr->SetInputValue("inAttack", -8.0f);
    adsr->SetInputValue("inDecay", -6.0f);
    adsr->SetInputValue("inSustain", 7.0f);
    adsr->SetInputValue("inRelease", -4.0f);
    state->SetRunning(true);

    testsupport::OutputHash hash;
    double energy[kVoices] = {};
    size_t asleep = 0;
    const int blocks = 2000 * 5;   // five seconds
    for (int b = 0; b < blocks; ++b) {
        qc4::OutputMidi& host = state->HostMidi();
        host.count = 0;
        const int tick = b % 2500;
        if (tick < 16 * 40 && tick % 40 == 0) host.Append(qc4::MidiEvent::Pack(0x90, uint8_t(36 + 3 * (tick / 40)), 90));
        if (tick >= 1200 && tick < 1200 + 16 * 20 && tick % 20 == 0)
            host.Append(qc4::MidiEvent::Pack(0x80, uint8_t(36 + 3 * ((tick - 1200) / 20)), 0));
        if (b == 3000) ladder->SetInputValue("inCutoff", 4.5f);
        if (b == 6000) state->Connect(keyboard, "outVelocity", vco, "inModularPitch", 1);
        state->TryProcessOperations();
        state->ProcessBlock();
        for (size_t v = 0; v < kVoices; ++v) {
            const float* y = vca->GetVoice(v)->FindAudioOutput("outSignal1")->buffer->Last()->samples;
            hash.Add(y, 24);
            for (size_t i = 0; i < 24; ++i) energy[v] += double(y[i]) * y[i];
            hash.AddWord(state->CpuTimeSaverVoices()[v].awake);
            asleep += state->CpuTimeSaverVoices()[v].awake ? 0 : 1;
        }
    }
    for (size_t v = 0; v < kVoices; ++v) EXPECT_GT(energy[v], 1.0) << v;
    EXPECT_GT(asleep, 1000u);
    EXPECT_EQ(hash.Value(), 1558591449894922285ull);
}

}  // namespace
