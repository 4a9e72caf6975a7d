// The product's pictures by name: double-resolution PNG files ("<name>[-<index>]@2x.png") in the
// bitmap folder the scripts name, loaded once per process and shared by every instance.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace kiv {

class ImageFactory {
public:
    // No index suffix.
    static constexpr int kNoIndex = -1;

    // Stores the bitmap folder (UTF-8 path). Any thread; never waits for an image lookup.
    static void SetImagePath(const std::string& folder);
    // The bitmap folder; empty until set.
    static std::string GetImagePath();
    // The image of that name (and index), from the cache or loaded from its file with the
    // property "scaling" 0.5; a null image when none loaded. The first call for a key decides,
    // also when it fails. Any thread; holds the factory lock for the whole lookup.
    static juce::Image GetImage(const std::string& folder, const std::string& name, int index,
                                const std::vector<std::string>& extraFolders);
    // The image file for the name and index: the first extra folder holding it, else the folder;
    // a non-existent file when none holds it.
    static juce::File FindImageFile(const std::string& folder, const std::string& name, int index,
                                    const std::vector<std::string>& extraFolders);
};

// Cache key of an image: the name, then "-<index>" when an index is given.
std::string ImageKey(const std::string& name, int index);

}  // namespace kiv
