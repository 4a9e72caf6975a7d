/*
 * Gives the rest of the bundle one constant record with the synth's engine file, names and class
 * ID.
 */
#include "adapters/vst3/kiv_vst3_build.h"

namespace kiv {

const Vst3BuildDescription& ThisBuild() {
    static const Vst3BuildDescription build = {
        "Quorvelander DT-5 Synth Shared.bin", "Quorvelander DT-5 Synth", "Instrument",
        INLINE_UID(0x5176D7A3, 0x2B8E4C51, 0x9A0C53D1, 0x7E41A001)};
    return build;
}

}  // namespace kiv
