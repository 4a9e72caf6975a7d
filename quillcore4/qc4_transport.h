// The host's transport as the synth state records it once per block, for modules that follow
// the host's play state and tempo (the master clock).
#pragma once

namespace qc4 {

struct Transport {
    bool playing = false;    // The host is playing.
    bool restarted = false;  // Playing starts here from the song start or from further back.
    bool started = false;    // The host started playing this block.
    bool stopped = false;    // The host stopped playing this block.
    double tempo = 120.0;    // The host's tempo in beats per minute.
};

}  // namespace qc4
