// What one render call of an instrument or effect gets from the host's render thread.
#pragma once

#include <cstdint>

#include "adapters/aax/model/aax_host_interfaces.h"

/** Buffers, length, MIDI and transport of one render call. */
struct AAX_SInstrumentRenderInfo {
    float* const* mAudioInputs = nullptr;   ///< input channels of the configuration's stem (none for a synth)
    float* const* mAudioOutputs = nullptr;  ///< output channels
    int32_t mNumSamples = 0;                ///< samples of this call
    const AAX_IMIDINode* mInputNode = nullptr;///< the local MIDI input node, or null
    const AAX_ITransport* mTransport = nullptr;///< the transport, or null
};
