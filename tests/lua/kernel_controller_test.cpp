// One plug-in instance without a plug-in host: the kernel made and initialised in-process with
// a fake host object, the synth controller between the audio thread and the scripts, and the
// Lua libraries `synth` and `host`.
#include "product_common/controller/kiv_engine_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "lua/kiv_lua_runtime.h"
#include "product_common/controller/kiv_injected_midi_ring.h"
#include "product_common/controller/kiv_midi_link_map.h"
#include "product_common/controller/kiv_synth_controller.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/kernel/kiv_product_build.h"
#include "product_common/lua_libs/kiv_host_lua.h"
#include "product_common/lua_libs/kiv_synth_lua.h"
#include "product_common/params/kiv_multi_parameter_controller.h"
#include "quillcore4/blocks/qc4_float_bits.h"
#include "support/delay_patch.h"
#include "support/syscall_watch.h"
#include "support/test_support.h"
#include "support/voice_patch.h"

namespace {

using Quorvelander::Synth;

// How long a test waits for its other threads to do their share before it counts them as
// stalled: far past what any run takes, even under the sanitizers, so it only turns a hang into
// a failure.
constexpr auto kStallDeadline = std::chrono::seconds(120);

const std::string kSupportScript = std::string(QV_RESOURCES_DIR) + "/support.lua";

// ---- fakes ------------------------------------------------------------------------------------

// The format object as the kernel, the `host` library and the host storage see it.
struct FakeHost : kiv::PlugInHostInstance, MultiParameterStorageHost {
    void HostUpdateDisplay() override { ++displayUpdates; }
    bool IsNKSEnabled() const override { return nks; }
    intptr_t HostVendorSpecific(int32_t index, intptr_t value, void* pointer, float) override {
        const auto* bytes = static_cast<const uint8_t*>(pointer);
        vendorCalls.push_back({index, std::string(reinterpret_cast<const char*>(bytes), size_t(value))});
        return 1;
    }
    intptr_t HostCanDo(const char* capability) override { return std::strcmp(capability, "sizeWindow") == 0 && canSize; }
    intptr_t HostSizeWindow(int width, int height) override {
        sizeRequests.push_back({width, height});
        return acceptSize;
    }
    std::string GetHostVendorText() const override { return vendor; }
    std::string GetHostProductText() const override { return product; }
    std::string GetAdapterKind() const override { return adapter; }
    bool GetEditorExtent(int* right, int* bottom) override {
        if (!editor) return false;
        *right = editorRight;
        *bottom = editorBottom;
        return true;
    }
    void SetEditorExtent(int right, int bottom) override {
        editorRight = right;
        editorBottom = bottom;
    }
    void ResetEditorPosition() override { ++positionResets; }
    void RequestNKSMainThreadCallback() override { ++nksRequests; }

    intptr_t AutomateParameter(size_t index, float value) override {
        std::lock_guard<std::mutex> guard(mutex);
        automated.push_back({index, value});
        return 1;
    }
    void BeginParameterEdit(size_t) override {}
    void EndParameterEdit(size_t) override {}
    void UpdateParameterDisplay() override {}
    std::string GetHostVendorString() override { return vendor; }

    bool nks = false, canSize = true, editor = false;
    intptr_t acceptSize = 1;
    int editorRight = 300, editorBottom = 200, positionResets = 0, displayUpdates = 0, nksRequests = 0;
    std::string vendor = "Test Vendor", product = "Test Host", adapter;
    std::vector<std::pair<int32_t, std::string>> vendorCalls;
    std::vector<std::pair<int, int>> sizeRequests;
    std::mutex mutex;
    std::vector<std::pair<size_t, float>> automated;
};

// An engine that shows what the controller hands it. Its output is a constant level on every
// channel; it can hold the audio thread inside Process until released.
class FakeEngine : public KivDSPInterface {
public:
    explicit FakeEngine(size_t parameters = 4, size_t hostParameters = 4, size_t outputFloats = 0)
        : outputFloats_(outputFloats, 0.0f), n_(parameters), h_(hostParameters), values_(parameters, 0.25f) {}
    ~FakeEngine() override {
        if (onDestroy) onDestroy();
    }

    bool Initialize(float rate) override {
        initializedAt = rate;
        return true;
    }
    void Shutdown() override {
        shutdown = true;
        if (onShutdown) onShutdown();
    }
    size_t GetNumParameters() override { return n_; }
    size_t GetNumHostParameters() override { return h_; }
    float GetParameter(size_t i) override {
        std::lock_guard<std::mutex> guard(mutex_);
        return i < n_ ? values_[i] : 0.0f;
    }
    void SetParameter(size_t i, float v) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (i < n_) values_[i] = v;
    }
    size_t GetNumOutputFloats() override { return outputFloats_.size(); }
    float GetOutputFloat(size_t i) override { return i < outputFloats_.size() ? outputFloats_[i] : 0.0f; }
    void SetSamplingRate(float rate) override {
        if (slicesInside.load() > 0) rateChangesInsideSlices.fetch_add(1);
        std::lock_guard<std::mutex> guard(mutex_);
        rates.push_back(rate);
    }
    bool CanChangeSamplingRateLive() override { return liveRate; }
    int Process(MidiEventList* events, intptr_t, float* const* inputs, float* const* outputs, size_t frames,
                size_t inputCount, size_t outputCount, const KivTimeInfo*) override {
        slicesInside.fetch_add(1);
        if (const int us = sliceMicroseconds.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
        if (record) {
            std::lock_guard<std::mutex> guard(mutex_);
            ++calls;
            for (size_t i = 0; events && i < events->Count(); ++i)
                if (events->Get(i).offset < frames) received.push_back({calls, events->Get(i)});
            lastInputs = inputCount && inputs ? inputs[0] : nullptr;
            if (lastInputs) firstInput = std::vector<float>(lastInputs, lastInputs + frames);
        }
        if (holdInside.load()) {
            inside.store(true);
            while (holdInside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Reads the buffers it was given after the hold: they must still be there.
            if (inputCount && inputs && inputs[0]) inputSum += inputs[0][0];
            inside.store(false);
        }
        for (size_t c = 0; c < outputCount; ++c)
            for (size_t j = 0; j < frames; ++j) outputs[c][j] = c == 1 && rightLevel ? *rightLevel : level;
        slicesInside.fetch_sub(1);
        return 7;
    }
    intptr_t DoSpecialRequest(int code, void* first, void* second) override {
        std::lock_guard<std::mutex> guard(mutex_);
        requests.push_back(code);
        if (code == 99) throw std::runtime_error("engine refused");
        if (code == 2300 && second) *static_cast<std::string*>(second) = "patch text";
        if (code == 10) luaState = static_cast<lua_State*>(first);
        return code == 10 ? 1 : 3;
    }

    std::vector<MidiEvent> ReceivedInCall(int call) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<MidiEvent> out;
        for (auto& r : received)
            if (r.first == call) out.push_back(r.second);
        return out;
    }
    int Calls() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls;
    }
    float Value(size_t i) {
        std::lock_guard<std::mutex> guard(mutex_);
        return values_[i];
    }

    float level = 0.5f;
    std::optional<float> rightLevel;   // the second channel's level when it differs
    bool liveRate = true;
    bool record = true;   // off: Process allocates nothing of its own
    float initializedAt = 0.0f;
    std::atomic<bool> shutdown{false};
    std::atomic<bool> holdInside{false};
    std::atomic<bool> inside{false};
    std::atomic<int> sliceMicroseconds{0};        // how long each Process call takes at least
    std::atomic<int> slicesInside{0};             // Process calls under way
    std::atomic<int> rateChangesInsideSlices{0};  // SetSamplingRate calls made while one was
    float inputSum = 0.0f;
    const float* lastInputs = nullptr;
    std::vector<float> firstInput;
    std::vector<float> rates;
    std::vector<int> requests;
    std::vector<float> outputFloats_;
    lua_State* luaState = nullptr;
    std::function<void()> onDestroy, onShutdown;

private:
    std::mutex mutex_;
    size_t n_, h_;
    std::vector<float> values_;
    int calls = 0;
    std::vector<std::pair<int, MidiEvent>> received;
};

// Runs a chunk in a state under its lock and gives its first result as text ("error" on failure).
// What it writes to stderr is dropped unless the caller captures it itself.
std::string RunLua(lua_State* L, kiv::Lock lock, const std::string& chunk, bool quiet = true) {
    std::unique_ptr<testsupport::StderrCapture> capture;
    if (quiet) capture.reset(new testsupport::StderrCapture);
    LuaChunkResult r = LuaRunChunkLocked(LockedLuaState{L, lock}, chunk);
    if (r.failed) return "error";
    if (r.values.empty()) return "";
    const LuaValue& v = r.values[0];
    if (v.kind == 3) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.9g", v.number);
        return buf;
    }
    if (v.kind == 1) return v.flag ? "true" : "false";
    if (v.kind == 0) return "nil";
    return v.text;
}

struct Buffers {
    explicit Buffers(size_t frames, size_t channels = 2, float fill = 0.0f) : data(channels, std::vector<float>(frames, fill)) {
        for (auto& c : data) pointers.push_back(c.data());
    }
    float* const* get() { return pointers.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

float Peak(const std::vector<float>& x) {
    float p = 0.0f;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

void SetUpProcess() {
    static std::once_flag once;
    std::call_once(once, [] { kiv::SetUpPlugInBuild(false); });
}

}  // namespace

// ---- the kernel with the real engine ----------------------------------------------------------

namespace {

// One instance as the VST2 object makes it: Initialize with the host library, SetupParameters,
// then a resume at 44.1 kHz.
struct KernelRig {
    explicit KernelRig(kiv::PlugInKernel* made = nullptr) {
        SetUpProcess();
        testsupport::StderrCapture quiet;
        kernel = made ? made : CreatePlugInKernel();
        kernel->SetSupportScriptPath(kSupportScript);
        kernel->Initialize(kiv::GetHostLuaLibrary(), &host, "plugInHostName='Test Host'\nplugInFormat='VST2'\n",
                           &storage);
        kernel->SetupParameters();
        controller()->SamplingRateChanged(44100.0f);
    }
    ~KernelRig() {
        if (kernel) {
            testsupport::StderrCapture quiet;
            kernel->Release();
        }
    }
    KivSynthController* controller() { return kernel->GetSynthController(); }
    Synth* engine() { return dynamic_cast<Synth*>(kernel->GetEngine()); }
    std::string Lua(const std::string& chunk) { return RunLua(kernel->GetLuaState(), kernel->GetLuaLock(), chunk); }
    // One slice; returns the first channel.
    std::vector<float> Slice(size_t frames = 512) {
        Buffers out(frames);
        kernel->Process(nullptr, out.get(), frames, 0, 2, nullptr, true);
        return out.data[0];
    }
    // An oscillator on output channel 1, so that the patch is heard.
    void WireTestPatch() {
        Quorvelander::Document* d = engine()->GetRunningDocument();
        Quorvelander::Module* vco = d->CreateModule("ClassicVCO", 1, -1, nullptr, nullptr);
        Quorvelander::Module* out = d->FindTopRackModule("StereoAudioOut");
        ASSERT_TRUE(vco && out);
        d->GetSynthState().Connect(vco, "outSine", out, "inAudio1", 0);
    }
    // Wires the test patch, lets it settle and returns its peak over the next slice.
    float PlayTestPatch() {
        WireTestPatch();
        for (int i = 0; i < 8; ++i) Slice(256);
        return Peak(Slice(256));
    }
    // The loudest sample of the next eight slices.
    float PeakOfEightSlices() {
        float peak = 0.0f;
        for (int i = 0; i < 8; ++i) peak = std::max(peak, Peak(Slice(256)));
        return peak;
    }
    float KeyboardGateLed() {
        Quorvelander::Module* keyboard = engine()->GetRunningDocument()->FindTopRackModule("MpeMasterMidiToCV");
        return keyboard && keyboard->GetLedValuePtr("outGateLed") ? *keyboard->GetLedValuePtr("outGateLed") : -1.0f;
    }

    FakeHost host;
    MultiParameterStorageVST storage{&host};
    kiv::PlugInKernel* kernel = nullptr;
};

}  // namespace

TEST(PlugInKernel, InitialisesScriptsParametersAndEngine) {
    KernelRig rig;
    kiv::PlugInKernel& k = *rig.kernel;
    EXPECT_EQ(k.GetPrelude(), std::string(kiv::SynthBuildDescriptor().prelude) +
                                  "\nplugInHostName='Test Host'\nplugInFormat='VST2'\n");
    EXPECT_EQ(rig.Lua("return PLUG_IN_TOPOLOGY .. '|' .. plugInHostName .. '|' .. tostring(SYNTH_VERSION)"),
              "synth|Test Host|true");
    EXPECT_EQ(rig.Lua("return type(host.resizeWindow) .. type(synth.injectMIDI) .. type(quorvelanderSynth)"),
              "functionfunctiontable");
    // The scripts named the 40 host parameters after the engine's automation links.
    ASSERT_EQ(rig.storage.GetRecordCount(), 40u);
    EXPECT_EQ(k.GetPrivateStorage().GetRecordCount(), 0u);
    const std::pair<size_t, const char*> names[] = {{0, "Macro 1"},       {4, "Output 1 Gain"}, {12, "Master Gain"},
                                                    {16, "Distortion On"}, {24, "Tempo"},        {39, "Reserved 40"}};
    for (const auto& n : names) EXPECT_EQ(rig.storage.GetName(n.first), n.second) << n.first;
    EXPECT_TRUE(k.SupportsMPE());
    EXPECT_EQ(k.GetLatency(), 22u);
    EXPECT_TRUE(rig.controller()->IsRunning());
}

TEST(PlugInKernel, SlicesCarryHostMidiToTheEngineAtItsOffset) {
    KernelRig rig;
    rig.Slice();
    // A note-on 600 samples into a 1024-sample host block falls into the second slice; one past
    // 24 bits plays at the block's last frame, not at what its low 24 bits say (5).
    rig.kernel->AddMidiEvent(0x90, 60, 100, 600);
    rig.kernel->AddMidiEvent(0x90, 64, 100, 0x1000000 | 5);
    rig.kernel->BeginHostBlock(1024);
    rig.Slice();
    EXPECT_EQ(rig.KeyboardGateLed(), 0.0f) << "no gate before the note";
    EXPECT_EQ(rig.controller()->GetMonitorSlot(KivSynthController::kSlotHeldNotes + 2), 0.0f);
    rig.Slice();
    EXPECT_GT(rig.KeyboardGateLed(), 0.0f) << "the patch's keyboard got the note";
    // Notes 60 and 64 are bits 12 and 16 of the third held-note slot.
    EXPECT_EQ(rig.controller()->GetMonitorSlot(KivSynthController::kSlotHeldNotes + 2), float((1 << 12) | (1 << 16)));
}

TEST(PlugInKernel, ChunkRoundTripRestoresTheSavedPatch) {
    KernelRig rig;
    rig.WireTestPatch();
    rig.Slice();
    const size_t size = rig.controller()->GetChunk(nullptr, 0);
    ASSERT_GT(size, 0u);
    std::vector<char> chunk(size);
    ASSERT_EQ(rig.controller()->GetChunk(chunk.data(), size), size);
    const std::string saved(chunk.begin(), chunk.end());
    EXPECT_NE(saved.find("\"ClassicVCO\""), std::string::npos) << saved;

    // A fresh patch, then the chunk: the wire is back and plays again.
    rig.Lua("synth.specialRequestReturningString(2400, '')");
    Quorvelander::Document* fresh = rig.engine()->GetRunningDocument();
    EXPECT_EQ(fresh->SerializeToString().find("\"ClassicVCO\""), std::string::npos);
    rig.controller()->SetChunk(chunk.data(), chunk.size());
    EXPECT_NE(rig.engine()->GetRunningDocument(), fresh);
    EXPECT_EQ(rig.engine()->GetRunningDocument()->SerializeToString(), saved);
    EXPECT_GT(Peak(rig.Slice()), 0.01f);
}

TEST(PlugInKernel, GarbageChunkReportsTheScriptsErrorAndKeepsThePatchPlaying) {
    KernelRig rig;
    rig.WireTestPatch();
    ASSERT_GT(Peak(rig.Slice()), 0.01f);
    Quorvelander::Document* running = rig.engine()->GetRunningDocument();
    const char garbage[] = "\x01\x02 not a patch {{{ \xff";
    testsupport::StderrCapture capture;
    rig.controller()->SetChunk(garbage, sizeof garbage - 1);
    // The engine's reason, through the scripts' error.
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Error in callbacks.restoreState: Corrupted patch data.\n"), std::string::npos) << text;
    EXPECT_EQ(rig.engine()->GetRunningDocument(), running);
    EXPECT_GT(Peak(rig.Slice()), 0.01f);
}

// A patch that loads although some of it could not be: a module type no version has, and a wire
// from a module that is not there.
TEST(PlugInKernel, APatchKeepsItsMessagesForTheScriptsAndPrintsItsWarnings) {
    KernelRig rig;
    const std::string patch = R"llon({
      connections = {{100000009, "outSine", 100000001, "inAudio1", 0}},
      racks = {{contents = {{"Module", "NoSuchModuleType", 1, 100000003, "Mystery Box", {}, {}, {}}}, size = 1}},
      version = {1, "Quorvelander DT-5", "3.1.3"},
    })llon";
    testsupport::StderrCapture capture;
    EXPECT_TRUE(rig.controller()->SetChunk(patch.data(), patch.size())) << "a patch with warnings is taken";
    const std::string printed = capture.Text();
    const std::string missing = "This patch contains a module that does not exist in this version of the program: "
                                "Mystery Box. You might want to check if an upgrade is available.";
    const std::string wire = "At least one wire could not be connected.";
    EXPECT_NE(printed.find("Warning in callbacks.restoreState: " + missing + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Warning in callbacks.restoreState: " + wire + "\n"), std::string::npos) << printed;

    // The running patch keeps them, for the scripts and a window opened later.
    rig.Slice();
    const std::string listed = rig.Lua("local t = {} for _, m in ipairs(callbacks.getPatchMessages()) do "
                                       "t[#t + 1] = m.kind .. ':' .. m.text end return table.concat(t, '|')");
    EXPECT_NE(listed.find("5:" + missing), std::string::npos) << listed;
    EXPECT_NE(listed.find("7:" + wire), std::string::npos) << listed;
    EXPECT_EQ(rig.Lua("local m = quorvelanderSynth.getRunningDocument():GetMessages() return #m"),
              rig.Lua("return #callbacks.getPatchMessages()"));

    // A patch without warnings replaces them.
    const std::string clean = rig.engine()->GetRunningDocument()->SerializeToString();
    EXPECT_TRUE(rig.controller()->SetChunk(clean.data(), clean.size()));
    EXPECT_EQ(rig.Lua("return #callbacks.getPatchMessages()"), "0");
}

TEST(PlugInKernel, ARefusedChunkIsReportedWithTheReadersMessage) {
    KernelRig rig;
    const std::string newer = R"llon({racks = {}, connections = {}, version = {2, "Quorvelander DT-5", "4.0.0"}})llon";
    Quorvelander::Document* running = rig.engine()->GetRunningDocument();
    testsupport::StderrCapture capture;
    EXPECT_FALSE(rig.controller()->SetChunk(newer.data(), newer.size()));
    EXPECT_EQ(capture.Text(), "Error in callbacks.restoreState: Preset was created with a more recent version: "
                              "Quorvelander DT-5 v4.0.0.\n");
    EXPECT_EQ(rig.engine()->GetRunningDocument(), running);
}

namespace {

// The audio side, driven from the scripts while they hold the engine: one slice per call.
KernelRig* gSlicingRig = nullptr;
std::vector<std::vector<float>> gScriptSlices;

int SliceFromLua(lua_State*) {
    gScriptSlices.push_back(gSlicingRig->Slice(256));
    return 0;
}

}  // namespace

// Step by step on one thread: the engine handed over while audio runs, a restore that finds it
// held, the slices while the scripts hold it, and the first ones after. The worker's idle pass is
// off, so that only the restore gives the engine back.
TEST(PlugInKernel, SetChunkWhileAudioRunsFadesOnceHoldsSilenceThenPlaysAgain) {
    KernelRig rig;
    const float amplitude = rig.PlayTestPatch();
    ASSERT_GT(amplitude, 0.05f);
    const size_t size = rig.controller()->GetChunk(nullptr, 0);
    std::vector<char> chunk(size);
    ASSERT_EQ(rig.controller()->GetChunk(chunk.data(), size), size);

    gSlicingRig = &rig;
    gScriptSlices.clear();
    {
        kiv::ScopedLock lua(rig.kernel->GetLuaLock());
        lua_register(rig.kernel->GetLuaState(), "testSlice", SliceFromLua);
    }
    rig.Lua("synth.disableAutomaticSynthMonitor() local restore = callbacks.restoreState "
            "callbacks.restoreState = function(s) testSlice() restore(s) testSlice() end");

    // A hand-over request, answered by the next slice: it fades to 1/frames of full level.
    rig.controller()->SetMonitorSlot(KivSynthController::kSlotHandOver, 1.0f);
    const std::vector<float> faded = rig.Slice(256);
    for (size_t j = 0; j < faded.size(); ++j)
        ASSERT_LE(std::fabs(faded[j]), amplitude * float(256 - j) / 256.0f * 1.02f + 1e-5f) << j;
    EXPECT_GT(Peak(faded), amplitude * 0.25f) << "the fade starts from full level";
    ASSERT_EQ(rig.controller()->GetExclusionWord(), 2);

    EXPECT_TRUE(rig.controller()->SetChunk(chunk.data(), chunk.size()));
    ASSERT_EQ(gScriptSlices.size(), 2u);
    for (const std::vector<float>& held : gScriptSlices) EXPECT_EQ(Peak(held), 0.0f) << "silence while held";
    EXPECT_EQ(rig.controller()->GetExclusionWord(), 0) << "the restore gave the engine back";
    EXPECT_EQ(rig.controller()->GetMonitorSlot(KivSynthController::kSlotHandOver), 0.0f);
    EXPECT_GT(rig.PeakOfEightSlices(), 0.01f) << "the restored patch plays";
    gSlicingRig = nullptr;
}

// The engine swaps its document without the audio thread's word when the editor's thread builds
// the patch again with widget racks. Slices that run meanwhile, cut across engine blocks, keep
// their staging whole: every sample is the patch's sound or silence, never what lies beyond the
// staged block, and the last document plays.
TEST(PlugInKernel, RealtimeSlicesBesideADocumentSwapThatDoesNotHoldTheEngine) {
    KernelRig rig;
    const float amplitude = rig.PlayTestPatch();
    ASSERT_GT(amplitude, 0.05f);

    std::atomic<bool> stop{false};
    std::atomic<long> slices{0}, wild{0};
    std::thread audio([&] {
        Buffers out(100);   // never a whole number of engine blocks
        while (!stop) {
            rig.kernel->Process(nullptr, out.get(), 100, 0, 2, nullptr, true);
            for (const std::vector<float>& channel : out.data)
                for (float v : channel)
                    if (!(std::fabs(v) <= amplitude * 1.02f)) ++wild;
            ++slices;
        }
    });
    Synth* engine = rig.engine();
    for (int swap = 0; swap < 100; ++swap) {
        const long before = slices;
        {
            kiv::ScopedLock lua(rig.kernel->GetLuaLock());
            testsupport::StderrCapture quiet;
            engine->RestoreStateSnapshot(engine->GetStateSnapshot());
            engine->DeleteRetiredDocuments();
        }
        const auto giveUp = std::chrono::steady_clock::now() + kStallDeadline;
        while (slices < before + 2 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        if (slices < before + 2) {
            ADD_FAILURE() << "the audio thread stalled after swap " << swap;
            break;
        }
    }
    stop = true;
    audio.join();
    EXPECT_EQ(wild.load(), 0);
    EXPECT_GT(rig.PeakOfEightSlices(), 0.01f) << "the last document plays";
}

// ---- what a patch asks of the machine ------------------------------------------------------------

namespace {

std::string ChunkOf(KivSynthController* controller) {
    const size_t size = controller->GetChunk(nullptr, 0);
    std::string chunk(size, '\0');
    return controller->GetChunk(chunk.data(), size) == size ? chunk : std::string();
}

// Permits for the Stall modules' evaluations, and how many have begun.
std::atomic<long> gStallPermits{0};
std::atomic<long> gStallEvaluations{0};

// Each evaluation waits for a permit the test hands out: a patch of them is as slow as the test
// makes it, and a block of one never ends while no permit comes.
class StallDSP : public qc4::ModuleBase {
public:
    explicit StallDSP(float rate) : ModuleBase(rate) {}
    void OnSampleRateChanged() override {}
    void Process(size_t) {
        gStallEvaluations.fetch_add(1);
        for (long p = gStallPermits.load();; p = gStallPermits.load()) {
            if (p > 0 && gStallPermits.compare_exchange_weak(p, p - 1)) return;
            std::this_thread::yield();
        }
    }
    qc4::InputVar in{this, 0.0f};
};

class StallModule : public Quorvelander::ModuleWrapper<StallDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override { DeclarePlainCVInput(&dsp_.in, "inCV"); }   // a sink: every block runs it
};

template <class Condition>
bool WaitFor(Condition condition) {
    const auto giveUp = std::chrono::steady_clock::now() + kStallDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

// Patches that ask for more memory than a patch may take (62 GiB and 6.3 GiB of delay lines) are
// refused whole with their need and the budget, and the patch that played goes on as it was.
TEST(PlugInKernel, APatchOverTheMemoryBudgetIsRefusedAndThePatchPlaysOn) {
    KernelRig rig;
    ASSERT_GT(rig.PlayTestPatch(), 0.05f);
    const std::string before = ChunkOf(rig.controller());
    ASSERT_FALSE(before.empty());
    struct Case {
        size_t delays;
        const char* need;
        const char* advice;   // what would let it load
    };
    for (const Case& c : {Case{990, "The patch needs 62.4", " It fits at no sample rate: it needs fewer Delay modules."},
                          Case{100, "The patch needs 6.3", " It fits at 11025 Hz."}}) {
        SCOPED_TRACE(std::to_string(c.delays) + " polyphonic Delays");
        const std::string patch = testsupport::DelayPatch(c.delays, true);
        testsupport::StderrCapture capture;
        EXPECT_FALSE(rig.controller()->SetChunk(patch.data(), patch.size()));
        const std::string said = capture.Text();
        EXPECT_NE(said.find(std::string("Error in callbacks.restoreState: ") + c.need), std::string::npos) << said;
        EXPECT_NE(said.find(" Hz (" + std::to_string(c.delays) + " Delay modules, 64."), std::string::npos) << said;
        EXPECT_NE(said.find("more than the 2 GiB a patch may take."), std::string::npos) << said;
        EXPECT_NE(said.find(std::string("more than the 2 GiB a patch may take.") + c.advice), std::string::npos) << said;
        EXPECT_EQ(rig.engine()->GetRunningDocument()->SerializeToString(), before);
        EXPECT_EQ(ChunkOf(rig.controller()), patch) << "the host gets back the state it gave";
        EXPECT_GT(rig.PeakOfEightSlices(), 0.01f) << "the patch that played plays on";
    }
}

namespace {

// A module whose every making runs out of memory, as a load met by an exhausted heap does.
class NoMemoryDSP : public qc4::ModuleBase {
public:
    explicit NoMemoryDSP(float rate) : ModuleBase(rate) { throw std::bad_alloc(); }
    void OnSampleRateChanged() override {}
    void Process(size_t) {}
};

class NoMemoryModule : public Quorvelander::ModuleWrapper<NoMemoryDSP> {
public:
    using ModuleWrapper::ModuleWrapper;
    void FillIO() override {}
};

void RegisterNoMemoryModule() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        kiv::ScopedLock guard(Quorvelander::ModuleFactory::GetLock());
        Quorvelander::ModuleFactory::GetInstance().RegisterModuleType<NoMemoryModule>("KcNoMemory", "No Memory",
                                                                                    "No Memory", "KcTests", {}, 1);
    });
}

// Suspends the rig's instance and resumes it at `rate`, as a host that changes its rate does;
// `said` gets what it printed.
void ResumeAt(KernelRig& rig, float rate, std::string* said = nullptr) {
    testsupport::StderrCapture capture;
    rig.controller()->Suspend();
    ASSERT_TRUE(rig.controller()->SamplingRateChanged(rate));
    if (said) *said = capture.Text();
}

// The last message the window shows for the running patch, as "kind|text" ("" for none).
std::string LastPatchMessage(KernelRig& rig) {
    return rig.Lua("local m = callbacks.getPatchMessages(); local last = m[#m]; "
                   "return last and (last.kind .. '|' .. last.text) or ''");
}

// Delays in the running patch's saved text.
size_t DelaysOf(KernelRig& rig) {
    const std::string text = rig.engine()->GetRunningDocument()->SerializeToString();
    size_t count = 0;
    for (size_t at = text.find("\"Delay2ChV2\""); at != std::string::npos; at = text.find("\"Delay2ChV2\"", at + 1))
        ++count;
    return count;
}

}  // namespace

// Whatever refuses a state the host hands over, the host gets those bytes back from the next save
// (and from every save until the patch changes), so that its project never loses the user's patch
// to the one that plays meanwhile; the same bytes set again are kept again. The window says why
// the state does not play. A load or an edit afterwards is what the host then saves.
TEST(PlugInKernel, ARefusedStateIsHandedBackWholeUntilALoadOrAnEdit) {
    RegisterNoMemoryModule();
    struct Cause {
        const char* what;
        float rate;
        std::string state;
        std::vector<std::string> said;   // in the window's notice
    };
    const Cause causes[] = {
        {"over the budget at the session's higher rate", 96000.0f, testsupport::DelayPatch(20, true),
         {"The patch needs 2.5", "of memory at 96000 Hz (20 Delay modules,", "It fits at 48000 Hz."}},
        {"memory running out for a module", 44100.0f, testsupport::ModulePatch("KcNoMemory", 1, false),
         {"The patch could not be loaded whole: its module KcNoMemory could not be made."}},
        {"above the module limit", 44100.0f, testsupport::ModulePatch("ClassicVCO", 1001, false),
         {"The patch has 1001 modules, more than the 1000 a patch can hold."}},
        {"damaged text", 44100.0f, "{racks = {{contents = {{\"Module\", \"Delay2ChV2\"", {"Corrupted patch data."}},
    };
    enum class Then { kLoad, kEdit };
    for (const Cause& cause : causes) {
        for (const Then then : {Then::kLoad, Then::kEdit}) {
            SCOPED_TRACE(std::string(cause.what) + (then == Then::kLoad ? ", then a load" : ", then an edit"));
            KernelRig rig;
            ResumeAt(rig, cause.rate);
            ASSERT_GT(rig.PlayTestPatch(), 0.05f);
            const std::string playing = rig.engine()->GetRunningDocument()->SerializeToString();
            for (int time = 1; time <= 2; ++time) {
                SCOPED_TRACE("set " + std::to_string(time) + " time(s)");
                {
                    testsupport::StderrCapture quiet;
                    EXPECT_FALSE(rig.controller()->SetChunk(cause.state.data(), cause.state.size()));
                }
                EXPECT_EQ(ChunkOf(rig.controller()), cause.state);
                EXPECT_EQ(ChunkOf(rig.controller()), cause.state) << "every save until the patch changes";
                EXPECT_EQ(rig.engine()->GetRunningDocument()->SerializeToString(), playing);
                EXPECT_GT(rig.PeakOfEightSlices(), 0.01f) << "the patch that played plays on";
                const std::string notice = LastPatchMessage(rig);
                EXPECT_EQ(notice.rfind("8|The patch the host restored does not play; it is kept as it was for the "
                                       "host's next save. ",
                                       0),
                          0u)
                    << notice;
                for (const std::string& part : cause.said) EXPECT_NE(notice.find(part), std::string::npos) << notice;
            }
            if (then == Then::kLoad) {
                const std::string other = testsupport::DelayPatch(1, false);
                testsupport::StderrCapture quiet;
                ASSERT_TRUE(rig.controller()->SetChunk(other.data(), other.size()));
            } else {
                // As the window adds a module: one undo step.
                EXPECT_EQ(rig.Lua("return (quorvelanderSynth.getRunningDocument():CreateNewModule('ClassicVCO'))"),
                          "true");
            }
            const std::string saved = ChunkOf(rig.controller());
            EXPECT_NE(saved, cause.state);
            EXPECT_EQ(saved, rig.engine()->GetRunningDocument()->SerializeToString());
            EXPECT_EQ(LastPatchMessage(rig).rfind("8|", 0), std::string::npos) << "the notice went with the state";
        }
    }
}

// A state refused at the session's rate is restored again when the host changes its rate: at a
// rate where it fits it loads, and from then on it is the patch that plays and is saved.
TEST(PlugInKernel, AStateRefusedAtAHigherRateLoadsOnceTheRateIsOneItFits) {
    KernelRig rig;
    ResumeAt(rig, 96000.0f);
    const std::string state = testsupport::DelayPatch(20, true);
    {
        testsupport::StderrCapture quiet;
        ASSERT_FALSE(rig.controller()->SetChunk(state.data(), state.size()));
    }
    ResumeAt(rig, 88200.0f);   // 2.36 GiB there: refused again, still kept
    EXPECT_EQ(ChunkOf(rig.controller()), state);
    EXPECT_EQ(DelaysOf(rig), 0u);
    ResumeAt(rig, 48000.0f);
    EXPECT_EQ(DelaysOf(rig), 20u);
    const std::string saved = ChunkOf(rig.controller());
    EXPECT_EQ(saved, rig.engine()->GetRunningDocument()->SerializeToString());
    EXPECT_EQ(LastPatchMessage(rig).rfind("8|", 0), std::string::npos);
}

// A rate the running patch is over the budget at resizes nothing: the patch is kept as it is
// (and saved as it is), plays silence, and the window says what it needs at that rate and where
// it fits; back at a rate where it fits, it plays again. Setting its saved state again meanwhile
// keeps it too.
TEST(PlugInKernel, ARateOverTheBudgetKeepsThePatchSilentUntilARateWhereItFits) {
    KernelRig rig;
    ResumeAt(rig, 48000.0f);
    const std::string patch = testsupport::DelayPatch(20, true);
    {
        testsupport::StderrCapture quiet;
        ASSERT_TRUE(rig.controller()->SetChunk(patch.data(), patch.size()));
    }
    ASSERT_GT(rig.PlayTestPatch(), 0.05f);
    const std::string saved = ChunkOf(rig.controller());
    Quorvelander::Document* document = rig.engine()->GetRunningDocument();

    std::string said;
    ResumeAt(rig, 96000.0f, &said);
    EXPECT_NE(said.find("The patch is kept but does not play at 96000 Hz."), std::string::npos) << said;
    EXPECT_EQ(rig.engine()->GetRunningDocument(), document) << "the patch is kept";
    EXPECT_EQ(document->GetSynthState().GetSampleRate(), 48000.0f) << "nothing was resized for 96 kHz";
    EXPECT_EQ(rig.PeakOfEightSlices(), 0.0f);
    EXPECT_EQ(ChunkOf(rig.controller()), saved);
    const std::string message = LastPatchMessage(rig);
    EXPECT_EQ(message.rfind("8|The patch is kept but does not play at 96000 Hz. The patch needs 2.5", 0), 0u) << message;
    EXPECT_NE(message.find("(20 Delay modules, 128"), std::string::npos) << message;
    EXPECT_NE(message.find("It fits at 48000 Hz."), std::string::npos) << message;
    // The host sets the state it saved again: refused at this rate, and kept.
    {
        testsupport::StderrCapture quiet;
        EXPECT_FALSE(rig.controller()->SetChunk(saved.data(), saved.size()));
    }
    EXPECT_EQ(ChunkOf(rig.controller()), saved);
    EXPECT_EQ(rig.engine()->GetRunningDocument(), document);

    ResumeAt(rig, 48000.0f);
    EXPECT_GT(rig.PeakOfEightSlices(), 0.01f) << "back at a rate where it fits, it plays";
    EXPECT_EQ(LastPatchMessage(rig).rfind("8|", 0), std::string::npos);
    EXPECT_EQ(ChunkOf(rig.controller()), saved);
}

// Undo and redo check a snapshot as a load of it would: one over the budget at the running rate
// is refused with the load's message, and the step stays where it was.
TEST(PlugInKernel, UndoAndRedoRefuseASnapshotOverTheBudget) {
    struct Case {
        const char* what;
        bool redo;
    };
    for (const Case& c : {Case{"undo back to 20 Delays", false}, Case{"redo of 10 more Delays", true}}) {
        SCOPED_TRACE(c.what);
        KernelRig rig;
        ResumeAt(rig, 48000.0f);
        const std::string patch = testsupport::DelayPatch(c.redo ? 10 : 20, true);
        {
            testsupport::StderrCapture quiet;
            ASSERT_TRUE(rig.controller()->SetChunk(patch.data(), patch.size()));
        }
        Quorvelander::Synth* engine = rig.engine();
        Quorvelander::Document* d = engine->GetRunningDocument();
        engine->BeginFullPatchCommand(c.redo ? "Add Delays" : "Delete Delays");
        if (c.redo) {
            for (int i = 0; i < 10; ++i) ASSERT_NE(d->CreateModule("Delay2ChV2", 1, -1, nullptr, nullptr), nullptr);
        } else {
            const std::set<Quorvelander::Module*> delays = d->GetSynthState().GetModulesOfType("Delay2ChV2");
            auto delay = delays.begin();
            for (int i = 0; i < 10; ++i, ++delay) {
                QuorvelanderGUI::DocumentPanel* panel = d->GetRackSystem().GetPanelForModule(*delay);
                ASSERT_NE(panel, nullptr);
                d->GetRackSystem().DeleteModule(panel, false);
            }
        }
        engine->FinalizeFullPatchCommand("", "");
        if (c.redo) engine->Undo();
        ASSERT_EQ(DelaysOf(rig), 10u);
        // 10 polyphonic Delays fit at 96 kHz, 20 do not.
        ResumeAt(rig, 96000.0f);
        ASSERT_GT(rig.PlayTestPatch(), 0.05f);
        const std::vector<std::string> undos = engine->GetUndoItemList(), redos = engine->GetRedoItemList();
        testsupport::StderrCapture said;
        if (c.redo) engine->Redo();
        else engine->Undo();
        const std::string why = engine->GetRefusal();
        EXPECT_EQ(why.rfind("The patch needs 2.5", 0), 0u) << why;
        EXPECT_NE(why.find("of memory at 96000 Hz (20 Delay modules,"), std::string::npos) << why;
        EXPECT_NE(why.find("It fits at 48000 Hz."), std::string::npos) << why;
        EXPECT_NE(said.Text().find(why), std::string::npos) << said.Text();
        EXPECT_EQ(DelaysOf(rig), 10u);
        EXPECT_EQ(engine->GetUndoItemList(), undos);
        EXPECT_EQ(engine->GetRedoItemList(), redos);
        EXPECT_GT(rig.PeakOfEightSlices(), 0.01f);
    }
}

// A patch slower than real time (a Stall module's block waits for the test) is replaced by a
// preset on every try: the audio thread leaves its block at the next module once the restore has
// waited for the end of the slice in vain, so the restore never waits for the whole block. No
// clock is read: the test counts the evaluations, and the restore's own wait is set far beyond.
TEST(PlugInKernel, ASlowPatchIsReplacedByAPresetOnEveryTry) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        kiv::ScopedLock guard(Quorvelander::ModuleFactory::GetLock());
        Quorvelander::ModuleFactory::GetInstance().RegisterModuleType<StallModule>("KcStall", "Stall", "Stall",
                                                                                 "KcTests", {}, 1);
    });
    KernelRig rig;
    rig.controller()->SetRestoreWaitLimit(double(kStallDeadline.count()));
    const std::string preset = ChunkOf(rig.controller());
    const std::string slow = testsupport::ModulePatch("KcStall", 50, false);
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt + 1));
        gStallPermits = 0;
        gStallEvaluations = 0;
        {
            testsupport::StderrCapture quiet;
            ASSERT_TRUE(rig.controller()->SetChunk(slow.data(), slow.size()));
        }
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            Buffers out(256);
            while (!stop) rig.kernel->Process(nullptr, out.get(), 256, 0, 2, nullptr, true);
        });
        // The audio thread is inside the first of the 50 Stall modules of its block.
        ASSERT_TRUE(WaitFor([] { return gStallEvaluations.load() >= 1; }));
        bool restored = false;
        std::thread restore([&] { restored = rig.controller()->SetChunk(preset.data(), preset.size()); });
        // The restore asks the slice to leave its block; the module it is in ends, and no other.
        const bool asked = WaitFor([&] { return rig.controller()->IsLeaveOfSliceAsked(); });
        gStallPermits = 1;
        restore.join();
        EXPECT_TRUE(asked);
        EXPECT_TRUE(restored);
        EXPECT_EQ(gStallEvaluations.load(), 1) << "the block was left after its first Stall module";
        EXPECT_FALSE(rig.controller()->IsLeaveOfSliceAsked());
        gStallPermits = 1L << 40;   // whatever else asks, the audio thread never waits again
        stop = true;
        audio.join();
        EXPECT_EQ(ChunkOf(rig.controller()), preset);
        EXPECT_TRUE(rig.engine()->GetRunningDocument()->GetSynthState().GetModulesOfType("KcStall").empty());
    }
}

// A chord held while the host restores a state (refused, or taken: the hand-over fades the slice
// and holds the host's MIDI meanwhile) or sets a rate the patch is over the budget at and then the
// one it ran at: the keys' releases, in every slice meanwhile, leave no note sounding.
TEST(PlugInKernel, NoNoteHangsThroughARestoreOrARateOverTheBudget) {
    std::string chord;
    {
        testsupport::StderrCapture quiet;
        chord = testsupport::BuildVoicePatch(48000.0, true, 6.0f, -6.0f);   // full sustain, short release
    }
    const std::string refused = testsupport::DelayPatch(990, true);
    const uint8_t keys[] = {48, 55, 60};
    const auto slice = [](KernelRig& rig, const uint8_t* notes, uint8_t status) {
        for (size_t k = 0; notes && k < 3; ++k) rig.kernel->AddMidiEvent(uint8_t(status | k), notes[k], status == 0x90 ? 100 : 64, 0);
        rig.kernel->BeginHostBlock(256);
        return Peak(rig.Slice(256));
    };
    // The loudest sample of the last of `slices` slices, the releases in each when asked.
    const auto play = [&](KernelRig& rig, int slices, bool release) {
        float last = 0.0f;
        for (int i = 0; i < slices; ++i) last = slice(rig, release ? keys : nullptr, 0x80);
        return last;
    };
    struct Case {
        const char* what;
        std::function<void(KernelRig&)> path;
        bool besideAudio;   // the host's slices, each with the releases, go on meanwhile
    };
    const Case cases[] = {
        {"a state refused over the budget",
         [&](KernelRig& rig) {
             testsupport::StderrCapture quiet;
             EXPECT_FALSE(rig.controller()->SetChunk(refused.data(), refused.size()));
         },
         true},
        {"a preset taken",
         [&](KernelRig& rig) {
             testsupport::StderrCapture quiet;
             EXPECT_TRUE(rig.controller()->SetChunk(chord.data(), chord.size()));
         },
         true},
        {"a rate over the budget, then the rate it ran at",
         [&](KernelRig& rig) {
             {
                 testsupport::StderrCapture quiet;
                 Quorvelander::Document* d = rig.engine()->GetRunningDocument();
                 for (int i = 0; i < 3; ++i) ASSERT_TRUE(d->CreateModule("Delay2ChV2", 2, -1, nullptr, nullptr));
             }
             std::string said;
             ResumeAt(rig, 768000.0f, &said);
             EXPECT_NE(said.find("The patch is kept but does not play at 768000 Hz."), std::string::npos) << said;
             EXPECT_EQ(play(rig, 4, true), 0.0f);
             ResumeAt(rig, 48000.0f);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KernelRig rig;
        ResumeAt(rig, 48000.0f);
        {
            testsupport::StderrCapture quiet;
            ASSERT_TRUE(rig.controller()->SetChunk(chord.data(), chord.size()));
        }
        slice(rig, keys, 0x90);
        ASSERT_GT(play(rig, 20, false), 0.05f);
        std::atomic<bool> stop{false};
        std::thread audio;
        if (c.besideAudio)
            audio = std::thread([&] {
                while (!stop) play(rig, 1, true);
            });
        c.path(rig);
        stop = true;
        if (audio.joinable()) audio.join();
        play(rig, 1, true);
        EXPECT_LT(play(rig, 100, false), 1e-4f) << "a note hangs";
    }
}

TEST(PlugInKernel, InstancesHaveTheirOwnStatesAndFindTheScriptsFolders) {
    std::vector<std::string> folders;
    int factorySetUps = 0;
    kiv::KernelGUIHooks hooks;
    hooks.setUpFactoryFolders = [&](lua_State*) { ++factorySetUps; };
    hooks.setDefinitionFolder = [&](const std::string& folder) { folders.push_back(folder); };
    kiv::SetKernelGUIHooks(hooks);
    {
        KernelRig first, second;
        EXPECT_NE(first.kernel->GetLuaState(), second.kernel->GetLuaState());
        EXPECT_NE(first.kernel->GetLuaLock(), second.kernel->GetLuaLock());
        EXPECT_EQ(factorySetUps, 2);
        EXPECT_EQ(folders, std::vector<std::string>(2, std::string(QV_RESOURCES_DIR) + "/Modules"));
        EXPECT_EQ(first.Lua("return type(look) .. type(UndoRedoManager)"), "tabletable");
    }
    kiv::SetKernelGUIHooks({});
}

TEST(PlugInKernel, AFailingDataPathScriptFailsTheSetUpWithItsMessage) {
    SetUpProcess();
    FakeHost host;
    MultiParameterStorageVST storage{&host};
    kiv::PlugInKernel* kernel = CreatePlugInKernel();
    kernel->SetSupportScriptPath(kSupportScript);
    testsupport::StderrCapture quiet;
    // The host text runs before the scripts and leaves them a data path function that fails.
    try {
        kernel->Initialize(kiv::GetHostLuaLibrary(), &host,
                           "callbacks = {getDataPath = function() error('no data folder', 0) end}", &storage);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no data folder"), std::string::npos) << e.what();
    }
    kernel->Release();
}

namespace {

std::mutex gOrderMutex;
std::vector<std::string> gOrder;

void Record(const std::string& what) {
    std::lock_guard<std::mutex> guard(gOrderMutex);
    gOrder.push_back(what);
}

int RecordFromLua(lua_State* L) {
    Record(luaL_checkstring(L, 1));
    return 0;
}

// The product kernel over a fake engine that reports its own end.
class RecordingKernel : public QuorvelanderPlugInKernel {
protected:
    KivDSPInterface* CreateEngine() override {
        auto* engine = new FakeEngine(40, 40);
        engine->onShutdown = [] { Record("engine shut down"); };
        engine->onDestroy = [this, engine] {
            // The scripts' state must still be open while the engine goes.
            const std::string alive = RunLua(engine->luaState, GetLuaLock(), "return 'open'");
            Record("engine deleted, Lua " + alive);
        };
        return engine;
    }
};

}  // namespace

TEST(PlugInKernel, CloseTellsTheScriptsStopsTheEngineAndClosesLuaLast) {
    gOrder.clear();
    KernelRig rig(new RecordingKernel);
    lua_State* L = rig.kernel->GetLuaState();
    {
        kiv::ScopedLock lua(rig.kernel->GetLuaLock());
        lua_register(L, "testRecord", RecordFromLua);
    }
    rig.Lua("function callbacks.instanceWillClose() testRecord('instanceWillClose, running ' .. "
            "tostring(synth.isSynthRunning())) end "
            "local p = newproxy(true) getmetatable(p).__gc = function() testRecord('Lua closed') end "
            "keepUntilClose = p");
    rig.kernel->Release();
    rig.kernel = nullptr;
    const std::vector<std::string> expected = {"instanceWillClose, running false", "engine shut down",
                                               "engine deleted, Lua open", "Lua closed"};
    EXPECT_EQ(gOrder, expected);
}

// ---- the synth controller over a fake engine ----------------------------------------------------

namespace {

// A controller over a FakeEngine, resumed at 48 kHz. The worker's idle pass is off so that
// each test runs Idle itself.
struct ControllerRig {
    explicit ControllerRig(size_t parameters = 4, size_t hostParameters = 4, size_t outputFloats = 0,
                           bool privateStorage = false, bool resume = true)
        : engine(new FakeEngine(parameters, hostParameters, outputFloats)) {
        SetUpProcess();
        testsupport::StderrCapture quiet;
        storage.Resize(hostParameters);
        if (privateStorage && parameters > hostParameters) {
            priv.Resize(parameters - hostParameters);
            params = new KivMultiParameterController(&storage, &priv, false);
        } else {
            params = new KivMultiParameterController(&storage, false);
        }
        controller = new KivSynthController(kSupportScript.c_str(), kiv::SynthBuildDescriptor().prelude);
        controller->SetAutomaticSynthMonitor(false);
        {
            kiv::ScopedLock lua(controller->GetLuaLock());
            L = controller->GetLuaState();
        }
        controller->Initialize(engine, params, nullptr);
        if (resume) controller->SamplingRateChanged(48000.0f);
    }
    ~ControllerRig() {
        testsupport::StderrCapture quiet;
        controller->InstanceWillClose();
        delete engine;
        delete params;
        delete controller;
    }
    std::string Lua(const std::string& chunk, bool quiet = true) {
        return RunLua(L, controller->GetLuaLock(), chunk, quiet);
    }
    // One slice of frames with the given host events; returns the outputs.
    Buffers Slice(size_t frames = 256, MidiEventList* events = nullptr, size_t outputs = 2) {
        Buffers out(frames, outputs, -3.0f);
        MidiEventList none;
        controller->Process(events ? events : &none, 0, nullptr, out.get(), frames, true, 0, outputs, nullptr);
        return out;
    }
    // Runs one slice on another thread, held inside the engine until Release. Call through
    // ASSERT_NO_FATAL_FAILURE.
    void StartHeldSlice(float* const* inputs = nullptr, size_t inputCount = 0) {
        engine->holdInside.store(true);
        audio = std::thread([this, inputs, inputCount] {
            Buffers out(64);
            MidiEventList none;
            controller->Process(&none, 0, inputs, out.get(), 64, true, inputCount, 2, nullptr);
        });
        ASSERT_TRUE(testsupport::PollUntil([this] { return engine->inside.load(); }))
            << "the slice never reached the engine";
    }
    void ReleaseHeldSlice() {
        engine->holdInside.store(false);
        audio.join();
    }

    FakeHost host;
    MultiParameterStorageVST storage{&host};
    MultiParameterStoragePrivate priv;
    FakeEngine* engine;
    KivMultiParameterController* params = nullptr;
    KivSynthController* controller = nullptr;
    lua_State* L = nullptr;
    std::thread audio;
};

struct Events {
    Events(std::initializer_list<MidiEvent> events) {
        for (const MidiEvent& e : events) list.AddEvent(e);
    }
    MidiEventList* operator&() { return &list; }
    MidiEventList list;
};

MidiEvent Midi(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2) {
    return MidiEvent{offset, status, data1, data2, 0, 0.0f};
}

}  // namespace

// Two plug-in instances in one process: a store into one's parameters (a host value, a
// definition, a plain value through its controller) makes that one look at its values again and
// leaves the other's steady push taking its shortcut.
TEST(SynthController, AParameterStoreInOneInstanceLeavesTheOthersSteadyPushAlone) {
    ControllerRig a, b;
    for (int i = 0; i < 3; ++i) {
        a.Slice();
        b.Slice();
    }
    const std::vector<std::pair<const char*, std::function<void()>>> stores = {
        {"host value", [&] { a.storage.SetValue(1, 0.25f); }},
        {"definition", [&] { a.storage.SetRecord(2, "Other", 0.0f, 4.0f, 1.0f, false, true, false, nullptr, 1.0f, {}); }},
        {"plain value", [&] { a.params->SetParameter(0, 0.75f); }},
    };
    for (const auto& store : stores) {
        const uint64_t fullA = a.controller->GetFullParameterPushCount();
        const uint64_t fullB = b.controller->GetFullParameterPushCount();
        store.second();
        a.Slice();
        b.Slice();
        EXPECT_EQ(a.controller->GetFullParameterPushCount(), fullA + 1) << store.first;
        EXPECT_EQ(b.controller->GetFullParameterPushCount(), fullB) << store.first;
    }
}

TEST(SynthController, HandOverFadesThenHoldsMidiUntilTheIdlePassGivesTheEngineBack) {
    ControllerRig rig;
    KivSynthController& c = *rig.controller;
    rig.Lua("safeCalls = 0 function callbacks.safe() safeCalls = safeCalls + 1 "
            "inSafe = synth.isInSafeContext() end");
    c.SetMonitorSlot(KivSynthController::kSlotHandOver, 1.0f);
    Buffers faded = rig.Slice(100);
    for (size_t j : {size_t(0), size_t(50), size_t(99)})
        EXPECT_FLOAT_EQ(faded.data[1][j], 0.5f * float(100 - j) / 100.0f) << j;
    EXPECT_EQ(c.GetExclusionWord(), 2);

    const int calls = rig.engine->Calls();
    Events first{Midi(5, 0x90, 60, 100), Midi(90, 0x80, 60, 0), Midi(300, 0x90, 62, 1)};
    Events second{Midi(7, 0xB0, 1, 64)};
    EXPECT_EQ(Peak(rig.Slice(256, &first).data[0]), 0.0f);
    EXPECT_EQ(Peak(rig.Slice(256, &second).data[0]), 0.0f);
    EXPECT_EQ(rig.engine->Calls(), calls) << "the engine is not called while the scripts hold it";

    c.Idle();
    EXPECT_EQ(rig.Lua("return safeCalls .. tostring(inSafe)"), "1true");
    EXPECT_EQ(c.GetExclusionWord(), 0);
    EXPECT_EQ(c.GetMonitorSlot(KivSynthController::kSlotHandOver), 0.0f);
    rig.Slice();
    // Held events arrive in order at frame 0 of the first slice after; the one beyond its
    // slice was never taken.
    const std::vector<MidiEvent> got = rig.engine->ReceivedInCall(calls + 1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].status, 0x90);
    EXPECT_EQ(got[1].status, 0x80);
    EXPECT_EQ(got[2].status, 0xB0);
    for (const MidiEvent& e : got) EXPECT_EQ(e.offset, 0u);
}

TEST(SynthController, InjectedMidiWaitsForItsTimeAndASkipDropsWhatIsPending) {
    ControllerRig rig;
    rig.Slice();
    const int base = rig.engine->Calls();
    // Due 10 ms from now at 48 kHz: 480 frames on, which is the second 256-frame slice.
    rig.Lua("synth.injectMIDI(0x90, 60, 100, synth.timestamp() + 0.010, 0x90, 61, 100, 0)");
    rig.Slice();
    rig.Slice();
    const std::vector<MidiEvent> now = rig.engine->ReceivedInCall(base + 1);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].data1, 61);
    const std::vector<MidiEvent> later = rig.engine->ReceivedInCall(base + 2);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].data1, 60);
    EXPECT_LE(later[0].offset, 224u);
    EXPECT_GT(later[0].offset, 224u - 144u) << "within a few milliseconds of its time";

    // A note half a second away, then a skip: only the all-notes-off on channel 1 arrives.
    rig.Lua("synth.injectMIDI(0x90, 64, 100, synth.timestamp() + 0.5) synth.injectMIDISpecial(0x83, 2, 0.5, 0)");
    rig.Slice();
    rig.Lua("synth.skipInjectedMIDI()");
    for (int i = 0; i < 4; ++i) rig.Slice();
    std::vector<MidiEvent> after;
    for (int call = base + 3; call <= base + 7; ++call)
        for (const MidiEvent& e : rig.engine->ReceivedInCall(call)) after.push_back(e);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].status, 0xF0);   // the special event, delivered before the skip
    EXPECT_EQ(after[0].data1, 0x83);
    EXPECT_FLOAT_EQ(after[0].extra, 0.5f);
    EXPECT_EQ(after[1].status, 0xB0);
    EXPECT_EQ(after[1].data1, 123);
}

TEST(InjectedMidiRing, AFullRingDropsNewEventsAndKeepsTheUnreadOnes) {
    kiv::InjectedMidiRing ring;
    // Note-ons (a velocity of 0 would make them releases, which a full list of releases of the
    // same keys takes as given).
    for (uint32_t i = 0; i < kiv::InjectedMidiRing::kSize; ++i)
        ASSERT_TRUE(ring.Write(0x90 | (i % 128) << 8 | 100u << 16, 0.0, float(i)));
    EXPECT_FALSE(ring.Write(0x80, 0.0, -1.0f));
    EXPECT_FALSE(ring.WriteSkip());
    // A held list that is full leaves the rest in the ring, in order.
    MidiEventList held;
    held.SetGrowable(false);
    ring.Drain(held, 0.0, 48000.0f);
    ASSERT_EQ(held.Count(), MidiEventList::kInlineEvents);
    EXPECT_EQ(ring.Unread(), kiv::InjectedMidiRing::kSize - MidiEventList::kInlineEvents);
    for (size_t i = 0; i < held.Count(); ++i) ASSERT_EQ(held.Get(i).extra, float(i));
    held.Clear();
    ring.Drain(held, 0.0, 48000.0f);
    EXPECT_EQ(held.Get(0).extra, float(MidiEventList::kInlineEvents));
    EXPECT_TRUE(ring.Write(0x80, 0.0, 0.0f));
    EXPECT_TRUE(ring.WriteSkip());
}

// A host that sets values and saves without running a slice in between (switched off, or on
// with the transport stopped): the save comes after the values have reached the engine.
TEST(SynthController, ASaveHandsTheEngineEveryValueSetBeforeIt) {
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "switched on" : "switched off");
        ControllerRig rig;
        if (!running) rig.controller->Suspend();
        rig.Lua("function callbacks.saveState() return 'saved' end");
        rig.storage.SetValue(1, 0.75f);
        rig.storage.SetValue(3, 0.125f);
        ASSERT_NE(rig.engine->Value(1), 0.75f);
        EXPECT_EQ(rig.controller->SaveState(), "saved");
        EXPECT_EQ(rig.engine->Value(1), 0.75f);
        EXPECT_EQ(rig.engine->Value(3), 0.125f);
    }
}

// A plain value of parameter 3 (0..1000) whose next float above has the same normalized value.
float FinePlain(ControllerRig& rig) {
    const ParameterRecord* r = rig.storage.GetRecord(3);
    float p = 1010.0f;
    for (int i = 0; i < 1000 && r->NormalizedFromPlain(p) != r->NormalizedFromPlain(std::nextafter(p, 2000.0f)); ++i)
        p = std::nextafter(p, 2000.0f);
    EXPECT_EQ(r->NormalizedFromPlain(p), r->NormalizedFromPlain(std::nextafter(p, 2000.0f)));
    return p;
}

// Slices that find every handled value as they handed it skip the walk over the parameters;
// each kind of change made after such slices must still reach the engine with the next one.
TEST(SynthController, AChangeAfterQuietSlicesReachesTheEngine) {
    struct Case {
        const char* name;
        size_t index;
        void (*change)(ControllerRig&);
        float engineValue;
    } cases[] = {
        {"host value", 1, [](ControllerRig& r) { r.storage.SetValue(1, 0.75f); }, 0.75f},
        {"value set through the controller", 2, [](ControllerRig& r) { r.params->SetParameter(2, 0.375f); }, 0.375f},
        // The next float above the plain value has the same normalized one: only the plain one moves.
        {"plain value alone", 3,
         [](ControllerRig& r) {
             const float before = r.storage.GetValue(3);
             r.params->SetParameter(3, std::nextafter(FinePlain(r), 2000.0f));
             EXPECT_EQ(r.storage.GetValue(3), before);
         },
         -1.0f},
        {"redefined record", 0,
         [](ControllerRig& r) {
             r.storage.SetRecord(0, "wide", 0.0f, 8.0f, 4.0f, false, true, false, nullptr, 1.0f, {});
         },
         2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        rig.storage.SetRecord(3, "fine", 0.0f, 1000.0f, 500.0f, false, true, false, nullptr, 1.0f, {});
        rig.params->SetParameter(3, FinePlain(rig));
        rig.params->SetParameter(0, 0.25f);
        for (int i = 0; i < 3; ++i) rig.Slice(64);
        ASSERT_EQ(rig.engine->Value(3), FinePlain(rig));
        c.change(rig);
        rig.Slice(64);
        const float want = c.engineValue >= 0.0f ? c.engineValue : std::nextafter(FinePlain(rig), 2000.0f);
        EXPECT_EQ(rig.engine->Value(c.index), want);
    }
}

// A rate the host sets reaches the engine at once: stopped (a host may run slices before it
// resumes), and running (the next slice runs at it).
TEST(SynthController, ARateTheHostSetsTakesEffectAtOnce) {
    ControllerRig rig(4, 4, 0, false, false);
    rig.Lua("rateChanges = 0 function callbacks.samplingRateChanged() rateChanges = rateChanges + 1 end");
    EXPECT_TRUE(rig.controller->SetSamplingRate(96000.0f));
    EXPECT_EQ(rig.controller->GetSamplingRate(), 96000.0f);
    ASSERT_FALSE(rig.engine->rates.empty());
    EXPECT_EQ(rig.engine->rates.back(), 96000.0f);
    EXPECT_EQ(rig.Lua("return rateChanges"), "1");
    EXPECT_TRUE(rig.controller->SetSamplingRate(96000.0f));
    EXPECT_EQ(rig.Lua("return rateChanges"), "1") << "the same rate again tells no one";
    EXPECT_EQ(rig.controller->GetExclusionWord(), 0);

    rig.controller->SamplingRateChanged(96000.0f);
    EXPECT_EQ(rig.Lua("return rateChanges"), "1") << "the resume finds the rate in place";
    rig.Slice();
    EXPECT_TRUE(rig.controller->SetSamplingRate(48000.0f));
    EXPECT_EQ(rig.controller->GetSamplingRate(), 48000.0f);
    EXPECT_EQ(rig.engine->rates.back(), 48000.0f);
    EXPECT_EQ(rig.Lua("return rateChanges"), "2");
    EXPECT_TRUE(rig.controller->IsRunning());
    EXPECT_EQ(rig.controller->GetExclusionWord(), 0);
}

TEST(SynthController, SuspendGivesBackOnlyTheWordItTook) {
    ControllerRig rig;
    KivSynthController& c = *rig.controller;
    // The audio thread is inside a slice for longer than Suspend tries: it keeps its word.
    c.SetSuspendTries(2);
    ASSERT_NO_FATAL_FAILURE(rig.StartHeldSlice());
    {
        testsupport::StderrCapture capture;
        c.Suspend();
        EXPECT_NE(capture.Text().find("could not take the engine"), std::string::npos);
    }
    EXPECT_FALSE(c.IsRunning());
    EXPECT_EQ(c.GetExclusionWord(), 1);
    rig.ReleaseHeldSlice();
    EXPECT_EQ(c.GetExclusionWord(), 0);

    // From the scripts' hand it takes the word at once and frees it.
    c.SamplingRateChanged(48000.0f);
    c.SetMonitorSlot(KivSynthController::kSlotHandOver, 1.0f);
    rig.Slice();
    ASSERT_EQ(c.GetExclusionWord(), 2);
    c.Suspend();
    EXPECT_EQ(c.GetExclusionWord(), 0);
    EXPECT_TRUE(c.IsInSafeContext());
}

// An audio thread that stays inside one slice never hands the engine over: the restore gives up
// after a bounded wait and restores nothing, rather than swap the patch under the slice.
TEST(SynthController, RestoreWaitsForTheEngineOnlyForABoundedTime) {
    ControllerRig rig;
    rig.Lua("function callbacks.restoreState(s) restored = s .. tostring(synth.isInSafeContext()) end");
    ASSERT_NO_FATAL_FAILURE(rig.StartHeldSlice());
    {
        testsupport::StderrCapture capture;
        // The slice is held until after the restore: that it returns at all shows the bound.
        EXPECT_FALSE(rig.controller->SetChunk("abc", 3));
        EXPECT_TRUE(rig.engine->inside.load());
        EXPECT_NE(capture.Text().find("not handed over within 1.00 s; the state was not restored"), std::string::npos)
            << capture.Text();
    }
    EXPECT_EQ(rig.Lua("return restored"), "nil");
    EXPECT_EQ(rig.controller->GetExclusionWord(), 1) << "the audio thread keeps its word";
    rig.ReleaseHeldSlice();
    EXPECT_EQ(rig.controller->GetExclusionWord(), 0);
    // Once slices end again, the same chunk is restored with the engine held.
    EXPECT_TRUE(rig.controller->SetChunk("abc", 3));
    EXPECT_EQ(rig.Lua("return restored"), "abctrue");
}

// ---- host threads in their own orders ------------------------------------------------------------

namespace {

int EngineWordForScripts(lua_State* L) {
    auto* controller = static_cast<KivSynthController*>(lua_touserdata(L, lua_upvalueindex(1)));
    lua_pushinteger(L, controller->GetExclusionWord());
    return 1;
}

// Gives the scripts engineWord(): the exclusion word as they find it.
void GiveScriptsTheEngineWord(ControllerRig& rig) {
    kiv::ScopedLock lua(rig.controller->GetLuaLock());
    lua_pushlightuserdata(rig.L, rig.controller);
    lua_pushcclosure(rig.L, EngineWordForScripts, 1);
    lua_setglobal(rig.L, "engineWord");
}

}  // namespace

// One host thread loads chunks while another switches the plug-in off and on and the audio thread
// processes: every restore runs with the engine in the scripts' hands, none waits for a timeout,
// and the engine never changes its rate inside a slice.
TEST(HostThreadOrders, ChunkLoadsAgainstMainsTogglesEachHoldTheEngine) {
    ControllerRig rig;
    KivSynthController& c = *rig.controller;
    GiveScriptsTheEngineWord(rig);
    rig.Lua("restores, unheld = 0, 0 function callbacks.restoreState(s) restores = restores + 1 "
            "if engineWord() ~= 2 then unheld = unheld + 1 end end");
    // Slices long enough that restores wait for their hand-over while the other thread suspends.
    rig.engine->sliceMicroseconds.store(300);
    testsupport::StderrCapture capture;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        Buffers out(64);
        MidiEventList none;
        while (!stop.load()) c.Process(&none, 0, nullptr, out.get(), 64, true, 0, 2, nullptr);
    });
    constexpr int kRounds = 300;
    std::atomic<int> refused{0};
    std::thread chunks([&] {
        for (int i = 0; i < kRounds; ++i)
            if (!c.SetChunk("state", 5)) refused.fetch_add(1);
    });
    std::thread mains([&] {
        for (int i = 0; i < kRounds; ++i) {
            c.Suspend();
            c.SamplingRateChanged(i % 2 ? 48000.0f : 96000.0f);
        }
    });
    chunks.join();
    mains.join();
    stop.store(true);
    audio.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(rig.Lua("return restores .. ' restored, ' .. unheld .. ' without the engine'"),
              std::to_string(kRounds) + " restored, 0 without the engine");
    EXPECT_EQ(capture.Text().find("not handed over"), std::string::npos) << capture.Text();
    EXPECT_EQ(rig.engine->rateChangesInsideSlices.load(), 0);
    EXPECT_EQ(c.GetExclusionWord(), 0);
    EXPECT_TRUE(c.IsRunning());
}

namespace {

// What a load hook sees at the start of each load, and the latch that holds the first load.
struct LoadWatch {
    std::function<float()> observe;
    std::vector<float> seen;            // written under the Lua lock
    std::atomic<bool> firstLoadHeld{false}, release{false};
};

int LoadBegins(lua_State* L) {
    auto* watch = static_cast<LoadWatch*>(lua_touserdata(L, lua_upvalueindex(1)));
    watch->seen.push_back(watch->observe());
    if (watch->seen.size() == 1) {
        watch->firstLoadHeld.store(true);
        while (!watch->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

}  // namespace

// One host thread loads chunk after chunk; another suspends, resumes or sets a rate while the
// first load lasts. That call waits for the load in progress only: the next load begins after it
// has ended, however quickly the loading thread asks again (a plain lock lets it take the Lua
// lock again first, load after load).
TEST(HostThreadOrders, ACallAskedForDuringALoadWaitsForThatLoadOnly) {
    struct Row {
        const char* what;
        bool runningBefore;
        std::function<void(KivSynthController&)> call;
        std::function<float(KivSynthController&)> observe;
        float before, after;   // what the loads see before and after the call
    };
    const Row rows[] = {
        {"a resume", false, [](KivSynthController& c) { c.SamplingRateChanged(96000.0f); },
         [](KivSynthController& c) { return c.IsRunning() ? 1.0f : 0.0f; }, 0.0f, 1.0f},
        {"a suspend", true, [](KivSynthController& c) { c.Suspend(); },
         [](KivSynthController& c) { return c.IsRunning() ? 1.0f : 0.0f; }, 1.0f, 0.0f},
        {"a rate change", true, [](KivSynthController& c) { c.SetSamplingRate(96000.0f); },
         [](KivSynthController& c) { return c.GetSamplingRate(); }, 48000.0f, 96000.0f},
    };
    constexpr int kLoads = 4;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ControllerRig rig;   // running at 48 kHz
        KivSynthController& c = *rig.controller;
        if (!row.runningBefore) c.Suspend();
        LoadWatch watch;
        watch.observe = [&] { return row.observe(c); };
        {
            kiv::ScopedLock lua(c.GetLuaLock());
            lua_pushlightuserdata(rig.L, &watch);
            lua_pushcclosure(rig.L, LoadBegins, 1);
            lua_setglobal(rig.L, "loadBegins");
        }
        rig.Lua("function callbacks.restoreState(s) loadBegins() end");
        std::thread loads([&] {
            for (int i = 0; i < kLoads; ++i) c.SetChunk("state", 5);
        });
        ASSERT_TRUE(testsupport::PollUntil([&] { return watch.firstLoadHeld.load(); }));
        std::thread caller([&] { row.call(c); });
        // The call waits for its turn while the first load holds the Lua lock.
        ASSERT_TRUE(testsupport::PollUntil([&] { return c.HostCallsWaitingForTheirTurn() == 1; }));
        watch.release.store(true);
        loads.join();
        caller.join();
        std::vector<float> expected(kLoads, row.after);
        expected[0] = row.before;
        EXPECT_EQ(watch.seen, expected) << "the loads that began before the call had ended";
        EXPECT_EQ(c.HostCallsWaitingForTheirTurn(), 0u);
    }
}

// The host's rate reaches the engine only between slices: set while a slice runs, it waits for
// the slice; a resume while a slice stays inside leaves the engine alone until the audio thread
// hands it over.
TEST(HostThreadOrders, TheEngineTakesANewRateOnlyBetweenSlices) {
    ControllerRig rig;   // running at 48 kHz
    KivSynthController& c = *rig.controller;
    rig.Lua("rateChanges = 0 function callbacks.samplingRateChanged() rateChanges = rateChanges + 1 end");
    ASSERT_NO_FATAL_FAILURE(rig.StartHeldSlice());
    std::atomic<bool> answered{false};
    std::thread host([&] { answered.store(c.SetSamplingRate(96000.0f)); });
    rig.ReleaseHeldSlice();
    host.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(c.GetSamplingRate(), 96000.0f);
    EXPECT_EQ(rig.engine->rates.back(), 96000.0f) << "in place before the next slice";
    EXPECT_EQ(rig.Lua("return rateChanges"), "1");
    EXPECT_EQ(c.GetExclusionWord(), 0);

    c.SetSuspendTries(2);
    ASSERT_NO_FATAL_FAILURE(rig.StartHeldSlice());
    {
        testsupport::StderrCapture capture;
        c.Suspend();
        c.SamplingRateChanged(44100.0f);
        EXPECT_NE(capture.Text().find("SamplingRateChanged: could not take the engine"), std::string::npos)
            << capture.Text();
    }
    EXPECT_EQ(rig.engine->rates.back(), 96000.0f) << "the engine is left alone while the slice runs";
    EXPECT_EQ(c.GetSamplingRate(), 44100.0f);
    EXPECT_TRUE(c.IsRunning());
    rig.ReleaseHeldSlice();
    rig.Slice();   // the slice after it hands the engine over
    EXPECT_EQ(c.GetExclusionWord(), 2);
    c.Idle();
    EXPECT_EQ(rig.engine->rates.back(), 44100.0f);
    EXPECT_EQ(c.GetExclusionWord(), 0);
    EXPECT_EQ(rig.engine->rateChangesInsideSlices.load(), 0);
}

// A resume that finds the audio thread inside a slice leaves its work to the hand-over after it:
// there the engine gets every parameter again and the rate, and the meters the rate, as from a
// resume that took the engine at once.
TEST(HostThreadOrders, AResumeLeftToTheHandOverDoesItsWholeWorkThere) {
    // The output meters' slots after eight slices of the engine's constant level.
    const auto metersAfterSlices = [](ControllerRig& rig) {
        for (int i = 0; i < 8; ++i) rig.Slice();
        std::vector<float> slots;
        for (size_t slot : {KivSynthController::kSlotOutputLevel, KivSynthController::kSlotOutputLevel2})
            for (size_t c = 0; c < 2; ++c) slots.push_back(rig.controller->GetMonitorSlot(slot + c));
        return slots;
    };
    ControllerRig direct;   // running at 48 kHz
    direct.controller->Suspend();
    direct.controller->SamplingRateChanged(96000.0f);
    const std::vector<float> expected = metersAfterSlices(direct);

    ControllerRig rig;
    KivSynthController& c = *rig.controller;
    c.Suspend();
    // The engine's own value of the first parameter is not the host's: a resume hands the host's over.
    rig.engine->SetParameter(0, rig.params->GetParameter(0) + 0.5f);
    c.SetSuspendTries(2);
    ASSERT_NO_FATAL_FAILURE(rig.StartHeldSlice());
    {
        testsupport::StderrCapture capture;
        c.SamplingRateChanged(96000.0f);
        EXPECT_NE(capture.Text().find("SamplingRateChanged: could not take the engine"), std::string::npos)
            << capture.Text();
    }
    rig.ReleaseHeldSlice();
    rig.Slice();   // hands the engine over
    ASSERT_EQ(c.GetExclusionWord(), KivSynthController::kEngineHeldByScripts);
    c.Idle();
    EXPECT_EQ(c.GetExclusionWord(), KivSynthController::kEngineFree);
    EXPECT_EQ(rig.engine->rates.back(), 96000.0f);
    EXPECT_EQ(rig.engine->Value(0), rig.params->GetParameter(0)) << "every parameter was handed over again";
    EXPECT_EQ(metersAfterSlices(rig), expected) << "the meters run at the new rate";
}

TEST(SynthController, AudioThreadNeverWaitsForTheScriptsAndListenersHearOnTheIdlePass) {
    ControllerRig rig;
    rig.Lua("heard = '' listener = callbacks.getParameterController():SetListener('onParameter') "
            "function callbacks.onParameter(n, v) heard = heard .. n .. '=' .. v .. ';' end");
    // The host moves parameter 2 while a script thread is busy under the Lua lock.
    rig.storage.SetValue(1, 0.75f);
    std::atomic<bool> locked{false}, release{false};
    std::thread scripts([&] {
        kiv::ScopedLock lua(rig.controller->GetLuaLock());
        locked.store(true);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(testsupport::PollUntil([&] { return locked.load(); })) << "the scripts never took the Lua lock";
    std::atomic<bool> done{false};
    std::thread audio([&] {
        rig.Slice();
        done.store(true);
    });
    // A slice that waits for the Lua lock never ends; the deadline only turns that into a failure.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool finished = done.load();
    release.store(true);
    scripts.join();
    audio.join();
    ASSERT_TRUE(finished) << "the slice waited for the Lua lock";
    EXPECT_FLOAT_EQ(rig.engine->Value(1), 0.75f) << "the value reached the engine in that slice";
    EXPECT_EQ(rig.Lua("return heard"), "");
    rig.controller->Idle();
    EXPECT_EQ(rig.Lua("return heard"), "2=0.75;");
}

TEST(SynthController, MidiLinksDriveParametersThroughTheControllerOrTheirOwnValues) {
    // Six engine parameters, four of them host-visible without a private storage: 5 and 6 live
    // only in the synth controller.
    ControllerRig rig(6, 4);
    EXPECT_EQ(rig.Lua("synth.enableMIDILinks() local m = synth.midiMapController "
                      "m:Add(1, nil, 2, {0, 1}) m:Add('Pitch Bend', 2, 6, {0.25, 0.75}) "
                      "m:Add(7, 16, 0, {1}) m:Add(7, 16, 7, {1}) return 'ok'"),
              "ok");
    struct Case {
        MidiEvent event;
        size_t parameter;   // zero-based; 99: nothing may change
        float value;
    };
    const Case cases[] = {
        {Midi(0, 0xB4, 1, 10), 1, 0.0f},    // modulation wheel, any channel, lower half
        {Midi(0, 0xB0, 1, 100), 1, 1.0f},   // upper half
        {Midi(0, 0xE1, 0, 0x50), 5, 0.75f}, // pitch bend on channel 2, by its upper seven bits
        {Midi(0, 0xE0, 0, 0x10), 99, 0.0f}, // not on channel 1
        {Midi(0, 0xBF, 7, 127), 99, 0.0f},  // links to parameters 0 and 7 (above the count) never fire
    };
    for (const Case& c : cases) {
        std::vector<float> before;
        for (size_t i = 0; i < 6; ++i) before.push_back(rig.engine->Value(i));
        Events events{c.event};
        rig.Slice(64, &events);
        for (size_t i = 0; i < 6; ++i) {
            const float expected = i == c.parameter ? c.value : before[i];
            EXPECT_FLOAT_EQ(rig.engine->Value(i), expected) << "status " << int(c.event.status) << " parameter " << i;
        }
    }
    // Host-visible parameters driven by a link are what the host sees too.
    EXPECT_FLOAT_EQ(rig.params->GetParameter(1), 1.0f);

    kiv::MidiLinkMap* map = rig.controller->GetMidiLinkMap();
    ASSERT_NE(map, nullptr);
    rig.Lua("synth.midiMapController:Remove(1, nil, 2)");
    Events low{Midi(0, 0xB0, 1, 0)};
    rig.Slice(64, &low);
    EXPECT_FLOAT_EQ(rig.engine->Value(1), 1.0f) << "a removed link stops at once";
    rig.Lua("synth.midiMapController:Add(1, nil, 2, {0.5})");
    EXPECT_EQ(map->LinkCount(1), 1u) << "the same link comes back";
    rig.Slice(64, &low);
    EXPECT_FLOAT_EQ(rig.engine->Value(1), 0.5f);
    rig.Lua("synth.midiMapController:RemoveByParameter(2) synth.midiMapController:Compact()");
    EXPECT_EQ(map->LinkCount(1), 0u);
}

TEST(SynthController, MidiLinkObjectChecksItsArguments) {
    ControllerRig rig;
    rig.Lua("synth.enableMIDILinks() m = synth.midiMapController");
    const std::pair<const char*, const char*> cases[] = {
        {"return (pcall(m.CheckControlId, m, 128))", "false"},
        {"return m:CheckControlId('Channel Pressure')", "Channel Pressure"},
        {"return m:ControlIdFromString('Pitch Bend')", "129"},
        {"return m:CheckControlId(5)", "5"},
        {"return select(2, pcall(m.CheckControlId, m, 200))",
         "bad argument #2 to '?' (Expected a CC number between 0 and 127 or 'Channel Pressure', or 'Pitch Bend'.)"},
        {"return select(2, pcall(m.Add, m, 1, 17, 1, {1}))",
         "bad argument #3 to '?' (Expected a MIDI channel between 1 and 16, or nil for the default channel)"},
        {"return select(2, pcall(m.Add, m, 1, nil, 1, {}))", "bad argument #5 to '?' (Expected list of 1 to 128 values)"},
        {"return select(2, pcall(m.Add, m, 1, nil, 1, {1, 'x'}))", "Expected number at index 2 of value list"},
        {"return select(2, pcall(m.Add, {}, 1, nil, 1, {1}))", "bad argument #1 to '?' (__KIV_LUA_MIDI_MAP_TYPE__ expected, got table)"},
    };
    for (const auto& c : cases) EXPECT_EQ(rig.Lua(c.first), c.second) << c.first;
    EXPECT_EQ(rig.controller->GetMidiLinkMap()->LinkCount(1), 0u) << "a bad value list adds nothing";
}

TEST(SynthController, MemoryTheAudioThreadUsesIsFreedOnlyAfterItsSlice) {
    ControllerRig rig;
    rig.Lua("synth.enableMIDILinks() synth.midiMapController:Add(1, nil, 1, {1}) "
            "synth.enableInputVolumeHandling(1, 1.0, 2)");
    rig.Lua("synth.setParameter(1, 0.5)");
    Buffers inputs(64, 2, 1.0f);
    ASSERT_NO_FATAL_FAILURE(rig.StartHeldSlice(inputs.get(), 2));
    // While the slice runs, the scripts drop the link and replace the input-volume buffers the
    // engine is reading.
    rig.Lua("synth.midiMapController:RemoveAll() synth.midiMapController:Compact() "
            "synth.enableInputVolumeHandling(1, 2.0, 2)");
    EXPECT_EQ(rig.controller->GetRetireList().PendingCount(), 2u);
    rig.controller->Idle();
    EXPECT_EQ(rig.controller->GetRetireList().PendingCount(), 2u) << "still in use";
    rig.ReleaseHeldSlice();
    EXPECT_FLOAT_EQ(rig.engine->inputSum, 0.5f) << "the engine read its buffers after the hold";
    rig.controller->Idle();
    EXPECT_EQ(rig.controller->GetRetireList().PendingCount(), 0u);
}

TEST(SynthController, InputVolumeRampsToANewLevelOverATenthOfASecond) {
    ControllerRig rig;
    // Parameter 2 is the input volume; 0.5 is unity gain.
    rig.Lua("synth.setParameter(2, 0.5) synth.enableInputVolumeHandling(2, 0.5, 2)");
    Buffers ones(512, 2, 1.0f);
    Buffers out(512);
    MidiEventList none;
    rig.controller->Process(&none, 0, ones.get(), out.get(), 512, true, 2, 2, nullptr);
    EXPECT_EQ(rig.engine->lastInputs, ones.data[0].data()) << "unity gain hands the host's input on";

    rig.Lua("synth.setParameter(2, 0.25)");
    std::vector<float> seen;
    for (int slice = 0; slice < 12; ++slice) {
        rig.controller->Process(&none, 0, ones.get(), out.get(), 512, true, 2, 2, nullptr);
        seen.insert(seen.end(), rig.engine->firstInput.begin(), rig.engine->firstInput.end());
    }
    // 4800 samples at 48 kHz from 1.0 to 0.5, linearly, then held.
    for (size_t k : {size_t(0), size_t(1200), size_t(2400), size_t(4799)})
        EXPECT_NEAR(seen[k], 1.0f - 0.5f * float(k) / 4800.0f, 5e-4f) << k;
    EXPECT_EQ(seen[4800], 0.5f);
    EXPECT_EQ(seen.back(), 0.5f);

    testsupport::StderrCapture capture;
    rig.Lua("synth.enableInputVolumeHandling(5, 1.0, 2)", false);
    EXPECT_EQ(capture.Text(), "KivSynthController::EnableInputVolumeHandling called with bad parameters: "
                              "parameterIndex 4 (engine has 4 parameters), unityGainValue 1.000000 (should be > "
                              "0), maxChannels 2 (should be > 0).\n");
    rig.controller->Process(&none, 0, ones.get(), out.get(), 512, true, 2, 2, nullptr);
    EXPECT_EQ(rig.engine->lastInputs, ones.data[0].data()) << "the stage is off";
}

TEST(SynthController, OutputStageClipsEverySampleOfTheFirstTwoChannels) {
    struct Case {
        float level;
        bool soft;
        float expected;
        std::optional<float> right = std::nullopt;   // the second channel, when it plays otherwise
        float rightExpected = 0.0f;
    };
    auto softClip = [](float x) {
        const float t = 1.1111112f * x + (x > 0 ? 0.22222221f : -0.22222221f);
        return (x > 0 ? 1.0f : -1.0f) - 0.3f / (t * t * t);
    };
    // Silence (zeros of either sign) leaves the clip out: a block is only left alone when both
    // channels the meter saw were silent, and a zero keeps its sign either way.
    const Case cases[] = {
        {1.5f, false, 0.99999f},
        {-4.0f, false, -0.99999f},
        {0.5f, false, 0.5f},
        {0.5f, true, 0.5f},
        {0.8f, true, softClip(0.8f)},
        {-2.0f, true, softClip(-2.0f)},
        {0.0f, false, 0.0f, 1.5f, 0.99999f},
        {-3.0f, false, -0.99999f, -0.0f, -0.0f},
        {0.0f, true, 0.0f, -2.0f, softClip(-2.0f)},
        {-0.0f, false, -0.0f, 0.0f, 0.0f},
        {0.0f, true, 0.0f},
        {-0.0f, true, -0.0f},
    };
    ControllerRig rig;
    for (const Case& c : cases) {
        rig.engine->level = c.level;
        rig.engine->rightLevel = c.right;
        rig.controller->SetSoftClipping(c.soft);
        // Two slices: the meter leaves silence out only once its follower settled on zeros.
        for (int slice = 0; slice < 2; ++slice) {
            Buffers out = rig.Slice(300, nullptr, 3);
            const float expected[2] = {c.expected, c.right ? c.rightExpected : c.expected};
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t j = 0; j < 300; ++j)
                    ASSERT_EQ(qc4::FloatBits(out.data[ch][j]), qc4::FloatBits(expected[ch]))
                        << c.level << " channel " << ch << " sample " << j << " slice " << slice;
            EXPECT_EQ(out.data[2][299], c.level) << "a third channel is left alone";
        }
    }
}

TEST(SynthController, SlicesAllocateNothingOnceRunning) {
    ControllerRig rig;
    rig.Lua("synth.enableMIDILinks() synth.midiMapController:Add(1, nil, 2, {0, 1}) "
            "synth.enableInputVolumeHandling(3, 0.5, 2) synth.setParameter(3, 0.25)");
    rig.engine->record = false;
    Buffers in(256, 2, 0.5f), out(256);
    Events events{Midi(3, 0x90, 60, 100), Midi(40, 0xB0, 1, 100), Midi(80, 0xE0, 0, 64), Midi(90, 0x80, 60, 0)};
    KivTimeInfo time{1, 0.0, 133.0};
    auto slice = [&] { rig.controller->Process(&events, 0, in.get(), out.get(), 256, true, 2, 2, &time); };
    slice();
    rig.Lua("synth.injectMIDI(0x90, 61, 90, synth.timestamp() + 0.004, 0x80, 61, 0, synth.timestamp() + 0.02)");
    // Scripts hold the engine for two slices, then give it back: held MIDI, fades, meters, links.
    rig.controller->SetMonitorSlot(KivSynthController::kSlotHandOver, 1.0f);
    testsupport::StartCountingAllocations();
    for (int i = 0; i < 3; ++i) slice();
    const uint64_t whileHeld = testsupport::StopCountingAllocations();
    rig.controller->Idle();
    testsupport::StartCountingAllocations();
    for (int i = 0; i < 20; ++i) slice();
    EXPECT_EQ(testsupport::StopCountingAllocations() + whileHeld, 0u);
    EXPECT_EQ(rig.controller->GetMonitorSlot(KivSynthController::kSlotTempo), 133.0f);
}

TEST(SynthController, MonoOutputIsWrittenWithSilence) {
    // The report is made once per process: a repeated run of this test sees none.
    static bool reported = false;
    ControllerRig rig;
    Buffers mono(128, 1, 7.0f);
    MidiEventList none;
    testsupport::StderrCapture audioSide;
    rig.controller->Process(&none, 0, nullptr, mono.get(), 128, true, 0, 1, nullptr);
    rig.controller->Process(&none, 0, nullptr, mono.get(), 128, true, 0, 1, nullptr);
    EXPECT_EQ(audioSide.Text(), "") << "the audio thread never prints";
    EXPECT_EQ(Peak(mono.data[0]), 0.0f);
    testsupport::StderrCapture idle;
    rig.controller->Idle();
    EXPECT_EQ(idle.Text(), reported ? "" : "KivSynthController::Process called with 1 output channel: this is not "
                                           "supported. Output will be disabled.");
    reported = true;
}

TEST(SynthController, InputVolumeMisfitsAreSaidByTheIdlePassNotTheAudioThread) {
    struct Case {
        const char* name;
        int maxChannels;   // what the stage was set up for
        size_t frames;
        size_t channels;
        const char* text;
    } const cases[] = {
        {"too many channels", 1, 64, 2,
         "KivSynthController::HandleInputVolume: max expected channels is 1, but was called with 2 channels\n"},
        {"too long a slice", 2, KivSynthController::kInputVolumeFrames + 1, 2,
         "KivSynthController::HandleInputVolume: max expected buffer size is 65536, got buffer with size 65537\n"},
    };
    // Each report is made once per process: a repeated run of this test sees none.
    static bool reported = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        rig.Lua("synth.setParameter(2, 0.5) synth.enableInputVolumeHandling(2, 0.5, " + std::to_string(c.maxChannels) +
                ")");
        Buffers in(c.frames, c.channels, 1.0f);
        Buffers out(c.frames);
        MidiEventList none;
        testsupport::StderrCapture audioSide;
        rig.controller->Process(&none, 0, in.get(), out.get(), c.frames, true, c.channels, 2, nullptr);
        EXPECT_EQ(audioSide.Text(), "") << "the audio thread never prints";
        testsupport::StderrCapture idle;
        rig.controller->Idle();
        EXPECT_EQ(idle.Text(), reported ? "" : c.text);
    }
    reported = true;
}

TEST(SynthController, OneHostChunkRequestSavesOnceAndCopiesWhatItMeasured) {
    ControllerRig rig;
    // Every save is longer than the one before.
    rig.Lua("saves = 0 function callbacks.saveState() saves = saves + 1 return string.rep('x', 10 * saves) end");
    const size_t size = rig.controller->GetChunk(nullptr, 0);
    ASSERT_EQ(size, 10u);
    std::vector<char> buffer(size);
    EXPECT_EQ(rig.controller->GetChunk(buffer.data(), size), 10u);
    EXPECT_EQ(rig.Lua("return saves"), "1");
    EXPECT_EQ(rig.controller->GetChunk(nullptr, 0), 20u) << "the next request saves afresh";
    buffer.resize(20);
    EXPECT_EQ(rig.controller->GetChunk(buffer.data(), 20), 20u);
    EXPECT_EQ(rig.Lua("return saves"), "2");

    struct Case {
        const char* script;
        size_t capacity;
        const char* chunk;
        const char* message;
    };
    const Case cases[] = {
        {"callbacks.saveState = nil", 64, "", ""},
        {"function callbacks.saveState() return 'ab\\0cd' end", 64, "ab", ""},
        {"function callbacks.saveState() return 42 end", 64, "42", ""},
        {"function callbacks.saveState() return 'abcdef' end", 3, "", ""},
        {"function callbacks.saveState() return {} end", 64, "",
         "Error in callbacks.saveState: it returned a value of type table instead of a string.\n"},
        {"function callbacks.saveState() error('no patch', 0) end", 64, "", "Error in callbacks.saveState: no patch\n"},
    };
    for (const Case& c : cases) {
        rig.Lua(c.script);
        std::vector<char> out(c.capacity);
        testsupport::StderrCapture capture;
        const size_t n = rig.controller->GetChunk(out.data(), c.capacity);
        EXPECT_EQ(std::string(out.data(), n), c.chunk) << c.script;
        EXPECT_EQ(capture.Text(), c.message) << c.script;
    }
}

TEST(SynthController, ScriptsCannotHandTheEngineRawPointers) {
    ControllerRig rig;
    struct Case {
        const char* call;
        const char* result;
        int engineSees;   // the code the engine receives, or 0
    };
    const Case cases[] = {
        {"return synth.specialRequest(10, 'x')", "0", 0},
        {"return synth.specialRequest(11, synth.getLuaState())", "0", 0},
        {"return synth.specialRequest(2300, nil, 5)", "0", 0},
        {"return synth.specialRequest(2400, {})", "0", 0},
        {"return synth.specialRequestWithPtrAndString(10, nil, nil)", "0", 0},
        {"return synth.specialRequestWithPtrAndString(2300, nil, synth.getLuaState())", "0", 0},
        // The audio thread would read the word at that address before every module.
        {"return synth.specialRequest(2600, synth.getLuaState())", "0", 0},
        {"return synth.specialRequestWithPtrAndString(2600, synth.getLuaState(), nil)", "0", 0},
        {"return select(2, synth.specialRequestReturningString(11))", "0", 0},
        {"return synth.specialRequest(2500, nil, 3)", "3", 2500},
        {"return synth.specialRequest(1234, {}, 2)", "3", 1234},
        {"return table.concat({synth.specialRequestReturningString(2300)}, '|')", "patch text|3", 2300},
        {"return synth.specialRequestWithPtrAndString(2400, 'text', nil)", "3", 2400},
    };
    for (const Case& c : cases) {
        rig.engine->requests.clear();
        EXPECT_EQ(rig.Lua(c.call), c.result) << c.call;
        if (c.engineSees) EXPECT_EQ(rig.engine->requests, std::vector<int>{c.engineSees}) << c.call;
        else EXPECT_TRUE(rig.engine->requests.empty()) << c.call;
    }
    testsupport::StderrCapture capture;
    EXPECT_EQ(rig.Lua("return synth.specialRequest(99)", false), "0");
    EXPECT_EQ(capture.Text(), "Exception in KivSynthController - DoSpecialRequest: engine refused\n");
}

TEST(SynthController, ResumeResendsHeldControllersAndTellsTheScriptsOfANewRate) {
    ControllerRig rig;
    rig.engine->liveRate = false;
    rig.Lua("rateChanges = 0 function callbacks.samplingRateChanged() rateChanges = rateChanges + 1 end "
            "function callbacks.saveState() return 'state at ' .. synth.getSamplingRate() end "
            "function callbacks.restoreState(s) restoredWith = s end");
    Events held{Midi(0, 0xB2, 64, 127), Midi(1, 0xB2, 1, 50), Midi(2, 0xE5, 0x10, 0x50), Midi(3, 0xB0, 7, 0)};
    rig.Slice(64, &held);
    rig.controller->Suspend();
    EXPECT_FALSE(rig.controller->IsRunning());

    rig.controller->SamplingRateChanged(48000.0f);   // same rate
    EXPECT_EQ(rig.Lua("return rateChanges .. tostring(restoredWith)"), "0nil");
    rig.controller->SamplingRateChanged(96000.0f);   // already running: nothing
    EXPECT_EQ(rig.controller->GetSamplingRate(), 48000.0f);
    const int before = rig.engine->Calls();
    rig.Slice(64);
    // Controllers with a value and bends are sent again; controller 7 at 0 is not.
    const std::vector<MidiEvent> resent = rig.engine->ReceivedInCall(before + 1);
    ASSERT_EQ(resent.size(), 3u);
    EXPECT_EQ(resent[0].status, 0xB2);
    EXPECT_EQ(resent[0].data1, 1);
    EXPECT_EQ(resent[0].data2, 50);
    EXPECT_EQ(resent[1].data1, 64);
    EXPECT_EQ(resent[2].status, 0xE5);
    EXPECT_EQ(resent[2].data1, 0x10);
    EXPECT_EQ(resent[2].data2, 0x50);

    // A new rate the engine cannot take live: the state is saved, restored and the scripts told.
    rig.controller->Suspend();
    rig.controller->SamplingRateChanged(44100.0f);
    EXPECT_EQ(rig.Lua("return rateChanges .. '|' .. restoredWith"), "1|state at 48000");
    EXPECT_EQ(rig.engine->rates.back(), 44100.0f);
}

TEST(SynthController, SynthLibraryParametersAndSlots) {
    ControllerRig rig(6, 4);
    KivSynthController& c = *rig.controller;
    rig.Lua("synth.setParameter(1, 0.125) synth.setParameter(6, 0.375)");
    const std::pair<const char*, const char*> cases[] = {
        {"return synth.getParameter(0)", "0.125"},
        {"return synth.getParameter(1)", "0.125"},
        {"return synth.getParameter(6)", "0.375"},
        {"return synth.getParameter(7)", "nil"},
        {"return #synth.getAllParameters()", "6"},
        {"return synth.getDSPAtomicSlot(159)", "0"},
        {"return synth.getDSPAtomicSlot(137)", "120"},
        {"return synth.getDSPAtomicSlot(151, 1)", "0"},
        {"synth.setDSPAtomicSlot(135, 2.5) return synth.getDSPAtomicSlot(135)", "2.5"},
        {"return select(2, pcall(synth.getSynthOutputFloat, 0))", "Bad synth state index: 0, should be between 1 and 0"},
        {"local t = {} return tostring(synth.getAllOutputFloats(t) == t)", "true"},
        {"return tostring(synth.isInSafeContext()) .. tostring(synth.isSynthRunning())", "falsetrue"},
        {"return synth.getSamplingRate()", "48000"},
        {"synth.enableMIDILinks() return type(synth.midiMapController)", "userdata"},
    };
    for (const auto& t : cases) EXPECT_EQ(rig.Lua(t.first), t.second) << t.first;
    // Values reach the engine with the next slice, or at once inside a safe section.
    EXPECT_NE(rig.engine->Value(0), 0.125f);
    rig.Slice(16);
    EXPECT_EQ(rig.engine->Value(0), 0.125f);
    EXPECT_EQ(rig.engine->Value(5), 0.375f);
    rig.Lua("function callbacks.safe() synth.setParameter(3, 0.875, true) nowInSafe = synth.getParameter(3) end");
    c.SetMonitorSlot(KivSynthController::kSlotHandOver, 1.0f);
    rig.Slice(16);
    c.Idle();
    EXPECT_EQ(rig.engine->Value(2), 0.875f);
    // A reset asked for outside a safe section waits for the engine to be handed over.
    const size_t resets = rig.engine->rates.size();
    rig.Lua("synth.reset()");
    EXPECT_EQ(rig.engine->rates.size(), resets);
    rig.Slice(16);
    c.Idle();
    ASSERT_EQ(rig.engine->rates.size(), resets + 1);
    EXPECT_EQ(rig.engine->rates.back(), 48000.0f);
}

TEST(SynthController, MidiMonitorSlots) {
    ControllerRig rig;
    KivSynthController& c = *rig.controller;
    struct Case {
        std::vector<MidiEvent> events;
        size_t slot;
        float value;
    };
    const float lsb = float(39 | 5 << 8 | 0 << 16 | 1 << 20 | 1 << 21);
    const Case cases[] = {
        {{Midi(0, 0xE0, 0x7F, 0x7F)}, KivSynthController::kSlotPitchBend, 1.0f},
        {{Midi(0, 0xE0, 0, 0)}, KivSynthController::kSlotPitchBend, -1.0f},
        {{Midi(0, 0xB0, 7, 9), Midi(1, 0xB0, 39, 5)}, KivSynthController::kSlotLastController, lsb},
        {{Midi(0, 0xB0, 7, 9), Midi(1, 0xB1, 39, 5)}, KivSynthController::kSlotLastController,
         float(39 | 5 << 8 | 1 << 16 | 1 << 20)},
        {{Midi(0, 0xB0, 8, 9), Midi(1, 0xB0, 39, 5)}, KivSynthController::kSlotLastController,
         float(39 | 5 << 8 | 1 << 20)},
        {{Midi(0, 0xB0, 7, 9), Midi(1, 0xB0, 39, 5), Midi(2, 0xB0, 39, 5)}, KivSynthController::kSlotLastController, lsb},
        {{Midi(0, 0xD3, 77, 0)}, KivSynthController::kSlotLastController, float(128 | 3 << 16 | 1 << 20)},
        {{Midi(0, 0xD3, 77, 0)}, KivSynthController::kSlotPressure, 77.0f},
        {{Midi(0, 0x90, 30, 99)}, KivSynthController::kSlotHeldNotes + 1, float(1 << 6)},
        {{Midi(0, 0x90, 30, 99)}, KivSynthController::kSlotVelocity, 99.0f},
        {{Midi(0, 0x90, 30, 99), Midi(1, 0x90, 30, 0)}, KivSynthController::kSlotReleaseVelocity, 64.0f},
        {{Midi(0, 0x90, 30, 99), Midi(1, 0xB0, 123, 0)}, KivSynthController::kSlotHeldNotes + 1, 0.0f},
        {{Midi(0, 0xB0, 123, 0)}, 123, 0.0f},
        {{Midi(0, 0xC4, 12, 0)}, KivSynthController::kSlotProgram, 12.0f},
    };
    for (const Case& t : cases) {
        MidiEventList list;
        for (const MidiEvent& e : t.events) list.AddEvent(e);
        rig.Slice(64, &list);
        EXPECT_EQ(c.GetMonitorSlot(t.slot), t.value) << "slot " << t.slot << " after " << t.events.size() << " events";
        c.SetMonitorSlot(KivSynthController::kSlotHeldNotes + 1, 0.0f);
    }
    EXPECT_EQ(c.GetMonitorSlot(KivSynthController::kSlotMidiActivity), 1.0f);
}

TEST(SynthController, OutputMetersReadLevelsAndHoldTheClip) {
    ControllerRig rig;
    KivSynthController& c = *rig.controller;
    rig.engine->level = 0.0f;
    for (int i = 0; i < 10; ++i) rig.Slice(480);
    EXPECT_LT(c.GetMonitorSlot(KivSynthController::kSlotOutputLevel), -150.0f);
    EXPECT_EQ(c.GetMonitorSlot(KivSynthController::kSlotOutputClip), 0.0f);
    // Each resume starts the meters again, so the same slice of silence after it reads the same
    // level every time, and not the level a reset leaves.
    float afterResume[2] = {};
    for (float& level : afterResume) {
        c.Suspend();
        c.SamplingRateChanged(48000.0f);
        rig.Slice(480);
        level = c.GetMonitorSlot(KivSynthController::kSlotOutputLevel);
    }
    EXPECT_LT(afterResume[0], -150.0f);
    EXPECT_EQ(afterResume[1], afterResume[0]);
    rig.engine->level = 1.5f;
    for (int i = 0; i < 200; ++i) rig.Slice(480);
    EXPECT_EQ(c.GetMonitorSlot(KivSynthController::kSlotOutputLevel), 20.0f);
    EXPECT_EQ(c.GetMonitorSlot(KivSynthController::kSlotOutputClip + 1), 1.0f);
    rig.engine->level = 0.0f;
    for (int i = 0; i < 10; ++i) rig.Slice(480);
    EXPECT_EQ(c.GetMonitorSlot(KivSynthController::kSlotOutputClip + 1), 1.0f) << "held until the scripts reset it";
    EXPECT_EQ(c.GetMonitorSlot(KivSynthController::kSlotOutputLevel2), 0.0f);
}

// The worker wakes only for passes that may have work: every fourth one, and every one while a
// program change waits for the scripts; a program change in the host's MIDI reaches them by the
// next fourth pass.
TEST(SynthController, TheWorkerSleepsThroughPassesThatFindNothingToDo) {
    ControllerRig rig;
    KivSynthController& c = *rig.controller;
    rig.Lua("idleCalls = 0 programs = {} keepProgram = false "
            "callbacks.idle = function() idleCalls = idleCalls + 1 "
            "  local p = synth.getDSPAtomicSlot(128) "
            "  if p >= 0 and not keepProgram then programs[#programs + 1] = p synth.setDSPAtomicSlot(128, -1) end "
            "end");
    const auto luaNumber = [&](const std::string& expression) { return std::stod(rig.Lua("return " + expression)); };
    // Waits up to 5 s for the Lua condition to hold.
    const auto waitFor = [&](const std::string& condition) {
        for (int i = 0; i < 500 && rig.Lua("return " + condition) != "true"; ++i) kiv::SleepMilliseconds(10);
        return rig.Lua("return " + condition) == "true";
    };

    c.SetAutomaticSynthMonitor(true);
    ASSERT_TRUE(waitFor("idleCalls >= 1"));
    const double calls0 = luaNumber("idleCalls");
    const uint64_t wakes0 = c.WorkerWakeUps();
    ASSERT_TRUE(waitFor("idleCalls >= " + std::to_string(int(calls0) + 6)));
    const double calls = luaNumber("idleCalls") - calls0;
    const double wakes = double(c.WorkerWakeUps() - wakes0);
    EXPECT_LE(wakes, calls + 2) << "one wake-up an idle pass, not four";

    // A program change in the host's MIDI is served by the next fourth pass.
    MidiEventList change;
    change.AddEvent(Midi(0, 0xC2, 12, 0));
    rig.Slice(64, &change);
    ASSERT_TRUE(waitFor("#programs == 1"));
    EXPECT_EQ(rig.Lua("return programs[1]"), "12");
    EXPECT_EQ(c.GetMonitorSlot(KivSynthController::kSlotProgram), -1.0f);

    // While one waits, every pass works.
    rig.Lua("keepProgram = true");
    c.SetMonitorSlot(KivSynthController::kSlotProgram, 3.0f);
    const double heldCalls0 = luaNumber("idleCalls");
    const uint64_t heldWakes0 = c.WorkerWakeUps();
    for (int i = 0; i < 1000 && c.WorkerWakeUps() - heldWakes0 < 12; ++i) kiv::SleepMilliseconds(5);
    ASSERT_GE(c.WorkerWakeUps() - heldWakes0, 12u);
    const double heldCalls = luaNumber("idleCalls") - heldCalls0;
    EXPECT_GE(heldCalls, double(c.WorkerWakeUps() - heldWakes0) - 2);
    c.SetAutomaticSynthMonitor(false);
}

// While real-time slices come, the worker's own timer runs its passes (a slice wakes nobody): the
// idle passes keep coming, a program change in the host's MIDI is served by the next one, and
// the worker still sleeps through the passes between.
TEST(SynthController, RealTimeSlicesLeaveTheWorkersPassesToItsTimer) {
    ControllerRig rig;
    KivSynthController& c = *rig.controller;
    rig.Lua("idleCalls = 0 programs = {} "
            "callbacks.idle = function() idleCalls = idleCalls + 1 "
            "  local p = synth.getDSPAtomicSlot(128) "
            "  if p >= 0 then programs[#programs + 1] = p synth.setDSPAtomicSlot(128, -1) end "
            "end");
    const auto luaNumber = [&](const std::string& expression) { return std::stod(rig.Lua("return " + expression)); };
    c.SetAutomaticSynthMonitor(true);

    // Slices about a millisecond apart.
    const double calls0 = luaNumber("idleCalls");
    const uint64_t wakes0 = c.WorkerWakeUps();
    for (int i = 0; i < 5000 && luaNumber("idleCalls") < calls0 + 6; ++i) {
        rig.Slice(48);
        kiv::SleepMilliseconds(1);
    }
    const double calls = luaNumber("idleCalls") - calls0;
    EXPECT_GE(calls, 6.0);
    EXPECT_LE(double(c.WorkerWakeUps() - wakes0), calls + 2) << "one wake-up an idle pass, not four";

    MidiEventList change;
    change.AddEvent(Midi(0, 0xC2, 7, 0));
    rig.Slice(48, &change);
    for (int i = 0; i < 5000 && luaNumber("#programs") < 1; ++i) {
        rig.Slice(48);
        kiv::SleepMilliseconds(1);
    }
    EXPECT_EQ(rig.Lua("return programs[1]"), "7");
    c.SetAutomaticSynthMonitor(false);
}

// ---- the `host` library, NKS requests and the GUI message channel ---------------------------

TEST(HostLibrary, ResizeWindowAsksTheHostAndKeepsTheEditorInStep) {
    struct Case {
        bool editor;
        bool canSize;
        intptr_t answer;
        const char* adapter;
        const char* vendor;
        bool accepted;
        int right, bottom, resets;
        const char* message;
    };
    const Case cases[] = {
        {true, true, 1, "", "Test Vendor", true, 640, 480, 1, ""},
        {true, true, 0, "", "Test Vendor", false, 300, 200, 0, ""},
        {true, true, 0, "VST3", "Test Vendor", true, 640, 480, 1, ""},
        {true, false, 0, "", "Cakewalk", true, 640, 480, 1, "Host does not support sizeWindow, trying anyway.\n"},
        {false, true, 1, "", "Test Vendor", true, 300, 200, 0, "ResizeWindow called with no editor -> should not happen.\n"},
        {false, true, 0, "", "Test Vendor", false, 300, 200, 0, "ResizeWindow called with no editor -> should not happen.\n"},
    };
    KernelRig rig;
    for (const Case& c : cases) {
        FakeHost& h = rig.host;
        h.editor = c.editor;
        h.canSize = c.canSize;
        h.acceptSize = c.answer;
        h.adapter = c.adapter;
        h.vendor = c.vendor;
        h.editorRight = 300;
        h.editorBottom = 200;
        h.positionResets = 0;
        h.sizeRequests.clear();
        testsupport::StderrCapture capture;
        const std::string result = RunLua(rig.kernel->GetLuaState(), rig.kernel->GetLuaLock(),
                                          "return host.resizeWindow(640, 480)", false);
        EXPECT_EQ(capture.Text(), c.message);
        EXPECT_EQ(result, c.accepted ? "true" : "false") << c.adapter << c.vendor << c.answer;
        EXPECT_EQ(h.sizeRequests.size(), 1u) << "the host is always asked";
        EXPECT_EQ(h.editorRight, c.right);
        EXPECT_EQ(h.editorBottom, c.bottom);
        EXPECT_EQ(h.positionResets, c.resets);
    }
}

TEST(HostLibrary, NoteInformationGoesToTheHostOnlyWithNKS) {
    KernelRig rig;
    const std::string notes =
        "local t = {} for n = 1, 128 do t[n] = {'Default', 'Default', ''} end "
        "t[61] = {'Blue', 'Control', 'C4 lead'} ";
    EXPECT_EQ(rig.Lua(notes + "host.setNKSNoteInfo(5) host.setNKSNotePressed(60, true) return host.supportsNKS()"),
              "false");
    EXPECT_TRUE(rig.host.vendorCalls.empty());

    rig.host.nks = true;
    const std::pair<std::string, std::string> errors[] = {
        {notes + "t[128] = nil", "note color list must have 128 entries in setNKSNoteInfo"},
        {notes + "t[3] = {'Mauve', 'Default'}", "invalid option 'Mauve'"},
        {"local t = 5", "expected table as first argument of setNKSNoteInfo"},
    };
    for (const auto& e : errors)
        EXPECT_NE(rig.Lua(e.first + " return select(2, pcall(host.setNKSNoteInfo, t))").find(e.second), std::string::npos)
            << e.second;
    EXPECT_TRUE(rig.host.vendorCalls.empty()) << "a bad list sends nothing";

    rig.Lua(notes + "host.setNKSNoteInfo(t) host.setNKSNotePressed(60, true)");
    ASSERT_EQ(rig.host.vendorCalls.size(), 3u * 128u + 1u);
    EXPECT_EQ(rig.host.vendorCalls[180], (std::pair<int32_t, std::string>{0x4B490014, std::string("\x3C\x0A", 2)}));
    EXPECT_EQ(rig.host.vendorCalls[181], (std::pair<int32_t, std::string>{0x4B49001B, std::string("\x3C\x01", 2)}));
    EXPECT_EQ(rig.host.vendorCalls[182].first, 0x4B490015);
    EXPECT_EQ(rig.host.vendorCalls[182].second.size(), 130u);
    EXPECT_EQ(rig.host.vendorCalls[182].second.substr(0, 9), std::string("\x3C" "C4 lead\0", 9));
    EXPECT_EQ(rig.host.vendorCalls.back(), (std::pair<int32_t, std::string>{0x4B490013, std::string("\x3C\x01", 2)}));
}

TEST(HostLibrary, RequestsBetweenTwoTicksGiveOneMainThreadCallback) {
    KernelRig rig;
    rig.Lua("enabled = 0 calls = 0 function callbacks.enableNKS() enabled = enabled + 1 end "
            "function callbacks.nksMainThreadCallback() calls = calls + 1 end");
    kiv::NKSRequester requester;
    requester.Start(rig.controller(), 60000);   // ticks driven by the test
    EXPECT_EQ(rig.Lua("return enabled"), "1");
    requester.Tick();
    for (int i = 0; i < 10; ++i) requester.Request();
    requester.Tick();
    requester.Tick();
    EXPECT_EQ(rig.Lua("return calls"), "1");
    requester.Request();
    requester.Stop();
    requester.Tick();
    EXPECT_EQ(rig.Lua("return calls"), "1") << "a stopped requester calls nothing";
}

TEST(HostLibrary, GuiMessagesTravelBothWaysUnderTheLuaLock) {
    struct Channel : KivGUICommunicationInterface {
        void Send(const char* data, size_t length) override { sent.emplace_back(data, length); }
        std::vector<std::string> sent;
    } channel;
    ControllerRig rig;
    {
        kiv::ScopedLock lua(rig.controller->GetLuaLock());
        kiv::OpenGUIMessageChannel(rig.L, rig.controller->GetLuaLock(), &channel);
    }
    rig.Lua("kivGUICommunicationInterface.send('') kivGUICommunicationInterface.send('to native') "
            "kivGUICommunicationInterface.send('a', 'b') "
            "function callbacks.dispatchGUIMessage(m) received = m end");
    EXPECT_EQ(channel.sent, std::vector<std::string>{"to native"});
    ASSERT_NE(channel.listener.load(), nullptr);
    std::thread([&] { channel.listener.load()->MessageReceived("to\0scripts", 10); }).join();
    EXPECT_EQ(rig.Lua("return received"), std::string("to\0scripts", 10));
    {
        kiv::ScopedLock lua(rig.controller->GetLuaLock());
        kiv::CloseGUIMessageChannel(rig.L, &channel);
    }
    EXPECT_EQ(channel.listener.load(), nullptr);
    rig.Lua("kivGUICommunicationInterface.send('after close')");
    EXPECT_EQ(channel.sent.size(), 1u);
}

// ---- build descriptors --------------------------------------------------------------------------

TEST(ProductBuild, DescriptorsAndBusLists) {
    EXPECT_EQ(kiv::SynthBuildDescriptor().uniqueId, 0x51765331);   // "QvS1"
    EXPECT_EQ(kiv::EffectBuildDescriptor().uniqueId, 0x51764531);  // "QvE1"
    EXPECT_EQ(std::string(kiv::SynthBuildDescriptor().shortName).size(), 16u);
    EXPECT_EQ(std::string(kiv::EffectBuildDescriptor().prelude),
              "PRODUCT_DIRECTORY=[[quorvelander_zo5]] EFFECT_VERSION=true BUILD_TYPE=[[]] NAME_SUFFIX=[[ Effect]]  "
              "PLUG_IN_TOPOLOGY=[[effect]] PLUG_IN_TOPOLOGY_NAME=[[Effect]]  "
              "LUA_SRC_SOURCE_PATHS='src/lua_common/?.lua;src/lua_2/?.lua;'; ");
    struct Case {
        int stereo, mono;
        std::vector<std::pair<std::string, int>> buses;
    };
    const Case cases[] = {
        {1, 0, {{"Output", 2}}},
        {3, 2, {{"Output", 2}, {"Output 3/4", 2}, {"Output 5/6", 2}, {"Output 7", 1}, {"Output 8", 1}}},
        {0, 1, {{"Output 1", 1}}},
    };
    for (const Case& c : cases) {
        kiv::AudioBusList list{{"stale", 2}};
        kiv::BuildBusList(list, "Output", c.stereo, c.mono);
        std::vector<std::pair<std::string, int>> got;
        for (const auto& b : list) got.push_back({b.name, b.channels});
        EXPECT_EQ(got, c.buses) << c.stereo << " " << c.mono;
    }
    kiv::SetUpPlugInBuild(true);
    EXPECT_EQ(kiv::ChannelCount(kiv::InputBusList()), 2);
    EXPECT_EQ(kiv::InputBusList()[0].name, "Input");
    EXPECT_STREQ(kiv::CurrentProductDescriptor().pluginName, "Quorvelander DT-5 Effect");
    kiv::SetUpPlugInBuild(false);
    EXPECT_TRUE(kiv::InputBusList().empty());
    EXPECT_EQ(kiv::ChannelCount(kiv::OutputBusList()), 2);
    EXPECT_STREQ(kiv::CurrentProductDescriptor().pluginName, "Quorvelander DT-5 Synth");
}

// ---- everything at once ---------------------------------------------------------------------

namespace {

// Audio slices (with host MIDI and input), preset restores, host automation and script-injected
// MIDI, MIDI-link edits and input-volume changes on their own threads, with the worker's idle
// pass running; run under ThreadSanitizer by the sanitizer build. It runs for the given time and
// at least until every thread has done its share, however slowly a loaded machine lets them go.
// Afterwards the instance still plays and the engine is free.
void RunEverythingAtOnce(double seconds) {
    KernelRig rig;
    rig.WireTestPatch();
    rig.Lua("synth.enableMIDILinks() synth.setParameter(5, 0.5)");
    const size_t size = rig.controller()->GetChunk(nullptr, 0);
    std::vector<char> chunk(size);
    ASSERT_EQ(rig.controller()->GetChunk(chunk.data(), size), size);
    // The automation below leaves the gains wherever its last writes put them (an output gain
    // of 0.04 is near silence): they are set back before the instance is heard again.
    std::vector<float> hostValues(40);
    for (size_t i = 0; i < hostValues.size(); ++i) hostValues[i] = rig.storage.GetValue(i);

    std::atomic<bool> stop{false};
    std::atomic<int> slices{0}, restores{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::thread audio([&] {
        Buffers in(256, 2, 0.25f);
        Buffers out(256);
        for (uint32_t n = 0; !stop.load(); ++n) {
            if (n % 3 == 0) rig.kernel->AddMidiEvent(n % 6 ? 0x90 : 0x80, uint8_t(48 + n % 24), 90, n % 256);
            if (n % 7 == 0) rig.kernel->AddMidiEvent(0xB0, 1, uint8_t(n % 128), 10);
            KivTimeInfo time{uint8_t(n % 2), double(n), 120.0};
            rig.kernel->Process(in.get(), out.get(), 256, 2, 2, &time, true);
            slices.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    // Presets are saved and restored while the audio thread pushes host automation into the knobs.
    std::thread chunks([&] {
        std::vector<char> saved(size * 2);
        while (!stop.load()) {
            rig.controller()->GetChunk(nullptr, 0);
            rig.controller()->SetChunk(chunk.data(), chunk.size());
            restores.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    std::thread automation([&] {
        for (uint32_t n = 0; !stop.load(); ++n) {
            rig.storage.SetValue(n % 40, float(n % 100) / 100.0f);
            (void)rig.storage.GetValue((n * 7) % 40);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread scripts([&] {
        for (uint32_t n = 0; !stop.load(); ++n) {
            rig.Lua("local t = synth.timestamp() synth.injectMIDI(0x91, 60, 100, t, 0x81, 60, 0, t + 0.003) "
                    "synth.injectMIDISpecial(0x82, 1, 0.5, t)");
            if (n % 5 == 0) rig.Lua("synth.skipInjectedMIDI()");
            if (n % 4 == 0)
                rig.Lua("local m = synth.midiMapController m:Add(1, nil, 3, {0, 0.5, 1}) m:Add(74, 2, 41, {1}) "
                        "m:RemoveByParameter(3) m:Compact()");
            if (n % 9 == 0) rig.Lua("synth.enableInputVolumeHandling(5, 0.5, 2)");
            if (n % 11 == 0) rig.Lua("synth.setDSPAtomicSlot(134, 1)");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto giveUp = until + kStallDeadline;
    while ((std::chrono::steady_clock::now() < until || slices.load() <= 100 || restores.load() <= 5) &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.store(true);
    audio.join();
    chunks.join();
    automation.join();
    scripts.join();
    EXPECT_GT(slices.load(), 100) << "the audio thread stalled";
    EXPECT_GT(restores.load(), 5) << "the restores stalled";

    // A hand-over the scripts asked for last is served now, not by the worker some time later.
    rig.controller()->SetMonitorSlot(KivSynthController::kSlotHandOver, 0.0f);
    rig.controller()->Idle();
    EXPECT_EQ(rig.controller()->GetExclusionWord(), 0);
    rig.Lua("synth.skipInjectedMIDI()");
    for (size_t i = 0; i < hostValues.size(); ++i) rig.storage.SetValue(i, hostValues[i]);
    // Gains ramp towards the values set back; wait for the level, within a generous bound.
    float peak = 0.0f;
    for (int i = 0; i < 2000 && !(peak > 0.01f); ++i) peak = Peak(rig.Slice(256));
    EXPECT_GT(peak, 0.01f) << "the instance still plays";
}

}  // namespace

// The audio thread makes no system call: no wake-up of another thread, no write, no sleep, no
// memory mapping. Counted on a slicing thread of its own over a held chord with program changes
// in it, while another thread restores presets (the hand-over)
// and another automates host parameters, and the worker runs its passes.
TEST(Realtime, SlicesMakeNoSystemCallThroughAChordPresetRestoresAndAutomation) {
    KernelRig rig;
    rig.WireTestPatch();
    const size_t size = rig.controller()->GetChunk(nullptr, 0);
    std::vector<char> chunk(size);
    ASSERT_EQ(rig.controller()->GetChunk(chunk.data(), size), size);
    std::vector<float> hostValues(40);
    for (size_t i = 0; i < hostValues.size(); ++i) hostValues[i] = rig.storage.GetValue(i);

    std::atomic<bool> watched{false}, stop{false};
    std::atomic<int> slices{0}, restores{0}, automated{0};
    std::string refused;
    testsupport::SyscallCount first;   // the first slice that made any call
    uint64_t calls = 0;
    float peak = 0.0f;
    std::thread audio([&] {
        if (!testsupport::WatchSyscallsOfThisThread(&refused)) {
            stop = true;
            return;
        }
        watched = true;
        Buffers in(256, 2, 0.0f), out(256);
        for (uint32_t n = 0; !stop.load(); ++n) {
            KivTimeInfo time{1, double(n) * 256.0, 120.0};
            testsupport::StartCountingSyscalls();
            if (n == 0)
                for (uint8_t key : {48, 52, 55}) rig.kernel->AddMidiEvent(0x90, key, 100, key);
            if (n % 64 == 20) rig.kernel->AddMidiEvent(0xC0, uint8_t(n / 64 % 8), 0, 30);
            rig.kernel->Process(in.get(), out.get(), 256, 2, 2, &time, true);
            const testsupport::SyscallCount counted = testsupport::StopCountingSyscalls();
            if (counted.calls > 0 && calls == 0) first = counted;
            calls += counted.calls;
            peak = std::max(peak, Peak(out.data[0]));
            slices.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));   // uncounted: the host's pace
        }
    });
    std::thread chunks([&] {
        while (!stop.load()) {
            if (watched.load()) {
                rig.controller()->SetChunk(chunk.data(), chunk.size());
                restores.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    std::thread automation([&] {
        for (uint32_t n = 0; !stop.load(); ++n) {
            if (watched.load()) {
                rig.storage.SetValue(n % 40, float(n % 100) / 100.0f);
                automated.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto giveUp = std::chrono::steady_clock::now() + kStallDeadline;
    while (!stop.load() && (slices.load() < 600 || restores.load() < 8 || automated.load() < 400) &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    audio.join();
    chunks.join();
    automation.join();
    for (size_t i = 0; i < hostValues.size(); ++i) rig.storage.SetValue(i, hostValues[i]);

    if (!refused.empty()) GTEST_SKIP() << "no system call watch here: " << refused;
    EXPECT_GE(slices.load(), 600) << "the audio thread stalled";
    EXPECT_GE(restores.load(), 8) << "the restores stalled";
    EXPECT_GE(automated.load(), 400) << "the automation stalled";
    EXPECT_EQ(calls, 0u) << "first slice with calls: " << first.Text();
    EXPECT_GT(peak, 0.01f) << "the instance played";
}

TEST(SynthControllerStress, AudioChunksAutomationAndInjectedMidiAtOnce) { RunEverythingAtOnce(2.0); }

// The long run, for the sanitizer stage: --gtest_also_run_disabled_tests.
TEST(SynthControllerStress, DISABLED_AudioChunksAutomationAndInjectedMidiAtOnceForThirtySeconds) {
    RunEverythingAtOnce(30.0);
}
