#include "platform/kiv_hot_code.h"

#include <cstdint>

// Defined by the linker script of cmake/HotCode.cmake around the grouped functions; weak, so
// that a library or program linked without that script sees null addresses.
extern "C" {
__attribute__((weak, visibility("hidden"))) extern const char qv_hot_code_begin[];
__attribute__((weak, visibility("hidden"))) extern const char qv_hot_code_end[];
}

namespace kiv {
namespace {

constexpr size_t kCacheLine = 64;

}  // namespace

size_t HotCodeBytes() {
    const auto begin = reinterpret_cast<uintptr_t>(qv_hot_code_begin);
    const auto end = reinterpret_cast<uintptr_t>(qv_hot_code_end);
    return begin && end > begin ? size_t(end - begin) : 0;
}

void PrefetchHotCode() {
    const size_t bytes = HotCodeBytes();
    const char* code = qv_hot_code_begin;
    for (size_t at = 0; at < bytes; at += kCacheLine) __builtin_prefetch(code + at, 0, 1);
}

}  // namespace kiv
