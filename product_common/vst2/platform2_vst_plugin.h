// The VST 2.4 plug-in object of one instance: adapts the host's calls to the plug-in kernel.
// The same code serves both topologies; the build's identity (topology, names, unique ID, bus
// lists) is process-wide and set by the library's entry source before anything else runs.
//
// Threads: processReplacing and processEvents on the host's audio thread (they meet only in the
// kernel lock); parameters touch only the storage's atomic values; chunks, resume, suspend and
// the private protocol on the host's calling threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vst2/audio_effect.h"
#include "product_common/lua_libs/kiv_host_lua.h"
#include "product_common/params/kiv_parameter_storage.h"

namespace kiv {
class PlugInKernel;
}
class Platform2VSTPlugInEditor;

class Platform2VSTPlugIn : public AudioEffectX, public MultiParameterStorageHost, public kiv::PlugInHostInstance {
public:
    // Makes the instance's kernel (CreatePlugInKernel unless given another, e.g. in tests).
    using KernelFactory = std::function<kiv::PlugInKernel*()>;

    // Throws std::runtime_error("Failed to create plug-in kernel.") when the factory yields
    // nothing; anything the kernel's set-up throws propagates after the kernel is released.
    explicit Platform2VSTPlugIn(audioMasterCallback host, KernelFactory factory = nullptr);
    ~Platform2VSTPlugIn() override;

    // Bypass states.
    enum BypassState : int32_t { kProcessing = 0, kFadingOut = 1, kBypassed = 2, kFadingIn = 3 };
    static constexpr size_t kMaxChannels = 16;
    static constexpr VstInt32 kMaxSlice = 512;

    // ---- AudioEffect / AudioEffectX ----
    void open() override;
    void suspend() override;
    void resume() override;
    void setSampleRate(float rate) override;
    void setUnusableSampleRate(float rate) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset = false) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) override;
    bool canParameterBeAutomated(VstInt32 index) override { return true; }
    bool getParameterProperties(VstInt32 index, VstParameterProperties* p) override { return false; }
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool setBypass(bool on) override;
    VstInt32 getNumMidiInputChannels() override { return 1; }
    VstInt32 processEvents(VstEvents* events) override;
    bool getEffectName(char* name) override;
    bool getProductString(char* text) override;
    bool getVendorString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    VstInt32 canDo(const char* text) override;

    // ---- MultiParameterStorageHost ----
    intptr_t AutomateParameter(size_t index, float value) override;
    void BeginParameterEdit(size_t index) override;
    void EndParameterEdit(size_t index) override;
    void UpdateParameterDisplay() override;
    std::string GetHostVendorString() override;

    // ---- kiv::PlugInHostInstance (the scripts' `host` library) ----
    void HostUpdateDisplay() override;
    bool IsNKSEnabled() const override { return nksEnabled_.load(); }
    intptr_t HostVendorSpecific(int32_t index, intptr_t value, void* pointer, float option) override;
    intptr_t HostCanDo(const char* capability) override;
    intptr_t HostSizeWindow(int width, int height) override;
    std::string GetHostVendorText() const override { return hostVendor_; }
    std::string GetHostProductText() const override { return hostProduct_; }
    std::string GetAdapterKind() const override;
    bool GetEditorExtent(int* right, int* bottom) override;
    void SetEditorExtent(int right, int bottom) override;
    void ResetEditorPosition() override;
    void RequestNKSMainThreadCallback() override { nks_.Request(); }

    kiv::PlugInKernel* GetKernel() const { return kernel_; }

private:
    bool PinProperties(bool input, VstInt32 index, VstPinProperties* properties);
    VstIntPtr BusLayout(VstIntPtr value, void* ptr, float opt);
    void PrepareDryCopies(size_t channels);
    // Declares the kernel's latency; tells the host when it changed.
    void PublishLatency();
    // A host rate the engine does not run at: said once, and silence until a supported one.
    void RefuseSampleRate(float rate);
    void ApplyBypass(int32_t state, float* const* outputs, size_t outputCount, size_t inputCount, VstInt32 frames);

    std::string adapterKind_;
    mutable std::mutex adapterKindMutex_;
    std::mutex chunkMutex_;
    void* chunk_ = nullptr;
    MultiParameterStorageVST storage_;
    char programName_[kVstMaxProgNameLen + 1] = {};
    std::atomic<bool> nksEnabled_{false};
    kiv::NKSRequester nks_;
    std::string hostVendor_ = "Unknown";
    std::string hostProduct_ = "Unknown";
    bool inOwnAdapter_ = false;
    std::atomic<int32_t> bypass_{kProcessing};
    std::atomic<bool> rateRefused_{false};   // the host's rate is refused: processing gives silence
    std::atomic<bool> resumeFailed_{false};  // the last resume failed part-way (kResumeFailedQuery)
    std::vector<std::vector<float>> dry_;
    kiv::PlugInKernel* kernel_ = nullptr;
    Platform2VSTPlugInEditor* editorObject_ = nullptr;   // owned through the base's editor field
    size_t numInputs_ = 0;
    size_t numOutputs_ = 0;
};
