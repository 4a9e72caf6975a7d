// The internal modules that hand the patch's audio to the host and the host's audio to the patch.
#pragma once

#include <cstddef>

#include "core/io_module_interfaces.h"
#include "core/module.h"
#include "core/synth_state.h"
#include "quillcore4/io/qc4_internal_stereo_audio_io.h"

namespace Quorvelander {

// Lets modules that follow the synth's final output find what is wired into the internal output.
// Either argument may be null; a channel with nothing wired, or fed through a source list,
// reports null.
class InternalStereoAudioOutWireAccessor {
public:
    virtual void GetWiredOutputs(qc4::OutputBuffer** leftOut, qc4::OutputBuffer** rightOut) = 0;

protected:
    ~InternalStereoAudioOutWireAccessor() = default;
};

}  // namespace Quorvelander

namespace QuorvelanderModules {

class InternalStereoAudioOut : public Quorvelander::ModuleWrapper<qc4::InternalStereoAudioOut>,
                               public Quorvelander::AudioOutputModule,
                               public Quorvelander::InternalStereoAudioOutWireAccessor {
public:
    using ModuleWrapper::ModuleWrapper;

    void FillIO() override {
        DeclareAudioInput(&dsp_.left, "inAudioLeft");
        DeclareAudioInput(&dsp_.right, "inAudioRight");
    }

    void Process(size_t n) override {
        dsp_.Process(n);
        if (dsp_.HadNonFiniteSamples())
            if (Quorvelander::SynthState* state = GetSynthState()) state->ReportNonFiniteOutput();
    }

    bool SetOutputBuffers(float* const* channels, size_t count) override {
        return dsp_.Command("io.setOutputBuffers", double(count), const_cast<float**>(channels));
    }

    void GetWiredOutputs(qc4::OutputBuffer** leftOut, qc4::OutputBuffer** rightOut) override {
        if (leftOut) *leftOut = WiredBuffer(dsp_.left);
        if (rightOut) *rightOut = WiredBuffer(dsp_.right);
    }

private:
    static qc4::OutputBuffer* WiredBuffer(qc4::InputBuffer& input) {
        qc4::InputBuffer* in = input.Last();
        if (in->variableInput) return nullptr;
        qc4::OutputBuffer* b = in->currentSource;
        if (!b || b == in->defaultSource || b == qc4::OutputBuffer::Silent()) return nullptr;
        return b;
    }
};

class InternalStereoAudioIn : public Quorvelander::ModuleWrapper<qc4::InternalStereoAudioIn>,
                              public Quorvelander::AudioInputModule {
public:
    using ModuleWrapper::ModuleWrapper;

    void FillIO() override {
        DeclareAudioOutput(&dsp_.left, "outAudioLeft");
        DeclareAudioOutput(&dsp_.right, "outAudioRight");
    }

    void Process(size_t n) override {
        dsp_.Process(n);
        if (dsp_.HadNonFiniteSamples())
            if (Quorvelander::SynthState* state = GetSynthState()) state->ReportNonFiniteInput();
    }

    void SetInputBuffers(float* const* channels, size_t count) override {
        dsp_.Command("io.setInputBuffers", double(count), const_cast<float**>(channels));
    }
};

}  // namespace QuorvelanderModules
