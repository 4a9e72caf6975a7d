// The synth bundle's editor in JUCE's VST3 hosting, which offers the view the host's run loop on
// Linux: the editor opens in a window of the host's and paints there. Failures are counted with
// the other checks.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace juce_host_checks {

/** Opens the editor of `bundle`'s instance on the desktop and waits until it has painted. */
void CheckEditorPaints(juce::VST3PluginFormat& format, const juce::String& bundle);

}  // namespace juce_host_checks
