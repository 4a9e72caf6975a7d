// A VST2 host whose process fails one chosen C++ allocation inside one host call, then goes on as
// a host would and says what the instance holds and plays afterwards:
//
//   qv_whole_load_fault_host LIBRARY PHASE NTH OLD-CHUNK NEW-CHUNK
//   PHASE chunk:  OLD-CHUNK set and played; NTH fails inside setChunk of NEW-CHUNK; then played.
//   PHASE resume: OLD-CHUNK set before the first resume; NTH fails inside the rate change and
//                 the resume that follows it (the engine then runs at 44.1 kHz, the host at 48); then
//                 suspend, resume again, played; then NEW-CHUNK set (nothing failing) and played.
//   NTH: the allocation to fail, 0 to count them only.
//   stdout: "allocations=<n> failed=<0|1> accepted=<0|1> before=<hash> after=<hash> sound=<0|1>
//            finite=<0|1> refusedResume=<0|1>": accepted is setChunk of NEW-CHUNK; before and
//            after hash getChunk around it; sound says that the instance played a held note (or
//            its input) audibly after the phase; refusedResume that the engine said the failing
//            resume failed (as the adapters ask it).
//
// The host itself allocates nothing while the failure is armed.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/vst2/kiv_vst2_abi.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"
#include "support/failing_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
// A refused call frees what it made: the leak checker's report at the exit fails the run. The
// C library loads its unwinder's library for the process's first exception and keeps it for good.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_map_object_deps\n"; }
#endif

namespace {

constexpr VstInt32 kBlock = 256;
constexpr float kRate = 48000.0f;
constexpr float kFirstRate = 44100.0f;
constexpr int kBlocksPlayed = 40;   // 0.2 s: past any fade of a hand-over
constexpr float kAudible = 1e-4f;
constexpr VstInt32 kHostVersion = 2400;

float gLeft[kBlock], gRight[kBlock], gInLeft[kBlock], gInRight[kBlock];
float* gOutputs[] = {gLeft, gRight};
float* gInputs[] = {gInLeft, gInRight};
bool gFinite = true;

VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterVersion) return kHostVersion;
    if (opcode == audioMasterGetCurrentProcessLevel) return kVstProcessLevelRealtime;
    return 0;
}

VstIntPtr Call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

void Note(AEffect* e, unsigned char status, unsigned char velocity) {
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    note.midiData[0] = char(status);
    note.midiData[1] = 57;
    note.midiData[2] = char(velocity);
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    Call(e, effProcessEvents, 0, 0, &events);
}

// A held note (and a tone at the input, for the effect) for a while: true when the output's
// second half was audible. Every sample must be a number.
bool Play(AEffect* e) {
    static double phase = 0.0;
    Note(e, 0x90, 100);
    float peak = 0.0f;
    for (int b = 0; b < kBlocksPlayed; ++b) {
        for (VstInt32 i = 0; i < kBlock; ++i) {
            gInLeft[i] = gInRight[i] = float(0.5 * std::sin(phase));
            phase += 2.0 * M_PI * 220.0 / kRate;
        }
        e->processReplacing(e, gInputs, gOutputs, kBlock);
        for (VstInt32 i = 0; i < kBlock; ++i) {
            if (!std::isfinite(gLeft[i]) || !std::isfinite(gRight[i])) gFinite = false;
            if (b >= kBlocksPlayed / 2) peak = std::fmax(peak, std::fmax(std::fabs(gLeft[i]), std::fabs(gRight[i])));
        }
    }
    Note(e, 0x80, 0);
    return peak > kAudible;
}

std::vector<char> ReadFile(const char* path) {
    std::vector<char> bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

bool SetChunk(AEffect* e, std::vector<char>& chunk) {
    return Call(e, effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data()) != 0;
}

// FNV-1a of the instance's chunk (0 for none).
unsigned long long ChunkHash(AEffect* e) {
    void* data = nullptr;
    const VstIntPtr size = Call(e, effGetChunk, 0, 0, &data);
    if (size <= 0 || !data) return 0;
    unsigned long long h = 14695981039346656037ull;
    for (VstIntPtr i = 0; i < size; ++i) h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ull;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || (std::strcmp(argv[2], "chunk") != 0 && std::strcmp(argv[2], "resume") != 0)) {
        std::fprintf(stderr, "usage: %s LIBRARY chunk|resume NTH OLD-CHUNK NEW-CHUNK\n", argv[0]);
        return 2;
    }
    const bool chunkPhase = std::strcmp(argv[2], "chunk") == 0;
    const long nth = std::strtol(argv[3], nullptr, 10);
    std::vector<char> oldChunk = ReadFile(argv[4]), newChunk = ReadFile(argv[5]);
    if (oldChunk.empty() || newChunk.empty()) {
        std::fprintf(stderr, "no chunk in %s or %s\n", argv[4], argv[5]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    using Main = AEffect* (*)(audioMasterCallback);
    auto entry = reinterpret_cast<Main>(dlsym(library, "VSTPluginMain"));
    AEffect* effect = entry ? entry(&HostCallback) : nullptr;
    if (!effect) return 3;
    Call(effect, effOpen);
    // The resume phase starts at another rate, so that the failing resume changes it.
    Call(effect, effSetSampleRate, 0, 0, nullptr, chunkPhase ? kRate : kFirstRate);
    Call(effect, effSetBlockSize, 0, kBlock);

    long counted = 0;
    bool failed = false;
    // A resume's allocations are all the library's own, each tried once more after the library
    // gives back its reserve: two in a row make the resume meet the failure, so that it has to
    // be refused and the next one work. A chunk meets single failures in the C++ library's own
    // allocations, which are not tried again.
    auto arm = [&] {
        testsupport::ArmAllocationFailure(nth, testsupport::FailedAllocations::kOperatorNew, chunkPhase ? 1 : 2);
    };
    auto disarm = [&] {
        counted = testsupport::CountedAllocations();
        failed = testsupport::DisarmAllocationFailure();
    };

    bool accepted = false, sound = false, refusedResume = false;
    unsigned long long before = 0, after = 0;
    if (chunkPhase) {
        Call(effect, effMainsChanged, 0, 1);
        if (!SetChunk(effect, oldChunk)) return 4;
        Play(effect);
        before = ChunkHash(effect);
        arm();
        accepted = SetChunk(effect, newChunk);
        disarm();
        after = ChunkHash(effect);
        sound = Play(effect);
    } else {
        if (!SetChunk(effect, oldChunk)) return 4;
        // As a VST3 adapter activates: the host's rate, then the resume.
        arm();
        Call(effect, effSetSampleRate, 0, 0, nullptr, kRate);
        Call(effect, effMainsChanged, 0, 1);
        disarm();
        refusedResume = Call(effect, effVendorSpecific, kiv::protocol::kResumeFailedQuery) ==
                        kiv::protocol::kHandshakeAnswer;
        Call(effect, effMainsChanged, 0, 0);
        Call(effect, effMainsChanged, 0, 1);
        sound = Play(effect);
        before = ChunkHash(effect);
        accepted = SetChunk(effect, newChunk);
        after = ChunkHash(effect);
        sound = Play(effect) && sound;
    }

    Call(effect, effMainsChanged, 0, 0);
    Call(effect, effClose);
    std::printf("allocations=%ld failed=%d accepted=%d before=%016llx after=%016llx sound=%d finite=%d "
                "refusedResume=%d\n",
                counted, failed ? 1 : 0, accepted ? 1 : 0, before, after, sound ? 1 : 0, gFinite ? 1 : 0,
                refusedResume ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
