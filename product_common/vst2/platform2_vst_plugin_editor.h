// The VST2 editor of one instance: answers the host's editor requests through the editor
// kernel, which shows the scripted window inside the host's window.
#pragma once

#include <memory>

#include "platform/vst2/audio_effect.h"
#include "product_common/editor/kiv_plugin_gui_kernel.h"

namespace kiv {
class PlugInKernel;
}  // namespace kiv

class Platform2VSTPlugInEditor : public AEffEditor {
public:
    // Throws when the editor kernel cannot be made (null kernel).
    Platform2VSTPlugInEditor(AudioEffect* effect, kiv::PlugInKernel* kernel);
    ~Platform2VSTPlugInEditor() override;

    // Until the first opening the size follows the scripts; afterwards it stays as set.
    bool getRect(ERect** rect) override;
    bool open(void* parentWindow) override;
    void close() override;
    bool isOpen() override { return systemWindow != nullptr; }
    void idle() override {}
    bool onKeyDown(VstKeyCode& keyCode) override;
    bool onKeyUp(VstKeyCode&) override { return false; }
    bool onWheel(float) override { return false; }
    bool setKnobMode(VstInt32) override { return false; }

    // Right and bottom edges of the rectangle (the scripts' window resize changes them).
    void GetExtent(int* right, int* bottom) const;
    void SetExtent(int right, int bottom);
    // Moves the scripted window back to the host window's top left.
    void ResetPosition();
    // The editor kernel (owned).
    kiv::PlugInGUIKernel* GUIKernel() const { return guiKernel_.get(); }

private:
    void SetRectFromInitialSize();

    std::unique_ptr<kiv::PlugInGUIKernel> guiKernel_;
    ERect rect_{0, 0, 0, 0};
    kiv::InitialWindowSize initial_;
    bool openedOnce_ = false;
};
