// Both engine libraries in a host that carries its own copies of common libraries. Before loading
// them the host puts a library in the global scope that exports every function of the Lua 5.1
// API, unversioned, each aborting when called. The libraries must keep to their own private Lua
// for every call (theirs, the socket and MIME cores', Lua's internal ones): a single call bound to
// the host's copy ends this process. Runs in a process of its own, with no Lua linked into the
// test program.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "support/library_symbols.h"
#include "support/voice_patch.h"
#include "tests/plugin/plugin_test_support.h"

namespace {

using namespace kiv::vst2host;
using namespace plugintest;

constexpr double kRate = 44100.0;
constexpr VstInt32 kBlock = 512;
constexpr std::int64_t kFrames = 16384;

double Rms(const std::vector<float>& x, size_t from) {
    double e = 0;
    for (size_t i = from; i < x.size(); ++i) e += double(x[i]) * x[i];
    return std::sqrt(e / double(x.size() - from));
}

using testsupport::CommandOutput;

TEST(HostOwnLibraries, BothLibrariesRestoreAndPlayBesideAHostsOwnUnversionedLua) {
    void* hostLua = dlopen(QV_POISONED_LUA, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(hostLua, nullptr) << dlerror();
    // The host's copy is what the global scope answers for the Lua names.
    for (const char* name : {"lua_rawset", "lua_pcall", "luaL_newstate", "luaL_openlib", "luaopen_base"}) {
        void* global = dlsym(RTLD_DEFAULT, name);
        EXPECT_NE(global, nullptr) << name;
        EXPECT_EQ(global, dlsym(hostLua, name)) << name;
    }

    const std::string voicePatch = testsupport::BuildVoicePatch(kRate, true, 6.0f, -4.0f);
    Vst2Host synth, effect;
    ASSERT_TRUE(synth.Load(kSynthLibrary)) << synth.LastError();
    ASSERT_TRUE(effect.Load(kEffectLibrary)) << effect.LastError();
    ASSERT_TRUE(synth.Open(kRate, kBlock)) << synth.LastError();
    ASSERT_TRUE(effect.Open(kRate, kBlock)) << effect.LastError();
    ASSERT_EQ(synth.SetChunk(Bytes(voicePatch)), VstIntPtr(voicePatch.size()));
    ASSERT_EQ(effect.SetChunk(Bytes(kWiredEffectPatch)), VstIntPtr(Bytes(kWiredEffectPatch).size()));

    AudioBuffer synthOut, effectOut;
    const AudioBuffer in = TestSignal(size_t(kFrames));
    ASSERT_TRUE(synth.Render({}, kFrames, kBlock, {MidiMessage::NoteOn(0, 0, 69, 100)}, &synthOut)) << synth.LastError();
    ASSERT_TRUE(effect.Render(in, kFrames, kBlock, {}, &effectOut)) << effect.LastError();
    EXPECT_GT(Rms(synthOut[0], size_t(kFrames / 2)), 0.01) << "the note sounds";
    for (size_t i = 2048; i < size_t(kFrames); ++i)
        ASSERT_NEAR(effectOut[0][i], in[0][i - 22], 1e-6) << "the effect passes its input, frame " << i;

    // Saving runs the scripts again.
    EXPECT_NE(Text(synth.GetChunk()).find("ClassicVCO"), std::string::npos);
    EXPECT_NE(Text(effect.GetChunk()).find("StereoAudioIn"), std::string::npos);
    EXPECT_TRUE(synth.Errors().empty()) << synth.LastError();
    EXPECT_TRUE(effect.Errors().empty()) << effect.LastError();
}

// Only the C and C++ runtimes come from outside, every name under its version: a host's
// unversioned copy of a library cannot serve a call.
TEST(HostOwnLibraries, OnlyTheVersionedRuntimeComesFromOutside) {
    for (const std::string* library : {&kSynthLibrary, &kEffectLibrary}) {
        SCOPED_TRACE(*library);
        const std::string needed = CommandOutput("readelf -dW '" + *library + "' | grep NEEDED");
        ASSERT_NE(needed.find("libc.so"), std::string::npos) << needed;
        for (const char* privateCopy : {"liblua", "libcrypto++", "libz.", "libfreetype", "libpng", "libjpeg", "libX"})
            EXPECT_EQ(needed.find(privateCopy), std::string::npos) << needed;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)   // their runtimes are unversioned
        std::istringstream undefined(CommandOutput("nm -D --undefined-only '" + *library + "'"));
        std::string type, name;
        int count = 0;
        while (undefined >> type >> name) {
            ++count;
            if (type != "w") {
                EXPECT_NE(name.find('@'), std::string::npos) << name;
            }
        }
        EXPECT_GT(count, 100);
#endif
    }
}

}  // namespace
