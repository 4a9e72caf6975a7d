// The patches of the whole-load sweeps: for each topology, the patch an instance holds before
// and the one a chunk then brings. Every fixed module is in them (those a load adds would get ids
// of their own, different from process to process), so what an instance saves is the same in
// every process.
#pragma once

namespace wholeload {

// Polyphonic, so each module is made eight times over; the Output is wired from the patch.
const char kPolyphonicSynthPatch[] = R"llon({
  connections = {
    {100000001, "outPitch", 100000003, "inModularPitch", 0},
    {100000003, "outSaw", 100000004, "inAudio1", 0},
    {100000004, "outFilter24_1", 100000006, "inSignal1", 0},
    {100000001, "outGate", 100000005, "inGate", 0},
    {100000005, "outEnvelope", 100000006, "inAmplitude1", 0},
    {100000006, "outSignal1", 100000002, "inAudio1", 0},
    {100000007, "outSine", 100000004, "inCutoff", 1},
  },
  polyphonic = true,
  racks = {
    {
      contents = {
        {"Module", "MpeMasterMidiToCV", 2, 100000001, "Keyboard", {}, {}, {}},
        {"Module", "SynthMode", 1, 100000008, "Synth Mode", {}, {}, {}},
        {"Module", "StereoAudioOut", 3, 100000002, "Output", {}, {}, {}},
        {"Module", "Effects", 1, 100000009, "Effects", {}, {}, {}},
        {"Module", "Macros4Small", 1, 100000010, "Macros", {}, {}, {}},
        {"Module", "MasterClock", 1, 100000011, "Clock", {}, {}, {}},
      },
      size = 0,
    },
    {
      contents = {
        {"Module", "ClassicVCO", 2, 100000003, "Classic VCO", {}, {}, {}},
        {"Module", "LadderFilter2ChV2", 2, 100000004, "Ladder Filter", {}, {}, {}},
        {"Module", "ADSRv2", 1, 100000005, "ADSR", {}, {}, {}},
        {"Module", "VCA2Ch", 1, 100000006, "VCA", {}, {}, {}},
      },
      size = 1,
    },
    {
      contents = {
        {"Module", "LFO", 1, 100000007, "LFO", {}, {}, {}},
      },
      size = 1,
    },
  },
  version = {1, "Quorvelander DT-5", "3.1.3"},
})llon";

// The patch an instance holds before: a mono voice of the same modules, every fixed module in the
// patch (those a load adds get ids of their own, different from process to process).
const char kMonophonicSynthPatch[] = R"llon({
  connections = {
    {100000001, "outPitch", 100000003, "inModularPitch", 0},
    {100000003, "outSaw", 100000006, "inSignal1", 0},
    {100000001, "outGate", 100000005, "inGate", 0},
    {100000005, "outEnvelope", 100000006, "inAmplitude1", 0},
    {100000006, "outSignal1", 100000002, "inAudio1", 0},
  },
  racks = {
    {
      contents = {
        {"Module", "MpeMasterMidiToCV", 2, 100000001, "Keyboard", {}, {}, {}},
        {"Module", "SynthMode", 1, 100000008, "Synth Mode", {}, {}, {}},
        {"Module", "StereoAudioOut", 3, 100000002, "Output", {}, {}, {}},
        {"Module", "Effects", 1, 100000009, "Effects", {}, {}, {}},
        {"Module", "Macros4Small", 1, 100000010, "Macros", {}, {}, {}},
        {"Module", "MasterClock", 1, 100000011, "Clock", {}, {}, {}},
      },
      size = 0,
    },
    {
      contents = {
        {"Module", "ClassicVCO", 2, 100000003, "Classic VCO", {}, {}, {}},
        {"Module", "ADSRv2", 1, 100000005, "ADSR", {}, {}, {}},
        {"Module", "VCA2Ch", 1, 100000006, "VCA", {}, {}, {}},
      },
      size = 1,
    },
  },
  version = {1, "Quorvelander DT-5", "3.1.3"},
})llon";

// The effect's input goes straight to its output (plugintest::kWiredEffectPatch with the fixed
// modules a load would add written in, so their ids, and the chunk, are the same in every process).
const char kWiredEffectPatchWithFrame[] = R"llon({
  connections = {
    {100000001, "outAudioLeft", 100000002, "inAudio1", 0},
    {100000001, "outAudioRight", 100000002, "inAudio2", 0},
  },
  racks = {
    {
      contents = {
        {"Module", "StereoAudioIn", 1, 100000001, "Input", {}, {}, {}},
        {"Module", "StereoAudioOut", 3, 100000002, "Output",
         {inChannelPan1 = {-5, 1, 1, 1, 1}, inChannelPan2 = {5, 1, 1, 1, 1}}, {}, {}},
        {"Module", "Macros4Small", 1, 100000010, "Macros", {}, {}, {}},
        {"Module", "MasterClock", 1, 100000011, "Clock", {}, {}, {}},
      },
      size = 0,
    },
  },
  version = {1, "Quorvelander DT-5", "3.1.3"},
})llon";

// The effect's input goes through to its output, with a filter and an LFO beside the path.
const char kEffectPatchWithModules[] = R"llon({
  connections = {
    {100000001, "outAudioLeft", 100000002, "inAudio1", 0},
    {100000001, "outAudioRight", 100000002, "inAudio2", 0},
    {100000001, "outAudioLeft", 100000003, "inAudio1", 0},
    {100000004, "outSine", 100000003, "inCutoff", 1},
  },
  racks = {
    {
      contents = {
        {"Module", "StereoAudioIn", 1, 100000001, "Input", {}, {}, {}},
        {"Module", "StereoAudioOut", 3, 100000002, "Output",
         {inChannelPan1 = {-5, 1, 1, 1, 1}, inChannelPan2 = {5, 1, 1, 1, 1}}, {}, {}},
        {"Module", "Macros4Small", 1, 100000010, "Macros", {}, {}, {}},
        {"Module", "MasterClock", 1, 100000011, "Clock", {}, {}, {}},
      },
      size = 0,
    },
    {
      contents = {
        {"Module", "LadderFilter2ChV2", 2, 100000003, "Ladder Filter", {}, {}, {}},
        {"Module", "LFO", 1, 100000004, "LFO", {}, {}, {}},
      },
      size = 1,
    },
  },
  version = {1, "Quorvelander DT-5", "3.1.3"},
})llon";

}  // namespace wholeload
