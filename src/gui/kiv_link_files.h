// Link files: a "<name without extension>.kivlink" beside a missing file names, on its first
// line, a folder (relative to the missing file's folder, or absolute) that holds the real file
// of the same name, so one installed folder can stand in for another.
#pragma once

#include <juce_core/juce_core.h>

namespace kiv {

// The file itself when it exists (file or folder), else the file its link stands for when that
// exists; otherwise the file unchanged. Links are followed one level only.
juce::File GetJuceFileAtPath(const juce::File& file);

// GetJuceFileAtPath of the child named fileName of the folder (a UTF-8 path).
juce::File GetFileInFolder(const juce::String& folder, const juce::String& fileName);

}  // namespace kiv
