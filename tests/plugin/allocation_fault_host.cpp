// A VST2 host whose process fails one chosen allocation in one phase of a plug-in's life: loading
// the library, making the instance, setting a chunk, opening its editor, the editor's idle time,
// closing the editor, closing the instance. Whatever fails, the plug-in must refuse that call the
// way the format allows and leave the host running: the host goes on to the end of its script
// and exits with 0, saying on stdout how far it got. A load that the C library's loader refuses
// (it ran out of memory itself) and a library that refuses its instance after a failure in its
// set-up are refusals ("refused=1"). An instance that was made plays: "sound=1" when the last
// blocks before its close were not silent (the effect is given a tone to work on).
//
//   qv_allocation_fault_host LIBRARY PHASE NTH [CHUNK-FILE]
//   PHASE: load | create | chunk | editor-open | editor-idle | editor-close | close |
//   close-after-editor (the close, once an editor was opened and closed);
//   NTH: the allocation to fail, 0 to count them only.
//   stdout: "allocations=<counted> failed=<0|1> refused=<0|1> finite=<0|1> sound=<0|1> spared=<n> host=<n>",
//   spared: the C allocations the spared libraries below made themselves in the phase (counted
//   with QV_FAIL_C_ALLOCATIONS=1 only); host: of the counted ones, those made on the host's own
//   thread, inside its calls; handed (the close's phases): those of the work a close hands the
//   editor's thread as calls made ready beforehand (kiv::gui::PreparedMessageThreadCall; read from
//   the engine library's symbol table, -1 without one), whatever that thread does besides being
//   its own rounds (the scripts' timers, its loop).
//   QV_ALLOCATIONS_SAY_WHERE=1 writes each counted allocation's stack on stderr at the phase's end.
//   QV_FAIL_C_ALLOCATIONS=1 counts and fails the C library's allocations too, but for those the
//   X client library and the dynamic loader make themselves: whatever a plug-in does, the X
//   library ends the process when one fails (an assertion in its request queue, its IO error
//   handler's exit) or waits for good for a reply it dropped, and the loader's dlclose returns
//   from a failure with its lock still held, so that the next load or unload of any library in
//   the process waits for good.
//   QV_FAIL_RUN=N fails N allocations in a row from the NTH on (memory that stays out for a while:
//   the library's reserve spent, and the try after it failing too).
//   QV_SECOND_INSTANCE_CHUNK=FILE: once the first instance is closed (or was refused), with the
//   memory back, a second instance of the library is made, given FILE's patch and played: stdout
//   then has " second=1" (before spared) when it was made, took the patch and sounded (it is given a tone to
//   work on, as the first), else " second=0". A failure in the library's set-up or its first entry
//   must not keep later instances from working.
//   The editor phases open the editor in a window of their own on DISPLAY's server.
//
// The host itself allocates nothing while the failure is armed.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vst2/kiv_vst2_abi.h"
#include "support/failing_allocator.h"

#if defined(__SANITIZE_ADDRESS__)
// A refused call frees what it made: the leak checker's report at the exit fails the run. The
// C library loads its unwinder's library for the process's first exception and keeps it for good
// (the loader's list of its dependencies, whose stack the fast unwinder sees only down to here).
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_map_object_deps\n"; }
#endif

namespace {

enum class Phase { kLoad, kCreate, kChunk, kEditorOpen, kEditorIdle, kEditorClose, kClose, kCloseAfterEditor };

constexpr VstInt32 kBlock = 256;
constexpr float kRate = 48000.0f;
constexpr int kBlocksAround = 64;
constexpr VstInt32 kHostVersion = 2400;
// The editor's idle time: calls of effEditIdle, a few milliseconds apart so that the editor's own
// thread paints meanwhile.
constexpr int kIdleCalls = 25;
constexpr useconds_t kIdlePauseMicroseconds = 4000;
// Below this a block counts as silent.
constexpr float kSilence = 1e-5f;
// The effect's tone, a period of whole samples.
constexpr int kTonePeriod = 64;
constexpr float kToneLevel = 0.25f;
constexpr unsigned kEditorWidth = 900, kEditorHeight = 700;

float gLeft[kBlock], gRight[kBlock], gInLeft[kBlock], gInRight[kBlock];
float* gOutputs[] = {gLeft, gRight};
float* gInputs[] = {gInLeft, gInRight};
bool gFinite = true;
bool gSound = false;   // the last Play's

VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    if (opcode == audioMasterVersion) return kHostVersion;
    if (opcode == audioMasterGetCurrentProcessLevel) return kVstProcessLevelRealtime;
    return 0;
}

VstIntPtr Call(AEffect* e, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
               float opt = 0.0f) {
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// A few blocks with a note held: every sample must be a number.
void Play(AEffect* e) {
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    note.midiData[0] = char(0x90);
    note.midiData[1] = 57;
    note.midiData[2] = 100;
    VstEvents events{};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    Call(e, effProcessEvents, 0, 0, &events);
    gSound = false;
    for (int b = 0; b < kBlocksAround; ++b) {
        e->processReplacing(e, gInputs, gOutputs, kBlock);
        for (VstInt32 i = 0; i < kBlock; ++i) {
            if (!std::isfinite(gLeft[i]) || !std::isfinite(gRight[i])) gFinite = false;
            if (std::fabs(gLeft[i]) > kSilence || std::fabs(gRight[i]) > kSilence) gSound = true;
        }
    }
}

void MakeTone() {
    for (VstInt32 i = 0; i < kBlock; ++i)
        gInLeft[i] = gInRight[i] = kToneLevel * float(std::sin(2.0 * M_PI * (i % kTonePeriod) / kTonePeriod));
}

// A window of the host's own for the editor, on its own connection; made before anything is armed.
struct HostWindow {
    Display* display = nullptr;
    Window window = 0;
    bool Make() {
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kEditorWidth, kEditorHeight, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        return true;
    }
    ~HostWindow() {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

bool IsEditorPhase(Phase p) {
    return p == Phase::kEditorOpen || p == Phase::kEditorIdle || p == Phase::kEditorClose || p == Phase::kCloseAfterEditor;
}

void Idle(AEffect* e) {
    for (int i = 0; i < kIdleCalls; ++i) {
        Call(e, effEditIdle);
        usleep(kIdlePauseMicroseconds);
    }
}

bool ParsePhase(const char* text, Phase* phase) {
    const struct {
        const char* name;
        Phase phase;
    } names[] = {{"load", Phase::kLoad},
                 {"create", Phase::kCreate},
                 {"chunk", Phase::kChunk},
                 {"editor-open", Phase::kEditorOpen},
                 {"editor-idle", Phase::kEditorIdle},
                 {"editor-close", Phase::kEditorClose},
                 {"close", Phase::kClose},
                 {"close-after-editor", Phase::kCloseAfterEditor}};
    for (const auto& n : names)
        if (std::strcmp(text, n.name) == 0) {
            *phase = n.phase;
            return true;
        }
    return false;
}

// What the failure did in the phase it was armed for: the allocations counted until the phase's
// end, and whether the chosen one was reached.
struct Armed {
    long counted = 0;
    long onHostThread = 0;   // of counted, those made on the host's own thread
    long handed = 0;         // of counted, those of the work a close hands the editor's thread
    long spared = 0;
    bool failed = false;
};

std::vector<char> ReadChunk(const char* path) {
    std::vector<char> chunk;
    if (FILE* f = std::fopen(path, "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) chunk.insert(chunk.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return chunk;
}

using Main = AEffect* (*)(audioMasterCallback);

// The second instance (QV_SECOND_INSTANCE_CHUNK): made, given the patch and played; 1 when it
// was made, took the patch and sounded. Its first blocks are left out: the patch is taken by
// the engine's next block.
int SecondInstance(Main entry, const std::vector<char>& patch) {
    AEffect* effect = entry(&HostCallback);
    if (!effect) {
        std::fputs("the second instance was refused\n", stderr);
        return 0;
    }
    Call(effect, effOpen);
    Call(effect, effSetSampleRate, 0, 0, nullptr, kRate);
    Call(effect, effSetBlockSize, 0, kBlock);
    Call(effect, effMainsChanged, 0, 1);
    const bool taken = Call(effect, effSetChunk, 0, VstIntPtr(patch.size()), const_cast<char*>(patch.data())) != 0;
    if (!taken) std::fputs("the second instance refused the patch\n", stderr);
    Play(effect);
    Play(effect);
    const bool sounded = gSound;
    Call(effect, effMainsChanged, 0, 0);
    Call(effect, effClose);
    return taken && sounded ? 1 : 0;
}

// What the run ends with: its line on stdout, and exit status 0.
struct Ending {
    Main entry = nullptr;
    std::vector<char> secondPatch;   // empty: no second instance

    int Report(const Armed& armed, bool refused) const {
        const int failed = armed.failed ? 1 : 0;
        const int finite = gFinite ? 1 : 0, sound = gSound ? 1 : 0;
        if (secondPatch.empty()) {
            std::printf("allocations=%ld failed=%d refused=%d finite=%d sound=%d spared=%ld host=%ld handed=%ld\n",
                        armed.counted, failed, refused ? 1 : 0, finite, sound, armed.spared, armed.onHostThread,
                        armed.handed);
        } else {
            const int second = entry ? SecondInstance(entry, secondPatch) : 0;
            std::printf("allocations=%ld failed=%d refused=%d finite=%d sound=%d second=%d spared=%ld host=%ld "
                        "handed=%ld\n",
                        armed.counted, failed, refused ? 1 : 0, finite && gFinite ? 1 : 0, sound, second, armed.spared,
                        armed.onHostThread, armed.handed);
        }
        std::fflush(stdout);
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Phase phase;
    if (argc < 4 || !ParsePhase(argv[2], &phase)) {
        std::fprintf(stderr,
                     "usage: %s LIBRARY load|create|chunk|editor-open|editor-idle|editor-close|close|close-after-editor NTH "
                     "[CHUNK-FILE]\n",
                     argv[0]);
        return 2;
    }
    const long nth = std::strtol(argv[3], nullptr, 10);
    std::vector<char> chunk;
    if (argc > 4) {
        chunk = ReadChunk(argv[4]);
        if (chunk.empty()) {
            std::fprintf(stderr, "no chunk in %s\n", argv[4]);
            return 2;
        }
    }
    Ending ending;
    if (const char* second = std::getenv("QV_SECOND_INSTANCE_CHUNK")) {
        ending.secondPatch = ReadChunk(second);
        if (ending.secondPatch.empty()) {
            std::fprintf(stderr, "no chunk in %s\n", second);
            return 2;
        }
    }
    // C++ allocations unless asked (see failing_allocator.h).
    const char* every = std::getenv("QV_FAIL_C_ALLOCATIONS");
    const auto kinds = every && *every == '1' ? testsupport::FailedAllocations::kEvery
                                              : testsupport::FailedAllocations::kOperatorNew;
    if (kinds == testsupport::FailedAllocations::kEvery) {
        const char* const spared[] = {"libX11.so", "libxcb.so", "ld-linux"};
        testsupport::SpareLibraries(spared, 3);
    }
    MakeTone();
    HostWindow window;
    if (IsEditorPhase(phase) && !window.Make()) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    Armed armed;
    // QV_FAIL_RUN=N fails N allocations in a row from the chosen one on: memory that stays out for
    // a while, the library's reserve spent and not to be had again meanwhile.
    const char* runText = std::getenv("QV_FAIL_RUN");
    const long run = runText ? std::max(1L, std::strtol(runText, nullptr, 10)) : 1;
    // The close after an editor is armed where the plain close is.
    const Phase armedPhase = phase == Phase::kCloseAfterEditor ? Phase::kClose : phase;
    auto arm = [&](Phase p) {
        if (p == armedPhase) testsupport::ArmAllocationFailure(nth, kinds, run);
    };
    auto disarm = [&](Phase p) {
        if (p != armedPhase) return;
        armed.counted = testsupport::CountedAllocations();
        armed.onHostThread = testsupport::CountedOnArmingThread();
        if (armed.handed >= 0) armed.handed = testsupport::CountedWithin();
        armed.spared = testsupport::SparedAllocations();
        armed.failed = testsupport::DisarmAllocationFailure();
    };

    // The library's static initialisers run inside dlopen: whatever fails there, the load itself
    // succeeds, and the library then either refuses its instances or makes working ones.
    arm(Phase::kLoad);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    disarm(Phase::kLoad);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        if (phase != Phase::kLoad) return 3;
        // The loader gave up itself: the next load is a new one.
        library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (library) ending.entry = reinterpret_cast<Main>(dlsym(library, "VSTPluginMain"));
        return ending.Report(armed, true);
    }
    auto entry = reinterpret_cast<Main>(dlsym(library, "VSTPluginMain"));
    if (!entry) return 3;
    ending.entry = entry;

    arm(Phase::kCreate);
    AEffect* effect = entry(&HostCallback);
    if (effect) Call(effect, effOpen);
    disarm(Phase::kCreate);
    if (!effect) {
        if (phase != Phase::kLoad && phase != Phase::kCreate) return 3;
        return ending.Report(armed, true);
    }

    Call(effect, effSetSampleRate, 0, 0, nullptr, kRate);
    Call(effect, effSetBlockSize, 0, kBlock);
    Call(effect, effMainsChanged, 0, 1);
    Play(effect);

    bool refused = false;
    if (!chunk.empty()) {
        arm(Phase::kChunk);
        refused = Call(effect, effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data()) == 0;
        disarm(Phase::kChunk);
    }
    Play(effect);

    if (IsEditorPhase(phase)) {
        void* parent = reinterpret_cast<void*>(window.window);
        arm(Phase::kEditorOpen);
        const bool open = Call(effect, effEditOpen, 0, 0, parent) == 1;
        disarm(Phase::kEditorOpen);
        if (!open && phase != Phase::kEditorOpen) return 3;
        refused = !open;
        arm(Phase::kEditorIdle);
        Idle(effect);
        disarm(Phase::kEditorIdle);
        arm(Phase::kEditorClose);
        if (open) Call(effect, effEditClose);
        disarm(Phase::kEditorClose);
        Idle(effect);
        // A refused editor may be asked for again once the memory is back.
        if (!open && Call(effect, effEditOpen, 0, 0, parent) == 1) {
            Idle(effect);
            Call(effect, effEditClose);
        }
        Play(effect);
    }

    // The close after an editor begins once the editor's own work is over: its first paint may
    // ask for the racks' widgets as late as its close, and their build, a message of the editor's
    // thread, takes a while. A close of a closed editor (hosts send them) waits for the editor's
    // thread to get through what was asked of it before.
    if (phase == Phase::kCloseAfterEditor) Call(effect, effEditClose);
    if (armedPhase == Phase::kClose && !testsupport::CountApartWithin("/", "PreparedCallList6Invoke"))
        armed.handed = -1;
    arm(Phase::kClose);
    Call(effect, effMainsChanged, 0, 0);
    Call(effect, effClose);
    disarm(Phase::kClose);
    return ending.Report(armed, (phase == Phase::kChunk || phase == Phase::kEditorOpen) && refused);
}
