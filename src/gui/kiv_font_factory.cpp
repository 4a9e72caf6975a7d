#include "gui/kiv_font_factory.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "gui/kiv_link_files.h"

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

struct FontFactoryData {
    std::mutex lock;   // guards folder and fonts
    std::string folder;
    std::map<FontKey, std::unique_ptr<juce::Font>> fonts;
};

FontFactoryData& Data() {
    static FontFactoryData data;
    return data;
}

}  // namespace

juce::Typeface::Ptr LoadTypefaceFromFile(const juce::File& file) {
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || !file.loadFileAsData(bytes) || bytes.getSize() == 0) return nullptr;
    return juce::Typeface::createSystemTypefaceFor(bytes.getData(), bytes.getSize());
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
    if (auto found = data.fonts.find(key); found != data.fonts.end()) return found->second.get();

    if (data.folder.empty())
        std::fprintf(stderr, "GetFont: Trying to get typeface %s before calling SetFontPath\n", fileName.c_str());
    const juce::File file = GetFileInFolder(juce::String::fromUTF8(data.folder.c_str()),
                                            juce::String::fromUTF8(fileName.c_str()));
    std::unique_ptr<juce::Font> font;
    if (juce::Typeface::Ptr typeface = LoadTypefaceFromFile(file)) {
        font = std::make_unique<juce::Font>(typeface);
        const float height = size / typeface->getHeightToPointsFactor();
        font->setHeight(juce::jlimit(kMinimumFontHeight, kMaximumFontHeight, height));
    } else {
        std::fprintf(stderr, "FontFactory::GetFont: could not load font data from %s\n",
                     file.getFullPathName().toRawUTF8());
        font = std::make_unique<juce::Font>(juce::Font::getDefaultSansSerifFontName(),
                                            juce::jlimit(kMinimumFontHeight, kMaximumFontHeight, size), styleFlags);
    }
    const juce::Font* result = font.get();
    data.fonts.emplace(key, std::move(font));
    return result;
}

}  // namespace kiv
