// The engine's own audio-side checks reach stderr through its notice ring, once per patch, from
// its message-side timer or its teardown, with their own texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/document.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;

size_t Count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

TEST(EngineNotices, AForeignHostMidiLinkIsSaidOncePerPatch) {
    RegisterModuleCatalogue();
    const std::string line = "Assert failed src/quillcore4/quillcore4:1731\n";
    std::unique_ptr<Synth> engine;
    {
        testsupport::StderrCapture quiet;
        engine.reset(new Synth);
        engine->Initialize(44100.0f);
    }
    float zeros[64] = {}, sink[2][64];
    float* ins[2] = {zeros, zeros};
    float* outs[2] = {sink[0], sink[1]};
    testsupport::StderrCapture capture;
    qc4::OutputMidi& host = engine->GetRunningDocument()->GetSynthState().HostMidi();
    qc4::OutputMidi elsewhere;
    host.link = &elsewhere;
    // Three slices of three engine blocks each: the check fails on every block.
    for (int slice = 0; slice < 3; ++slice) engine->Process(nullptr, 0, ins, outs, 64, 2, 2, nullptr);
    host.link = &host;
    engine->Shutdown();
    engine.reset();   // prints what the timer has not printed yet
    EXPECT_EQ(Count(capture.Text(), line), 1u) << capture.Text();
}

}  // namespace
