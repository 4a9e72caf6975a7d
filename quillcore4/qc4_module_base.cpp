#include "quillcore4/qc4_module_base.h"

#include "quillcore4/qc4_audio_notices.h"

namespace qc4 {

InputVar::InputVar(ModuleBase* owner, float defaultValue)
    : value(defaultValue), source(&value), lastValue(defaultValue) {
    if (owner) owner->AddParameter(this);
}

OutputBuffer::OutputBuffer(float initial) {
    for (float& s : samples) s = 0.0f;
    if (initial != 0.0f) {
        OutputBuffer* b = Last();
        for (float& s : b->samples) s = initial;
        b->knownZeroFrames = 0;
    }
}

OutputBuffer* OutputBuffer::Silent() {
    static OutputBuffer silent(0.0f);
    return &silent;
}

InputBuffer::InputBuffer() : InputBuffer(OutputBuffer::Silent()) {}

InputBuffer::InputBuffer(OutputBuffer* defaultSrc)
    : defaultSource(defaultSrc), currentSource(defaultSrc) {}

InputBuffer::~InputBuffer() {
    if (currentSource && currentSource != defaultSource) currentSource->Release();
}

void InputBuffer::ReadFrom(OutputBuffer* buffer) {
    direct = nullptr;
    forward = nullptr;
    variableInput = nullptr;
    if (buffer != currentSource) {
        if (currentSource != defaultSource) currentSource->Release();
        if (buffer != defaultSource) buffer->Retain();
        currentSource = buffer;
    }
    variableSource = false;
}

void InputBuffer::SetVarSource(float* value) {
    if (!hybrid) {
        RaiseAudioNotice(AudioNotice::kVarSourceNotHybrid);   // the audio thread prepares inputs
        ReadDefault();
        return;
    }
    direct = value;
    forward = nullptr;
    variableInput = nullptr;
    if (currentSource != defaultSource) currentSource->Release();
    currentSource = defaultSource;
    variableSource = true;
}

bool OutputMidi::Append(MidiEvent e) {
    if (link != this) RaiseAudioNotice(AudioNotice::kMidiLinkBroken);
    if (count >= kMaxMidi) {
        // Said once, off the audio thread: a flood would print once per lost event.
        RaiseAudioNotice(AudioNotice::kMidiEventDropped);
        return false;
    }
    events[count++] = e;
    return true;
}

OutputMidi* OutputMidi::Empty() {
    static OutputMidi empty;
    return &empty;
}

void ModuleBase::SetSampleRate(float rate) {
    if (std::isnan(rate) || std::isnan(sampleRate_) || rate == sampleRate_) return;
    const float previous = sampleRate_;
    sampleRate_ = rate;
    try {
        OnSampleRateChanged();
        ResetBase();
        for (ModuleBase* m = firstSubModule_; m; m = m->nextSibling_) m->SetSampleRate(rate);
    } catch (...) {
        // A rate taken only in part (memory ran out for a line) is not this module's rate: the
        // next change to it is carried out whole, not skipped as already made.
        sampleRate_ = previous;
        throw;
    }
}

void ModuleBase::ResetBase() {
    changed_ = true;
    for (InputVar* v = firstParameter_; v; v = v->next) v->changedMark = 1.0f;
    // After the marks: a count read later sees them.
    if (resets_) resets_->NoteReset();
    for (ModuleBase* m = firstSubModule_; m; m = m->nextSibling_) m->Reset();
    ClearState();
}

void ModuleBase::Reset() { ResetBase(); }

}  // namespace qc4
