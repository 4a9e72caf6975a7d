// The X server killed under a VST3 host running the synth bundle over the real engine: the host
// lives, the instance plays and keeps its state, and a view asked for afterwards is refused with
// a message; with no view ever attached, one attached and removed before, one attached on the
// engine's own GUI thread and one on the host's run loop.
#include <gtest/gtest.h>

#include <string>

#include "support/x_server_loss_case.h"

namespace {

TEST(Vst3XServerLoss, AKilledServerEndsTheGUISideOnly) {
    for (const char* mode : {"never", "before", "open", "runloop"}) {
        SCOPED_TRACE(mode);
        testsupport::RunXServerLossCase(
            {QV_VST3_X_SERVER_LOSS_HOST, mode, QV_RESOURCES_DIR "/patches/visualizers-demo.qvpatch"}, 1);
    }
}

}  // namespace
