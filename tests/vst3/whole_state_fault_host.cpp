// A VST3 host whose process fails one chosen C++ allocation inside setState, then says what the
// instance holds and plays: the state is taken whole (kResultOk) or refused (kResultFalse) with
// the old one kept byte for byte.
//
//   qv_vst3_whole_state_fault_host BUNDLE NTH OLD-CHUNK NEW-CHUNK   ($PROGRAMFILES: the engines)
//   stdout: "allocations=<n> failed=<0|1> accepted=<0|1> before=<hash> after=<hash> sound=<0|1>"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/failing_allocator.h"
#include "public.sdk/source/common/memorystream.h"
#include "tests/vst3/host/vst3_test_host.h"


using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace vst3test;

namespace {

constexpr int32 kBlock = 256;

std::vector<char> ReadFile(const char* path) {
    std::vector<char> bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

unsigned long long Hash(const std::vector<char>& bytes) {
    unsigned long long h = 14695981039346656037ull;
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return bytes.empty() ? 0 : h;
}

// A held note (and a tone at the input) for a while: true when the second half was audible.
bool Play(Vst3Instance& instance) {
    std::vector<std::vector<std::vector<float>>> inputs(1, std::vector<std::vector<float>>(2)),
        outputs(1, std::vector<std::vector<float>>(2));
    EventList events;
    Event on{};
    on.type = Event::kNoteOnEvent;
    on.noteOn.pitch = 57;
    on.noteOn.velocity = 0.8f;
    events.addEvent(on);
    float peak = 0.0f;
    double phase = 0.0;
    for (int b = 0; b < 40; ++b) {
        for (auto& channel : inputs[0]) channel.assign(kBlock, 0.0f);
        for (int32 i = 0; i < kBlock; ++i) {
            inputs[0][0][size_t(i)] = inputs[0][1][size_t(i)] = float(0.5 * std::sin(phase));
            phase += 2.0 * M_PI * 220.0 / 48000.0;
        }
        EventList none;
        instance.Process(kBlock, inputs, outputs, b == 0 ? &events : &none, nullptr, nullptr);
        if (b >= 20)
            for (const auto& channel : outputs[0])
                for (float v : channel) peak = std::fmax(peak, std::fabs(v));
    }
    return peak > 1e-4f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const long nth = std::strtol(argv[2], nullptr, 10);
    const std::vector<char> oldChunk = ReadFile(argv[3]), newChunk = ReadFile(argv[4]);
    Vst3Bundle bundle(argv[1]);
    if (!bundle.Loaded()) {
        std::fprintf(stderr, "%s\n", bundle.Error().c_str());
        return 3;
    }
    HostApplication application{"KIV Whole State Host"};
    Vst3Instance instance(bundle, &application);
    if (instance.InitResult() != kResultOk || !instance.Activate(48000.0, kBlock)) return 3;
    if (instance.SetState(oldChunk) != kResultOk) return 4;
    Play(instance);
    const unsigned long long before = Hash(instance.GetState());
    // The host's stream is made before the failure is armed: only the plug-in allocates then.
    MemoryStream stream;
    int32 written = 0;
    stream.write(const_cast<char*>(newChunk.data()), int32(newChunk.size()), &written);
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
    testsupport::ArmAllocationFailure(nth);
    const tresult result = instance.component->setState(&stream);
    const long counted = testsupport::CountedAllocations();
    const bool failed = testsupport::DisarmAllocationFailure();
    const unsigned long long after = Hash(instance.GetState());
    const bool sound = Play(instance);
    instance.Deactivate();
    std::printf("allocations=%ld failed=%d accepted=%d before=%016llx after=%016llx sound=%d\n", counted,
                failed ? 1 : 0, result == kResultOk ? 1 : 0, before, after, sound ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
