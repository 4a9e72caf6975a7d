// The engine as the plug-in side sees it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/kiv_parameter_controller_interface.h"
#include "core/kiv_dsp_requests.h"

class MidiEventList;

struct KivTimeInfo {
    uint8_t playing = 0;
    double position = 0.0;
    double tempo = 120.0;
};

class KivDSPInterface {
public:
    virtual ~KivDSPInterface() {}
    virtual bool Initialize(float samplingRate) { return true; }
    virtual void Shutdown() {}
    virtual size_t GetNumParameters() { return 0; }
    virtual size_t GetNumHostParameters() { return GetNumParameters(); }
    virtual float GetParameter(size_t index) { return 0.0f; }
    virtual void SetParameter(size_t index, float value) {}
    virtual size_t GetNumOutputFloats() { return 0; }
    virtual float GetOutputFloat(size_t index) { return 0.0f; }
    virtual void SetSamplingRate(float rate) {}
    virtual bool CanChangeSamplingRateLive() { return false; }
    virtual size_t GetLatency() { return 0; }
    // events: the call's MIDI, times from its first frame; events at or past `frames` belong to a
    // later call, whose list carries them again, and are not taken now. inputs: inputCount
    // channels; none (null, or a count of 0) is silence in for the call's frames.
    virtual int Process(MidiEventList* events, intptr_t reserved, float* const* inputs, float* const* outputs,
                        size_t frames, size_t inputCount, size_t outputCount, const KivTimeInfo* timeInfo) {
        if (outputs && outputs[0] && outputs[1])
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < frames; ++i) outputs[c][i] = 0.0f;
        return 0;
    }
    virtual intptr_t Reserved() { return 0; }
    // code: a KivSpecialRequest, or another engine's own code; 0 for a code the engine does not know.
    virtual intptr_t DoSpecialRequest(int code, void* first, void* second) { return 0; }
};

// Optional bulk parameter hand-over an engine may offer.
class SetParametersExtension {
public:
    virtual ~SetParametersExtension() {}
    virtual void SetParametersFromController(size_t first, size_t count, KivParameterControllerInterface* controller,
                                             float* lastSent) = 0;
    virtual void SetParametersFromArray(size_t first, size_t count, const float* values, uint8_t* changed) = 0;
};
