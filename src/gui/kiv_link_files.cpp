#include "gui/kiv_link_files.h"

#include <cstdio>

#include "gui/kiv_juce_text.h"
#include "platform/kiv_whole_file.h"

namespace kiv {
namespace {

// A link file holds one path.
constexpr size_t kLargestLinkFileBytes = size_t(64) << 10;

juce::String FirstLine(const juce::String& text) {
    return text.upToFirstOccurrenceOf("\n", false, false).trimCharactersAtEnd("\r");
}

}  // namespace

juce::File GetJuceFileAtPath(const juce::File& file) {
    if (file.exists()) return file;
    const juce::File link = file.getSiblingFile(file.getFileNameWithoutExtension() + ".kivlink");
    if (!link.existsAsFile()) return file;

    // An unreadable link reads as empty, like an empty one; so does anything but a small regular
    // file (a FIFO there is not waited on).
    const WholeFileRead read = ReadRegularFile(link.getFullPathName().toStdString(), kLargestLinkFileBytes);
    const juce::String content = read.Ok() ? JuceText(read.bytes) : juce::String();
    if (content.isEmpty()) {
        std::fprintf(stderr, "kiv::GetJuceFileAtPath - invalid kivlink file or bad permissions for %s\n",
                     link.getFullPathName().toRawUTF8());
        return file;
    }
    // getChildFile resolves a relative first line against the folder and keeps an absolute one.
    const juce::File target = file.getParentDirectory().getChildFile(FirstLine(content)).getChildFile(file.getFileName());
    if (target.exists()) return target;
    std::fprintf(stderr, "kiv::GetJuceFileAtPath - linked file %s doesn't exist (linked from %s)\n",
                 target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8());
    return file;
}

juce::File GetFileInFolder(const juce::String& folder, const juce::String& fileName) {
    if (folder.isEmpty()) return {};
    // Scripts may hand over a relative folder; juce::File wants an absolute path.
    const juce::File base = juce::File::isAbsolutePath(folder)
                                ? juce::File(folder)
                                : juce::File::getCurrentWorkingDirectory().getChildFile(folder);
    return GetJuceFileAtPath(base.getChildFile(fileName));
}

}  // namespace kiv
