// A host whose X server goes away under it while engine libraries are loaded (an instance of each):
// with no editor ever opened, with one opened and closed before, or with one open. The plug-ins'
// GUI side ends; the host's process, its I/O error handler, the sound and the state do not.
//
//   qv_x_server_loss_host never|before|open|restart default|own PATCH LIBRARY...
//
// "restart" is "open", and then, with every instance closed, writes "closed" and waits for a line
// once a server runs again on the same display: a new instance's editor opens and draws there.
// "own": the host sets an I/O error handler of its own first, as toolkits do; it must be called
// for no connection of the plug-ins' and still be the process's at the end ("default": the host
// keeps Xlib's). PATCH is set in the first library's instance, which plays a note.
// Writes "ready" on stdout once the case is set up and waits for a line on stdin, which the test
// sends once it has ended the server and the plug-ins have said so. Then renders, hands each chunk
// back and forth, asks for editors again (which must be refused) and closes the instances.
// The host never touches its own connection again after "ready": that one is the host's to lose.
// Exit status 0 when every step held; 2 set-up, 3 silence, 4 chunk, 5 editor not refused,
// 6 the host's I/O error handler changed or called, 7 no editor on the new server.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include <X11/Xlib.h>

#include "tools/vst2_host/editor_window.h"
#include "tools/vst2_host/vst2_host.h"

using kiv::vst2host::AudioBuffer;
using kiv::vst2host::EditorWindow;
using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;

namespace {

constexpr int kDrawWaitRounds = 4000;   // of about a millisecond: far beyond a first paint
constexpr VstInt32 kBlock = 256;
constexpr std::int64_t kFrames = 8192;

bool OpenEditor(Vst2Host& host, EditorWindow& window) {
    ERect* rect = nullptr;
    if (host.Dispatch(effEditGetRect, 0, 0, &rect) != 1 || !rect) return false;
    std::string error;
    if (!window.Create(rect->right, rect->bottom, &error)) return false;
    if (host.Dispatch(effEditOpen, 0, 0, window.NativeHandle()) != 1) return false;
    unsigned rgb = 0;
    for (int i = 0; i < kDrawWaitRounds; ++i) {
        window.Pump();
        host.Dispatch(effEditIdle);
        if (window.Pixel(5, 5, &rgb) && rgb != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

float Peak(const AudioBuffer& audio) {
    float peak = 0.0f;
    for (const auto& channel : audio)
        for (float v : channel) peak = std::max(peak, std::fabs(v));
    return peak;
}

int gHostHandlerCalls = 0;
int HostIOErrorHandler(Display*) {
    ++gHostHandlerCalls;
    return 0;
}

// The process's I/O error handler, read without changing it for longer than the call.
XIOErrorHandler CurrentIOErrorHandler() {
    const XIOErrorHandler current = XSetIOErrorHandler(nullptr);
    XSetIOErrorHandler(current);
    return current;
}

// Ends the process without the host's own X objects' destructors: they would reach for the
// server through the host's connection, which is the host's to lose, not this test's subject.
[[noreturn]] void End(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s never|before|open default|own PATCH LIBRARY...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (std::string(argv[2]) == "own") XSetIOErrorHandler(&HostIOErrorHandler);
    const XIOErrorHandler hostHandler = CurrentIOErrorHandler();
    std::ifstream file(argv[3], std::ios::binary);
    const std::vector<std::uint8_t> patch{std::istreambuf_iterator<char>(file), {}};
    auto* window = new EditorWindow;   // never destroyed: see End
    std::string error;
    if (!window->Connect(&error)) {
        std::fprintf(stderr, "no display: %s\n", error.c_str());
        End(2);
    }
    std::vector<Vst2Host*> hosts;
    for (int i = 4; i < argc; ++i) {
        auto* host = new Vst2Host;
        if (!host->Load(argv[i]) || !host->Open(44100.0, kBlock)) End(2);
        hosts.push_back(host);
    }
    if (hosts.front()->SetChunk(patch) <= 0) End(2);
    const bool restart = mode == "restart";
    if (mode == "before" || mode == "open" || restart) {
        if (!OpenEditor(*hosts.front(), *window)) End(2);
        if (mode == "before") hosts.front()->Dispatch(effEditClose);
    }
    std::cout << "ready" << std::endl;
    std::string line;
    if (!std::getline(std::cin, line)) End(2);

    // The instances play on: a note, in blocks as a host's audio thread sends them.
    for (Vst2Host* host : hosts) {
        AudioBuffer played;
        if (!host->Render({}, kFrames, kBlock, {MidiMessage::NoteOn(0, 0, 57, 100)}, &played)) End(3);
        if (host == hosts.front() && Peak(played) <= 0.001f) {
            std::fprintf(stderr, "silence after the server went\n");
            End(3);
        }
    }
    // Their state goes back and forth whole.
    for (Vst2Host* host : hosts) {
        const std::vector<std::uint8_t> chunk = host->GetChunk();
        if (chunk.empty() || host->SetChunk(chunk) <= 0 || host->GetChunk() != chunk) {
            std::fprintf(stderr, "the chunk did not round-trip after the server went\n");
            End(4);
        }
    }
    // An editor asked for now is refused, before any window of the host's is looked at: the
    // handle given is no window at all.
    if (mode == "open" || restart) hosts.front()->Dispatch(effEditClose);
    void* noWindow = reinterpret_cast<void*>(std::uintptr_t(0x7ffffff0));
    for (Vst2Host* host : hosts) {
        if (host->Dispatch(effEditOpen, 0, 0, noWindow) != 0) {
            std::fprintf(stderr, "an editor opened after the server went\n");
            End(5);
        }
    }
    // The instances end as any other: the GUI library stops and closes the dead connection.
    for (Vst2Host* host : hosts) {
        host->Close();
        host->Unload();
    }
    if (CurrentIOErrorHandler() != hostHandler || gHostHandlerCalls != 0) {
        std::fprintf(stderr, "the host's I/O error handler changed or was called (%d calls)\n", gHostHandlerCalls);
        End(6);
    }
    if (restart) {
        std::cout << "closed" << std::endl;
        if (!std::getline(std::cin, line)) End(2);
        // A connection of the host's own to the new server, and an instance of the same library.
        auto* again = new EditorWindow;
        auto* host = new Vst2Host;
        if (!again->Connect(&error) || !host->Load(argv[4]) || !host->Open(44100.0, kBlock) || !OpenEditor(*host, *again)) {
            std::fprintf(stderr, "no editor on the new server\n");
            End(7);
        }
        host->Dispatch(effEditClose);
        host->Close();
        host->Unload();
    }
    End(0);
}
