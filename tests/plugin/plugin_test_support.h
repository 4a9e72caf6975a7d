// What the plug-in tests share: the built libraries, a patch that wires the effect's Input to
// its Output, and a few helpers around the host library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/plugin/wired_effect_patch.h"
#include "tools/vst2_host/vst2_host.h"

namespace plugintest {

inline const std::string kSynthLibrary = QV_SYNTH_LIBRARY;
inline const std::string kEffectLibrary = QV_EFFECT_LIBRARY;

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
inline std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Two channels that differ, well inside the output limiter's range.
inline kiv::vst2host::AudioBuffer TestSignal(size_t frames) {
    kiv::vst2host::AudioBuffer audio(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        audio[0][i] = 0.2f * float((i * 37) % 101) / 101.0f - 0.1f;
        audio[1][i] = 0.05f * float((i * 13) % 29) / 29.0f;
    }
    return audio;
}

inline std::set<std::string> ExportedSymbols(const std::string& path) {
    std::set<std::string> names;
    FILE* pipe = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe)) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
    }
    pclose(pipe);
    return names;
}

}  // namespace plugintest
