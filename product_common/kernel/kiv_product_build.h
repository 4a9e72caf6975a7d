// What each build of the engine library compiles in: its product descriptor, its Lua prelude,
// its default support-script path and its audio bus lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

constexpr int32_t FourCharacterCode(const char (&code)[5]) {
    return int32_t(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                   uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
}

struct ProductDescriptor {
    const char* pluginName;   // effect name and product string
    const char* vendor;
    int32_t vendorVersion;
    int32_t uniqueId;
    const char* shortName;    // exactly 16 characters
    bool effectTopology;
    const char* prelude;
    const char* supportScriptPath;   // "$(NAME)" groups are expanded by the support-script loader
};

const ProductDescriptor& SynthBuildDescriptor();
const ProductDescriptor& EffectBuildDescriptor();
// The descriptor of the build this library was set up as (SetUpPlugInBuild); engines created
// from then on take its topology.
const ProductDescriptor& CurrentProductDescriptor();

struct AudioBusDescription {
    std::string name;
    int channels;   // 1 or 2
};
using AudioBusList = std::vector<AudioBusDescription>;

// Empties the list, then: the first stereo bus named baseName, further stereo buses
// "baseName 3/4", "baseName 5/6", ..., then mono buses "baseName n" counting on.
void BuildBusList(AudioBusList& list, const char* baseName, int stereoCount, int monoCount);

// Process-wide lists; their names stay valid while the process runs.
const AudioBusList& InputBusList();
const AudioBusList& OutputBusList();
int ChannelCount(const AudioBusList& list);

// The static initialiser of each plug-in library calls this once: sets the topology and fills
// the bus lists (synth: no input, "Output" stereo; effect: "Input" and "Output" stereo).
void SetUpPlugInBuild(bool effectTopology);

}  // namespace kiv
