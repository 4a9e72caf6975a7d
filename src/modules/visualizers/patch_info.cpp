/*
 * Copies the module's two texts into the patch's string map on save and takes them back on load.
 */
#include "modules/visualizers/patch_info.h"

#include "modules/catalogue.h"

namespace QuorvelanderModules {

void PatchInfo::SaveStrings(std::unordered_map<std::string, std::string>& strings) {
    strings.emplace(kDescriptionKey, description_);
    strings.emplace(kSoundDesignerKey, soundDesigner_);
}

bool PatchInfo::LoadStrings(const std::unordered_map<std::string, std::string>& strings) {
    auto description = strings.find(kDescriptionKey);
    if (description != strings.end()) description_ = description->second;
    auto designer = strings.find(kSoundDesignerKey);
    if (designer != strings.end()) soundDesigner_ = designer->second;
    // Comes last, so that the panel finds both new texts; the pointer is null while no panel shows
    // the module.
    if (panel_ != nullptr) panel_->RefreshText();
    return true;
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("PatchInfo", QuorvelanderModules::PatchInfo);
