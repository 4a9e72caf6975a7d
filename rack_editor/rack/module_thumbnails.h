// Thumbnails of module types for the scripts' module browser: each type's panel, built once on
// a hidden patch and rack system that live until process exit, painted at double resolution.
// Message thread only (thumbnails are asked for by the scripts' window).
#pragma once

#include <memory>
#include <string>

namespace QuorvelanderGUI {

/** Whether the hidden racks that thumbnails are painted on exist: from the first thumbnail until the
    framework's GUI session ends. Message thread only. */
bool HiddenThumbnailRacksExist();

/** Makes the module factory render thumbnails through RenderModuleThumbnail. */
void InstallThumbnailRenderer();

/** The panel of a type painted into an opaque image of twice its size with the image property
    "scaling" 0.5 (held as a juce::Image), or null when the type or its panel cannot be made. */
std::shared_ptr<void> RenderModuleThumbnail(const std::string& typeName);

}  // namespace QuorvelanderGUI
