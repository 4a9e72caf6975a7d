// Patches a stranger could write: many modules of one type beside the Keyboard and the Output, no
// wires, every value valid. 990 polyphonic Delays (two 20-second lines a voice) ask for 62 GiB of
// lines at 48 kHz, 100 of them for 6.3 GiB.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

inline std::string ModulePatch(const std::string& type, size_t modules, bool polyphonic) {
    std::string rest;
    size_t id = 100000003;
    for (size_t i = 0; i < modules; ++i)
        rest += "{\"Module\", \"" + type + "\", 1, " + std::to_string(id++) + ", \"" + type + "\", {}, {}, {}},\n";
    return std::string("{\nconnections = {},\npolyphonic = ") + (polyphonic ? "true" : "false") +
           ",\nracks = {\n{contents = {\n"
           "{\"Module\", \"MpeMasterMidiToCV\", 2, 100000001, \"Keyboard\", {}, {}, {}},\n"
           "{\"Module\", \"StereoAudioOut\", 3, 100000002, \"Output\", {}, {}, {}},\n"
           "}, size = 0},\n{contents = {\n" +
           rest + "}, size = 1},\n},\nversion = {1, \"Quorvelander DT-5\", \"3.1.3\"},\n}\n";
}

inline std::string DelayPatch(size_t delays, bool polyphonic) { return ModulePatch("Delay2ChV2", delays, polyphonic); }

}  // namespace testsupport
