/*
 * Turns the host's C calls on an AEffect into virtual calls on the C++ object behind it, and the
 * plug-in's requests back into calls of the host callback. A host call enters through a static
 * function of AudioEffectEntry, which finds the object through AEffect::object, calls the matching
 * virtual and stops exceptions there. Opcodes go first to AudioEffectX::dispatcher, which passes
 * those it does not handle down to dispatchBase. In the other direction the helpers go through
 * callHost. The embedded cEffect is the shared state: the host reads the counts and flags from it,
 * and the range checks here use the same fields.
 */
#include "platform/vst2/audio_effect.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/kiv_default_float_environment.h"
#include "platform/kiv_thread_locale.h"

// The functions the host calls through the AEffect. None lets an exception through.
struct AudioEffectEntry {
    // Null when the AEffect or its object pointer is null; the entry functions then return without
    // doing anything.
    static AudioEffect* object(AEffect* e) {
        return e ? static_cast<AudioEffect*>(e->object) : nullptr;
    }

    // Uses the count as it stands now, so setNumParams moves the limit at once. With numParams 3
    // the indexes 0 to 2 pass; with 0 none does.
    static bool validParam(AudioEffect* ae, VstInt32 index) {
        return index >= 0 && index < ae->cEffect.numParams;
    }

    static VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                              void* ptr, float opt) {
        AudioEffect* ae = object(e);
        if (!ae) return 0;
        // Declared ahead of the effClose branch, so close() and the destructor run inside this
        // scope as well.
        const kiv::ScopedDefaultFloatEnvironment floatEnvironment;
        // Runs before the opcode is looked at: on effClose the object, and the kept line with it,
        // is gone afterwards.
        ae->printAudioThreadReport();
        if (opcode == effClose) {
            // The object goes whatever close() does.
            try {
                ae->close();
            } catch (...) {
                // Has to come before the delete, since the exception count lives in the object.
                ae->noteCaughtException("effClose", std::current_exception());
            }
            // cEffect is a member of the object, so this also ends the AEffect that e points to.
            // Neither ae nor e may be touched after it.
            delete ae;
            return 1;
        }
        try {
            return ae->dispatcher(opcode, index, value, ptr, opt);
        } catch (...) {
            ae->noteCaughtException("dispatcher", std::current_exception());
            return 0;
        }
    }

    // Clears the output buffers after a failed processing call, so the host does not play a block
    // that was left half written. Sample is float or double and sets the byte count: 512 frames of
    // float are 2048 bytes per channel.
    template <class Sample>
    static void silence(AudioEffect* ae, Sample** outputs, VstInt32 frames) {
        // A negative frame count must stop here, because the cast to size_t would turn it into a
        // huge length.
        if (!outputs || frames <= 0) return;
        for (VstInt32 c = 0; c < ae->cEffect.numOutputs; ++c)
            if (outputs[c]) std::memset(outputs[c], 0, sizeof(Sample) * static_cast<size_t>(frames));
    }

    // Input and output pointers reach the plug-in as the host gave them. If the plug-in throws,
    // the exception is noted for later printing and the whole block is overwritten with zeros,
    // including frames already rendered.
    static void processReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
        AudioEffect* ae = object(e);
        if (!ae) return;
        try {
            ae->processReplacing(inputs, outputs, frames);
        } catch (...) {
            ae->noteCaughtException("processReplacing", std::current_exception(), true);
            silence(ae, outputs, frames);
        }
    }

    // Same path as the float version; silence() is instantiated for double, so twice as many bytes
    // are cleared per frame.
    static void processDoubleReplacing(AEffect* e, double** inputs, double** outputs, VstInt32 frames) {
        AudioEffect* ae = object(e);
        if (!ae) return;
        try {
            ae->processDoubleReplacing(inputs, outputs, frames);
        } catch (...) {
            ae->noteCaughtException("processDoubleReplacing", std::current_exception(), true);
            silence(ae, outputs, frames);
        }
    }

    // Accumulating processing predates 2.4 and is not offered: it adds nothing.
    static void processAccumulating(AEffect*, float**, float**, VstInt32) {}

    // An index outside the count is dropped before the virtual call, so an override can use it to
    // address its own table of numParams entries.
    static void setParameter(AEffect* e, VstInt32 index, float value) {
        AudioEffect* ae = object(e);
        if (!ae || !validParam(ae, index)) return;
        const kiv::ScopedDefaultFloatEnvironment floatEnvironment;
        try {
            ae->setParameter(index, value);
        } catch (...) {
            ae->noteCaughtException("setParameter", std::current_exception());
        }
    }

    // A bad index and a throwing override both read as 0.0, which the host cannot tell from a real
    // value of 0.
    static float getParameter(AEffect* e, VstInt32 index) {
        AudioEffect* ae = object(e);
        if (!ae || !validParam(ae, index)) return 0.0f;
        const kiv::ScopedDefaultFloatEnvironment floatEnvironment;
        try {
            return ae->getParameter(index);
        } catch (...) {
            ae->noteCaughtException("getParameter", std::current_exception());
            return 0.0f;
        }
    }
};

// ---------------------------------------------------------------------------------------------
// AudioEffect

AudioEffect::AudioEffect(audioMasterCallback host, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(host) {
    // The header gives cEffect no initial value, so this zeroes the fields not assigned below,
    // such as flags and uniqueID. It must come before the assignments.
    std::memset(&cEffect, 0, sizeof(cEffect));
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = &AudioEffectEntry::dispatch;
    cEffect.process = &AudioEffectEntry::processAccumulating;
    cEffect.setParameter = &AudioEffectEntry::setParameter;
    cEffect.getParameter = &AudioEffectEntry::getParameter;
    cEffect.processReplacing = &AudioEffectEntry::processReplacing;
    cEffect.processDoubleReplacing = &AudioEffectEntry::processDoubleReplacing;
    // A negative count becomes 0, which makes the range checks refuse every index.
    cEffect.numPrograms = numPrograms > 0 ? numPrograms : 0;
    cEffect.numParams = numParams > 0 ? numParams : 0;
    // Starting values of one input and two outputs; a plug-in with other channel counts calls
    // setNumInputs and setNumOutputs. silence() and the pin queries rely on these counts.
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    // Stored as an AudioEffect pointer, the same type that object() and fromAeffect() cast back
    // to. Storing a derived pointer here could give a wrong address after the cast.
    cEffect.object = this;
    cEffect.version = 1;
}

// The derived plug-in is already destroyed when this runs. An editor whose destructor needs the
// derived object must be removed earlier, with setEditor(nullptr) in the plug-in's own destructor.
AudioEffect::~AudioEffect() {
    delete editor;
    editor = nullptr;
}

AudioEffect* AudioEffect::fromAeffect(AEffect* effect) {
    // Other plug-ins carry the same magic, so the dispatcher address is what shows that the
    // AEffect was made here. Only then is its object pointer known to be an AudioEffect.
    if (!effect || effect->magic != kEffectMagic || effect->dispatcher != &AudioEffectEntry::dispatch)
        return nullptr;
    return static_cast<AudioEffect*>(effect->object);
}

void AudioEffect::setNumParams(VstInt32 count) { cEffect.numParams = count > 0 ? count : 0; }

void AudioEffect::setFlag(VstInt32 flag, bool state) {
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

// Passing the current editor again deletes nothing. Otherwise the member is switched before the
// old editor is deleted, so code run by that destructor sees the new editor and not a dying one.
void AudioEffect::setEditor(AEffEditor* newEditor) {
    if (newEditor != editor) {
        AEffEditor* old = editor;
        editor = newEditor;
        delete old;
    }
    hasEditor(editor != nullptr);
}

// The value is stored first, so a host that reads the parameter back during the automate call gets
// the new one. The index is not checked on this path; the caller must pass one within numParams.
void AudioEffect::setParameterAutomated(VstInt32 index, float value) {
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

// The single place that invokes the host callback. Without a host it answers 0, which the helpers
// turn into false, null or their own fallback value.
VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (!audioMaster) return 0;
    // A script may be the caller: the host's code runs in the host's locale all the same.
    kiv::ScopedHostLocale hostLocale;
    return audioMaster(&cEffect, opcode, index, value, ptr, opt);
}

VstInt32 AudioEffect::getMasterVersion() {
    VstIntPtr version = callHost(audioMasterVersion);
    return version > 0 ? static_cast<VstInt32>(version) : 1;
}

VstInt32 AudioEffect::getCurrentUniqueId() {
    return static_cast<VstInt32>(callHost(audioMasterCurrentId));
}

void AudioEffect::masterIdle() { callHost(audioMasterIdle); }

void AudioEffect::noteCaughtException(const char* where, std::exception_ptr error, bool onAudioThread) noexcept {
    // fetch_add returns the previous count, so the first exception sees 0 and goes on while later
    // ones are just counted. This also gives audioThreadReport a single writer.
    if (caughtExceptions.fetch_add(1, std::memory_order_relaxed) != 0) return;
    const char* what = "unknown exception";
    // An exception_ptr cannot be inspected directly; rethrowing it here lets the handlers pick out
    // a std::exception and its text. Other types keep the default wording.
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    // On the audio thread the line is formatted into the member buffer, because writing to stderr
    // may block. snprintf cuts it to 255 characters plus the terminator.
    if (onAudioThread) {
        std::snprintf(audioThreadReport, sizeof audioThreadReport, "VST2 plug-in: exception stopped at %s: %s\n", where,
                      what);
        // The release store comes after the text is complete and pairs with the acquire in
        // printAudioThreadReport, so the reader sees the whole line.
        audioThreadReportPending.store(true, std::memory_order_release);
        return;
    }
    std::fprintf(stderr, "VST2 plug-in: exception stopped at %s: %s\n", where, what);
}

void AudioEffect::printAudioThreadReport() noexcept {
    // The plain load keeps the usual case, nothing pending, cheap. The exchange then clears the
    // flag and lets one caller win, so the line is printed once even if two threads arrive
    // together.
    if (audioThreadReportPending.load(std::memory_order_relaxed) &&
        audioThreadReportPending.exchange(false, std::memory_order_acquire))
        std::fputs(audioThreadReport, stderr);
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return dispatchBase(opcode, index, value, ptr, opt);
}

// Handles the 1.x opcodes. The generic arguments change meaning with the opcode: value may be a
// program number, a size or an on/off switch, and ptr a text buffer, a window or a place for a
// pointer. Unknown opcodes answer 0.
VstIntPtr AudioEffect::dispatchBase(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effOpen:
            open();
            return 0;
        case effClose:
            // Reached only when a subclass calls dispatcher() itself; the entry point deletes.
            close();
            return 0;
        case effSetProgram:
            // The range is tested on the full-width value before it is narrowed to VstInt32.
            if (value >= 0 && value < cEffect.numPrograms) setProgram(static_cast<VstInt32>(value));
            return 0;
        case effGetProgram:
            return getProgram();
        case effSetProgramName:
            if (text) setProgramName(text);
            return 0;
        case effGetProgramName:
            if (!text) return 0;
            getProgramName(text);
            return 0;
        case effGetParamLabel:
        case effGetParamDisplay:
        case effGetParamName:
            if (!text) return 0;
            // A bad index still empties the buffer, so the host does not display whatever was in
            // it.
            if (!AudioEffectEntry::validParam(this, index)) {
                *text = 0;
                return 0;
            }
            if (opcode == effGetParamLabel)
                getParameterLabel(index, text);
            else if (opcode == effGetParamDisplay)
                getParameterDisplay(index, text);
            else
                getParameterName(index, text);
            return 0;
        case effSetSampleRate:
            // Both tests are needed: infinity passes opt > 0 and is caught by isfinite, while zero
            // and negative rates are finite and are caught by the comparison.
            if (std::isfinite(opt) && opt > 0.0f)
                setSampleRate(opt);
            else
                setUnusableSampleRate(opt);
            return 0;
        case effSetBlockSize:
            // The upper limit guards the narrowing: with a 64-bit VstIntPtr, 4294967808 would
            // otherwise arrive as a block size of 512.
            if (value > 0 && value <= std::numeric_limits<VstInt32>::max())
                setBlockSize(static_cast<VstInt32>(value));
            return 0;
        case effMainsChanged:
            if (value)
                resume();
            else
                suspend();
            return 0;
        case effEditGetRect: {
            if (!ptr) return 0;
            // ptr is the address of the host's own pointer. It is set to null first, so the host
            // finds null when there is no editor or getRect leaves it alone.
            ERect** rect = static_cast<ERect**>(ptr);
            *rect = nullptr;
            return editor && editor->getRect(rect) ? 1 : 0;
        }
        case effEditOpen:
            return editor && editor->open(ptr) ? 1 : 0;
        case effEditClose:
            if (!editor) return 0;
            editor->close();
            return 1;
        case effEditIdle:
            if (editor) editor->idle();
            return 0;
        case effGetChunk: {
            if (!ptr) return 0;
            // Here too the host's pointer is cleared before the plug-in is asked. A non-zero index
            // asks for a single preset instead of the whole bank, and the return value is the size
            // in bytes.
            void** data = static_cast<void**>(ptr);
            *data = nullptr;
            return getChunk(data, index != 0);
        }
        case effSetChunk:
            // The size must fit a positive VstInt32, so setChunk gets a non-null pointer and at
            // least one byte.
            if (!ptr || value <= 0 || value > std::numeric_limits<VstInt32>::max()) return 0;
            return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// AudioEffectX

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
        case effProcessEvents:
            return processEvents(static_cast<VstEvents*>(ptr));
        case effCanBeAutomated:
            return AudioEffectEntry::validParam(this, index) && canParameterBeAutomated(index) ? 1 : 0;
        case effString2Parameter:
            return AudioEffectEntry::validParam(this, index) && string2parameter(index, text) ? 1 : 0;
        case effGetProgramNameIndexed:
            if (!text) return 0;
            *text = 0;
            // For this opcode value carries the category and index the program number, the order
            // the virtual expects. Neither is range-checked here.
            return getProgramNameIndexed(static_cast<VstInt32>(value), index, text) ? 1 : 0;
        case effGetInputProperties:
        case effGetOutputProperties: {
            const bool input = opcode == effGetInputProperties;
            // The index is checked against the count for the direction asked about: with one input
            // and two outputs, index 1 is valid for outputs only.
            const VstInt32 count = input ? cEffect.numInputs : cEffect.numOutputs;
            if (!ptr) return 0;
            // Whatever the answer, the host's record holds empty, terminated texts where the
            // plug-in writes none: a host that shows them regardless shows nothing stale. Only
            // the texts are written: some hosts' records end after shortLabel (no reserved
            // tail), and clearing the whole record would write past them.
            auto* properties = static_cast<VstPinProperties*>(ptr);
            properties->label[0] = 0;
            properties->shortLabel[0] = 0;
            if (index < 0 || index >= count) return 0;
            return (input ? getInputProperties(index, properties) : getOutputProperties(index, properties)) ? 1 : 0;
        }
        case effGetPlugCategory:
            return getPlugCategory();
        // Two pointers have to fit in one call, so the input arrangement travels in value as an
        // integer and the output arrangement in ptr. The get request below does the same with
        // pointers to pointers.
        case effSetSpeakerArrangement:
            return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                         static_cast<VstSpeakerArrangement*>(ptr)) ? 1 : 0;
        case effGetSpeakerArrangement:
            return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                         static_cast<VstSpeakerArrangement**>(ptr)) ? 1 : 0;
        case effSetBypass:
            return setBypass(value != 0) ? 1 : 0;
        case effGetEffectName:
            if (!text) return 0;
            return getEffectName(text) ? 1 : 0;
        case effGetVendorString:
            if (!text) return 0;
            return getVendorString(text) ? 1 : 0;
        case effGetProductString:
            if (!text) return 0;
            return getProductString(text) ? 1 : 0;
        case effGetVendorVersion:
            return getVendorVersion();
        case effVendorSpecific:
            return vendorSpecific(index, value, ptr, opt);
        case effCanDo:
            return text ? canDo(text) : 0;
        case effGetTailSize:
            return getGetTailSize();
        case effGetParameterProperties:
            if (!ptr) return 0;
            {
                // As for the pins above: the texts only.
                auto* properties = static_cast<VstParameterProperties*>(ptr);
                properties->label[0] = 0;
                properties->shortLabel[0] = 0;
                properties->categoryLabel[0] = 0;
                // Checked after the texts are cleared, so a refused index still leaves the host
                // with empty strings.
                if (!AudioEffectEntry::validParam(this, index)) return 0;
                return getParameterProperties(index, properties) ? 1 : 0;
            }
        case effGetVstVersion:
            return getVstVersion();
        case effEditKeyDown:
        case effEditKeyUp: {
            if (!editor) return 0;
            // Rebuilds a key event from the generic arguments: index is the character, value the
            // virtual key and opt the modifier bits. The last two keep one byte, so a value of
            // 0x10D would become 0x0D.
            VstKeyCode key{};
            key.character = index;
            key.virt = static_cast<unsigned char>(value);
            key.modifier = static_cast<unsigned char>(opt);
            return (opcode == effEditKeyDown ? editor->onKeyDown(key) : editor->onKeyUp(key)) ? 1 : 0;
        }
        case effSetEditKnobMode:
            return editor && editor->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
        case effGetCurrentMidiProgram:
            return getCurrentMidiProgram(index);
        case effBeginSetProgram:
            return beginSetProgram() ? 1 : 0;
        case effEndSetProgram:
            return endSetProgram() ? 1 : 0;
        case effStartProcess:
            return startProcess();
        case effStopProcess:
            return stopProcess();
        case effSetTotalSampleToProcess:
            return setTotalSampleToProcess(static_cast<VstInt32>(value));
        case effSetPanLaw:
            return setPanLaw(static_cast<VstInt32>(value), opt) ? 1 : 0;
        case effSetProcessPrecision:
            return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
        case effGetNumMidiInputChannels:
            return getNumMidiInputChannels();
        case effGetNumMidiOutputChannels:
            return getNumMidiOutputChannels();
        default:
            // Calls the base version by name; an unqualified call would be virtual and come
            // straight back here.
            return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

// canDo must answer exactly 1, because -1 means no and would pass a plain non-zero test. A plug-in
// that overrides resume() has to call this version to keep the MIDI request.
void AudioEffectX::resume() {
    if ((cEffect.flags & effFlagsIsSynth) || canDo("receiveVstMidiEvent") == 1) wantEvents();
}

VstPlugCategory AudioEffectX::getPlugCategory() {
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

// The host returns the address as an integer, and a 0 answer becomes null, so callers must check
// before reading. The filter tells the host which fields are wanted.
VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter) {
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

VstInt32 AudioEffectX::getCurrentProcessLevel() {
    return static_cast<VstInt32>(callHost(audioMasterGetCurrentProcessLevel));
}

VstInt32 AudioEffectX::getAutomationState() {
    return static_cast<VstInt32>(callHost(audioMasterGetAutomationState));
}

VstInt32 AudioEffectX::getInputLatency() {
    return static_cast<VstInt32>(callHost(audioMasterGetInputLatency));
}

VstInt32 AudioEffectX::getOutputLatency() {
    return static_cast<VstInt32>(callHost(audioMasterGetOutputLatency));
}

// The answer arrives as an integer, so a fractional rate loses its fraction. The member is written
// directly and setSampleRate() is not called, so an override that recomputes from the rate is not
// told.
float AudioEffectX::updateSampleRate() {
    VstIntPtr rate = callHost(audioMasterGetSampleRate);
    if (rate > 0) sampleRate = static_cast<float>(rate);
    return sampleRate;
}

// Like updateSampleRate, this bypasses the virtual setter, here setBlockSize(). An answer of 0 or
// one too large for VstInt32 leaves the old size in place.
VstInt32 AudioEffectX::updateBlockSize() {
    VstIntPtr size = callHost(audioMasterGetBlockSize);
    if (size > 0 && size <= std::numeric_limits<VstInt32>::max()) blockSize = static_cast<VstInt32>(size);
    return blockSize;
}

bool AudioEffectX::sendVstEventsToHost(VstEvents* events) {
    return callHost(audioMasterProcessEvents, 0, 0, events) != 0;
}

bool AudioEffectX::ioChanged() { return callHost(audioMasterIOChanged) != 0; }

// The width travels in index and the height in value.
bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height) {
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::updateDisplay() { return callHost(audioMasterUpdateDisplay) != 0; }

// Opens a gesture on one parameter and endEdit closes it; setParameterAutomated calls belong
// between the two, so the host can treat them as one edit.
bool AudioEffectX::beginEdit(VstInt32 index) { return callHost(audioMasterBeginEdit, index) != 0; }

bool AudioEffectX::endEdit(VstInt32 index) { return callHost(audioMasterEndEdit, index) != 0; }

bool AudioEffectX::wantEvents(VstInt32 filter) { return callHost(audioMasterWantMidi, 0, filter) != 0; }

bool AudioEffectX::canHostDo(const char* text) {
    return text && callHost(audioMasterCanDo, 0, 0, const_cast<char*>(text)) != 0;
}

// Fetches a host text through a large local buffer and copies at most maxChars characters, so text
// needs room for maxChars + 1 bytes. With a limit of 64, a 100-character answer gives its first 64
// characters and a terminator at text[64].
bool AudioEffectX::askHostText(VstInt32 opcode, char* text, int maxChars) {
    if (!text) return false;
    // Hosts disagree on the buffer size they may fill; give them plenty and copy what fits.
    char answer[512] = {};
    const bool answered = callHost(opcode, 0, 0, answer) != 0;
    // The host may fill the buffer to its end without a terminator; this one bounds the read by
    // strncpy.
    answer[sizeof(answer) - 1] = 0;
    if (answered) {
        std::strncpy(text, answer, static_cast<size_t>(maxChars));
        // strncpy adds no terminator when the answer has maxChars characters or more.
        text[maxChars] = 0;
    } else {
        *text = 0;
    }
    return answered;
}

bool AudioEffectX::getHostVendorString(char* text) {
    return askHostText(audioMasterGetVendorString, text, kVstMaxVendorStrLen);
}

bool AudioEffectX::getHostProductString(char* text) {
    return askHostText(audioMasterGetProductString, text, kVstMaxProductStrLen);
}

VstInt32 AudioEffectX::getHostVendorVersion() {
    return static_cast<VstInt32>(callHost(audioMasterGetVendorVersion));
}

VstIntPtr AudioEffectX::hostVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return callHost(audioMasterVendorSpecific, index, value, ptr, opt);
}

namespace kiv::vst2 {

// Used by CreateEffect, where no finished object exists to count or keep the error, so the line
// goes straight to stderr. A null what stands for an exception that is not a std::exception.
void ReportEntryFailure(const char* what) noexcept {
    std::fprintf(stderr, "VST2 plug-in: could not create the instance: %s\n",
                 what ? what : "unknown exception");
}

}  // namespace kiv::vst2
