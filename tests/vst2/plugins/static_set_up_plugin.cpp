// Test plug-in whose library has initialisers in three files, the middle one of which can throw
// (tests/support/static_set_up_fault.cpp, linked between this file and
// static_set_up_plugin_last.cpp): each traced initialiser notes its name, so a test sees which
// ran and in which order. The one with a priority is defined after the others of this file and
// must run first all the same. Two guarded steps of the set-up ("a" and "b") note themselves once
// they succeed; each can be made to fail its first runs.
#include "tests/vst2/plugins/static_set_up_plugin.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/kiv_entry_guard.h"
#include "platform/vst2/audio_effect.h"
#include "tests/support/static_set_up_fault.h"

namespace {

// Constant-initialised, so written to by the first initialiser already.
char gTrace[256] = {};

class SilentPlugin : public AudioEffectX {
public:
    explicit SilentPlugin(audioMasterCallback host) : AudioEffectX(host, 1, 0) {
        setNumInputs(0);
        setNumOutputs(2);
        canProcessReplacing();
    }
    void processReplacing(float**, float** outputs, VstInt32 frames) override {
        for (int c = 0; c < 2; ++c)
            for (VstInt32 i = 0; i < frames; ++i) outputs[c][i] = 0.0f;
    }
};

struct Traced {
    explicit Traced(const char* name) { NoteInitialiser(name); }
};

const Traced gFirst("first");

// A guarded step that throws, as a failed allocation would, the first runs the environment asks for.
template <int kStep>
void CountedStep() {
    static int runs = 0;
    const char* failures = std::getenv(testsupport::kFailGuardedStepsVariable);
    if (failures && ++runs <= std::atoi(failures)) throw std::bad_alloc();
    NoteInitialiser(kStep == 0 ? "a" : "b");
}

const bool kSteps = (kiv::GuardStaticSetUp("step a", &CountedStep<0>), kiv::GuardStaticSetUp("step b", &CountedStep<1>), true);

__attribute__((constructor(101))) void EarlyInitialiser() { NoteInitialiser("early"); }

}  // namespace

void NoteInitialiser(const char* name) {
    if (gTrace[0]) std::strncat(gTrace, " ", sizeof gTrace - std::strlen(gTrace) - 1);
    std::strncat(gTrace, name, sizeof gTrace - std::strlen(gTrace) - 1);
}

KIV_VST2_EXPORT const char* qvTestInitialiserTrace() { return gTrace; }

KIV_VST2_PLUGIN_ENTRY_POINTS(SilentPlugin)
