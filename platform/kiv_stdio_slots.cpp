#include "platform/kiv_stdio_slots.h"

#include <fcntl.h>
#include <unistd.h>

namespace kiv {

namespace {
constexpr int kStandardDescriptors = 3;
}

StdioSlotsHeld::StdioSlotsHeld() {
    // Duplicating to the lowest free number takes a closed slot without ever replacing a
    // descriptor that a host thread opened there in the meantime.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (;;) {
        const int slot = ::fcntl(null, F_DUPFD_CLOEXEC, 0);
        if (slot < 0) break;
        if (slot >= kStandardDescriptors) {
            ::close(slot);
            break;
        }
        held_.push_back(slot);
    }
    if (null >= kStandardDescriptors) ::close(null);
    else held_.push_back(null);
}

StdioSlotsHeld::~StdioSlotsHeld() {
    for (int slot : held_) ::close(slot);
}

}  // namespace kiv
