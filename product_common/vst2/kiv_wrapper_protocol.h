// The private messages between the engine library's plug-in object and the hosts the product
// brings along (standalone host, VST3 and AAX adapters, VST2 proxy), carried over ordinary VST2
// channels. Both sides include this header, so the codes and the handshake answer are defined
// once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiv::protocol {

constexpr int32_t FourCC(const char (&code)[5]) {
    return int32_t(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                   uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
}

// ---- engine to host (audioMasterVendorSpecific) ----
// Identification: our adapters answer kHandshakeAnswer; any other answer means a foreign host.
constexpr int32_t kIdentifyQuery = FourCC("KIV?");
// Adapter kind: the host writes "VST3" or "AAX2" into the 64-byte buffer and answers non-zero.
constexpr int32_t kAdapterKindQuery = FourCC("KIWT");
constexpr size_t kAdapterKindBufferSize = 64;
// An arbitrary word that no host answers by accident (0 and 1 are the usual answers).
constexpr intptr_t kHandshakeAnswer = 0x5176D7A3;

// Host product text of the standalone program's own host.
constexpr const char* kStandaloneHostProduct = "KIV Universal Host";

// ---- host to engine (effVendorSpecific) ----
constexpr int32_t kBusLayoutQuery = 0x69999;
constexpr float kInputBusSelector = 0.898778f;
constexpr float kOutputBusSelector = 0.898008f;
enum BusLayoutKind : int32_t { kBusCount = 1, kBusName = 2, kBusChannels = 3, kBusChannelsAndName = 4 };
// value = kind | bus index << 16
constexpr intptr_t BusLayoutValue(int32_t kind, int32_t bus) { return intptr_t(kind) | intptr_t(bus) << 16; }

constexpr int32_t kShortNameQuery = 0x6000;       // 16 bytes, no terminator
constexpr size_t kShortNameLength = 16;
constexpr int32_t kParameterNameQuery = 0x6010;   // not answered: the adapters fall back to effGetParamName

// The host's UI run loop lent to the engine's GUI (ptr = HostRunLoopTable*, host UI thread): the
// engine answers 1 when its GUI now runs on that loop, registering its descriptors and timers
// through the table; 0 leaves the GUI on the engine's own message thread.
constexpr int32_t kHostRunLoopAttach = FourCC("KIRL");
// ptr = the table given to kHostRunLoopAttach: the engine removes everything it registered
// through it before answering; after the last loop its own message thread runs the GUI again.
constexpr int32_t kHostRunLoopDetach = FourCC("KIRD");
// Who runs the engine's GUI messages, seen from the calling thread (HostRunLoopDriver).
constexpr int32_t kGUIDriverQuery = FourCC("KIGD");
enum HostRunLoopDriver : int32_t { kGUINotRunning = 0, kGUIOwnThread = 1, kGUIHostLoopHere = 2, kGUIHostLoopElsewhere = 3 };

// The run loop as plain calls; the host keeps the table alive while it is attached. Handles are
// non-zero (0: refused); a removed handle's callback is never called again.
struct HostRunLoopTable {
    void* context;   // the host's, handed back to each call; also names the loop
    intptr_t (*addFdHandler)(void* context, int fd, void (*ready)(void* readyContext, int fd), void* readyContext);
    void (*removeFdHandler)(void* context, intptr_t handle);
    intptr_t (*addTimer)(void* context, uint32_t milliseconds, void (*fired)(void* firedContext), void* firedContext);
    void (*removeTimer)(void* context, intptr_t handle);
};

// Whether the last resume (effMainsChanged with 1) failed part-way: the engine answers
// kHandshakeAnswer when it did (it then stays silent until a resume succeeds); any other answer,
// an engine's that does not know the query included, means the resume was carried out.
constexpr int32_t kResumeFailedQuery = FourCC("KIRF");

// ---- capability strings ----
constexpr const char* kCanDoBypass = "bypass";
constexpr const char* kCanDoVST3Wrapper = "kivIsRunningOnVST3Wrapper";
constexpr const char* kCanDoIOConfig = "kivIOConfig";
constexpr const char* kHostCanDoNKS = "NIMKPIVendorSpecificCallbacks";

// Dry copies reserved per input channel when the bypass is offered.
constexpr size_t kBypassReserveFrames = 2048;

}  // namespace kiv::protocol
