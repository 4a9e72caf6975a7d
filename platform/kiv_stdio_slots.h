// The host's closed standard descriptors, held for a moment.
#pragma once

#include <vector>

namespace kiv {

/** While it lives, each of the descriptors 0, 1 and 2 that the host left closed holds
 *  /dev/null, so that a descriptor made meanwhile by code the plug-in library's guards do not see
 *  (the window system's connection, made by a library loaded at run time) lands above them and
 *  the plug-in's text for stderr never goes into it. They are closed again at scope exit: the
 *  host's 0-2 stay as it set them. A descriptor a host thread makes meanwhile lands above 2 too.
 *  Any thread. */
class StdioSlotsHeld {
public:
    StdioSlotsHeld();
    ~StdioSlotsHeld();
    StdioSlotsHeld(const StdioSlotsHeld&) = delete;
    StdioSlotsHeld& operator=(const StdioSlotsHeld&) = delete;

    /** True when the host had one of 0-2 closed (and this holds it). */
    bool Any() const { return !held_.empty(); }

private:
    std::vector<int> held_;
};

}  // namespace kiv
