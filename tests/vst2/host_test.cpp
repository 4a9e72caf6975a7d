// The host library against the test plug-ins: loading, the full round trip of names, flags,
// parameters, chunks, audio and MIDI in host blocks, host-callback answers, and faulty
// plug-ins.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/vst2/plugins/test_plugin_codes.h"
#include "tools/vst2_host/vst2_host.h"

using namespace kiv::vst2host;
using namespace vst2test;

namespace {

// Each test builds a Vst2Host around one of the test plug-in libraries, drives it through load,
// open, render and close, and compares what the host returns with what the plug-in was built to
// do. Evidence comes from two sides: the host's return values and its recorded callbacks, and
// answers the plug-ins give through effVendorSpecific codes shared with the tests. The plug-ins
// also report their own life-cycle steps through the host callback, so the order of calls can be
// checked from outside. Expected audio is computed in the tests and compared sample by sample,
// mostly with exact equality.
constexpr double kRate = 48000.0;
// Renders use lengths around this size to reach block edges: 3 * 1300 + 17 = 3917 frames gives
// three full blocks and a short one of 17.
constexpr VstInt32 kBlock = 1300;

// The plug-in loaded and opened, ready to render.
void LoadAndOpen(Vst2Host& host, const char* path, VstInt32 block = kBlock) {
    // The ASSERT macros return from the enclosing function without a value, which is why this
    // helper is void. They leave the helper only, so the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(host.Load(path)) << host.LastError();
    ASSERT_TRUE(host.Open(kRate, block)) << host.LastError();
}

// Channel c runs at c + 1 times the base frequency, so swapped or duplicated channels show up in a
// comparison. Frame 0 is zero in every channel and proves nothing by itself.
AudioBuffer Sines(size_t channels, size_t frames) {
    AudioBuffer audio(channels, std::vector<float>(frames));
    for (size_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < frames; ++i)
            audio[c][i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i) * static_cast<double>(c + 1)));
    return audio;
}

// Picks the steps the gain plug-in reports about itself out of all recorded callbacks, in the
// order they arrived. The step code travels in value and its argument, such as the sample rate, in
// opt.
std::vector<std::pair<VstIntPtr, float>> LifeSteps(const Vst2Host& host) {
    std::vector<std::pair<VstIntPtr, float>> steps;
    for (const CallbackRecord& r : host.Callbacks())
        if (r.kind == CallbackKind::VendorSpecific && r.index == kLifeCycle) steps.emplace_back(r.value, r.opt);
    return steps;
}

// Runs nm on the library and keeps the name column of its dynamic symbol table. If the pipe cannot
// be opened the set is empty, which the export test cannot mistake for success because each of its
// cases expects at least one name.
std::set<std::string> ExportedSymbols(const std::string& path) {
    std::set<std::string> names;
    FILE* pipe = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe)) {
        char address[64], type[8], name[400];
        // The field widths are one less than the arrays, leaving room for the terminator. A line
        // that does not split into address, type and name is skipped.
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
    }
    pclose(pipe);
    return names;
}

// ---------------------------------------------------------------------------------------------

TEST(Vst2Host, LoadFailuresAreReportedAndLeaveNothingLoaded) {
    struct Case {
        const char* what;
        std::string path;
        std::string product;
        std::string errorContains;
    };
    // The plug-in reads the host's product string while it is being built, so for the plug-in
    // cases that string selects which fault to produce. The first two cases fail before any
    // instance exists and keep an ordinary name.
    const Case cases[] = {
        {"missing file", "/nonexistent/plug-in.so", "KIV Test Host", "cannot load"},
        {"library without the entry point", "libm.so.6", "KIV Test Host", "no entry point VSTPluginMain"},
        {"entry point throws", QV_TEST_RAW_THROW_PLUGIN, kThrowAtEntry, "raw plug-in: entry point"},
        {"no instance", QV_TEST_RAW_THROW_PLUGIN, kReturnNoEffect, "returned no instance"},
        {"not an AEffect", QV_TEST_RAW_THROW_PLUGIN, kReturnBadMagic, "without the VST magic"},
        {"constructor throws behind the base class", QV_TEST_FAULTY_PLUGIN, kThrowInConstructor,
         "returned no instance"},
    };
    for (const Case& c : cases) {
        HostSettings settings;
        settings.productString = c.product;
        Vst2Host host(settings);
        EXPECT_FALSE(host.Load(c.path)) << c.what;
        EXPECT_FALSE(host.IsLoaded()) << c.what;
        // Only a fragment is compared, because the full message may also carry text from the
        // dynamic loader.
        EXPECT_NE(host.LastError().find(c.errorContains), std::string::npos) << c.what << ": " << host.LastError();
        // Open after a failed Load has to refuse rather than reach for an instance that is not
        // there.
        EXPECT_FALSE(host.Open(kRate, kBlock)) << c.what;
    }
}

TEST(Vst2Host, ReadsWhatThePluginsDeclare) {
    struct Case {
        const char* path;
        VstInt32 uniqueId;
        VstInt32 flags;
        VstInt32 inputs;
        VstIntPtr category;
        VstIntPtr vendorVersion;
        const char* name;
    };
    // The synth row expects no inputs and a vendor version of 0, while the gain row expects an
    // unknown category, so defaults are covered along with declared values.
    const Case cases[] = {
        {QV_TEST_GAIN_PLUGIN, kGainId, effFlagsCanReplacing | effFlagsProgramChunks, 2, kPlugCategUnknown,
         kGainVendorVersion, "QV Test Gain"},
        {QV_TEST_SYNTH_PLUGIN, kSynthId, effFlagsCanReplacing | effFlagsIsSynth, 0, kPlugCategSynth, 0,
         "QV Test Synth"},
    };
    for (const Case& c : cases) {
        Vst2Host host;
        LoadAndOpen(host, c.path);
        const PluginInfo info = host.Info();
        EXPECT_EQ(info.uniqueId, c.uniqueId) << c.path;
        EXPECT_EQ(info.flags, c.flags) << c.path;
        EXPECT_EQ(info.numInputs, c.inputs) << c.path;
        EXPECT_EQ(info.numOutputs, 2) << c.path;
        EXPECT_EQ(info.numPrograms, 1) << c.path;
        EXPECT_EQ(info.vstVersion, 2400) << c.path;
        EXPECT_EQ(info.category, c.category) << c.path;
        EXPECT_EQ(info.vendorVersion, c.vendorVersion) << c.path;
        EXPECT_EQ(info.effectName, c.name) << c.path;
    }

    Vst2Host gain;
    LoadAndOpen(gain, QV_TEST_GAIN_PLUGIN);
    const PluginInfo info = gain.Info();
    EXPECT_EQ(info.vendorString, "Velkor Audio Works");
    EXPECT_EQ(info.productString, "QV Test Gain Product");
    EXPECT_EQ(info.numParams, 1);
    EXPECT_EQ(gain.ParamName(0), "Gain");
    EXPECT_EQ(gain.ParamLabel(0), "x");
    EXPECT_EQ(gain.ParamDisplay(0), "0.500");
    // Index 1 is the first one past a count of 1. The gain plug-in ignores the index and would
    // answer "Gain" again, so the empty string shows that the request was stopped before its
    // getParameterName.
    EXPECT_EQ(gain.ParamName(1), "") << "outside the parameter count";
    EXPECT_EQ(gain.ProgramName(), "Default");
    EXPECT_EQ(gain.Dispatch(effCanBeAutomated, 0), 1);
    VstPinProperties pin;
    ASSERT_TRUE(gain.PinProperties(true, 1, &pin));
    EXPECT_STREQ(pin.label, "Gain In R");
    EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    ASSERT_TRUE(gain.PinProperties(false, 0, &pin));
    EXPECT_STREQ(pin.label, "Gain Out L");
    // The plug-in's own pin helper says yes to any index, so the refusal of a third output has to
    // come from a layer above it.
    EXPECT_FALSE(gain.PinProperties(false, 2, &pin));
}

TEST(Vst2Host, OpensAndClosesInTheOrderPluginsExpect) {
    Vst2Host host;
    ASSERT_TRUE(host.Load(QV_TEST_GAIN_PLUGIN));
    ASSERT_TRUE(host.Open(kRate, kBlock));
    using Steps = std::vector<std::pair<VstIntPtr, float>>;
    // Rate and block size must reach the plug-in after open and before resume, and startProcess
    // comes last, so that processing begins with the final settings.
    EXPECT_EQ(LifeSteps(host), (Steps{{kStepOpen, 0.0f},
                                      {kStepSampleRate, 48000.0f},
                                      {kStepBlockSize, 1300.0f},
                                      {kStepResume, 0.0f},
                                      {kStepStartProcess, 0.0f}}));
    // Drops the opening steps, so that the next comparison sees the closing ones alone.
    host.ClearRecords();
    host.Close();
    EXPECT_FALSE(host.IsLoaded());
    // Shutdown mirrors the start: processing stops, then the plug-in is suspended, closed and
    // destroyed. The last step is sent from the plug-in's destructor, so the host must still
    // answer callbacks then, and its records must outlive the instance.
    EXPECT_EQ(LifeSteps(host), (Steps{{kStepStopProcess, 0.0f},
                                      {kStepSuspend, 0.0f},
                                      {kStepClose, 0.0f},
                                      {kStepDestroyed, 0.0f}}));
}

TEST(Vst2Host, AnswersEachInstanceFromItsOwnSettingsFromConstructionOn) {
    HostSettings first, second;
    first.productString = "KIV Universal Host";
    first.vendorString = "First Vendor";
    second.productString = std::string(100, 'p');   // longer than a host may write
    second.vendorString = "Second Vendor";
    // Both hosts load the same library, so an answer kept per library instead of per instance
    // would give one of them the other's names.
    Vst2Host a(first), b(second);
    ASSERT_TRUE(a.Load(QV_TEST_GAIN_PLUGIN));
    ASSERT_TRUE(b.Load(QV_TEST_GAIN_PLUGIN));

    // Asked inside the plug-in's constructor, before the host could mark the instance.
    char text[kVstMaxProductStrLen + 1] = {};
    a.Dispatch(effVendorSpecific, kAskHostProduct, 0, text);
    EXPECT_STREQ(text, "KIV Universal Host");
    b.Dispatch(effVendorSpecific, kAskHostProduct, 0, text);
    // The host cuts the 100 characters to one less than the maximum, which keeps the terminator
    // within the limit.
    EXPECT_EQ(std::string(text), std::string(kVstMaxProductStrLen - 1, 'p'));
    a.Dispatch(effVendorSpecific, kAskHostVendor, 0, text);
    EXPECT_STREQ(text, "First Vendor");
    b.Dispatch(effVendorSpecific, kAskHostVendor, 0, text);
    EXPECT_STREQ(text, "Second Vendor");
}

TEST(Vst2Host, GainRunsInHostBlocksWithItsParameter) {
    Vst2Host host;
    LoadAndOpen(host, QV_TEST_GAIN_PLUGIN);
    const std::int64_t frames = 3 * kBlock + 17;
    const AudioBuffer input = Sines(2, static_cast<size_t>(frames));
    AudioBuffer output;

    for (float gain : {kGainDefault, 0.25f}) {
        // The first pass sets nothing, so it also proves the plug-in's default gain. Only the
        // second pass goes through SetParameter.
        if (gain != kGainDefault) host.SetParameter(0, gain);
        EXPECT_EQ(host.GetParameter(0), gain);
        ASSERT_TRUE(host.Render(input, frames, kBlock, {}, &output)) << host.LastError();
        ASSERT_EQ(output.size(), 2u);
        for (size_t c = 0; c < 2; ++c) {
            ASSERT_EQ(output[c].size(), static_cast<size_t>(frames));
            // Exact comparison is fair here: the expected value is the same single float
            // multiplication the plug-in does. The frame index in the message shows whether a
            // mismatch sits on a block edge.
            for (std::int64_t i = 0; i < frames; ++i)
                ASSERT_EQ(output[c][static_cast<size_t>(i)], input[c][static_cast<size_t>(i)] * gain)
                    << "gain " << gain << ", channel " << c << ", frame " << i;
        }
    }
    EXPECT_EQ(host.ParamDisplay(0), "0.250");
    // The position runs on from one render to the next: two passes of 3917 frames end at 7834.
    EXPECT_EQ(host.SamplePosition(), 2 * frames);

    // Input shorter than the render, and a block larger than announced.
    const AudioBuffer shortInput = Sines(1, 10);
    // Twenty frames in blocks of 7 split into 7, 7 and 6, so the ten input frames end inside the
    // second block. Frame 9 is the last real sample and frame 10 the first that must be filled
    // with silence.
    ASSERT_TRUE(host.Render(shortInput, 20, 7, {}, &output));
    EXPECT_EQ(output[0][9], shortInput[0][9] * 0.25f);
    EXPECT_EQ(output[0][10], 0.0f);
    EXPECT_EQ(output[1][5], 0.0f) << "a channel not given is silence";
    // Open announced 1300 frames as the largest block, and a plug-in may have sized its buffers by
    // that, so 1301 is refused.
    EXPECT_FALSE(host.Render(input, 100, kBlock + 1, {}, &output));
}

TEST(Vst2Host, ChunkCarriesTheStateToAnotherInstance) {
    Vst2Host first;
    LoadAndOpen(first, QV_TEST_GAIN_PLUGIN);
    first.SetParameter(0, 0.125f);
    // A writable array, because the dispatcher takes its pointer argument as non-const.
    char name[] = "Warm pad";
    first.Dispatch(effSetProgramName, 0, 0, name);
    const std::vector<std::uint8_t> chunk = first.GetChunk();
    ASSERT_FALSE(chunk.empty());

    Vst2Host second;
    LoadAndOpen(second, QV_TEST_GAIN_PLUGIN);
    // The plug-in returns the size it accepted, and the host passes that on, so 0 means refused.
    EXPECT_EQ(second.SetChunk(chunk), static_cast<VstIntPtr>(chunk.size()));
    EXPECT_EQ(second.GetParameter(0), 0.125f);
    EXPECT_EQ(second.ProgramName(), "Warm pad");
    // Byte equality holds because the plug-in zero-fills the unused tail of the name. Leftover
    // bytes there would make equal states compare as different.
    EXPECT_EQ(second.GetChunk(), chunk);
    AudioBuffer output;
    ASSERT_TRUE(second.Render(Sines(2, 64), 64, 64, {}, &output));
    EXPECT_EQ(output[1][63], Sines(2, 64)[1][63] * 0.125f);

    // Refused chunks change nothing.
    std::vector<std::uint8_t> wrongMagic = chunk;
    wrongMagic[0] = 'X';
    std::vector<std::uint8_t> truncated(chunk.begin(), chunk.end() - 1);
    for (const auto& bad : {wrongMagic, truncated, std::vector<std::uint8_t>{}}) {
        EXPECT_EQ(second.SetChunk(bad), 0);
        EXPECT_EQ(second.GetParameter(0), 0.125f);
    }
}

TEST(Vst2Host, MidiArrivesOnItsFrameAcrossHostBlocks) {
    Vst2Host host;
    LoadAndOpen(host, QV_TEST_SYNTH_PLUGIN);
    // 5200 frames make blocks starting at 0, 1300, 2600 and 3900. Frame 1299 is the last of the
    // first block, 1300 the first of the second, and 3899 the last of the third.
    const std::int64_t frames = 4 * kBlock;
    // Notes at a block's first and last frames and across block ends, given out of order.
    const std::vector<MidiMessage> midi = {
        MidiMessage::NoteOn(1300, 0, 60, 64),  MidiMessage::NoteOff(2650, 0, 60),
        MidiMessage::NoteOn(700, 0, 69, 127),  MidiMessage::NoteOff(1299, 0, 69),
        MidiMessage::NoteOn(3899, 3, 72, 100), MidiMessage::NoteOn(frames, 0, 70, 100),
        MidiMessage::NoteOn(-1, 0, 70, 100),
    };
    AudioBuffer output;
    ASSERT_TRUE(host.Render({}, frames, kBlock, midi, &output)) << host.LastError();
    // Valid frames run from 0 to 5199, so -1 and 5200 both fall outside and the other five
    // messages are delivered.
    EXPECT_EQ(host.DroppedMidi(), 2) << "the messages before and after the render";

    struct Note {
        std::int64_t on, off;
        float first;
    };
    // The synth begins a note at velocity / 127, so velocity 64 gives about 0.504 on the first
    // frame. The last note gets no note-off and sounds until the render ends.
    const Note notes[] = {{700, 1299, 127 / 127.0f}, {1300, 2650, 64 / 127.0f}, {3899, frames, 100 / 127.0f}};
    std::vector<bool> sounding(static_cast<size_t>(frames), false);
    for (const Note& n : notes) {
        EXPECT_FLOAT_EQ(output[0][static_cast<size_t>(n.on)], n.first) << "note at " << n.on;
        // The note-off frame itself is already silent, hence the half-open range.
        for (std::int64_t i = n.on; i < n.off; ++i) sounding[static_cast<size_t>(i)] = true;
    }
    for (std::int64_t i = 0; i < frames; ++i) {
        const size_t f = static_cast<size_t>(i);
        // Only silence is checked frame by frame. A sounding wave may pass through zero, so a zero
        // inside a note is no failure.
        if (!sounding[f]) {
            ASSERT_EQ(output[0][f], 0.0f) << "silence expected at frame " << i;
        }
        ASSERT_EQ(output[0][f], output[1][f]) << "frame " << i;
    }

    // The plug-in echoes what it got; the host puts it back on the render's time line.
    std::vector<std::int64_t> echoed;
    for (const PluginMidiEvent& e : host.MidiFromPlugin()) echoed.push_back(e.frame);
    // The list is in time order although the input was not, and each frame counts from the start
    // of the render. Offsets within a block would give 0 for 1300 and 50 for 2650.
    EXPECT_EQ(echoed, (std::vector<std::int64_t>{700, 1299, 1300, 2650, 3899}));
    // 0x93 is a note-on, 0x90, on channel 3, so the last echo is the message for frame 3899 with
    // its channel kept.
    EXPECT_EQ(host.MidiFromPlugin().back().bytes[0], 0x93);
}

TEST(Vst2Host, TimeInfoFollowsTheTransportBlockByBlock) {
    struct Case {
        bool playing;
        double tempo;
        double startPpq;
    };
    // The stopped case uses a start position off the beat, so a host that resets or advances the
    // position while stopped is caught.
    for (const Case c : {Case{true, 150.0, 2.0}, Case{false, 90.0, 5.5}}) {
        Vst2Host host;
        LoadAndOpen(host, QV_TEST_SYNTH_PLUGIN);
        Transport transport;
        transport.playing = c.playing;
        transport.tempo = c.tempo;
        transport.ppqPos = c.startPpq;
        host.SetTransport(transport);
        AudioBuffer output;
        ASSERT_TRUE(host.Render({}, 3 * kBlock, kBlock, {}, &output));
        // This is the mask the plug-in asked for, so it contains the playing bit even in the
        // stopped case. The state itself is in the returned record's flags.
        EXPECT_EQ(host.LastTimeInfoFilter(), kVstPpqPosValid | kVstTempoValid | kVstTransportPlaying);
        for (VstIntPtr block = 0; block < 3; ++block) {
            VstTimeInfo t{};
            ASSERT_EQ(host.Dispatch(effVendorSpecific, kTimeAtBlock, block, &t), 1);
            // One block at 150 BPM is 1300 / 48000 * 150 / 60, about 0.0677 quarter notes, so
            // block 1 starts near 2.0677. A stopped transport stays at its start position, while
            // samplePos below still advances.
            const double ppq = c.startPpq + (c.playing ? block * kBlock / kRate * c.tempo / 60.0 : 0.0);
            EXPECT_DOUBLE_EQ(t.ppqPos, ppq) << "block " << block;
            EXPECT_EQ(t.samplePos, static_cast<double>(block * kBlock));
            EXPECT_EQ(t.sampleRate, kRate);
            EXPECT_EQ(t.tempo, c.tempo);
            EXPECT_EQ((t.flags & kVstTransportPlaying) != 0, c.playing);
            EXPECT_EQ(t.flags & (kVstPpqPosValid | kVstTempoValid), kVstPpqPosValid | kVstTempoValid);
            // The changed flag marks the first block after SetTransport and must be gone from the
            // second, whether or not the transport is playing.
            EXPECT_EQ((t.flags & kVstTransportChanged) != 0, block == 0) << "block " << block;
        }
    }

    Vst2Host host;
    LoadAndOpen(host, QV_TEST_SYNTH_PLUGIN);
    Transport none;
    none.provideTimeInfo = false;
    host.SetTransport(none);
    AudioBuffer output;
    ASSERT_TRUE(host.Render({}, kBlock, kBlock, {}, &output));
    VstTimeInfo t{};
    EXPECT_EQ(host.Dispatch(effVendorSpecific, kTimeAtBlock, 0, &t), 0) << "the plug-in got a null time record";
}

TEST(Vst2Host, RecordsWhatThePluginTellsIt) {
    Vst2Host gain;
    LoadAndOpen(gain, QV_TEST_GAIN_PLUGIN);
    Vst2Host synth;
    LoadAndOpen(synth, QV_TEST_SYNTH_PLUGIN);
    auto wantsMidi = [](const Vst2Host& host) {
        for (const CallbackRecord& r : host.Callbacks())
            if (r.kind == CallbackKind::WantMidi) return true;
        return false;
    };
    EXPECT_TRUE(wantsMidi(synth)) << "a synth asks for MIDI when it resumes";
    EXPECT_FALSE(wantsMidi(gain));

    // Opening has already left records, and the exact list and the index 1 used below need an
    // empty start.
    gain.ClearRecords();
    EXPECT_EQ(gain.Dispatch(effVendorSpecific, kAutomate, 0, nullptr, 0.75f), 1);
    std::vector<CallbackKind> kinds;
    for (const CallbackRecord& r : gain.Callbacks()) kinds.push_back(r.kind);
    // Automation has to be bracketed by begin and end of the edit, so that a host can treat it as
    // one gesture. The display update follows once the value is final.
    EXPECT_EQ(kinds, (std::vector<CallbackKind>{CallbackKind::BeginEdit, CallbackKind::Automate,
                                                CallbackKind::EndEdit, CallbackKind::UpdateDisplay}));
    EXPECT_EQ(gain.Callbacks()[1].index, 0);
    EXPECT_EQ(gain.Callbacks()[1].opt, 0.75f);
    // Automating must also change the plug-in's own parameter, not just inform the host.
    EXPECT_EQ(gain.GetParameter(0), 0.75f);

    EXPECT_EQ(gain.Dispatch(effVendorSpecific, kChangeDelay, 64), 1);
    EXPECT_EQ(gain.Callbacks().back().kind, CallbackKind::IOChanged);
    // The plug-in changes its delay after loading, so Info has to show the current value and not
    // one remembered from Load.
    EXPECT_EQ(gain.Info().initialDelay, 64);

    char sizeWindow[] = "sizeWindow", unknown[] = "flyToTheMoon";
    EXPECT_EQ(gain.Dispatch(effVendorSpecific, kAskHostCanDo, 0, sizeWindow), 1);
    EXPECT_EQ(gain.Dispatch(effVendorSpecific, kAskHostCanDo, 0, unknown), 0);
    for (VstInt32 level : {kVstProcessLevelRealtime, kVstProcessLevelOffline}) {
        gain.SetProcessLevel(level);
        EXPECT_EQ(gain.Dispatch(effVendorSpecific, kAskProcessLevel), level);
    }
}

TEST(Vst2Host, AThrowingVendorHookStaysInsideTheHost) {
    HostSettings settings;
    // The hook captures this by reference. It is declared before the host and so outlives it,
    // which matters because the plug-in also reports a step when it is destroyed.
    int calls = 0;
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    settings.vendorSpecific = [&](VstInt32, VstIntPtr, void*, float) -> VstIntPtr {
        ++calls;
        throw std::runtime_error("hook failed");
    };
    Vst2Host host(settings);
    LoadAndOpen(host, QV_TEST_GAIN_PLUGIN);
    // The gain plug-in reports its opening steps through this callback, so the hook has already
    // thrown several times. An exception must not cross the plug-in's frames, so the host stops it
    // and keeps the text.
    EXPECT_GT(calls, 0);
    EXPECT_NE(host.LastError().find("hook failed"), std::string::npos);
    AudioBuffer output;
    EXPECT_TRUE(host.Render(Sines(2, 32), 32, 32, {}, &output));
}

TEST(Vst2Host, ThrowingPluginsNeverTakeTheHostDown) {
    for (const char* path : {QV_TEST_FAULTY_PLUGIN, QV_TEST_RAW_THROW_PLUGIN}) {
        const bool raw = std::string(path) == QV_TEST_RAW_THROW_PLUGIN;
        Vst2Host host;
        ASSERT_TRUE(host.Load(path)) << host.LastError();
        // Behind the base class the exceptions stop inside the plug-in; a raw one throws at us.
        EXPECT_EQ(host.Open(kRate, kBlock), !raw) << path;
        // For the raw plug-in Open reports failure and yet leaves the host open, which is what
        // lets the calls below reach a plug-in that throws.
        EXPECT_TRUE(host.IsOpen());
        host.SetParameter(0, 0.5f);
        // A failed call yields the neutral answer of its type: zero, an empty chunk or an empty
        // string.
        EXPECT_EQ(host.GetParameter(0), 0.0f);
        EXPECT_EQ(host.CanDo("receiveVstEvents"), 0);
        EXPECT_TRUE(host.GetChunk().empty());
        EXPECT_EQ(host.SetChunk({1, 2, 3}), 0);
        EXPECT_EQ(host.Info().effectName, "");

        AudioBuffer output;
        // Two full blocks, so the host also has to carry on after the first one has failed.
        const bool clean = host.Render(Sines(2, 2 * kBlock), 2 * kBlock, kBlock,
                                       {MidiMessage::NoteOn(5, 0, 60, 100)}, &output);
        // Render returns false if an exception reached the host, but still delivers two channels
        // of full silence. The faulty plug-in writes 1e30 before it throws, so passing its buffer
        // on would be noticed.
        EXPECT_EQ(clean, !raw) << path;
        ASSERT_EQ(output.size(), 2u);
        for (const auto& channel : output)
            for (float v : channel) ASSERT_EQ(v, 0.0f) << path << ": half-written output must not pass";
        EXPECT_EQ(host.ExceptionsCaught() > 0, raw) << path;
        host.Unload();
        EXPECT_FALSE(host.IsLoaded());
    }
}

TEST(Vst2Host, PluginLibrariesExportOnlyTheirEntryPoints) {
    struct Case {
        const char* path;
        std::set<std::string> exported;
    };
    // The sets are compared whole, so an extra visible symbol fails just as a missing one does.
    const Case cases[] = {
        {QV_TEST_GAIN_PLUGIN, {"VSTPluginMain", "main"}},
        {QV_TEST_SYNTH_PLUGIN, {"VSTPluginMain", "main", "qvTestArchiveEntry"}},
        // Lists the archive function as an entry point but excludes every archive.
        {QV_TEST_FAULTY_PLUGIN, {"VSTPluginMain", "main"}},
        {QV_TEST_RAW_THROW_PLUGIN, {"VSTPluginMain"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ExportedSymbols(c.path), c.exported) << c.path;

    // The archive function is really the one the plug-in calls.
    Vst2Host synth;
    ASSERT_TRUE(synth.Load(QV_TEST_SYNTH_PLUGIN));
    EXPECT_EQ(synth.Dispatch(effVendorSpecific, kArchiveEntry), 4242);

    // The older entry-point name builds an instance too.
    void* library = dlopen(QV_TEST_GAIN_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto oldEntry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "main"));
    ASSERT_NE(oldEntry, nullptr);
    // The callback answers 0 to everything, including the host version, and the entry point still
    // has to build an instance.
    AEffect* effect = oldEntry([](AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) -> VstIntPtr { return 0; });
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->uniqueID, kGainId);
    // effClose must come before dlclose, because the code it runs lives in the library.
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    dlclose(library);
}

}  // namespace
