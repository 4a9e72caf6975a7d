#include "gui/kiv_font_cache.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_juce_text.h"
#include "platform/kiv_library_unload.h"

namespace kiv {
namespace {

// Cached fonts are made at this height.
constexpr float kCachedFontHeight = 15.0f;
// Height of the fallback font of an unreadable font file, before the caller's height is set.
constexpr float kFallbackFontHeight = 12.0f;
// The number in the "font file not found" line is a fixed part of its text.
constexpr int kFontNotFoundLine = 4028;

struct FontCacheData {
    std::mutex lock;
    std::map<std::pair<std::string, int>, juce::Font> fonts;
};

FontCacheData& Data() {
    // Left alone at the process's exit, where the message thread may still use it.
    static kiv::FreedWithLibrary<FontCacheData> data(new FontCacheData());
    return *data;
}

bool IsDefaultTypefaceName(const juce::String& name) {
    return name == juce::Font::getDefaultSansSerifFontName() || name == juce::Font::getDefaultSerifFontName() ||
           name == juce::Font::getDefaultMonospacedFontName();
}

juce::Font MakeFontToCache(const std::string& name, int styleFlags) {
    const juce::String juceName = JuceText(name);
    if (IsDefaultTypefaceName(juceName) || !IsAbsoluteFontPath(name))
        return juce::Font(juceName, kCachedFontHeight, styleFlags);
    const juce::File file = juce::File::isAbsolutePath(juceName) ? juce::File(juceName) : juce::File();
    if (file.existsAsFile()) {
        std::string problem;
        if (juce::Typeface::Ptr typeface = LoadTypefaceFromFile(file, &problem)) {
            juce::Font font(typeface);
            font.setHeight(kCachedFontHeight);
            return font;
        }
        // A damaged or unreadable file (cut short, garbage, a FIFO) stands in as a missing one does.
        std::fprintf(stderr, "../juce_gui/lua_component:%d: font file not usable %s\n", kFontNotFoundLine,
                     problem.c_str());
    } else {
        std::fprintf(stderr, "../juce_gui/lua_component:%d: font file not found %s\n", kFontNotFoundLine, name.c_str());
    }
    return juce::Font(juceName, kCachedFontHeight, styleFlags);
}

}  // namespace

bool IsAbsoluteFontPath(const std::string& name) {
    if (name.empty()) return false;
    return name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':');
}

LuaFont LuaFontCache::Lookup(const std::string& name, float height, int styleFlags) {
    FontCacheData& data = Data();
    std::lock_guard<std::mutex> hold(data.lock);
    const auto key = std::make_pair(name, styleFlags);
    auto found = data.fonts.find(key);
    if (found == data.fonts.end()) found = data.fonts.emplace(key, MakeFontToCache(name, styleFlags)).first;
    LuaFont result(found->second);
    result.SetHeight(height);
    return result;
}

LuaFont CreateFontFromFile(const std::string& path, float height) {
    const juce::String juceName = JuceText(path);
    const juce::File file = juce::File::isAbsolutePath(juceName)
                                ? juce::File(juceName)
                                : juce::File::getCurrentWorkingDirectory().getChildFile(juceName);
    LuaFont result;
    std::string problem;
    if (juce::Typeface::Ptr typeface = LoadTypefaceFromFile(file, &problem)) {
        result.font = juce::Font(typeface);
    } else {
        std::fprintf(stderr, "LuaComponent createFontFromFile: could not load font data from %s\n",
                     problem.empty() ? path.c_str() : problem.c_str());
        result.font = juce::Font(juce::Font::getDefaultSansSerifFontName(), kFallbackFontHeight, juce::Font::plain);
    }
    result.SetHeight(height);
    return result;
}

}  // namespace kiv
