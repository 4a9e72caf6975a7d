// The one road by which a text from a patch, a script or a file reaches the GUI framework.
// The framework's own UTF-8 readers trust their input: an invalid sequence makes them misjudge
// the length and read or write past the text. Bytes that are not UTF-8 are common in patches
// (a text typed in a legacy code page), so every such text is checked here first.
#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace kiv {

/// Exactly `utf8.size()` bytes as a framework string; each ill-formed part (and each NUL) shows as U+FFFD.
juce::String JuceText(std::string_view utf8);

}  // namespace kiv
