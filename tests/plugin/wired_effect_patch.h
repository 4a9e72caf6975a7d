// A patch for the effect build that wires Input channel 1 to output channel 1 panned hard left
// and channel 2 hard right: the host's input comes back unchanged, one engine block late.
#pragma once

namespace plugintest {

inline const char kWiredEffectPatch[] = R"llon({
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
      },
      size = 0,
    },
  },
  version = {1, "Quorvelander DT-5", "3.1.3"},
})llon";

}  // namespace plugintest
