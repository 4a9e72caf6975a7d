// The adapter's diagnostic traces: kept in the code as the places worth watching, printed nowhere.
#pragma once

namespace kiv {

/** A printf-style trace line; produces no output. */
template <class... Args>
inline void AaxTrace(const char*, Args...) {}

}  // namespace kiv
