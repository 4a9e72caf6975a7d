/*
 * Keeps bitmaps and texts by key in a group of maps behind one mutex, created on first use by
 * Data(). CacheImage fills the maps and the other calls look things up in them, all under the
 * lock. Images are recorded by address, so one image may sit under several keys while cachedImages
 * holds it once. Replacing a key's image leaves the earlier one in cachedImages, so a pointer that
 * Find gave out before is not freed by the replacement.
 */
#include "gui/kiv_image_cache.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/kiv_library_unload.h"

namespace kiv {
namespace {

struct ImageCacheData {
    std::mutex lock;
    std::map<std::string, juce::Image*> imagesByKey;
    std::map<const juce::Image*, std::unique_ptr<juce::Image>> cachedImages;   // owned
    std::map<const juce::Image*, bool> editable;
    std::map<std::string, std::string> textsByKey;
    std::set<std::string> warnedKeys;

    // The caller must hold the lock already; std::mutex is not recursive, so taking it here again
    // would hang.
    bool OwnsLocked(const juce::Image* image) const { return cachedImages.count(image) != 0; }
};

ImageCacheData& Data() {
    // Left alone at the process's exit, where the message thread may still use it.
    static kiv::FreedWithLibrary<ImageCacheData> data(new ImageCacheData());
    return *data;
}

}  // namespace

void KIVImageCache::CacheImage(const std::string& key, juce::Image* image, bool editable,
                               const std::optional<std::string>& text) {
    ImageCacheData& data = Data();
    std::lock_guard<std::mutex> hold(data.lock);
    if (data.imagesByKey.count(key) != 0 && data.warnedKeys.insert(key).second) {
        std::fprintf(stderr, "KIVImageCache::CacheImage called twice with the same key: %s\n", key.c_str());
        return;
    }
    // When the address is already in the map, emplace would drop the new unique_ptr and so delete
    // the image, hence the ownership test first.
    if (image && !data.OwnsLocked(image)) data.cachedImages.emplace(image, std::unique_ptr<juce::Image>(image));
    data.imagesByKey[key] = image;
    data.editable[image] = editable;
    if (text) data.textsByKey[key] = *text;
}

std::optional<KIVImageCache::Entry> KIVImageCache::Find(const std::string& key) {
    ImageCacheData& data = Data();
    std::lock_guard<std::mutex> hold(data.lock);
    const auto found = data.imagesByKey.find(key);
    if (found == data.imagesByKey.end()) return std::nullopt;
    Entry entry;
    entry.image = found->second;
    if (const auto text = data.textsByKey.find(key); text != data.textsByKey.end()) entry.text = text->second;
    return entry;
}

bool KIVImageCache::IsEditable(juce::Image* image) {
    ImageCacheData& data = Data();
    std::lock_guard<std::mutex> hold(data.lock);
    return data.editable[image];
}

bool KIVImageCache::Owns(const juce::Image* image) {
    ImageCacheData& data = Data();
    std::lock_guard<std::mutex> hold(data.lock);
    return data.OwnsLocked(image);
}

}  // namespace kiv
