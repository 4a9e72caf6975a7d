// The pitch from which a newly woken glide or slew voice starts: the pitch of the voice that was
// current before it. Producers (keyboard, quantizer) publish into voice 0's object of their
// module, so there is one value per module; readers look at it when one of their voices wakes.
#pragma once

#include <cstdint>

#include "core/module.h"
#include "quillcore4/qc4_cpu_time_saver.h"

namespace QuorvelanderModules {

class PolyphonicPortamentoInitialPitchSource {
public:
    virtual ~PolyphonicPortamentoInitialPitchSource() = default;

    // Set by the first publication, never cleared.
    bool hasPitch = false;
    // Volts, 1 V per octave.
    float initialPitch = 0.0f;

    // The object a reader looks at: voice 0's, or the voice's own when voice 0 is not a source.
    static PolyphonicPortamentoInitialPitchSource* ForModule(Quorvelander::Module* voice) {
        if (!voice) return nullptr;
        auto* first = dynamic_cast<PolyphonicPortamentoInitialPitchSource*>(voice->FirstVoice());
        return first ? first : dynamic_cast<PolyphonicPortamentoInitialPitchSource*>(voice);
    }

    // Publishing rule of every producer voice, run after its DSP process. Only the saver's
    // current voice publishes, and not in its first block after waking, so that a reader in a
    // voice that just woke still finds the pitch of the voice played before it.
    // The producer's own class names voice 0's too (every voice of a module is one class), so
    // the cast costs nothing: this runs in the kept voice every block.
    template <class Producer>
    static void Publish(Producer* voice, bool justWoke, float pitch) {
        if (justWoke || voice->GetVoiceCount() < 2) return;
        const CpuTimeSaverVoice* record = voice->GetCpuTimeSaverVoice();
        if (!record) return;
        const uint64_t current = record->keptVoice ? *record->keptVoice : 0;
        if (current != voice->GetVoiceIndex()) return;
        PolyphonicPortamentoInitialPitchSource* target = static_cast<Producer*>(voice->FirstVoice());
        target->initialPitch = pitch;
        target->hasPitch = true;
    }
};

}  // namespace QuorvelanderModules
