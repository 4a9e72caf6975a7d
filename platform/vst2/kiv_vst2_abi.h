// The VST 2.4 plug-in interface as it exists in memory on x86-64 Linux: structure layouts,
// opcode numbers and constants, so that our plug-ins and hosts speak the binary interface
// without any vendor header. tests/vst2/abi_test.cpp checks it against an independent
// description of the same interface.
#pragma once

#include <cstddef>
#include <cstdint>

using VstInt16 = std::int16_t;
using VstInt32 = std::int32_t;
using VstInt64 = std::int64_t;
using VstIntPtr = std::intptr_t;

// Describes the memory that a plug-in and its host share, so field order, widths and opcode
// numbers here are a binary contract rather than a free choice. The host obtains an AEffect
// through the exported entry point, passing its own callback. From then on it sends requests
// through the dispatcher pointer and audio through the process pointers, while the plug-in sends
// its requests back through the callback. An opcode decides what index, value, ptr and opt mean,
// and the records further down travel behind ptr. The assertions at the end stop the build when a
// checked layout moves.
struct AEffect;

// Host side of the interface: every plug-in-to-host request goes through this one function.
using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                          VstIntPtr value, void* ptr, float opt);
// Plug-in side.
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                            VstIntPtr value, void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs,
                                    VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);

// Four-character code, first character in the most significant byte.
constexpr VstInt32 VstFourCC(char a, char b, char c, char d) {
    // Each character passes through unsigned char first, because plain char is signed on x86-64
    // and a value from 0x80 up would otherwise spread one bits over the higher bytes. Shifting as
    // unsigned 32-bit keeps the top character from overflowing a signed int.
    return static_cast<VstInt32>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

// The four characters are 0x56, 0x73, 0x74 and 0x50, giving 0x56737450. On this little-endian
// platform the bytes lie in memory in reverse order, 'P' first.
constexpr VstInt32 kEffectMagic = VstFourCC('V', 's', 't', 'P');
constexpr VstInt32 kVstVersion = 2400;

// The function pointers are plain C-style functions, so each call carries the AEffect itself as
// its only link to the instance. Fields must keep their order and width, since the other side
// reads them by offset.
struct AEffect {
    VstInt32 magic;                       // kEffectMagic
    // Starts at offset 8: the compiler puts four bytes of padding after magic to align the
    // pointer.
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process;           // accumulating; unused since 2.4
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;                       // VstAEffectFlags
    // Pointer-sized, so it is aligned to offset 64, with four bytes of padding after flags.
    VstIntPtr resvd1;                     // host-reserved
    VstIntPtr resvd2;                     // host-reserved
    VstInt32 initialDelay;                // latency in samples
    VstInt32 realQualities;               // unused
    VstInt32 offQualities;                // unused
    float ioRatio;                        // unused
    // The way back from a plain callback function to the C++ instance: the callbacks receive only
    // the AEffect pointer.
    void* object;                         // the plug-in's own object
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Fills the structure from offset 136 up to 192 bytes. A field added at the end has to take
    // its bytes from here, or the total size changes.
    char future[56];
};

enum VstAEffectFlags : VstInt32 {
    // The bits are not contiguous, so each one is spelled out. An effect with an editor and
    // replacing processing, for example, has 1 + 16 = 17 in AEffect::flags.
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    // The bit that marks an instrument rather than an effect; it is independent of the plug-in
    // category reported through effGetPlugCategory.
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    // Announces that processDoubleReplacing can be called; without it a host has to stay with the
    // 32-bit float function.
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host-to-plug-in requests (AEffect::dispatcher).
enum AEffectOpcodes : VstInt32 {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    // The numbering skips 9 here and has further gaps below, so each value is written out. Relying
    // on implicit numbering would shift the later opcodes and make the two sides misread each
    // other's requests.
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effIdentify = 22,
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effOfflineNotify = 38,
    effOfflinePrepare = 39,
    effOfflineRun = 40,
    effProcessVarIo = 41,
    effSetSpeakerArrangement = 42,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetParameterProperties = 56,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Plug-in-to-host requests (audioMasterCallback).
enum AudioMasterOpcodes : VstInt32 {
    // These numbers overlap those of AEffectOpcodes: 0 is effOpen in one direction and
    // audioMasterAutomate in the other. Only the function being called tells them apart.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,              // obsolete, still sent by resume()
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterOfflineStart = 25,
    audioMasterOfflineRead = 26,
    audioMasterOfflineWrite = 27,
    audioMasterOfflineGetCurrentPass = 28,
    audioMasterOfflineGetCurrentMetaPass = 29,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
    audioMasterOpenFileSelector = 45,
    audioMasterCloseFileSelector = 46,
};

// Text sizes in characters, without the terminating zero.
enum VstStringConstants : VstInt32 {
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxNameLen = 64,
    // Also the dimension of the label arrays in the pin and parameter records, so changing it
    // moves the fields behind them and trips the size assertions. In such an array, terminated
    // text has room for 63 characters.
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
    kVstMaxFileNameLen = 100,
};

enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11,
    // One past the last category, a bound for tables or range checks and not a category itself.
    kPlugCategMaxCount = 12,
};

enum VstProcessLevels : VstInt32 {
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser = 1,
    kVstProcessLevelRealtime = 2,
    kVstProcessLevelPrefetch = 3,
    kVstProcessLevelOffline = 4,
};

enum VstAutomationStates : VstInt32 {
    kVstAutomationUnsupported = 0,
    kVstAutomationOff = 1,
    kVstAutomationRead = 2,
    kVstAutomationWrite = 3,
    kVstAutomationReadWrite = 4,
};

enum VstProcessPrecision : VstInt32 {
    // Selects the sample width, matching the float and double process functions of AEffect.
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1,
};

// ---- events ----

enum VstEventTypes : VstInt32 {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// Common view of an event: the first four fields lie at the same offsets in the MIDI and sysex
// records, so a reader looks at type first and then casts the pointer to the matching record.
struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize;      // size of the whole event record minus the first two fields
    VstInt32 deltaFrames;   // sample offset inside the current block
    VstInt32 flags;
    char data[16];
};

enum VstMidiEventFlags : VstInt32 {
    kVstMidiEventIsRealtime = 1 << 0,
};

struct VstMidiEvent {
    VstInt32 type;          // kVstMidiType
    VstInt32 byteSize;      // sizeof(VstMidiEvent)
    VstInt32 deltaFrames;
    VstInt32 flags;         // VstMidiEventFlags
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // Plain char is signed here, so a note-on status of 0x90 reads as -112. Convert to unsigned
    // char before comparing or masking.
    char midiData[4];       // status, data1, data2, 0
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// Takes 48 bytes, more than the 32 of VstEvent, so copying it as a VstEvent would cut off the dump
// pointer.
struct VstMidiSysexEvent {
    VstInt32 type;          // kVstSysExType
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 dumpBytes;
    VstIntPtr resvd1;
    // The dump lies outside the record, with its length in dumpBytes. Copying the record copies
    // only this pointer, so the bytes must outlive every copy that is still to be read.
    char* sysexDump;
    VstIntPtr resvd2;
};

// The event array really holds numEvents pointers; two is only the declared minimum.
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    // Holds pointers, not records, which is how events of different sizes can share one list.
    VstEvent* events[2];
};

// Bytes for a VstEvents block that holds count pointers.
constexpr std::size_t VstEventsByteSize(std::size_t count) {
    // The array begins at offset 16, after numEvents, four bytes of padding and reserved. Five
    // events need 16 + 5 * 8 = 56 bytes. Counts of 0 and 1 are raised to 2, giving 32, so the
    // block is never smaller than the declared VstEvents.
    return offsetof(VstEvents, events) + (count < 2 ? 2 : count) * sizeof(VstEvent*);
}

// ---- time information ----

enum VstTimeInfoFlags : VstInt32 {
    kVstTransportChanged = 1 << 0,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    // From here on the bits tell which VstTimeInfo fields hold usable values. A playing transport
    // with valid musical position and tempo has 2 + 512 + 1024 = 1538.
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

struct VstTimeInfo {
    // This and sampleRate have no validity bit of their own, unlike the optional fields such as
    // ppqPos and tempo, whose bits must be tested before use.
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;          // quarter notes
    double tempo;           // beats per minute
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;         // VstTimeInfoFlags
};

// ---- pins, parameters, speakers ----

enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;             // VstPinPropertiesFlags
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

enum VstParameterFlags : VstInt32 {
    kVstParameterIsSwitch = 1 << 0,
    // This and the two step bits tell which of the number fields in VstParameterProperties are
    // meaningful: the integer range, the float steps or the integer steps.
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;             // VstParameterFlags
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    // Four 16-bit fields fill offsets 104 to 112 exactly, so no padding comes before
    // categoryLabel. Adding or widening one alone would move everything after it.
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

enum VstSpeakerArrangementType : VstInt32 {
    // The negative values are why this has to be read as a signed number.
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
    kSpeakerArr102 = 28,
};

struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type;
    char future[28];
};

// The speaker array really holds numChannels entries.
struct VstSpeakerArrangement {
    VstInt32 type;              // VstSpeakerArrangementType
    VstInt32 numChannels;
    // An arrangement takes 8 + numChannels * 112 bytes: 232 for stereo, 904 for the eight declared
    // here. More than eight channels need a larger allocation than sizeof gives.
    VstSpeakerProperties speakers[8];
};

// ---- editor ----

struct ERect {
    // The order is top, left, bottom, right, not x, y, width, height; width is right - left and
    // height is bottom - top.
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

// Key event of effEditKeyDown/effEditKeyUp: index = character, value = virtual key,
// opt = modifier bits.
struct VstKeyCode {
    VstInt32 character;
    unsigned char virt;         // VstVirtualKey
    unsigned char modifier;     // VstModifierKey bits
};

enum VstVirtualKey : unsigned char {
    // Starts at 1, which leaves 0 for no virtual key. The names below count up from here, so
    // inserting or reordering one renumbers all that follow.
    VKEY_BACK = 1,
    VKEY_TAB,
    VKEY_CLEAR,
    VKEY_RETURN,
    VKEY_PAUSE,
    VKEY_ESCAPE,
    VKEY_SPACE,
    VKEY_NEXT,
    VKEY_END,
    VKEY_HOME,
    VKEY_LEFT,
    VKEY_UP,
    VKEY_RIGHT,
    VKEY_DOWN,
    VKEY_PAGEUP,
    VKEY_PAGEDOWN,
    VKEY_SELECT,
    VKEY_PRINT,
    VKEY_ENTER,
    VKEY_SNAPSHOT,
    VKEY_INSERT,
    VKEY_DELETE,
    VKEY_HELP,
    // The digits are consecutive from 24, so a keypad digit is virt - VKEY_NUMPAD0: 29 - 24 = 5.
    VKEY_NUMPAD0,
    VKEY_NUMPAD1,
    VKEY_NUMPAD2,
    VKEY_NUMPAD3,
    VKEY_NUMPAD4,
    VKEY_NUMPAD5,
    VKEY_NUMPAD6,
    VKEY_NUMPAD7,
    VKEY_NUMPAD8,
    VKEY_NUMPAD9,
    VKEY_MULTIPLY,
    VKEY_ADD,
    VKEY_SEPARATOR,
    VKEY_SUBTRACT,
    VKEY_DECIMAL,
    VKEY_DIVIDE,
    // F1 to F12 likewise run without a gap, from 40 to 51.
    VKEY_F1,
    VKEY_F2,
    VKEY_F3,
    VKEY_F4,
    VKEY_F5,
    VKEY_F6,
    VKEY_F7,
    VKEY_F8,
    VKEY_F9,
    VKEY_F10,
    VKEY_F11,
    VKEY_F12,
    VKEY_NUMLOCK,
    VKEY_SCROLL,
    VKEY_SHIFT,
    VKEY_CONTROL,
    VKEY_ALT,
    VKEY_EQUALS,
};

enum VstModifierKey : unsigned char {
    // Single bits that combine: shift with alternate is 1 + 2 = 3.
    MODIFIER_SHIFT = 1 << 0,
    MODIFIER_ALTERNATE = 1 << 1,
    MODIFIER_COMMAND = 1 << 2,
    MODIFIER_CONTROL = 1 << 3,
};

// Name of the exported entry point that hosts resolve.
constexpr const char* kVstPluginMainName = "VSTPluginMain";
using VstPluginMainProc = AEffect* (*)(audioMasterCallback host);

static_assert(sizeof(AEffect) == 192, "AEffect layout");
// The size alone would miss a field inserted early and paid for out of future; this offset also
// pins what lies before uniqueID.
static_assert(offsetof(AEffect, uniqueID) == 112, "AEffect layout");
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent layout");
static_assert(sizeof(VstEvent) == 32, "VstEvent layout");
// Eight doubles and six 32-bit integers, 64 + 24, with no padding.
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo layout");
static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties layout");
// 12 bytes of float steps, 64 of label, 20 of flags and integers, 8 of short label, 8 of 16-bit
// fields, 24 of category label and 16 spare make 152.
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties layout");
static_assert(sizeof(VstSpeakerProperties) == 112, "VstSpeakerProperties layout");
static_assert(sizeof(ERect) == 8, "ERect layout");
