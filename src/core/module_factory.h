// Process-wide registry of module types, panel types and type aliases; the only way modules
// and their panels are created.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kiv_threads.h"

namespace QuorvelanderGUI {
class DocumentPanel;
class DocumentRacks;
class ModuleGUIPanel;
class ModuleGUI;
}  // namespace QuorvelanderGUI

namespace Quorvelander {

class Module;
class SynthState;
template <class M>
Module* CreateModuleVoice(SynthState* state, Module* firstVoice);
template <class M>
uint64_t VoiceBytesOf(float sampleRate);

class ModuleFactory {
public:
    using Creator = std::function<Module*(SynthState*, Module* firstVoice)>;
    // Bytes one voice of a type takes at a sample rate (VoiceBytesOf).
    using VoiceBytes = uint64_t (*)(float sampleRate);
    // Builds the pages of a module's rack frame.
    using PanelCreator = std::function<void(QuorvelanderGUI::ModuleGUIPanel*)>;
    // Seam for the panel layer: constructs a rack frame and finishes loading its pages.
    using PanelFrameBuilder = std::function<QuorvelanderGUI::DocumentPanel*(
        QuorvelanderGUI::DocumentRacks*, Module*, const PanelCreator&)>;
    // Seam for the panel layer: renders a thumbnail of a type (null when it cannot).
    using ThumbnailRenderer = std::function<std::shared_ptr<void>(const std::string& typeName)>;

    static ModuleFactory& GetInstance();
    static kiv::Lock GetLock();

    // Registers a type with its names, lists and version (and its voice figure, when given) whole
    // or not at all: a failed allocation on the way takes back what was added and is thrown on.
    void RegisterModuleTypeImp(Creator creator, const std::string& typeName, const std::string& displayName,
                               const std::string& shortName, const std::string& collection,
                               const std::vector<std::string>& categories, uint32_t typeVersion,
                               VoiceBytes voiceBytes = nullptr);
    void RegisterModuleGUIImp(PanelCreator creator, const std::string& typeName);
    // Whether a module type (not an alias) of that name is registered.
    bool IsRegisteredType(const std::string& typeName) const;
    // The type names that have a panel, in no order.
    std::vector<std::string> GetPanelTypeNames() const;
    // Takes back the panels of every type not in `kept`: a set-up step that registers panels and
    // fails part-way leaves the factory as it found it, to be run again whole.
    void ForgetPanelsExcept(const std::vector<std::string>& kept);

    // Typed registration: T is the module class, built one voice at a time by its creator.
    template <class T>
    void RegisterModuleType(const std::string& typeName, const std::string& displayName, const std::string& shortName,
                            const std::string& collection, const std::vector<std::string>& categories,
                            int typeVersion) {
        RegisterModuleTypeImp(Creator(&CreateModuleVoice<T>), typeName, displayName, shortName, collection,
                              std::vector<std::string>(categories), uint32_t(typeVersion), &VoiceBytesOf<T>);
    }
    // What one voice of a registered type takes, for the memory a patch asks for.
    void SetVoiceBytes(const std::string& typeName, VoiceBytes voiceBytes);
    // Bytes one voice of the type (or alias) takes at the rate; 0 for a name nobody registered,
    // and kVoiceBookkeepingBytes for a type registered without a figure.
    uint64_t GetVoiceBytes(const std::string& typeName, float sampleRate) const;
    void AddTypeAlias(const std::string& alias, const std::string& typeName);
    // The 25 earlier type names under which patches may still name current types; added once per
    // process, by the first engine object.
    void AddStandardTypeAliases();

    Module* CreateModule(const std::string& typeName, SynthState* state, uint64_t voices);
    QuorvelanderGUI::DocumentPanel* CreateModuleGUI(const std::string& typeName, QuorvelanderGUI::DocumentRacks* rack,
                                                     Module* module);

    bool IsKnownTypeName(const std::string& name) const;
    bool HasModuleGUI(const std::string& typeName) const;
    std::vector<std::string> GetCategories() const;
    std::vector<std::string> GetCollections() const;
    std::vector<std::string> GetTypeNamesForCategory(const std::string& category) const;
    std::vector<std::string> GetTypeNamesForCollection(const std::string& collection) const;
    // Every registered type name (aliases left out), sorted.
    std::vector<std::string> GetTypeNames() const;
    std::string GetNiceNameForTypeName(const std::string& typeName) const;
    std::string GetShortNameForTypeName(const std::string& typeName) const;
    uint32_t GetTypeVersion(const std::string& typeName) const;
    // The alias target, or the name itself.
    std::string ResolveAlias(const std::string& name) const;
    // True when the type (or the alias's target) is one of the document's internal modules, of the
    // category kSpecialCategory: the document makes and wires them itself, and no rack holds one.
    bool IsSpecialModuleType(const std::string& typeName) const;
    // The category of the internal modules.
    static constexpr const char* kSpecialCategory = "_SPECIAL_";
    std::shared_ptr<void> GetImageForTypeName(const std::string& typeName);

    void SetPanelFrameBuilder(PanelFrameBuilder builder) { frameBuilder_ = std::move(builder); }
    void SetThumbnailRenderer(ThumbnailRenderer renderer) { thumbnailRenderer_ = std::move(renderer); }

private:
    ModuleFactory() = default;
    // Takes a type's entries out of every table and list (what a registration cut short added).
    void ForgetType(const std::string& typeName, const std::vector<std::string>& categories,
                    const std::string& collection) noexcept;

    std::unordered_map<std::string, Creator> creators_;
    std::unordered_map<std::string, PanelCreator> panelCreators_;
    std::unordered_map<std::string, std::vector<std::string>> collections_;
    std::unordered_map<std::string, std::vector<std::string>> categories_;
    std::unordered_map<std::string, uint32_t> typeVersions_;
    std::unordered_map<std::string, std::string> displayNames_;
    std::unordered_map<std::string, std::string> shortNames_;
    std::unordered_map<std::string, std::shared_ptr<void>> thumbnails_;
    std::unordered_map<std::string, std::string> aliases_;
    std::unordered_map<std::string, VoiceBytes> voiceBytes_;
    PanelFrameBuilder frameBuilder_;
    ThumbnailRenderer thumbnailRenderer_;
};

}  // namespace Quorvelander
