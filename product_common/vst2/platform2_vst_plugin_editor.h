// The VST2 editor of one instance. Until the scripted window exists it answers the host's size
// request from the scripts' initial window size and refuses to open.
#pragma once

#include "platform/vst2/audio_effect.h"

namespace kiv {
class PlugInKernel;

struct InitialWindowSize {
    int width = 200;
    int height = 200;
    float scale = 1.0f;
};
// callbacks.getInitialWindowSize and callbacks.getScaleFactor under the kernel's Lua lock;
// 200 x 200 at scale 1 wherever the scripts give nothing usable.
InitialWindowSize GetInitialWindowSize(PlugInKernel* kernel);
}  // namespace kiv

class Platform2VSTPlugInEditor : public AEffEditor {
public:
    Platform2VSTPlugInEditor(AudioEffect* effect, kiv::PlugInKernel* kernel);

    // Until the first opening the size follows the scripts; afterwards it stays as set.
    bool getRect(ERect** rect) override;
    bool open(void* parentWindow) override;
    void close() override;

    // Right and bottom edges of the rectangle (the scripts' window resize changes them).
    void GetExtent(int* right, int* bottom) const;
    void SetExtent(int right, int bottom);

private:
    void SetRectFromInitialSize();

    kiv::PlugInKernel* kernel_;
    ERect rect_{0, 0, 0, 0};
    bool openedOnce_ = false;
};
