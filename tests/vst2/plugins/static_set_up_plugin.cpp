// Test plug-in whose library has initialisers in three files, the middle one of which can throw
// (tests/support/static_set_up_fault.cpp, linked between this file and
// static_set_up_plugin_last.cpp): each traced initialiser notes its name, so a test sees which
// ran and in which order. The one with a priority is defined after the others of this file and
// must run first all the same.
#include "tests/vst2/plugins/static_set_up_plugin.h"

#include <cstring>

#include "platform/vst2/audio_effect.h"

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

__attribute__((constructor(101))) void EarlyInitialiser() { NoteInitialiser("early"); }

}  // namespace

void NoteInitialiser(const char* name) {
    if (gTrace[0]) std::strncat(gTrace, " ", sizeof gTrace - std::strlen(gTrace) - 1);
    std::strncat(gTrace, name, sizeof gTrace - std::strlen(gTrace) - 1);
}

KIV_VST2_EXPORT const char* qvTestInitialiserTrace() { return gTrace; }

KIV_VST2_PLUGIN_ENTRY_POINTS(SilentPlugin)
