// Patches a stranger could write: many polyphonic Delays (two 20-second lines a voice), no wires,
// every value valid. 990 of them ask for 62 GiB of lines at 48 kHz, 100 of them for 6.3 GiB.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

inline std::string DelayPatch(size_t delays, bool polyphonic) {
    std::string rest;
    size_t id = 100000003;
    for (size_t i = 0; i < delays; ++i)
        rest += "{\"Module\", \"Delay2ChV2\", 1, " + std::to_string(id++) + ", \"Delay\", {}, {}, {}},\n";
    return std::string("{\nconnections = {},\npolyphonic = ") + (polyphonic ? "true" : "false") +
           ",\nracks = {\n{contents = {\n"
           "{\"Module\", \"MpeMasterMidiToCV\", 2, 100000001, \"Keyboard\", {}, {}, {}},\n"
           "{\"Module\", \"StereoAudioOut\", 3, 100000002, \"Output\", {}, {}, {}},\n"
           "}, size = 0},\n{contents = {\n" +
           rest + "}, size = 1},\n},\nversion = {1, \"Quorvelander DT-5\", \"3.1.3\"},\n}\n";
}

}  // namespace testsupport
