// One VST2 plug-in object in this process, driven through its AEffect as a host drives it, with
// the kernel a test gives it: the plug-in object tests and the host-edge tests that look inside
// the engine share it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/kernel/kiv_product_build.h"
#include "product_common/vst2/platform2_vst_plugin.h"

namespace plugintest {

// The host side: its time information, or none.
struct InProcessHost {
    bool giveTime = true;
    VstTimeInfo time{};
    std::string product = "In-Process Host";
};
inline InProcessHost gInProcessHost;

inline VstIntPtr InProcessHostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    switch (opcode) {
        case audioMasterVersion:
            return kVstVersion;
        case audioMasterGetTime:
            return gInProcessHost.giveTime ? reinterpret_cast<VstIntPtr>(&gInProcessHost.time) : 0;
        case audioMasterGetCurrentProcessLevel:
            return kVstProcessLevelRealtime;
        case audioMasterGetProductString:
            std::strcpy(static_cast<char*>(ptr), gInProcessHost.product.c_str());
            return 1;
        default:
            return 0;
    }
}

// One MIDI message of a host's event block: its offset in the block and its three bytes.
struct HostMidi {
    VstInt32 deltaFrames;
    uint8_t status, data1, data2;
};

// The event block a host hands to effProcessEvents, with these messages in this order.
class HostEventBlock {
public:
    explicit HostEventBlock(const std::vector<HostMidi>& messages)
        : records_(messages.size()),
          block_((VstEventsByteSize(messages.size()) + sizeof(VstIntPtr) - 1) / sizeof(VstIntPtr)) {
        Events()->numEvents = VstInt32(records_.size());
        for (size_t i = 0; i < records_.size(); ++i) {
            VstMidiEvent& r = records_[i];
            r.type = kVstMidiType;
            r.byteSize = sizeof(VstMidiEvent);
            r.deltaFrames = messages[i].deltaFrames;
            r.midiData[0] = char(messages[i].status);
            r.midiData[1] = char(messages[i].data1);
            r.midiData[2] = char(messages[i].data2);
            Events()->events[i] = reinterpret_cast<VstEvent*>(&r);
        }
    }
    VstEvents* Events() { return reinterpret_cast<VstEvents*>(block_.data()); }

private:
    std::vector<VstMidiEvent> records_;
    std::vector<VstIntPtr> block_;   // the header and the pointers, pointer-aligned
};

// One synth instance over the kernel the factory makes, opened and resumed at the rate.
class PlugInObjectRig {
public:
    explicit PlugInObjectRig(Platform2VSTPlugIn::KernelFactory factory, float rate = 44100.0f) {
        kiv::SetUpPlugInBuild(false);
        auto* plugin = new Platform2VSTPlugIn(&InProcessHostCallback, std::move(factory));
        effect = plugin->getAeffect();
        Dispatch(effOpen);
        Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        Dispatch(effMainsChanged, 0, 1);
    }
    ~PlugInObjectRig() {
        Dispatch(effMainsChanged, 0, 0);
        Dispatch(effClose);
    }
    PlugInObjectRig(const PlugInObjectRig&) = delete;
    PlugInObjectRig& operator=(const PlugInObjectRig&) = delete;

    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }
    // One host block without inputs; its output is in left and right.
    void Process(VstInt32 frames) {
        left.assign(size_t(frames), 0.0f);
        right.assign(size_t(frames), 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        effect->processReplacing(effect, nullptr, outputs, frames);
    }
    // One effProcessEvents call with these messages, in this order.
    void SendMidi(const std::vector<HostMidi>& messages) {
        HostEventBlock block(messages);
        EXPECT_EQ(Dispatch(effProcessEvents, 0, 0, block.Events()), 1);
    }
    Platform2VSTPlugIn* Object() { return static_cast<Platform2VSTPlugIn*>(AudioEffect::fromAeffect(effect)); }

    AEffect* effect = nullptr;
    std::vector<float> left, right;
};

}  // namespace plugintest
