// A VST3 host whose X server goes away under it while the synth bundle runs the real engine: with
// no view ever attached, with one attached and removed before, with one attached, and with one
// attached on the host's own run loop (the host's thread then runs the editor when the server
// goes). The engine's GUI side ends; the host's process, the sound and the state do not.
//
//   qv_vst3_x_server_loss_host never|before|open|runloop PATCH
//
// Writes "ready" on stdout once the case is set up and waits for a line on stdin (the run-loop
// case runs its loop meanwhile, as a host's UI thread does), which the test sends once it has
// ended the server and the engine has said so. Then processes a note, hands the state back and
// forth, asks for a view again (which must be refused) and ends the instance.
// The host never touches its own connection again after "ready".
// Exit status 0 when every step held; 2 set-up, 3 silence, 4 state, 5 a view attached.
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "pluginterfaces/gui/iplugview.h"
#include "tests/vst3/host/vst3_test_host.h"
#include "tests/vst3/host/vst3_test_run_loop.h"
#include "tests/vst3/vst3_test_support.h"
#include "tools/vst2_host/editor_window.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3test;
using kiv::vst2host::EditorWindow;

namespace {

constexpr int32 kBlock = 256;
constexpr int kBlocks = 32;
constexpr int kLoopMilliseconds = 5;

[[noreturn]] void End(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

// A line on stdin, running the loop meanwhile when there is one.
bool WaitForLine(RunLoopFrame* frame) {
    if (frame != nullptr) {
        pollfd watch{0, POLLIN, 0};
        while (::poll(&watch, 1, 0) == 0) frame->loop.RunOnce(kLoopMilliseconds);
    }
    std::string line;
    return bool(std::getline(std::cin, line));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s never|before|open|runloop PATCH\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    std::ifstream file(argv[2], std::ios::binary);
    const std::vector<char> patch{std::istreambuf_iterator<char>(file), {}};
    auto* window = new EditorWindow;   // never destroyed: its connection is the host's to lose
    std::string error;
    if (!window->Connect(&error) || !window->Create(1000, 700, &error)) {
        std::fprintf(stderr, "no display: %s\n", error.c_str());
        End(2);
    }
    auto* programs = new ScopedProgramFiles(kSynthEngine, kEffectEngine, true);
    auto* bundle = new Vst3Bundle(kSynthBundle);
    if (!bundle->Loaded()) End(2);
    HostApplication application;
    auto instance = std::make_unique<Vst3Instance>(*bundle, &application);
    if (instance->InitResult() != kResultOk || instance->SetState(patch) != kResultOk || !instance->Activate(44100.0, kBlock))
        End(2);
    PlugFrame plainFrame;
    RunLoopFrame* loopFrame = mode == "runloop" ? new RunLoopFrame : nullptr;
    IPlugView* view = nullptr;
    if (mode != "never") {
        view = instance->controller->createView(ViewType::kEditor);
        if (view == nullptr) End(2);
        view->setFrame(loopFrame ? static_cast<IPlugFrame*>(loopFrame) : &plainFrame);
        if (view->attached(window->NativeHandle(), kPlatformTypeX11EmbedWindowID) != kResultOk) End(2);
        if (mode == "before") {
            view->removed();
            view->setFrame(nullptr);
            view->release();
            view = nullptr;
        }
    }
    std::cout << "ready" << std::endl;
    if (!WaitForLine(loopFrame)) End(2);

    // The instance plays on.
    float peak = 0.0f;
    for (int block = 0; block < kBlocks; ++block) {
        std::vector<std::vector<std::vector<float>>> in, out{std::vector<std::vector<float>>(2)};
        EventList events;
        if (block == 0) events.NoteOn(0, 0, 57, 0.8f);
        if (instance->Process(kBlock, in, out, &events) != kResultOk) End(3);
        for (const auto& channel : out[0])
            for (float v : channel) peak = std::max(peak, std::fabs(v));
    }
    if (peak <= 0.001f) {
        std::fprintf(stderr, "silence after the server went\n");
        End(3);
    }
    // Its state goes back and forth whole.
    const std::vector<char> state = instance->GetState();
    if (state.empty() || instance->SetState(state) != kResultOk || instance->GetState() != state) {
        std::fprintf(stderr, "the state did not round-trip after the server went\n");
        End(4);
    }
    if (view != nullptr) {
        view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    // A view asked for now is refused, before any window of the host's is looked at.
    if (IPlugView* again = instance->controller->createView(ViewType::kEditor)) {
        again->setFrame(&plainFrame);
        void* noWindow = reinterpret_cast<void*>(std::uintptr_t(0x7ffffff0));
        const tresult attached = again->attached(noWindow, kPlatformTypeX11EmbedWindowID);
        if (attached == kResultOk) again->removed();
        again->setFrame(nullptr);
        again->release();
        if (attached == kResultOk) {
            std::fprintf(stderr, "a view attached after the server went\n");
            End(5);
        }
    }
    instance->Deactivate();
    instance.reset();
    delete bundle;
    delete programs;
    End(0);
}
