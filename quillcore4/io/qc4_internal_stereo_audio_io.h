// The patch's two ends towards the host: the internal output scales the final stereo signal from
// patch level (25 x host) to host level, the internal input does the reverse.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"

namespace qc4 {

namespace outputchain {
// Takes the host buffers of one engine block. The pointers stay valid only for that block.
// Result: true when buffers were taken; one channel feeds (or receives) both sides.
bool TakeHostBuffers(double channelCount, void* buffers, float*& left, float*& right);
}  // namespace outputchain

class InternalStereoAudioOut : public ModuleBase {
public:
    explicit InternalStereoAudioOut(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    bool Command(const char* key, double number, void* pointer) override;
    // Hands the block to the host; a sample that is not a finite number goes out as silence.
    void Process(size_t n);
    // Whether the last block held a sample that was not a finite number.
    bool HadNonFiniteSamples() const { return hadNonFinite_; }

    InputBuffer left;
    InputBuffer right;
    float* hostLeft = nullptr;
    float* hostRight = nullptr;

private:
    bool hadNonFinite_ = false;
};

class InternalStereoAudioIn : public ModuleBase {
public:
    explicit InternalStereoAudioIn(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    bool Command(const char* key, double number, void* pointer) override;
    // Takes the host's block at patch scale; a sample that is not a finite number comes in as
    // silence.
    void Process(size_t n);
    // Whether the last block held a host sample that was not a finite number.
    bool HadNonFiniteSamples() const { return hadNonFinite_; }

    OutputBuffer left;
    OutputBuffer right;
    float* hostLeft = nullptr;
    float* hostRight = nullptr;

private:
    bool hadNonFinite_ = false;
};

}  // namespace qc4
