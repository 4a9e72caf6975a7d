// Loops that make a choice once for a whole block are built once for each way it can go: the
// choice reaches them as a compile-time constant, so the untaken side leaves the sample loop.
#pragma once

#include <type_traits>
#include <utility>

namespace qc4 {

/// Calls f with std::true_type{} when choice holds, else with std::false_type{}.
template <class F>
void WithChoice(bool choice, F&& f) {
    if (choice)
        std::forward<F>(f)(std::true_type{});
    else
        std::forward<F>(f)(std::false_type{});
}

}  // namespace qc4
