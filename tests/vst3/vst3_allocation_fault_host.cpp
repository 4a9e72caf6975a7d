// A VST3 host whose process fails one chosen allocation in one phase of a bundle's editor and
// end: the view's making and attaching, its idle time, its removal, the instance's terminate, the
// bundle's ModuleExit. Whatever fails, the call is refused as the format allows or carried out,
// and the host goes on to the end and exits with 0, saying on stdout how far it got (the output
// of qv_allocation_fault_host, tests/plugin/allocation_fault_host.cpp, whose rules it follows).
//
//   qv_vst3_allocation_fault_host BUNDLE-LIBRARY PHASE NTH
//   PHASE: view-open | view-idle | view-close | terminate | exit; NTH as there.
//   stdout: "allocations=<counted> failed=<0|1> refused=<0|1> finite=1 sound=0"
//   QV_FAIL_C_ALLOCATIONS=1 counts and fails the C library's allocations too (but for the X
//   client library's and the dynamic loader's own).
//   The bundle finds its engine under $PROGRAMFILES; the view opens on DISPLAY's server.
//
// The host itself allocates nothing while the failure is armed.
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/failing_allocator.h"
#include "tests/vst3/host/vst3_test_host.h"

#if defined(__SANITIZE_ADDRESS__)
// As in the VST2 fault host: the loader's list of the dependencies of a library it keeps for good
// (the C library's unwinder, loaded for the process's first exception) is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_map_object_deps\n"; }
#endif

using namespace Steinberg;

namespace {

enum class Phase { kViewOpen, kViewIdle, kViewClose, kTerminate, kExit };

constexpr int kIdleRounds = 25;
constexpr useconds_t kIdlePauseMicroseconds = 4000;
constexpr unsigned kWindowWidth = 1000, kWindowHeight = 700;
constexpr double kRate = 48000.0;
constexpr int32 kBlock = 256;

bool ParsePhase(const char* text, Phase* phase) {
    const struct {
        const char* name;
        Phase phase;
    } names[] = {{"view-open", Phase::kViewOpen},
                 {"view-idle", Phase::kViewIdle},
                 {"view-close", Phase::kViewClose},
                 {"terminate", Phase::kTerminate},
                 {"exit", Phase::kExit}};
    for (const auto& n : names)
        if (std::strcmp(text, n.name) == 0) {
            *phase = n.phase;
            return true;
        }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Phase phase;
    if (argc < 4 || !ParsePhase(argv[2], &phase)) {
        std::fprintf(stderr, "usage: %s BUNDLE-LIBRARY view-open|view-idle|view-close|terminate|exit NTH\n", argv[0]);
        return 2;
    }
    const long nth = std::strtol(argv[3], nullptr, 10);
    const char* every = std::getenv("QV_FAIL_C_ALLOCATIONS");
    const auto kinds = every && *every == '1' ? testsupport::FailedAllocations::kEvery
                                              : testsupport::FailedAllocations::kOperatorNew;
    if (kinds == testsupport::FailedAllocations::kEvery) {
        const char* const spared[] = {"libX11.so", "libxcb.so", "ld-linux"};
        testsupport::SpareLibraries(spared, 3);
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWindowWidth, kWindowHeight, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);

    long counted = 0;
    bool failed = false;
    auto arm = [&](Phase p) {
        if (p == phase) testsupport::ArmAllocationFailure(nth, kinds);
    };
    auto disarm = [&](Phase p) {
        if (p != phase) return;
        counted = testsupport::CountedAllocations();
        failed = testsupport::DisarmAllocationFailure();
    };
    auto idle = [] {
        for (int i = 0; i < kIdleRounds; ++i) usleep(kIdlePauseMicroseconds);
    };

    vst3test::HostApplication application;
    auto bundle = std::make_unique<vst3test::Vst3Bundle>(argv[1]);
    if (!bundle->Loaded()) {
        std::fprintf(stderr, "%s\n", bundle->Error().c_str());
        return 3;
    }
    auto instance = std::make_unique<vst3test::Vst3Instance>(*bundle, &application);
    if (instance->InitResult() != kResultOk || !instance->controller || !instance->Activate(kRate, kBlock)) return 3;
    vst3test::PlugFrame frame;
    bool refused = false;

    arm(Phase::kViewOpen);
    IPlugView* view = instance->controller->createView(Vst::ViewType::kEditor);
    bool attached = false;
    if (view) {
        view->setFrame(&frame);
        attached = view->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID) == kResultOk;
    }
    disarm(Phase::kViewOpen);
    if (!attached && phase != Phase::kViewOpen) return 3;
    refused = !attached;
    arm(Phase::kViewIdle);
    idle();
    disarm(Phase::kViewIdle);
    arm(Phase::kViewClose);
    if (attached) view->removed();
    if (view) {
        view->setFrame(nullptr);
        view->release();
    }
    disarm(Phase::kViewClose);
    idle();
    instance->Deactivate();

    arm(Phase::kTerminate);
    instance.reset();
    disarm(Phase::kTerminate);
    arm(Phase::kExit);
    bundle.reset();
    disarm(Phase::kExit);

    XDestroyWindow(display, window);
    XCloseDisplay(display);
    std::printf("allocations=%ld failed=%d refused=%d finite=1 sound=0\n", counted, failed ? 1 : 0,
                phase == Phase::kViewOpen && refused ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
