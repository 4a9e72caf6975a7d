/*
 * Follows a signal's mean square across blocks through state, which Setup restarts at 0, and finds
 * each block's peak afresh.
 */
#include "quillcore4/blocks/qc4_level_detector.h"

#include <cmath>

void LevelDetector::Setup(float rate, float seconds) {
    sampleRate = rate;
    timeConstant = seconds;
    // At 48000 Hz and 0.1 s this is about 0.00131, the fraction of the way state moves towards
    // each squared sample.
    k = 6.2831855f / (rate * seconds);
    kMinus1 = k - 1.0f;
    state = 0.0f;
}

void LevelDetector::Process(const float* x, size_t n, float* outMeanSquare, float* outPeak) {
    float st = state;
    float peakSquare = 0.0f;
    float peak = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        float s = x[i] * x[i];
        // The tiny offset keeps the state out of the denormal range in silence.
        st = k * s + 1e-23f - kMinus1 * st;
        if (s > peakSquare) {
            peakSquare = s;
            peak = std::fabs(x[i]);
        }
    }
    state = st;
    if (outMeanSquare) *outMeanSquare = st;
    if (outPeak) *outPeak = peak;
}
