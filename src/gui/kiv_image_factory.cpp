/*
 * Finds PNG files by name and index, decodes them once and hands out the shared result. GetImage
 * looks in the map first, then asks FindImageFile for a file, loads it, marks it with its scale
 * and stores it. The stored bitmap folder is separate from this path: GetImage searches the folder
 * passed to it and does not read the one kept by SetImagePath.
 */
#include "gui/kiv_image_factory.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "gui/kiv_juce_text.h"
#include "gui/kiv_link_files.h"
#include "gui/kiv_png.h"
#include "platform/kiv_library_unload.h"

namespace kiv {
namespace {

// Every file is drawn at half its pixel size.
constexpr double kDoubleResolutionScaling = 0.5;

struct ImageFactoryData {
    // The folder has a lock of its own, so setting it never waits for an image being decoded.
    std::mutex folderLock;
    std::string folder;
    std::mutex lock;   // guards images
    std::unordered_map<std::string, juce::Image> images;
};

ImageFactoryData& Data() {
    // Left alone at the process's exit, where the message thread may still use it.
    static kiv::FreedWithLibrary<ImageFactoryData> data(new ImageFactoryData());
    return *data;
}

}  // namespace

std::string ImageKey(const std::string& name, int index) {
    if (index == ImageFactory::kNoIndex) return name;
    return name + "-" + std::to_string(index);
}

void ImageFactory::SetImagePath(const std::string& folder) {
    ImageFactoryData& data = Data();
    std::lock_guard<std::mutex> hold(data.folderLock);
    data.folder = folder;
}

std::string ImageFactory::GetImagePath() {
    ImageFactoryData& data = Data();
    std::lock_guard<std::mutex> hold(data.folderLock);
    return data.folder;
}

juce::File ImageFactory::FindImageFile(const std::string& folder, const std::string& name, int index,
                                       const std::vector<std::string>& extraFolders) {
    const juce::String fileName = JuceText(ImageKey(name, index) + "@2x.png");
    for (const std::string& extra : extraFolders) {
        if (extra.empty()) continue;
        const juce::File f = GetFileInFolder(JuceText(extra), fileName);
        if (f.existsAsFile()) return f;
    }
    const juce::File f = GetFileInFolder(JuceText(folder), fileName);
    return f.existsAsFile() ? f : juce::File();
}

juce::Image ImageFactory::GetImage(const std::string& folder, const std::string& name, int index,
                                   const std::vector<std::string>& extraFolders) {
    // The folders are not part of the key, so the same name asked for with another folder still
    // gives the image loaded first.
    const std::string key = ImageKey(name, index);
    ImageFactoryData& data = Data();
    // Held while decoding too, so two threads asking for the same new key load it once.
    std::lock_guard<std::mutex> hold(data.lock);
    if (auto found = data.images.find(key); found != data.images.end()) return found->second;

    const juce::File file = FindImageFile(folder, name, index, extraFolders);
    if (file == juce::File()) std::fprintf(stderr, "ImageFactory::GetImage: file not found for %s\n", name.c_str());
    std::string problem;
    juce::Image image = file == juce::File() ? juce::Image() : LoadImageFile(file, &problem);
    if (image.isValid()) {
        // The property belongs to the pixel data that copies of a juce::Image share, so the stored
        // and the returned image both carry it.
        image.getProperties()->set("scaling", kDoubleResolutionScaling);
    } else {
        std::fprintf(stderr, "ImageFactory::GetImage: failed to load %s (%s)\n", name.c_str(),
                     problem.empty() ? file.getFullPathName().toRawUTF8() : problem.c_str());
    }
    data.images.emplace(key, image);
    return image;
}

}  // namespace kiv
