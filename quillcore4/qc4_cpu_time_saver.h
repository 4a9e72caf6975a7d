// One voice's record of the CPU-time saver. Modules register the gates that hold the voice
// awake and the audio outputs whose silence lets it sleep; the synth state steps the record
// after every block.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quillcore4/qc4_module_base.h"

struct CpuTimeSaverVoice {
    std::unordered_set<const qc4::OutputVar*> gates;
    bool awake = false;
    bool active = true;
    bool wasAwake = true;
    bool forced = false;
    bool sleepRequest = false;
    std::unordered_map<const qc4::OutputBuffer*, uint64_t> watchedOutputs;
    float sampleRate = 44100.0f;
    float silenceTimeSetting = 2.0f;
    float silenceTime = 2.0f;
    float thresholdSetting = 0.00025f;
    float threshold = 0.00025f;
    uint64_t* keptVoice = nullptr;   // the owner's kept-voice index, written by a wake
    uint64_t* wakes = nullptr;       // the owner's count of wakes, one more for each
    uint64_t index = 0;

    void Wake() {
        if (keptVoice) *keptVoice = index;
        if (wakes) ++*wakes;
        awake = true;
        for (auto& w : watchedOutputs) w.second = 0;
    }
    // Registration happens on the message thread before the voice is evaluated.
    void AddGate(const qc4::OutputVar* gate) { gates.insert(gate); }
    void WatchOutput(const qc4::OutputBuffer* output) { watchedOutputs.emplace(output, 0); }
    // Modules may lengthen the silence time or raise the threshold for the current block.
    void RaiseSilenceTime(float seconds) { if (seconds > silenceTime) silenceTime = seconds; }
    void RaiseThreshold(float value) { if (value > threshold) threshold = value; }
};
