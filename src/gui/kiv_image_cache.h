// The process-wide bitmap cache of the scripts: images (or no image) and texts by key, shared by
// every plug-in instance and Lua state. Cached images live until process exit.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <string>

namespace kiv {

class KIVImageCache {
public:
    // What a key holds.
    struct Entry {
        juce::Image* image = nullptr;     // null when cached without an image
        std::optional<std::string> text;  // the text given with it, if any
    };

    // Caches the image (owned by the cache from now on) under the key. A key cached before is
    // reported once ("called twice") and kept; after that report, later calls replace it.
    static void CacheImage(const std::string& key, juce::Image* image, bool editable,
                           const std::optional<std::string>& text);
    // The entry of a key, or nothing when the key is not cached.
    static std::optional<Entry> Find(const std::string& key);
    // Whether the image may be drawn into (false for an image the cache has no flag for, which
    // then gets that flag).
    static bool IsEditable(juce::Image* image);
    // True when the cache owns the image (a bitmap userdata must then not free it).
    static bool Owns(const juce::Image* image);
};

}  // namespace kiv
