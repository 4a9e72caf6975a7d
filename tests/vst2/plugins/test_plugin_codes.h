// What the test plug-ins answer and the private requests the tests send them through
// effVendorSpecific (index = code).
#pragma once

#include "platform/vst2/kiv_vst2_abi.h"

namespace vst2test {

constexpr VstInt32 kGainId = VstFourCC('Q', 'v', 'G', 'n');
constexpr VstInt32 kSynthId = VstFourCC('Q', 'v', 'S', 'y');
constexpr VstInt32 kFaultyId = VstFourCC('Q', 'v', 'F', 't');
constexpr VstInt32 kGainVendorVersion = 1234;
constexpr float kGainDefault = 0.5f;

// Gain: ptr = buffer of 65 bytes; the host product / vendor text the plug-in got while it
// was being constructed.
constexpr VstInt32 kAskHostProduct = VstFourCC('Q', 'H', 'P', 'S');
constexpr VstInt32 kAskHostVendor = VstFourCC('Q', 'H', 'V', 'S');
// Gain: as an editor would: beginEdit(value), setParameterAutomated(value, opt), endEdit(value),
// updateDisplay().
constexpr VstInt32 kAutomate = VstFourCC('Q', 'A', 'U', 'T');
// Gain: initial delay = value, then ioChanged(); answers the host's answer.
constexpr VstInt32 kChangeDelay = VstFourCC('Q', 'I', 'O', 'C');
// Gain: ptr = capability text; answers canHostDo.
constexpr VstInt32 kAskHostCanDo = VstFourCC('Q', 'C', 'H', 'D');
// Gain: answers getCurrentProcessLevel().
constexpr VstInt32 kAskProcessLevel = VstFourCC('Q', 'P', 'L', 'V');
// Gain: reports each life-cycle step to its host as hostVendorSpecific(kLifeCycle, step).
constexpr VstInt32 kLifeCycle = VstFourCC('Q', 'L', 'I', 'F');
enum LifeStep : VstInt32 { kStepOpen = 1, kStepSampleRate, kStepBlockSize, kStepResume, kStepStartProcess,
                           kStepStopProcess, kStepSuspend, kStepClose, kStepDestroyed };

// Synth: value = block number, ptr = VstTimeInfo to fill with what the host answered for
// that block. Answers 1 (filled), 0 (the host gave no time info), -1 (no such block).
constexpr VstInt32 kTimeAtBlock = VstFourCC('Q', 'T', 'I', 'M');
// Synth: answers the function it takes from a static archive.
constexpr VstInt32 kArchiveEntry = VstFourCC('Q', 'A', 'R', 'C');

// Host product strings that make the faulty plug-ins fail where they are built.
constexpr const char* kThrowInConstructor = "throw in constructor";
constexpr const char* kThrowAtEntry = "throw at entry";
constexpr const char* kReturnNoEffect = "return no effect";
constexpr const char* kReturnBadMagic = "return bad magic";

}  // namespace vst2test
