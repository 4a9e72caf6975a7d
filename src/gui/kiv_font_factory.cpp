#include "gui/kiv_font_factory.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "gui/kiv_font_data_check.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_link_files.h"
#include "gui/kiv_text_fallback.h"
#include "platform/kiv_library_unload.h"
#include "platform/kiv_whole_file.h"

namespace kiv {
namespace {

constexpr float kMinimumFontHeight = 0.1f;
constexpr float kMaximumFontHeight = 10000.0f;

struct FontKey {
    std::string name;
    float size;
    int flags;
    bool operator<(const FontKey& o) const { return std::tie(name, size, flags) < std::tie(o.name, o.size, o.flags); }
};

// A font handed out: the file's, or the default font standing in while the file could not be
// loaded from the folder of the time.
struct FontEntry {
    std::unique_ptr<juce::Font> font;
    bool fromFile = false;
    std::string folder;   // the folder a stand-in was made for
};

struct FontFactoryData {
    std::mutex lock;   // guards folder, fonts and replaced
    std::string folder;
    std::map<FontKey, FontEntry> fonts;
    // Stand-ins replaced by the file's font once a later folder had it: callers may still hold them.
    std::vector<std::unique_ptr<juce::Font>> replaced;
};

FontFactoryData& Data() {
    // Left alone at the process's exit, where the message thread may still use it.
    static kiv::FreedWithLibrary<FontFactoryData> data(new FontFactoryData());
    return *data;
}

}  // namespace

juce::Typeface::Ptr LoadTypefaceFromFile(const juce::File& file, std::string* problem, bool systemFallback) {
    const std::string path = file.getFullPathName().toStdString();
    const WholeFileRead read = ReadRegularFile(path);
    std::string why = read.Ok() ? ProblemWithFontData(read.bytes.data(), read.bytes.size()) : read.error;
    if (why.empty()) {
        juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(read.bytes.data(), read.bytes.size());
        return systemFallback ? WithSystemFallback(typeface, read.bytes.data(), read.bytes.size()) : typeface;
    }
    if (problem) *problem = read.Ok() ? path + ": " + why : why;
    return nullptr;
}

void FontFactory::SetFontPath(const std::string& folder) {
    FontFactoryData& data = Data();
    std::lock_guard<std::mutex> hold(data.lock);
    data.folder = folder;
}

std::string FontFactory::GetFontPath() {
    FontFactoryData& data = Data();
    std::lock_guard<std::mutex> hold(data.lock);
    return data.folder;
}

const juce::Font* FontFactory::GetFont(const std::string& fileName, float size, int styleFlags) {
    FontFactoryData& data = Data();
    std::lock_guard<std::mutex> hold(data.lock);
    const FontKey key{fileName, size, styleFlags};
    // A stand-in is kept only for the folder it was made for: a font asked for before the folder
    // was set (or while it was another instance's, without the file) is loaded once it is there.
    const auto found = data.fonts.find(key);
    if (found != data.fonts.end() && (found->second.fromFile || found->second.folder == data.folder))
        return found->second.font.get();

    if (data.folder.empty())
        std::fprintf(stderr, "GetFont: Trying to get typeface %s before calling SetFontPath\n", fileName.c_str());
    const juce::File file = GetFileInFolder(JuceText(data.folder), JuceText(fileName));
    FontEntry entry;
    std::string problem;
    if (juce::Typeface::Ptr typeface = LoadTypefaceFromFile(file, &problem)) {
        entry.font = std::make_unique<juce::Font>(typeface);
        entry.fromFile = true;
        const float height = size / typeface->getHeightToPointsFactor();
        entry.font->setHeight(juce::jlimit(kMinimumFontHeight, kMaximumFontHeight, height));
    } else {
        std::fprintf(stderr, "FontFactory::GetFont: could not load font data from %s\n",
                     problem.empty() ? file.getFullPathName().toRawUTF8() : problem.c_str());
        entry.font = std::make_unique<juce::Font>(juce::Font::getDefaultSansSerifFontName(),
                                                  juce::jlimit(kMinimumFontHeight, kMaximumFontHeight, size), styleFlags);
        entry.folder = data.folder;
    }
    const juce::Font* result = entry.font.get();
    if (found != data.fonts.end()) {
        data.replaced.push_back(std::move(found->second.font));
        found->second = std::move(entry);
    } else {
        data.fonts.emplace(key, std::move(entry));
    }
    return result;
}

}  // namespace kiv
