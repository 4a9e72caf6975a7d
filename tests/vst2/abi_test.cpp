// Our VST 2.4 interface header against Debian's fst-dev header, an independent description
// of the same binary interface. Only what that description states as known is compared.
#include <gtest/gtest.h>

#include <cstddef>

#include "platform/vst2/kiv_vst2_abi.h"

#ifdef QV_HAVE_FST

namespace fst {
// Makes the reference use the VST spellings of its names, so it has to stand before the include.
// Both headers then declare the same names, and the surrounding namespace keeps them apart:
// ::AEffect is ours and fst::AEffect the reference's. Macros ignore that namespace.
#define FST2VST 1
#include <pluginterfaces/fst/fst.h>
}  // namespace fst

// The reference defines its version as a macro, which would shadow ours.
constexpr long kFstVstVersion = kVstVersion;
#undef kVstVersion

namespace {

// One row of the field table: the name to print on a mismatch and the byte offset in each header's
// structure.
struct Offset {
    const char* field;
    size_t ours;
    size_t theirs;
};

// QV_SAME_OFFSET(ERect, top) becomes {"ERect::top", offsetof(::ERect, top), offsetof(fst::ERect,
// top)}. The field needs the same spelling in both headers; one that differs gets a row written
// out by hand, as ioRatio does against float1.
#define QV_SAME_OFFSET(type, field) Offset{#type "::" #field, offsetof(::type, field), offsetof(fst::type, field)}

// Host and plug-in pass these structures to each other as raw memory, so a field that sits
// elsewhere would be read as a different one. Offsets show where a field starts and not how wide
// it is; part of that is left to the size test below.
TEST(Vst2Abi, StructureFieldsSitWhereTheReferencePutsThem) {
    // A field missing from either header stops the build here, since offsetof is worked out at
    // compile time.
    const Offset offsets[] = {
        QV_SAME_OFFSET(AEffect, magic),
        QV_SAME_OFFSET(AEffect, dispatcher),
        QV_SAME_OFFSET(AEffect, process),
        QV_SAME_OFFSET(AEffect, setParameter),
        QV_SAME_OFFSET(AEffect, getParameter),
        QV_SAME_OFFSET(AEffect, numPrograms),
        QV_SAME_OFFSET(AEffect, numParams),
        QV_SAME_OFFSET(AEffect, numInputs),
        QV_SAME_OFFSET(AEffect, numOutputs),
        QV_SAME_OFFSET(AEffect, flags),
        QV_SAME_OFFSET(AEffect, resvd1),
        QV_SAME_OFFSET(AEffect, resvd2),
        QV_SAME_OFFSET(AEffect, initialDelay),
        QV_SAME_OFFSET(AEffect, object),
        QV_SAME_OFFSET(AEffect, user),
        QV_SAME_OFFSET(AEffect, uniqueID),
        QV_SAME_OFFSET(AEffect, version),
        QV_SAME_OFFSET(AEffect, processReplacing),
        QV_SAME_OFFSET(AEffect, processDoubleReplacing),
        {"AEffect::ioRatio", offsetof(::AEffect, ioRatio), offsetof(fst::AEffect, float1)},
        QV_SAME_OFFSET(VstEvent, type),
        QV_SAME_OFFSET(VstEvent, byteSize),
        QV_SAME_OFFSET(VstEvent, deltaFrames),
        QV_SAME_OFFSET(VstEvent, flags),
        QV_SAME_OFFSET(VstMidiEvent, type),
        QV_SAME_OFFSET(VstMidiEvent, byteSize),
        QV_SAME_OFFSET(VstMidiEvent, deltaFrames),
        QV_SAME_OFFSET(VstMidiEvent, flags),
        QV_SAME_OFFSET(VstMidiEvent, midiData),
        QV_SAME_OFFSET(VstMidiSysexEvent, dumpBytes),
        QV_SAME_OFFSET(VstMidiSysexEvent, resvd1),
        QV_SAME_OFFSET(VstMidiSysexEvent, sysexDump),
        QV_SAME_OFFSET(VstMidiSysexEvent, resvd2),
        QV_SAME_OFFSET(VstEvents, numEvents),
        QV_SAME_OFFSET(VstEvents, events),
        QV_SAME_OFFSET(VstTimeInfo, samplePos),
        QV_SAME_OFFSET(VstTimeInfo, sampleRate),
        QV_SAME_OFFSET(VstTimeInfo, nanoSeconds),
        QV_SAME_OFFSET(VstTimeInfo, ppqPos),
        QV_SAME_OFFSET(VstTimeInfo, tempo),
        QV_SAME_OFFSET(VstTimeInfo, barStartPos),
        QV_SAME_OFFSET(VstTimeInfo, cycleStartPos),
        QV_SAME_OFFSET(VstTimeInfo, cycleEndPos),
        QV_SAME_OFFSET(VstTimeInfo, timeSigNumerator),
        QV_SAME_OFFSET(VstTimeInfo, timeSigDenominator),
        QV_SAME_OFFSET(VstTimeInfo, samplesToNextClock),
        QV_SAME_OFFSET(VstTimeInfo, flags),
        QV_SAME_OFFSET(VstPinProperties, label),
        QV_SAME_OFFSET(VstPinProperties, flags),
        QV_SAME_OFFSET(VstPinProperties, arrangementType),
        QV_SAME_OFFSET(VstPinProperties, shortLabel),
        QV_SAME_OFFSET(VstSpeakerProperties, azimuth),
        QV_SAME_OFFSET(VstSpeakerProperties, name),
        QV_SAME_OFFSET(VstSpeakerProperties, type),
        QV_SAME_OFFSET(VstSpeakerArrangement, type),
        QV_SAME_OFFSET(VstSpeakerArrangement, numChannels),
        QV_SAME_OFFSET(VstSpeakerArrangement, speakers),
        QV_SAME_OFFSET(ERect, top),
        QV_SAME_OFFSET(ERect, left),
        QV_SAME_OFFSET(ERect, bottom),
        QV_SAME_OFFSET(ERect, right),
    };
    // EXPECT rather than ASSERT, so a single run names every field that has moved.
    for (const Offset& o : offsets) EXPECT_EQ(o.ours, o.theirs) << o.field;
}

// Covers what offsets cannot show: the end of a structure and the padding in it. In the last two
// checks, flags plus its 4 bytes must reach the very end of VstTimeInfo, and the distance from
// AEffect's flags to resvd1 must be the reference's 8 bytes on x86-64, of which ours fills 4 and
// leaves 4 as padding.
TEST(Vst2Abi, StructureSizesAgreeWhereTheReferenceIsComplete) {
    // These four are described to their end by the reference, so their whole sizes have to agree,
    // trailing padding included.
    EXPECT_EQ(sizeof(::VstMidiEvent), sizeof(fst::VstMidiEvent));
    EXPECT_EQ(sizeof(::VstMidiSysexEvent), sizeof(fst::VstMidiSysexEvent));
    EXPECT_EQ(sizeof(::VstSpeakerProperties), sizeof(fst::VstSpeakerProperties));
    EXPECT_EQ(sizeof(::ERect), sizeof(fst::ERect));
    // The reference stops before the reserved tail of these; ours must hold all it describes.
    EXPECT_EQ(offsetof(::AEffect, future), sizeof(fst::AEffect));
    // Equal values mean our reserved tail starts right where the reference's structure ends, with
    // no gap and no overlap.
    EXPECT_EQ(offsetof(::VstPinProperties, future), sizeof(fst::VstPinProperties));
    // The reference knows no SMPTE fields before samplesToNextClock; the record still ends
    // with flags, at the same place.
    EXPECT_EQ(offsetof(::VstTimeInfo, flags) + 4, sizeof(::VstTimeInfo));
    // 32-bit flags word in ours, pointer-sized in the reference: same low bytes on x86-64.
    EXPECT_EQ(offsetof(::AEffect, resvd1) - offsetof(::AEffect, flags), sizeof(fst::AEffect::flags));
}

// One row of the constant table. Both values are held as long, so enumerators and plain integers
// from either header compare alike.
struct Constant {
    const char* name;
    long ours;
    long theirs;
};

// The casts bring enumerators of two unrelated enums to one type. The name has to be a declared
// constant in both headers, because a macro would be expanded on both sides of the comparison;
// that is why kVstVersion has a row of its own, fed from the copy taken before the #undef.
#define QV_SAME_VALUE(name) Constant{#name, static_cast<long>(::name), static_cast<long>(fst::name)}

// Opcodes and flags cross the interface as bare numbers, so an enumerator that slipped by one
// would ask the other side for a different function without any build error.
TEST(Vst2Abi, OpcodesAndConstantsMatchTheReference) {
    // The last row is shifted on purpose: if our longest program name is 24 characters, the
    // reference has to say 25.
    const Constant constants[] = {
        {"kVstVersion", ::kVstVersion, kFstVstVersion},
        QV_SAME_VALUE(kEffectMagic),
        // plug-in opcodes
        QV_SAME_VALUE(effOpen), QV_SAME_VALUE(effClose), QV_SAME_VALUE(effSetProgram),
        QV_SAME_VALUE(effGetProgram), QV_SAME_VALUE(effSetProgramName), QV_SAME_VALUE(effGetProgramName),
        QV_SAME_VALUE(effGetParamLabel), QV_SAME_VALUE(effGetParamDisplay), QV_SAME_VALUE(effGetParamName),
        QV_SAME_VALUE(effSetSampleRate), QV_SAME_VALUE(effSetBlockSize), QV_SAME_VALUE(effMainsChanged),
        QV_SAME_VALUE(effEditGetRect), QV_SAME_VALUE(effEditOpen), QV_SAME_VALUE(effEditClose),
        QV_SAME_VALUE(effEditIdle), QV_SAME_VALUE(effIdentify), QV_SAME_VALUE(effGetChunk),
        QV_SAME_VALUE(effSetChunk), QV_SAME_VALUE(effProcessEvents), QV_SAME_VALUE(effCanBeAutomated),
        QV_SAME_VALUE(effString2Parameter), QV_SAME_VALUE(effGetProgramNameIndexed),
        QV_SAME_VALUE(effGetInputProperties), QV_SAME_VALUE(effGetOutputProperties),
        QV_SAME_VALUE(effGetPlugCategory), QV_SAME_VALUE(effSetSpeakerArrangement),
        QV_SAME_VALUE(effGetEffectName), QV_SAME_VALUE(effGetVendorString), QV_SAME_VALUE(effGetProductString),
        QV_SAME_VALUE(effGetVendorVersion), QV_SAME_VALUE(effVendorSpecific), QV_SAME_VALUE(effCanDo),
        QV_SAME_VALUE(effGetVstVersion), QV_SAME_VALUE(effGetCurrentMidiProgram),
        QV_SAME_VALUE(effGetSpeakerArrangement), QV_SAME_VALUE(effShellGetNextPlugin),
        QV_SAME_VALUE(effStartProcess), QV_SAME_VALUE(effStopProcess), QV_SAME_VALUE(effSetTotalSampleToProcess),
        QV_SAME_VALUE(effSetProcessPrecision),
        // host opcodes
        QV_SAME_VALUE(audioMasterAutomate), QV_SAME_VALUE(audioMasterVersion), QV_SAME_VALUE(audioMasterCurrentId),
        QV_SAME_VALUE(audioMasterWantMidi), QV_SAME_VALUE(audioMasterGetTime), QV_SAME_VALUE(audioMasterProcessEvents),
        QV_SAME_VALUE(audioMasterSizeWindow), QV_SAME_VALUE(audioMasterGetSampleRate),
        QV_SAME_VALUE(audioMasterGetBlockSize), QV_SAME_VALUE(audioMasterGetCurrentProcessLevel),
        QV_SAME_VALUE(audioMasterGetVendorString), QV_SAME_VALUE(audioMasterGetProductString),
        QV_SAME_VALUE(audioMasterGetVendorVersion), QV_SAME_VALUE(audioMasterCanDo),
        QV_SAME_VALUE(audioMasterBeginEdit), QV_SAME_VALUE(audioMasterEndEdit),
        // AEffect flags
        QV_SAME_VALUE(effFlagsHasEditor), QV_SAME_VALUE(effFlagsCanReplacing), QV_SAME_VALUE(effFlagsProgramChunks),
        QV_SAME_VALUE(effFlagsIsSynth), QV_SAME_VALUE(effFlagsNoSoundInStop), QV_SAME_VALUE(effFlagsCanDoubleReplacing),
        // categories
        QV_SAME_VALUE(kPlugCategUnknown), QV_SAME_VALUE(kPlugCategEffect), QV_SAME_VALUE(kPlugCategSynth),
        QV_SAME_VALUE(kPlugCategAnalysis), QV_SAME_VALUE(kPlugCategMastering), QV_SAME_VALUE(kPlugCategSpacializer),
        QV_SAME_VALUE(kPlugCategRoomFx), QV_SAME_VALUE(kPlugSurroundFx), QV_SAME_VALUE(kPlugCategRestoration),
        QV_SAME_VALUE(kPlugCategOfflineProcess), QV_SAME_VALUE(kPlugCategShell), QV_SAME_VALUE(kPlugCategGenerator),
        QV_SAME_VALUE(kPlugCategMaxCount),
        // time information flags
        QV_SAME_VALUE(kVstTransportChanged), QV_SAME_VALUE(kVstTransportPlaying),
        QV_SAME_VALUE(kVstTransportCycleActive), QV_SAME_VALUE(kVstTransportRecording),
        QV_SAME_VALUE(kVstNanosValid), QV_SAME_VALUE(kVstPpqPosValid), QV_SAME_VALUE(kVstTempoValid),
        QV_SAME_VALUE(kVstBarsValid), QV_SAME_VALUE(kVstCyclePosValid), QV_SAME_VALUE(kVstTimeSigValid),
        QV_SAME_VALUE(kVstSmpteValid), QV_SAME_VALUE(kVstClockValid),
        // events, process levels and precision, speakers, texts
        QV_SAME_VALUE(kVstMidiType), QV_SAME_VALUE(kVstSysExType),
        QV_SAME_VALUE(kVstProcessLevelUnknown), QV_SAME_VALUE(kVstProcessLevelRealtime),
        QV_SAME_VALUE(kVstProcessLevelOffline),
        QV_SAME_VALUE(kVstProcessPrecision32), QV_SAME_VALUE(kVstProcessPrecision64),
        QV_SAME_VALUE(kSpeakerArrEmpty), QV_SAME_VALUE(kSpeakerArrMono), QV_SAME_VALUE(kSpeakerArrStereo),
        QV_SAME_VALUE(kSpeakerArr102), QV_SAME_VALUE(kSpeakerArrUserDefined),
        QV_SAME_VALUE(kVstMaxParamStrLen),
        // The reference counts the terminating zero in the program-name size.
        {"kVstMaxProgNameLen + 1", ::kVstMaxProgNameLen + 1, fst::kVstMaxProgNameLen},
    };
    // Goes through all rows even after a mismatch and prints the name of each constant that
    // differs.
    for (const Constant& c : constants) EXPECT_EQ(c.ours, c.theirs) << c.name;

    // Both pack the first character into the highest byte, so 'K', 'I', 'V', '?' (4B, 49, 56, 3F
    // in hex) give 0x4B49563F. CCONST is a macro of the reference and therefore takes no fst::
    // prefix.
    EXPECT_EQ(VstFourCC('K', 'I', 'V', '?'), static_cast<VstInt32>(CCONST('K', 'I', 'V', '?')));
    // Ties our packing to a known value as well: the magic number that marks an AEffect is the
    // text "VstP", 0x56737450.
    EXPECT_EQ(VstFourCC('V', 's', 't', 'P'), kEffectMagic);
}

}  // namespace

#else

// Stands in for the tests above when QV_HAVE_FST is not defined. GoogleTest reports disabled tests
// in its summary, so a run without the reference header shows that nothing was compared.
TEST(Vst2Abi, DISABLED_NeedsFstDev) {}

#endif
