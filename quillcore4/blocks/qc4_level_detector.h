// One-pole mean-square follower with a per-block peak, for meters and level-dependent DSP.
#pragma once

#include <cstddef>

struct LevelDetector {
    float sampleRate = 0.0f;
    float timeConstant = 0.0f;   // seconds
    float k = 0.0f;
    float kMinus1 = 0.0f;
    float state = 0.0f;          // smoothed mean square

    void Setup(float sampleRate, float timeConstant);
    // Either output may be null. An empty block reports the state unchanged and a peak of 0.
    void Process(const float* x, size_t n, float* outMeanSquare, float* outPeak);
};
