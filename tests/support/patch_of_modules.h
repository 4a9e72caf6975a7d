// A patch text of a chosen number of modules: the fixed modules of the topology in the top rack,
// LFOs in a full rack for the rest, no wires.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

inline std::string PatchOfModules(size_t modules, bool effect) {
    const std::vector<std::string> fixed =
        effect ? std::vector<std::string>{"StereoAudioIn", "StereoAudioOut", "Macros4Small", "MasterClock"}
               : std::vector<std::string>{"MpeMasterMidiToCV", "SynthMode", "StereoAudioOut", "Effects", "Macros4Small",
                                          "MasterClock"};
    size_t id = 100000001;
    auto record = [&](const std::string& type) {
        return "{\"Module\", \"" + type + "\", 1, " + std::to_string(id++) + ", \"" + type + "\", {}, {}, {}},\n";
    };
    std::string top, rest;
    for (size_t i = 0; i < modules; ++i) (i < fixed.size() ? top : rest) += record(i < fixed.size() ? fixed[i] : "LFO");
    return "{\nconnections = {},\nracks = {\n{contents = {\n" + top + "}, size = 0},\n{contents = {\n" + rest +
           "}, size = 1},\n},\nversion = {1, \"Quorvelander DT-5\", \"3.1.3\"},\n}\n";
}

}  // namespace testsupport
