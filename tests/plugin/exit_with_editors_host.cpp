// A host that ends its process with exit() while both engine libraries have an instance open, each
// with its editor drawn and a note sounding in the synth: the process must end with the status the
// host gave, whatever the libraries' threads were doing as exit() destroyed the process's statics.
//
//   qv_exit_with_editors_host SYNTH-LIBRARY EFFECT-LIBRARY PATCH
//   exit status 0 after the exit() call; 2-4 when a step before it failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tools/vst2_host/editor_window.h"
#include "tools/vst2_host/vst2_host.h"

using kiv::vst2host::AudioBuffer;
using kiv::vst2host::EditorWindow;
using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;

namespace {

constexpr int kDrawWaitRounds = 4000;   // of about a millisecond: far beyond a first paint
constexpr int kPumpMilliseconds = 1;

bool OpenEditor(Vst2Host& host, EditorWindow& window, int x) {
    ERect* rect = nullptr;
    if (host.Dispatch(effEditGetRect, 0, 0, &rect) != 1 || !rect) return false;
    std::string error;
    if (!window.Create(rect->right, rect->bottom, &error, x, 0)) return false;
    if (host.Dispatch(effEditOpen, 0, 0, window.NativeHandle()) != 1) return false;
    unsigned rgb = 0;
    for (int i = 0; i < kDrawWaitRounds; ++i) {
        window.Pump();
        host.Dispatch(effEditIdle);
        if (window.Pixel(5, 5, &rgb) && rgb != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPumpMilliseconds));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SYNTH-LIBRARY EFFECT-LIBRARY PATCH\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[3], std::ios::binary);
    const std::vector<std::uint8_t> patch{std::istreambuf_iterator<char>(file), {}};
    // Kept open to the end: the libraries' toolkit looks at the server as it starts.
    static EditorWindow keeper;
    std::string error;
    if (!keeper.Connect(&error)) {
        std::fprintf(stderr, "no display: %s\n", error.c_str());
        return 2;
    }
    // Never destroyed: the instances are still open when exit() runs.
    auto* synth = new Vst2Host;
    auto* effect = new Vst2Host;
    if (!synth->Load(argv[1]) || !effect->Load(argv[2]) || !synth->Open(44100.0, 256) || !effect->Open(44100.0, 256))
        return 3;
    if (synth->SetChunk(patch) <= 0) return 3;
    AudioBuffer played;
    if (!synth->Render({}, 4096, 256, {MidiMessage::NoteOn(0, 0, 57, 100)}, &played)) return 3;
    auto* synthWindow = new EditorWindow;
    auto* effectWindow = new EditorWindow;
    if (!OpenEditor(*synth, *synthWindow, 0) || !OpenEditor(*effect, *effectWindow, 640)) return 4;
    std::exit(0);
}
