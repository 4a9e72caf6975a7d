// Engine-side base of every module of a patch, and the wrapper that turns a DSP class into one.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/input_desc.h"
#include "core/kiv_rc.h"
#include "core/voice_schedule.h"
#include "core/watched_values.h"
#include "quillcore4/qc4_cpu_time_saver.h"
#include "quillcore4/qc4_heap_bytes.h"
#include "quillcore4/qc4_module_base.h"
#include "quillcore4/qc4_reset_count.h"

namespace Quorvelander {

class SynthState;
class AudioInputModule;
class AudioOutputModule;

enum IOType : int32_t {
    kIOAudioInput = 0,
    kIOAudioOutput = 1,
    kIOCVInput = 2,
    kIOCVOutput = 3,   // LEDs too
    kIOMidiInput = 4,
    kIOMidiOutput = 5,
};

// Aligned to a cache line, so that what every block's evaluation reads of a voice lies in the
// fewest lines: the layout is stated once, beside SynthState::FetchHotLines.
class alignas(64) Module : public kiv::RC {
public:
    struct CVOutputEntry {
        qc4::OutputVar* output;
        std::string name;
    };
    struct LedEntry {
        qc4::OutputLed* led;
        std::string name;
    };
    struct AudioOutputEntry {
        qc4::OutputBuffer* buffer;
        std::string name;
    };
    struct MidiOutputEntry {
        qc4::OutputMidi* midi;
        std::string name;
    };

    struct UserValues {
        uint32_t typeVersion = 0;
        std::unordered_map<std::string, std::vector<float>> cvInputs;
        std::unordered_map<std::string, float> audioInputs;
        std::unordered_map<std::string, std::string> strings;
        std::vector<uint8_t> data;
        bool operator==(const UserValues& o) const {
            return typeVersion == o.typeVersion && cvInputs == o.cvInputs && audioInputs == o.audioInputs &&
                   strings == o.strings && data == o.data;
        }
    };

    enum LoadResult : int32_t {
        kLoadGood = 0,
        kLoadTooManyModulationValues = 1,
        kLoadUnknownValues = 2,
        kLoadStringsError = 3,
        kLoadDataError = 4,
        kLoadNewerVersion = 5,
    };

    Module(SynthState* state, qc4::ModuleBase* dsp);
    ~Module() override;
    // The declarations point into the module's own maps.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Engine hooks (virtual slots).
    virtual void PostCreate() {}
    virtual void Process(size_t blockSize) = 0;
    virtual void ProcessAsleep(size_t blockSize) = 0;
    // Audio thread: the awake step of count voices of this module (voices[0] .. voices[count - 1], each
    // with its inputs prepared as for Process); the same bits as calling Process on each in turn.
    virtual void ProcessVoices(Module* const* voices, size_t count, size_t blockSize) {
        for (size_t i = 0; i < count; ++i) voices[i]->Process(blockSize);
    }
    virtual void WakeUp() {}
    virtual bool OutputEffectFlag() { return false; }
    virtual void UpgradeAfterLoad(SynthState* state, uint32_t loadedTypeVersion) {}
    virtual qc4::ModuleBase* GetDSP() = 0;
    // Order build: true when a step of this voice reads or writes what other voices see without
    // a wire (another voice's object, the saver's records, the host's buffers). The evaluation
    // then keeps the voice exactly where the pull places it and moves no voice across it.
    virtual bool StepsReachBeyondWires() const { return cpuVoiceList_ != nullptr; }
    virtual void SetSampleRate(float rate) = 0;
    virtual void SetCpuSaverVoice(CpuTimeSaverVoice* record) {}
    virtual void SetCpuSaverVoiceList(std::vector<CpuTimeSaverVoice>* records) {}
    virtual UserValues ConvertUserValues(const UserValues& old) { return old; }
    virtual void SaveStrings(std::unordered_map<std::string, std::string>& strings) {}
    virtual void SaveData(std::vector<uint8_t>& data) {}
    virtual bool LoadStrings(const std::unordered_map<std::string, std::string>& strings);
    virtual bool LoadData(const std::vector<uint8_t>& data);

    // Creation: joins the voice list of the first voice (or starts its own).
    void JoinVoiceList(Module* firstVoice);

    // Identity.
    const std::string& GetTypeName() const { return typeName_; }
    void SetTypeName(const std::string& name) { typeName_ = name; }
    uint32_t GetTypeVersion() const { return typeVersion_; }
    void SetTypeVersion(uint32_t v) { typeVersion_ = v; }
    SynthState* GetSynthState() const { return state_; }
    // Process-wide number of this module object, never given to another one: it tells a module
    // apart from a later one created at the same address.
    uint64_t GetSerial() const { return serial_; }
    std::unordered_set<std::string>& PropertyTags() { return tags_; }
    bool HasTag(const std::string& tag) const { return tags_.count(tag) != 0; }
    void SetAutomationList(const std::vector<std::string>* list) { automationList_ = list; }
    const std::vector<std::string>* GetAutomationList() const { return automationList_; }
    // Reports, line by line, how the installed automation list differs from the expected one.
    void CheckAutomationList(const std::vector<std::string>& expected) const;

    // Voices.
    size_t GetVoiceIndex() const { return voiceIndex_; }
    size_t GetVoiceCount() const { return voiceList_->size(); }
    Module* GetVoice(size_t index) const;   // throws std::out_of_range
    Module* FirstVoice() const { return (*voiceList_)[0]; }
    const std::vector<Module*>& GetVoiceList() const { return *voiceList_; }
    void SetSampleRateAllVoices(float rate);
    void AttachCpuTimeSaverVoice(CpuTimeSaverVoice* record);
    void AttachCpuTimeSaverVoiceList(std::vector<CpuTimeSaverVoice>* list);
    CpuTimeSaverVoice* GetCpuTimeSaverVoice() const { return cpuVoice_; }
    std::vector<CpuTimeSaverVoice>* GetCpuTimeSaverVoiceList() const { return cpuVoiceList_; }
    // The host-buffer interfaces this voice's class implements (null where it does not), looked
    // up on the first call and kept: a voice's class never changes. Audio side only.
    AudioInputModule* HostAudioInputOnAudioSide() {
        FindHostAudioInterfaces();
        return hostAudioInput_;
    }
    AudioOutputModule* HostAudioOutputOnAudioSide() {
        FindHostAudioInterfaces();
        return hostAudioOutput_;
    }

    bool IsSink() const { return cvOutputs_.empty() && audioOutputs_.empty() && midiOutputs_.empty(); }

    // Evaluates this voice once per engine block, its producers first (the pull; see the
    // evaluation notes at the top of synth_state.h).
    void ProcessBlock(size_t blockSize);
    // Audio thread: evaluates this voice in engine block number block without pulling its
    // producers, which the synth state's evaluation order has evaluated already; what it may
    // leave out of the evaluation: core/voice_schedule.h.
    // Defined in core/synth_state.h, which every caller includes.
    inline void EvaluateScheduled(size_t blockSize, uint64_t block);

    // Declaring I/O (from FillIO).
    CVInputDesc* DeclareGenericCVInput(qc4::InputVar* v, const char* name);
    CVInputDesc* DeclarePlainCVInput(qc4::InputVar* v, const char* name);
    CVInputDesc* DeclareDynamicsCVInput(qc4::InputVar* v, const char* name, float amount);
    CVInputDesc* DeclareAmountCVInput(qc4::InputVar* v, const char* name, float amount);
    CVInputDesc* DeclareVelocityCVInput(qc4::InputVar* v, const char* name, float amount);
    CVInputDesc* DeclareLinearCVInput(qc4::InputVar* v, const char* name, float min, float max);
    CVInputDesc* DeclareLinearCVInputWithDefault(qc4::InputVar* v, const char* name, float min, float max,
                                                 float def);
    /// An oscillator's pitch knobs, in this order: "inFrequency" (octaves), "inFrequencyFine" and
    /// "inFrequencyHertz", each -5..5 and 0 at rest.
    void DeclarePitchInputs(qc4::InputVar* octaves, qc4::InputVar* fine, qc4::InputVar* hertz) {
        DeclareLinearCVInputWithDefault(octaves, "inFrequency", -5.0f, 5.0f, 0.0f);
        DeclareLinearCVInputWithDefault(fine, "inFrequencyFine", -5.0f, 5.0f, 0.0f);
        DeclareLinearCVInputWithDefault(hertz, "inFrequencyHertz", -5.0f, 5.0f, 0.0f);
    }
    CVInputDesc* DeclareQuadraticCVInput(qc4::InputVar* v, const char* name, float min, float max);
    CVInputDesc* DeclareQuadraticCVInputWithDefault(qc4::InputVar* v, const char* name, float min, float max,
                                                    float def);
    CVInputDesc* DeclareSCurveCVInputWithDefault(qc4::InputVar* v, const char* name, float min, float max,
                                                 float def);
    CVInputDesc* DeclareManualCVInput(qc4::InputVar* v, const char* name);
    CVInputDesc* DeclareListCVInput(qc4::InputVar* v, const char* name, const std::vector<float>& values);
    CVInputDesc* DeclareListCVInputWithDefault(qc4::InputVar* v, const char* name,
                                               const std::vector<float>& values, float def);
    CVInputDesc* DeclareSwitchCVInput(qc4::InputVar* v, const char* name);
    AudioInputDesc* DeclareAudioInput(qc4::InputBuffer* b, const char* name);
    MidiInputDesc* DeclareMidiInput(qc4::InputMidi* m, const char* name);
    CVOutputEntry* DeclareCVOutput(qc4::OutputVar* v, const char* name);
    LedEntry* DeclareLed(qc4::OutputLed* v, const char* name);
    AudioOutputEntry* DeclareAudioOutput(qc4::OutputBuffer* b, const char* name);
    MidiOutputEntry* DeclareMidiOutput(qc4::OutputMidi* m, const char* name);

    // Arrays of I/O members, named base1 .. baseN. One template serves every array form.
    template <class Array, class Declare>
    void DeclareIOArray(Array& members, const char* base, Declare declare) {
        size_t n = std::size(members);
        for (size_t i = 0; i < n; ++i) {
            std::string name = std::string(base) + std::to_string(i + 1);
            declare(&members[i], name.c_str());
        }
    }
    template <class Array>
    void DeclareAudioInputArray(Array& a, const char* base) {
        DeclareIOArray(a, base, [this](qc4::InputBuffer* b, const char* n) { DeclareAudioInput(b, n); });
    }
    template <class Array>
    void DeclareAudioOutputArray(Array& a, const char* base) {
        DeclareIOArray(a, base, [this](qc4::OutputBuffer* b, const char* n) { DeclareAudioOutput(b, n); });
    }
    template <class Array>
    void DeclareLedArray(Array& a, const char* base) {
        DeclareIOArray(a, base, [this](qc4::OutputLed* b, const char* n) { DeclareLed(b, n); });
    }
    template <class Array>
    void DeclareCVOutputArray(Array& a, const char* base) {
        DeclareIOArray(a, base, [this](qc4::OutputVar* b, const char* n) { DeclareCVOutput(b, n); });
    }
    template <class Array>
    void DeclareMidiOutputArray(Array& a, const char* base) {
        DeclareIOArray(a, base, [this](qc4::OutputMidi* b, const char* n) { DeclareMidiOutput(b, n); });
    }
    template <class Array>
    void DeclarePlainCVInputArray(Array& a, const char* base) {
        DeclareIOArray(a, base, [this](qc4::InputVar* v, const char* n) { DeclarePlainCVInput(v, n); });
    }
    template <class Array>
    void DeclareMidiInputArray(Array& a, const char* base) {
        DeclareIOArray(a, base, [this](qc4::InputMidi* m, const char* n) { DeclareMidiInput(m, n); });
    }
    template <class Array>
    void DeclareLinearCVInputArray(Array& a, const char* base, float min, float max) {
        DeclareIOArray(a, base, [&](qc4::InputVar* v, const char* n) { DeclareLinearCVInput(v, n, min, max); });
    }
    template <class Array>
    void DeclareLinearCVInputWithDefaultArray(Array& a, const char* base, float min, float max, float def) {
        DeclareIOArray(a, base, [&](qc4::InputVar* v, const char* n) {
            DeclareLinearCVInputWithDefault(v, n, min, max, def);
        });
    }
    template <class Array>
    void DeclareQuadraticCVInputArray(Array& a, const char* base, float min, float max) {
        DeclareIOArray(a, base, [&](qc4::InputVar* v, const char* n) { DeclareQuadraticCVInput(v, n, min, max); });
    }
    template <class Array>
    void DeclareQuadraticCVInputWithDefaultArray(Array& a, const char* base, float min, float max, float def) {
        DeclareIOArray(a, base, [&](qc4::InputVar* v, const char* n) {
            DeclareQuadraticCVInputWithDefault(v, n, min, max, def);
        });
    }
    template <class Array>
    void DeclareListCVInputWithDefaultArray(Array& a, const char* base, const std::vector<float>& values, float def) {
        DeclareIOArray(a, base, [&](qc4::InputVar* v, const char* n) {
            DeclareListCVInputWithDefault(v, n, values, def);
        });
    }

    // Former names, multi-channel groups, stereo marks (voice 0 only).
    void DeclareRenamedIO(const char* formerName, const char* currentName);
    std::string UpdateIOName(const std::string& name) const;
    void SetupMultiChannel(const char* first, const char* second);
    template <class IO>
    void SetupMultiChannel(IO* first, IO* second) {
        SetupMultiChannelByAddress(static_cast<const void*>(first), static_cast<const void*>(second));
    }
    // Links consecutive members of an array: 1 -> 2 -> ... -> N.
    template <class Array>
    void SetupMultiChannelArray(Array& a) {
        for (size_t i = 0; i + 1 < std::size(a); ++i) SetupMultiChannel(&a[i], &a[i + 1]);
    }
    void SetIsStereoFriendly(const char* name);
    const std::map<std::string, std::string>& GetRenamedIO() const { return renamed_; }
    const std::unordered_map<std::string, std::string>& GetMultiChannelNext() const { return mcNext_; }
    const std::unordered_map<std::string, std::string>& GetMultiChannelPrevious() const { return mcPrev_; }
    const std::unordered_set<std::string>& GetStereoFriendly() const { return stereoFriendly_; }

    IOType GetIOType(const std::string& name) const;   // throws std::runtime_error
    // Declared under this name, of any kind.
    bool HasIOName(const std::string& name) const;
    // Every declared name, of every kind.
    std::unordered_set<std::string> GetIONames() const;

    // Lookups.
    CVInputDesc* FindCVInput(const std::string& name);
    CVOutputEntry* FindCVOutput(const std::string& name);
    LedEntry* FindLed(const std::string& name);
    AudioInputDesc* FindAudioInput(const std::string& name);
    AudioOutputEntry* FindAudioOutput(const std::string& name);
    MidiInputDesc* FindMidiInput(const std::string& name);
    MidiOutputEntry* FindMidiOutput(const std::string& name);
    bool HasCVInput(const std::string& n) const { return cvInputs_.count(n) != 0; }
    bool HasCVOutput(const std::string& n) const { return cvOutputs_.count(n) != 0; }
    bool HasLed(const std::string& n) const { return leds_.count(n) != 0; }
    bool HasAudioInput(const std::string& n) const { return audioInputs_.count(n) != 0; }
    bool HasAudioOutput(const std::string& n) const { return audioOutputs_.count(n) != 0; }
    bool HasMidiInput(const std::string& n) const { return midiInputs_.count(n) != 0; }
    bool HasMidiOutput(const std::string& n) const { return midiOutputs_.count(n) != 0; }
    // A knob, an amount (slot 0-3), a gain, for writers that keep it (editor controls): each
    // store raises the notice the engine waits for. Empty when there is no such word.
    ModuleWord EditCVInputValue(const std::string& name);
    ModuleWord EditCVInputModAmount(const std::string& name, size_t slot);
    ModuleWord EditAudioInputGain(const std::string& name);
    // Any thread, after a writer changed something the awake step reads besides the inputs'
    // words (a panel's own setting in the DSP object): a change notice on this voice's words, so
    // the engine looks at the voice again, even while it is out of the visited list (see
    // core/voice_schedule.h).
    void NoteStepSettingWritten() { watched_.NoteWritten(); }
    // The same words, to read only (panels that show a value). Empty when there is no such word.
    ModuleWordView ReadCVInputValue(const std::string& name);
    ModuleWordView ReadCVInputModAmount(const std::string& name, size_t slot);
    ModuleWordView ReadAudioInputGain(const std::string& name);
    const float* GetCVInputSourceValuePtr(const std::string& name);
    const float* GetCVOutputValuePtr(const std::string& name);
    const float* GetLedValuePtr(const std::string& name);

    // Declaration-ordered views, for iteration.
    const std::vector<CVInputDesc*>& CVInputs() const { return cvInputList_; }
    const std::vector<AudioInputDesc*>& AudioInputs() const { return audioInputList_; }
    const std::vector<MidiInputDesc*>& MidiInputs() const { return midiInputList_; }
    const std::vector<std::string>& CVOutputNames() const { return cvOutputNames_; }
    const std::vector<std::string>& AudioOutputNames() const { return audioOutputNames_; }

    // Values by name.
    void SetInputValue(const std::string& name, float value);
    float GetInputValue(const std::string& name);
    void SetInputModAttenuverter(const std::string& name, size_t slot, float value);

    // User values.
    UserValues SaveUserValues();
    LoadResult LoadUserValues(const UserValues& record);

    // Voice 0 of this module; prints the voice-index line when called on another voice.
    Module* Voice0For(const char* operation) const;

protected:
    // Also makes dsp's resets count in this voice's engine.
    void SetDSPPointer(qc4::ModuleBase* dsp);
    // Called by an asleep step that does nothing at all (the wrapper's): the engine may then
    // leave out the whole evaluation of this voice while it sleeps and its inputs stand still.
    void MarkAsleepStepIdle() { schedule_.asleepStepIdle = true; }
    // Audio thread, after an asleep step that works only in some states (a clock, while it runs):
    // true when the next one would return at once if it read the same inputs. The engine may then
    // leave the voice's evaluation out while its inputs stand still, asking
    // TakeSettledAsleepStep each block.
    virtual bool AsleepStepSettled() { return false; }
    // Audio thread, in place of an asleep step left out: true when that step would return at
    // once now (it then counts as run), false when it must run after all.
    virtual bool TakeSettledAsleepStep() { return false; }
    // Audio thread: true when TakeSettledAsleepStep or AwakeStepSettled, having said true, can
    // only say false again after one of the events that bring a voice back (the list in
    // core/voice_schedule.h; a step that follows the transport must never settle while it
    // plays). Such a voice may leave the list while its step stays settled.
    virtual bool SettledStepFollowsEngineNotices() const { return false; }
    // Audio thread, for a voice that takes its awake step every block (no saver record, the saver
    // keeps it, or its record is awake with no wake to run), at its turn in a block whose
    // preparation of its inputs would only repeat the last one: true when that step would change
    // nothing now (no output, LED, MIDI or state of its own). The engine then leaves the step
    // out, and, where SettledStepFollowsEngineNotices says so, takes the voice out of the visited
    // list until one of the events that bring a voice back (core/voice_schedule.h). A class that
    // answers overrides AwakeStepMaySettle too.
    virtual bool AwakeStepSettled() { return false; }
    // True when AwakeStepSettled may say true for this class.
    virtual bool AwakeStepMaySettle() const { return false; }

private:
    friend class SynthState;   // builds the evaluation order and the visited list in schedule_
    // Prepares the inputs (unless inputsRepeat says that would change nothing), runs the step
    // the CPU-time saver chooses, and finishes the inputs; true when the voice processed.
    bool Evaluate(size_t blockSize, uint64_t block, bool inputsRepeat = false);
    // EvaluateScheduled in two halves, so that the voices of a module processed side by side are
    // all prepared before one ProcessVoices call. The first half does everything up to the awake
    // step and says whether that step is still to run (the voice then waits, prepared); else the
    // voice is evaluated already. The second half, after Process, finishes that evaluation.
    // The scratch buffers are not restarted here: the caller restarts them.
    // Most blocks of a playing voice find nothing moved since the last one and the awake step
    // chosen with no wake to run: only the live inputs are prepared then, here, and everything
    // else goes through BeginScheduledOtherwise, which decides as the whole evaluation would.
    __attribute__((always_inline)) bool BeginScheduled(size_t blockSize, uint64_t block) {
        Module* first = firstVoice_;
        if (first->schedule_.sharedStepBlock != block) first->StepSharedInputs(block);
        return BeginAfterSharedStep(blockSize, block);
    }
    // BeginScheduled once the module's shared step has run in block (a side-by-side group runs
    // it once for all its voices).
    __attribute__((always_inline)) bool BeginAfterSharedStep(size_t blockSize, uint64_t block) {
        schedule_.lastBlock = block;
        // Nothing moved since the steady block (a voice that may be left out, quietSince set,
        // has no steady block, and linkedMoveBlock is never below 1).
        if (firstVoice_->schedule_.linkedMoveBlock <= schedule_.steadySince && AwakeStepWithoutWake() &&
            !schedule_.awakeStepMaySettle) {
            PrepareLiveInputs(block);
            schedule_.finish.pendingRepeat = true;
            return true;
        }
        return BeginScheduledOtherwise(blockSize, block);
    }
    bool BeginScheduledOtherwise(size_t blockSize, uint64_t block);
    // A voice whose awake step may settle and is forced on it, at its turn in block: true when
    // the whole evaluation is left out, the preparation repeating with nothing live and the step
    // settled.
    bool LeaveSettledAwakeStep(uint64_t block);
    // finishAll: every input is ended, as the voice-by-voice reference form does; otherwise a
    // voice whose preparation repeated ends only its live inputs (FinishInputs). A repeated
    // preparation whose inputs were all finished since the last reset, with no MIDI output
    // watched and no live input that may come to repeat, ends here; the rest goes through
    // FinishScheduledOtherwise.
    __attribute__((always_inline)) void FinishScheduled(uint64_t block, bool finishAll = false) {
        // A preparation that repeated had a steady block, so quietSince is clear already.
        if (schedule_.finish.EndsLiveOnly() && !finishAll && resets_->Read() == schedule_.finishedResets) {
            for (CVInputDesc* c : schedule_.liveCV) c->dspInput->Finish();
            for (AudioInputDesc* a : schedule_.liveAudio) a->PostProcess();
            return;
        }
        FinishScheduledOtherwise(block, finishAll);
    }
    void FinishScheduledOtherwise(uint64_t block, bool finishAll);
    // The CPU-time saver (if any) chooses the awake step for this voice, with no wake to run
    // before it (PrepareAndChooseStep's choice, read before the preparation, which never
    // touches the saver's records).
    bool AwakeStepWithoutWake() const {
        const CpuTimeSaverVoice* r = cpuVoice_;
        return !r || ((r->awake || r->forced) && (r->wasAwake || !r->awake));
    }
    // Prepares the inputs whose preparation would not just repeat itself.
    __attribute__((always_inline)) void PrepareLiveInputs(uint64_t block) {
        for (CVInputDesc* c : schedule_.liveCV) c->Prepare(block);
        for (AudioInputDesc* a : schedule_.liveAudio) a->Prepare(state_);
    }
    // Evaluate's parts: prepares the inputs and chooses the step (waking the voice when its
    // record just woke); true when the step is Process. Then, after the step, ends the inputs.
    bool PrepareAndChooseStep(uint64_t block, bool inputsRepeat);
    void EndStep(bool processed, bool inputsRepeat, bool finishAll = false);
    // The bookkeeping after a scheduled evaluation: whether the voice may be left out from now
    // on, and which inputs stay live.
    void NoteScheduledEvaluation(uint64_t block, bool processed, bool repeat);
    // Voice 0, once per block before any voice of the module: moves the amount ramps that all
    // voices share and notes whether a knob or gain that they follow moved. When every watched
    // word reads as last seen and every amount ramp stands still, that is all known at once:
    // the block is then claimed for the ramps as they are (CVInputDesc::Prepare). With no change
    // notice since a comparison that found nothing, the words are not even read.
    void StepSharedInputs(uint64_t block) {
        schedule_.sharedStepBlock = block;
        if (!schedule_.ownAmountWatch.empty()) WatchOwnAmountsOfLeftOutVoices();
        if (watched_.CheckForChangesAudio()) StepChangedSharedInputs(block);
    }
    // StepSharedInputs' parts: the left-out voices' own amounts, and the inputs once some
    // watched word differs from its twin.
    void WatchOwnAmountsOfLeftOutVoices();
    void StepChangedSharedInputs(uint64_t block);
    // After an asleep step: true when every input of this voice stands still until voice 0's
    // knobs or gains move (and lists the inputs whose amount ramps must still move each block,
    // and those that stand only while their wired sources keep reading the same).
    bool InputsHoldStill();
    // After a block in which this voice was prepared: lists the inputs whose preparation would
    // not just repeat itself until voice 0's knobs, amounts or gains move or a wire changes.
    void FindLiveInputs();
    // Drops from those lists the inputs whose preparation now repeats (a ramp has settled).
    void DropSettledLiveInputs();
    // After a step: the DSP inputs' end-of-block bookkeeping (qc4::InputVar::Finish). When the
    // inputs repeated, only the prepared ones need it, unless a reset came since the last time
    // all were finished.
    void FinishInputs(bool inputsRepeat) {
        if (inputsRepeat && schedule_.finish.inputsFinished && resets_->Read() == schedule_.finishedResets) {
            // An input left unprepared still holds the value the last finish saw, unmarked.
            for (CVInputDesc* c : schedule_.liveCV) c->dspInput->Finish();
            return;
        }
        FinishAllInputs();
    }
    void FinishAllInputs();
    void SetupMultiChannelByAddress(const void* first, const void* second);
    bool IsVoice0() const { return voiceIndex_ == 0; }
    void RecordIO(const void* address, const std::string& name);
    // Looks the host-buffer interfaces up once.
    void FindHostAudioInterfaces() {
        if (!hostAudioInterfacesFound_) LookUpHostAudioInterfaces();
    }
    void LookUpHostAudioInterfaces();

    // Read by every block's evaluation of this voice, kept together first, in the lines the
    // static_assert beside SynthState::FetchHotLines names; voice 0's shared step reads the
    // watched words after the schedule as well.
    SynthState* state_;
    Module* firstVoice_ = this;
    CpuTimeSaverVoice* cpuVoice_ = nullptr;
    const qc4::ResetCounter* resets_;   // the engine's count of DSP resets (resetCounter_)
    uint16_t scratchNeed_ = 0;   // scratch buffers a preparation may take: one per audio input
    uint16_t voicesScratchNeed_ = 0;   // voice 0: the most scratchNeed_ of any of its module's voices
    // When this voice's evaluation runs, in part or not at all (core/voice_schedule.h).
    VoiceSchedule schedule_;
    // The inputs' knobs, amounts and gains, packed: voice 0's step compares them all at once,
    // after a writer's change notice (core/watched_values.h).
    WatchedValues watched_;
    // The engine's counts of source changes and of DSP resets (its own ones for a module of no
    // engine), held so that they outlive every descriptor and DSP object that counts in them.
    std::shared_ptr<WiringCount> wiring_;
    std::shared_ptr<qc4::ResetCounter> resetCounter_;
    // All this voice's declared MIDI outputs (capacity reserved as outputs are declared).
    std::vector<const qc4::OutputMidi*> midiOutputList_;
    // Read only when the inputs are prepared or looked at in full, or the order is rebuilt.
    AudioInputDesc* firstAudioInput_ = nullptr;   // then through AudioInputDesc::next
    CVInputDesc* firstCVInput_ = nullptr;         // then through CVInputDesc::next

    // Left out (EvaluateScheduled) in block through its settled awake step, with nothing left for
    // its module's shared step (its first voice's) to compare and no left-out voice's own amounts
    // to watch: only what the engine watches, the notices on its words included, can unsettle it,
    // so it may leave the list although it runs that shared step. The words of a voice after the
    // first are compared by no step: a notice on them is counted with every other.
    bool LeftOutSettledAwake(uint64_t block) const {
        return schedule_.LeftOutSettledAwake(block) && !firstVoice_->watched_.WouldCompareAudio();
    }
    // Order build: output, one of this voice's own, now feeds consumer, a voice that may be left
    // out while settled; false when it is not one of them or already feeds another such voice.
    bool WatchMidiOutput(const qc4::OutputMidi* output, const Module* consumer);
    // After a step: tells the state when a watched MIDI output holds events for a voice that is
    // out of the list.
    void NoteWatchedMidi();

    const uint64_t serial_;
    std::unordered_set<std::string> tags_;
    std::string typeName_;
    uint32_t typeVersion_ = 0;
    const std::vector<std::string>* automationList_ = nullptr;
    std::map<std::string, std::string> renamed_;
    std::vector<CpuTimeSaverVoice>* cpuVoiceList_ = nullptr;
    qc4::ModuleBase* dsp_;
    std::unordered_map<std::string, CVInputDesc> cvInputs_;
    std::unordered_map<std::string, CVOutputEntry> cvOutputs_;
    std::unordered_map<std::string, LedEntry> leds_;
    std::unordered_map<std::string, AudioInputDesc> audioInputs_;
    std::unordered_map<std::string, AudioOutputEntry> audioOutputs_;
    std::unordered_map<std::string, MidiInputDesc> midiInputs_;
    std::unordered_map<std::string, MidiOutputEntry> midiOutputs_;
    // Each declaration's object and its name (the key in its kind's map), in declaration order:
    // only voice 0's multi-channel setup looks names up by address, so a list does.
    struct IOObjectName {
        const void* address;
        const std::string* name;
    };
    std::vector<IOObjectName> ioObjectNames_;
    std::unordered_map<std::string, std::string> mcNext_;
    std::unordered_map<std::string, std::string> mcPrev_;
    std::unordered_set<std::string> stereoFriendly_;
    size_t voiceIndex_ = 0;
    std::vector<Module*> ownVoiceList_;
    std::vector<Module*>* voiceList_;

    std::vector<CVInputDesc*> cvInputList_;
    // The CV inputs' DSP inputs in declaration order: a processed block ends them without
    // loading a descriptor each. Fixed once declared (a voice's inputs never change; wires
    // change only what they read).
    std::vector<qc4::InputVar*> finishInputs_;
    std::vector<AudioInputDesc*> audioInputList_;
    std::vector<MidiInputDesc*> midiInputList_;
    std::vector<std::string> cvOutputNames_;
    std::vector<std::string> audioOutputNames_;

    // Audio side: the host-buffer interfaces, once looked up.
    AudioInputModule* hostAudioInput_ = nullptr;
    AudioOutputModule* hostAudioOutput_ = nullptr;
    bool hostAudioInterfacesFound_ = false;
};

// A module that holds one DSP object T and forwards processing, reset and rate changes to it.
// The concrete class implements FillIO, which binds T's I/O members to names.
template <class T>
class ModuleWrapper : public Module {
public:
    explicit ModuleWrapper(SynthState* state);

    void Process(size_t blockSize) override { dsp_.Process(blockSize); }
    // Does nothing, and says so: the engine then skips the voice's evaluation while it sleeps.
    // A class whose asleep step does something overrides this without calling it.
    void ProcessAsleep(size_t) override { MarkAsleepStepIdle(); }
    void WakeUp() override { dsp_.Reset(); }
    qc4::ModuleBase* GetDSP() override { return &dsp_; }
    void SetSampleRate(float rate) override { dsp_.SetSampleRate(rate); }
    virtual void FillIO() = 0;

    T& dsp() { return dsp_; }
    const T& dsp() const { return dsp_; }
    // What the DSP object sizes for a rate (qc4_heap_bytes.h); a module class with buffers of its
    // own declares a HeapBytesAt that adds them.
    static size_t HeapBytesAt(float sampleRate) { return qc4::HeapBytes<T>::At(sampleRate); }

protected:
    // For a ProcessVoices override where T has a lane form: hands the voices' DSP objects (every
    // voice passed holds a T) to T::ProcessVoices, sixteen at a time.
    static void ProcessDspVoices(Module* const* voices, size_t count, size_t blockSize) {
        constexpr size_t kChunk = 16;
        T* dsps[kChunk];
        for (size_t first = 0; first < count; first += kChunk) {
            const size_t m = count - first < kChunk ? count - first : kChunk;
            for (size_t v = 0; v < m; ++v) dsps[v] = &static_cast<ModuleWrapper*>(voices[first + v])->dsp_;
            T::ProcessVoices(dsps, m, blockSize);
        }
    }

    T dsp_;
};

// A module whose DSP object T says, through T::StepChangesNothing(), when its block step would
// change nothing at all (no output, LED, MIDI or state) and could only come to change something
// after one of the events that bring a voice back (core/voice_schedule.h), a knob or setting
// whose writer raises its notice among them. The engine then leaves the step out of a voice that
// takes it every block, and the voice out of the visited list meanwhile.
template <class T>
class SettlingModuleWrapper : public ModuleWrapper<T> {
public:
    using ModuleWrapper<T>::ModuleWrapper;

protected:
    bool AwakeStepSettled() override { return this->dsp_.StepChangesNothing(); }
    bool AwakeStepMaySettle() const override { return true; }
    bool SettledStepFollowsEngineNotices() const override { return true; }
};

float SynthStateSampleRate(const SynthState* state);

template <class T>
ModuleWrapper<T>::ModuleWrapper(SynthState* state)
    : Module(state, nullptr), dsp_(SynthStateSampleRate(state)) {
    SetDSPPointer(&dsp_);
}

// Builds one voice of module class M: constructs it, joins the first voice's list, fills its I/O.
// When FillIO throws, a first voice is deleted here; a later voice is already owned by the first
// voice's list and goes with it.
template <class M>
Module* CreateModuleVoice(SynthState* state, Module* firstVoice) {
    std::unique_ptr<M> m(new M(state));
    m->JoinVoiceList(firstVoice);
    M* voice = firstVoice ? m.release() : m.get();
    voice->FillIO();
    m.release();
    return voice;
}

// Bytes a voice takes beside its object and buffers: its inputs', outputs' and names' records.
constexpr uint64_t kVoiceBookkeepingBytes = 65536;

// Bytes one voice of module class M takes at a rate: the object, the buffers it sizes for the
// rate (HeapBytesAt, where its class declares one) and its bookkeeping. The factory adds these up
// for a patch before it builds any of it.
template <class M>
uint64_t VoiceBytesOf(float sampleRate) {
    return uint64_t(sizeof(M)) + kVoiceBookkeepingBytes + uint64_t(qc4::HeapBytes<M>::At(sampleRate));
}

}  // namespace Quorvelander
