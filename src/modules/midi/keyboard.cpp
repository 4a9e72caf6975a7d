/*
 * Turns a voice's MIDI into named CV outputs and lets three of the controller outputs follow a
 * chosen source instead of the global MIDI settings. Choices sit in the atomic chosen_, written by
 * LoadStrings; each block copies them into the DSP's settings before the DSP runs and records the
 * result in inUse_ for GetSourceInUse. After the DSP step the voice offers its pitch as a glide
 * start, which the woken_ flag holds back for the first block after waking.
 */
#include "modules/midi/keyboard.h"

#include <cstdlib>

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void MpeMasterMidiToCV::FillIO() {
    DeclareCVOutput(&dsp_.outTrig, "outTrig");
    DeclareCVOutput(&dsp_.outGate, "outGate");
    DeclareCVOutput(&dsp_.outRelease, "outRelease");
    DeclareCVOutput(&dsp_.outNote, "outNote");
    DeclareCVOutput(&dsp_.outPitchBend, "outPitchBend");
    DeclareCVOutput(&dsp_.outPitch, "outPitch");
    DeclareCVOutput(&dsp_.outVelocity, "outVelocity");
    DeclareCVOutput(&dsp_.outReleaseVelocity, "outReleaseVelocity");
    DeclareCVOutputArray(dsp_.outCV, "outCV");
    DeclareLed(&dsp_.outGateLed, "outGateLed");
    DeclareLed(&dsp_.outTrigLed, "outTrigLed");
    DeclareLed(&dsp_.outReleaseLed, "outReleaseLed");
    DeclareCVOutput(&dsp_.outVelocityLevel, "outVelocityLevel");
    DeclareCVOutput(&dsp_.outReleaseVelocityLevel, "outReleaseVelocityLevel");
    // One input under two names; the document wires "inMidi".
    DeclareMidiInput(&dsp_.inMidi, "inMidi");
    DeclareMidiInput(&dsp_.inMidi, "inInternalMidi");
}

namespace {

constexpr int kLastControllerCode = 127;
constexpr int kChannelPressureCode = 128;
constexpr int kPitchBendCode = 129;
constexpr int kNoSourceCode = 255;

// Keys count from 1 while the index counts from 0, so k = 0 gives "MidiModSource1".
std::string SourceKey(size_t k) { return "MidiModSource" + std::to_string(k + 1); }

}  // namespace

bool MpeMasterMidiToCV::IsSourceCode(int code) {
    return (code >= 0 && code <= kLastControllerCode) || code == kChannelPressureCode || code == kPitchBendCode ||
           code == kNoSourceCode;
}

void MpeMasterMidiToCV::SaveStrings(std::unordered_map<std::string, std::string>& strings) {
    for (size_t k = 0; k < kChoosableSources; ++k) {
        const int code = chosen_[k].load();
        // kFollowSettings is -1 and is left unsaved; LoadStrings would refuse a negative code.
        if (code != kFollowSettings) strings[SourceKey(k)] = std::to_string(code);
    }
}

bool MpeMasterMidiToCV::LoadStrings(const std::unordered_map<std::string, std::string>& strings) {
    bool ok = true;
    for (size_t k = 0; k < kChoosableSources; ++k) {
        const auto it = strings.find(SourceKey(k));
        if (it == strings.end()) continue;
        char* end = nullptr;
        // The end pointer shows whether the whole text was a number: "12x" stops at the x and is
        // refused.
        const long code = std::strtol(it->second.c_str(), &end, 10);
        // Empty text needs its own test, because strtol then leaves end on the terminator. The
        // range is checked on the long before the cast to int, so a huge number cannot wrap into a
        // valid code. "130" passes the range but fails IsSourceCode, as only 255 is valid above
        // 129.
        if (it->second.empty() || *end != '\0' || code < 0 || code > kNoSourceCode || !IsSourceCode(int(code))) {
            ok = false;   // a malformed choice is left out; the output follows the settings
            continue;
        }
        // Reaches the DSP at the next ApplyChosenSources, awake or asleep. Entries accepted before
        // or after a malformed one still count.
        chosen_[k].store(int(code));
    }
    return ok;
}

int MpeMasterMidiToCV::GetSourceInUse(size_t k) const {
    if (k >= kChoosableSources) return kFollowSettings;
    const int chosen = chosen_[k].load();
    if (chosen != kFollowSettings) return chosen;
    const int inUse = inUse_[k].load();
    // inUse_ holds kFollowSettings until a first block has run; until then the DSP's current
    // settings answer.
    return inUse != kFollowSettings ? inUse : dsp_.GetMidiSettings().modulationSources[k];
}

void MpeMasterMidiToCV::ApplyChosenSources() {
    // Spelled out per source: this runs in every voice every block, and a loop over three
    // atomics stays a loop.
    static_assert(kChoosableSources == 3, "one line per choosable source");
    const int chosen[3] = {chosen_[0].load(std::memory_order_relaxed), chosen_[1].load(std::memory_order_relaxed),
                           chosen_[2].load(std::memory_order_relaxed)};
    const uint8_t* const current = dsp_.GetMidiSettings().modulationSources;
    uint8_t sources[3] = {current[0], current[1], current[2]};
    // The single | evaluates all three comparisons, where || could stop at the first. With choices
    // {1, -1, 128} and current sources {1, 11, 74} only the third differs, and the settings handed
    // over carry {1, 11, 128}.
    const bool differs = (chosen[0] != kFollowSettings && sources[0] != chosen[0]) |
                         (chosen[1] != kFollowSettings && sources[1] != chosen[1]) |
                         (chosen[2] != kFollowSettings && sources[2] != chosen[2]);
    if (differs) {
        // Starting from a full copy keeps every other MIDI setting, and the sources without a
        // choice, as they were.
        qc4::MidiSettings settings = dsp_.GetMidiSettings();
        for (size_t k = 0; k < kChoosableSources; ++k)
            if (chosen[k] != kFollowSettings) settings.modulationSources[k] = static_cast<uint8_t>(chosen[k]);
        dsp_.SetMidiSettings(settings);
        // Read back from the DSP, so inUse_ reports what it holds after the change.
        for (size_t k = 0; k < kChoosableSources; ++k) sources[k] = dsp_.GetMidiSettings().modulationSources[k];
    }
    inUse_[0].store(sources[0], std::memory_order_relaxed);
    inUse_[1].store(sources[1], std::memory_order_relaxed);
    inUse_[2].store(sources[2], std::memory_order_relaxed);
}

void MpeMasterMidiToCV::Process(size_t blockSize) {
    // Comes before the DSP step so that a new choice already applies to this block.
    ApplyChosenSources();
    dsp_.Process(blockSize);
    // Must see woken_ before it is cleared below. In a voice's first block after waking nothing is
    // published, so voice 0's object still holds the earlier pitch. The flag also starts out true,
    // which covers a new voice.
    Publish(this, woken_, dsp_.outPitch.value);
    woken_ = false;
}

void MpeMasterMidiToCV::WakeUp() {
    dsp_.Reset();
    woken_ = true;
}

void MpeMasterMidiToCV::SetCpuSaverVoice(CpuTimeSaverVoice* record) {
    // A held note keeps the voice awake.
    if (record) record->AddGate(&dsp_.outGate);
}

Quorvelander::Module::UserValues MpeMasterMidiToCV::ConvertUserValues(const UserValues& old) {
    // Records of any version but 1 pass through unchanged.
    if (old.typeVersion != 1) return old;
    // Version 1 had the mono/poly switch here; it moved to the Synth Mode module.
    UserValues converted = old;
    converted.cvInputs.erase("inMonoPoly");
    converted.typeVersion = 2;
    return converted;
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("MpeMasterMidiToCV", QuorvelanderModules::MpeMasterMidiToCV);
