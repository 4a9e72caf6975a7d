/*
 * Describes the synth and effect builds and keeps the choice between them together with the
 * matching audio buses. SetUpPlugInBuild stores the choice and refills both bus lists;
 * CurrentProductDescriptor then reads the flag at each call. The lists are shared without a lock,
 * so the set-up has to be over before other threads read them.
 */
#include "product_common/kernel/kiv_product_build.h"

#include <atomic>

namespace kiv {

namespace {

const char kVendor[] = "Velkor Audio Works";
const char kShortName[] = "Quorvelander ZO5";
const char kSupportScriptPath[] = "$(PROGRAMFILES)\\Velkor Audio Works\\Quorvelander DT-5\\support.lua";
// sizeof counts the terminating zero, hence 17 for 16 characters.
static_assert(sizeof(kShortName) == 17, "the short name is 16 characters");

// The library's build: set once at load time (tests switch it to exercise both builds).
std::atomic<bool> gEffectBuild{false};

// Built at first use, so a static initialiser in another source file can already fill it.
AudioBusList& MutableInputs() {
    static AudioBusList list;
    return list;
}
AudioBusList& MutableOutputs() {
    static AudioBusList list;
    return list;
}

}  // namespace

const ProductDescriptor& SynthBuildDescriptor() {
    static const ProductDescriptor d{
        "Quorvelander DT-5 Synth", kVendor, 196867, FourCharacterCode("QvS1"), kShortName, false,
        "PRODUCT_DIRECTORY=[[quorvelander_zo5]] SYNTH_VERSION=true BUILD_TYPE=[[]] NAME_SUFFIX=[[ Synth]]  "
        "PLUG_IN_TOPOLOGY=[[synth]] PLUG_IN_TOPOLOGY_NAME=[[Synth]]  "
        "LUA_SRC_SOURCE_PATHS='src/lua_common/?.lua;src/lua_2/?.lua;'; ",
        kSupportScriptPath};
    return d;
}

const ProductDescriptor& EffectBuildDescriptor() {
    static const ProductDescriptor d{
        "Quorvelander DT-5 Effect", kVendor, 196867, FourCharacterCode("QvE1"), kShortName, true,
        "PRODUCT_DIRECTORY=[[quorvelander_zo5]] EFFECT_VERSION=true BUILD_TYPE=[[]] NAME_SUFFIX=[[ Effect]]  "
        "PLUG_IN_TOPOLOGY=[[effect]] PLUG_IN_TOPOLOGY_NAME=[[Effect]]  "
        "LUA_SRC_SOURCE_PATHS='src/lua_common/?.lua;src/lua_2/?.lua;'; ",
        kSupportScriptPath};
    return d;
}

const ProductDescriptor& CurrentProductDescriptor() {
    return gEffectBuild.load(std::memory_order_relaxed) ? EffectBuildDescriptor() : SynthBuildDescriptor();
}

void BuildBusList(AudioBusList& list, const char* baseName, int stereoCount, int monoCount) {
    list.clear();
    const std::string base = baseName ? baseName : "";
    for (int s = 0; s < stereoCount; ++s) {
        if (s == 0) list.push_back({base, 2});
        else list.push_back({base + " " + std::to_string(2 * s + 1) + "/" + std::to_string(2 * s + 2), 2});
    }
    // Numbers go on after the channels of the stereo buses: two stereo and two mono buses named
    // "Output" give "Output", "Output 3/4", "Output 5" and "Output 6".
    for (int m = 0; m < monoCount; ++m) list.push_back({base + " " + std::to_string(2 * stereoCount + 1 + m), 1});
}

const AudioBusList& InputBusList() { return MutableInputs(); }
const AudioBusList& OutputBusList() { return MutableOutputs(); }

int ChannelCount(const AudioBusList& list) {
    int n = 0;
    for (const auto& bus : list) n += bus.channels;
    return n;
}

void SetUpPlugInBuild(bool effectTopology) {
    gEffectBuild.store(effectTopology, std::memory_order_relaxed);
    // The synth branch clears the list, so switching over from the effect build leaves no input
    // bus behind.
    if (effectTopology) BuildBusList(MutableInputs(), "Input", 1, 0);
    else MutableInputs().clear();
    BuildBusList(MutableOutputs(), "Output", 1, 0);
}

}  // namespace kiv
