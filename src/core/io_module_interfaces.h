// Interfaces through which the synth state hands host buffers, host MIDI and the transport
// to the modules that need them.
#pragma once

#include <cstddef>

#include "quillcore4/qc4_module_base.h"
#include "quillcore4/qc4_transport.h"

namespace Quorvelander {

// The host's transport; defined in the DSP library, whose clock reads it.
using Transport = qc4::Transport;

class AudioInputModule {
public:
    virtual ~AudioInputModule() = default;
    virtual void SetInputBuffers(float* const* channels, size_t count) = 0;
};

class AudioOutputModule {
public:
    virtual ~AudioOutputModule() = default;
    // Returns whether this voice took the buffers.
    virtual bool SetOutputBuffers(float* const* channels, size_t count) = 0;
};

class MidiInputModule {
public:
    virtual ~MidiInputModule() = default;
    // The input that the synth state points at its host MIDI buffer.
    virtual qc4::InputMidi* GetHostMidiInput() = 0;
};

class ExternalSyncModule {
public:
    virtual ~ExternalSyncModule() = default;
    virtual void SetTransport(const Transport* transport) = 0;
};

// An Output module that converted user values of a version that kept the delay and reverb
// amounts itself reports them, so that a new Effect Panel can take them over.
class FormerEffectAmountsSource {
public:
    virtual ~FormerEffectAmountsSource() = default;
    virtual bool GetFormerEffectAmounts(float* delay, float* reverb) const = 0;
};

}  // namespace Quorvelander
