/*
 * Keeps the tables that tie a module type's name to its creator, names, lists, version and memory
 * figure, and builds modules and their panels from them. Registration fills the tables first;
 * aliases may then point at registered types, and creation looks a name up as a type before it
 * tries it as an alias. The creators_ table decides whether a type exists, so the other tables are
 * read as details of an entry there. Registering and creating run under one process-wide lock,
 * which the same thread may take again through nested calls. Panels and thumbnails come from two
 * callbacks that another layer sets.
 */
#include "core/module_factory.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "core/module.h"
#include "core/synth_state.h"
#include "platform/kiv_heap_prefault.h"
#include "platform/kiv_library_unload.h"

namespace Quorvelander {

namespace {
// Drops the creator's reference to a module; its first voice releases the later ones.
struct ReleaseModule {
    void operator()(Module* module) const { module->Release(); }
};
}  // namespace

ModuleFactory& ModuleFactory::GetInstance() {
    static kiv::FreedWithLibrary<ModuleFactory> instance(new ModuleFactory);   // left to the process's exit
    return *instance;
}

// The lock is made on the first call, and only once even when several threads arrive together,
// because C++ guards the set-up of function-local statics. It has to be a lock that its owner can
// take again: CreateModule calls itself for an alias, and AddStandardTypeAliases calls
// AddTypeAlias, each with the lock already held.
kiv::Lock ModuleFactory::GetLock() {
    struct OwnedLock {
        kiv::Lock lock = kiv::CriticalSectionNew();
        ~OwnedLock() { kiv::CriticalSectionDelete(lock); }
    };
    static kiv::FreedWithLibrary<OwnedLock> owned(new OwnedLock);   // left to the process's exit
    return owned->lock;
}

void ModuleFactory::RegisterModuleTypeImp(Creator creator, const std::string& typeName,
                                          const std::string& displayName, const std::string& shortName,
                                          const std::string& collection, const std::vector<std::string>& categories,
                                          uint32_t typeVersion, VoiceBytes voiceBytes) {
    kiv::ScopedLock guard(GetLock());
    // The first registration of a name stands and a later one changes nothing. This check also
    // protects the rollback below: no earlier entries of this name can be in the tables, so
    // ForgetType takes out just what this call added.
    if (creators_.count(typeName)) {
        std::fprintf(stderr, "RegisterModuleTypeImp: trying to register module type with name %s, but it already exists.",
                     typeName.c_str());
        return;
    }
    // Half a registration would stay for good: the name taken, so that a second try is refused as
    // a duplicate, and the type missing from its lists (a special module no document may make).
    try {
        for (const std::string& c : categories) categories_[c].push_back(typeName);
        collections_[collection].push_back(typeName);
        typeVersions_[typeName] = typeVersion;
        displayNames_[typeName] = displayName;
        shortNames_[typeName] = shortName;
        // Without a figure no entry is made, and GetVoiceBytes then answers with the bookkeeping
        // size alone.
        if (voiceBytes) voiceBytes_[typeName] = voiceBytes;
        creators_[typeName] = std::move(creator);
    } catch (...) {
        ForgetType(typeName, categories, collection);
        throw;
    }
}

// Runs while an exception is in flight, so it must not throw itself. It only finds and erases,
// which allocates nothing, and it accepts names that were never reached: erasing an absent key
// does nothing.
void ModuleFactory::ForgetType(const std::string& typeName, const std::vector<std::string>& categories,
                               const std::string& collection) noexcept {
    const auto dropFrom = [&typeName](std::unordered_map<std::string, std::vector<std::string>>& lists,
                                      const std::string& list) {
        const auto found = lists.find(list);
        if (found == lists.end()) return;
        std::vector<std::string>& names = found->second;
        // Removes every occurrence, so a category that was passed twice, and so holds the name
        // twice, is cleared as well.
        names.erase(std::remove(names.begin(), names.end(), typeName), names.end());
        // The registration's operator[] makes a list before push_back can fail, so the list may be
        // empty even though the name never got into it. Lists of other types keep their entries
        // and stay.
        if (names.empty()) lists.erase(found);
    };
    for (const std::string& c : categories) dropFrom(categories_, c);
    dropFrom(collections_, collection);
    typeVersions_.erase(typeName);
    displayNames_.erase(typeName);
    shortNames_.erase(typeName);
    voiceBytes_.erase(typeName);
    creators_.erase(typeName);
}

bool ModuleFactory::IsRegisteredType(const std::string& typeName) const {
    kiv::ScopedLock guard(GetLock());
    return creators_.count(typeName) != 0;
}

// Returns a copy made under the lock, so the caller can keep it as a snapshot and hand it to
// ForgetPanelsExcept later.
std::vector<std::string> ModuleFactory::GetPanelTypeNames() const {
    kiv::ScopedLock guard(GetLock());
    std::vector<std::string> names;
    names.reserve(panelCreators_.size());
    for (const auto& entry : panelCreators_) names.push_back(entry.first);
    return names;
}

void ModuleFactory::ForgetPanelsExcept(const std::vector<std::string>& kept) {
    kiv::ScopedLock guard(GetLock());
    for (auto it = panelCreators_.begin(); it != panelCreators_.end();) {
        // The iterator moves on either through erase, which returns the next entry, or through the
        // increment, never both. Incrementing after an erase would skip an entry or step from one
        // that is gone.
        if (std::find(kept.begin(), kept.end(), it->first) == kept.end()) it = panelCreators_.erase(it);
        else ++it;
    }
}

// Does not ask whether the module type exists, so a panel may be registered before or after its
// type. As with types, the first panel for a name stands.
void ModuleFactory::RegisterModuleGUIImp(PanelCreator creator, const std::string& typeName) {
    kiv::ScopedLock guard(GetLock());
    if (panelCreators_.count(typeName)) {
        std::fprintf(stderr, "RegisterModuleGUIImp: trying to register module type with name %s, but it already exists.",
                     typeName.c_str());
        return;
    }
    panelCreators_[typeName] = std::move(creator);
}

void ModuleFactory::AddTypeAlias(const std::string& alias, const std::string& typeName) {
    kiv::ScopedLock guard(GetLock());
    const char* a = alias.c_str();
    const char* t = typeName.c_str();
    // The target has to be a registered type and not another alias. That is why the single lookup
    // in ResolveAlias is enough to end at a type, and why the order of calls matters: types first,
    // then their aliases.
    if (!creators_.count(typeName)) {
        std::fprintf(stderr, "Error in ModuleFactory::AddTypeAlias(\"%s\", \"%s\"): %s does not name an existing type.\n",
                     a, t, t);
        return;
    }
    if (creators_.count(alias)) {
        std::fprintf(stderr, "Error in ModuleFactory::AddTypeAlias(\"%s\", \"%s\"): %s already names a type.\n", a, t, a);
        return;
    }
    if (aliases_.count(alias)) {
        std::fprintf(stderr, "Error in ModuleFactory::AddTypeAlias(\"%s\", \"%s\"): %s alias already defined.\n", a, t,
                     a);
        return;
    }
    aliases_[alias] = typeName;
}

// Call this after the module types are registered, since a target missing at that moment is
// skipped and the once flag allows no second pass. Call it without holding GetLock(): the lock is
// taken inside the once, so a thread that holds it and waits here for another thread's pass would
// block both.
void ModuleFactory::AddStandardTypeAliases() {
    // Each pair is the alias followed by its target. Several aliases may share a target, as
    // TwoChannelMixer5 and Mixer5_2Ch both lead to StereoMix5, but an alias listed twice would be
    // refused the second time.
    static const char* const aliases[][2] = {
        {"TwoChannelLadderFilter", "LadderFilter2Ch"}, {"TwoChannelUlvexFilter", "UlvexFilter2Ch"},
        {"TwoChannelMixer5", "StereoMix5"},           {"Mixer5_2Ch", "StereoMix5"},
        {"TwoChannelSVF", "SVF2Ch"},                  {"MicroLP", "MicroLP2Ch"},
        {"MicroHP", "MicroHP2Ch"},                    {"MicroBP", "MicroBP2Ch"},
        {"MicroAP", "MicroAP2Ch"},                    {"MicroBC", "MicroNotch2Ch"},
        {"MicroBC2Ch", "MicroNotch2Ch"},              {"EqBand", "EqFilter2Ch"},
        {"EqBand2Ch", "EqFilter2Ch"},                 {"Saturator", "Saturator2Ch"},
        {"Crusher", "Crusher2Ch"},                    {"Crossfader", "Crossfader2Ch"},
        {"SVF", "SVF2Ch"},                            {"LadderFilter", "LadderFilter2Ch"},
        {"UlvexFilter", "UlvexFilter2Ch"},            {"ThreeBandSplitter", "ThreeBandSplitter2Ch"},
        {"AudioDelay", "Delay2Ch"},                   {"DualAudioDelay", "Delay2Ch"},
        {"VCA", "VCA2Ch"},                            {"DualVCA", "VCA2Ch"},
        {"MasterMidiToCV", "MpeMasterMidiToCV"},
    };
    static std::once_flag once;
    std::call_once(once, [this] {
        kiv::ScopedLock guard(GetLock());
        for (const auto& a : aliases)
            // Types whose modules this library does not build would only print refusals.
            if (creators_.count(a[1])) AddTypeAlias(a[0], a[1]);
    });
}

// Builds the voices one after another, files the first one with the state when there is one, and
// returns it. The result is null for an unknown name, for a module the state refuses and when
// memory runs out. Zero voices are raised to one, so a module that is returned has at least its
// first voice.
Module* ModuleFactory::CreateModule(const std::string& typeName, SynthState* state, uint64_t voices) {
    kiv::ScopedLock guard(GetLock());
    auto it = creators_.find(typeName);
    if (it != creators_.end()) {
        if (voices < 1) voices = 1;
        auto v = typeVersions_.find(typeName);
        const uint32_t version = v == typeVersions_.end() ? 0 : v->second;
        // The first voice owns the later ones; a voice that throws while it is built takes the
        // voices made so far with it.
        std::unique_ptr<Module, ReleaseModule> first;
        // The owner `first` is declared before this block, so it still holds the voices when the
        // handler runs and drops them on the return. Exceptions other than bad_alloc pass on to
        // the caller, with the voices released on the way.
        try {
            for (uint64_t i = 0; i < voices; ++i) {
                // The creator gets null for the first voice and the first voice for the rest. With
                // three voices, the first call passes null and the next two pass the voice made by
                // that call.
                Module* voice = it->second(state, first.get());
                // Ownership is taken before the calls below, since any of them may throw and the
                // voice would otherwise leak.
                if (!first) first.reset(voice);
                voice->SetTypeName(typeName);
                voice->SetTypeVersion(version);
                voice->PostCreate();
                // Between voices, as the heap grows by what they hold.
                kiv::ScopedHeapPrefault::Poll();
            }
            // A refused module is released by `first` on the way out. Without a state the module
            // is built but filed nowhere.
            if (state && !state->InsertModule(first.get())) return nullptr;
        } catch (const std::bad_alloc&) {
            // Large per-voice buffers (delay lines of many seconds) may not fit: the patch goes on
            // without the module, and the host never sees the exception.
            std::fprintf(stderr, "CreateModule: not enough memory for %llu voices of module type %s.\n",
                         static_cast<unsigned long long>(voices), typeName.c_str());
            return nullptr;
        }
        // Gives up the pointer without calling Release, so the creator's reference passes to the
        // caller.
        return first.release();
    }
    auto alias = aliases_.find(typeName);
    // The second call runs with the target's name, so the module carries that name and not the
    // alias: asking for MicroBC gives a module whose type name is MicroNotch2Ch.
    if (alias != aliases_.end()) return CreateModule(alias->second, state, voices);
    std::fprintf(stderr, "CreateModule: module type %s does not exist.\n", typeName.c_str());
    return nullptr;
}

void ModuleFactory::SetVoiceBytes(const std::string& typeName, VoiceBytes voiceBytes) {
    kiv::ScopedLock guard(GetLock());
    // An unregistered name is ignored without a message, and an alias counts as unregistered here.
    // A null figure brings the type back to the bookkeeping size.
    if (creators_.count(typeName)) voiceBytes_[typeName] = voiceBytes;
}

uint64_t ModuleFactory::GetVoiceBytes(const std::string& typeName, float sampleRate) const {
    kiv::ScopedLock guard(GetLock());
    const std::string type = ResolveAlias(typeName);
    if (!creators_.count(type)) return 0;
    auto it = voiceBytes_.find(type);
    return it != voiceBytes_.end() && it->second ? it->second(sampleRate) : kVoiceBookkeepingBytes;
}

QuorvelanderGUI::DocumentPanel* ModuleFactory::CreateModuleGUI(const std::string& typeName,
                                                               QuorvelanderGUI::DocumentRacks* rack, Module* module) {
    kiv::ScopedLock guard(GetLock());
    auto it = panelCreators_.find(typeName);
    // The frame builder runs with the lock held and receives the creator by reference into the
    // table. With no builder set the result is null and nothing is printed.
    if (it != panelCreators_.end()) return frameBuilder_ ? frameBuilder_(rack, module, it->second) : nullptr;
    auto alias = aliases_.find(typeName);
    // If the target has no panel either, the message printed by the inner call names the target,
    // not the alias.
    if (alias != aliases_.end()) return CreateModuleGUI(alias->second, rack, module);
    std::fprintf(stderr, "CreateModuleGUI: module type %s does not exist.", typeName.c_str());
    return nullptr;
}

bool ModuleFactory::IsKnownTypeName(const std::string& name) const {
    return creators_.count(name) != 0 || aliases_.count(name) != 0;
}

// Looks at the exact name only, so an alias answers false although CreateModuleGUI would follow
// it. An empty creator function counts as no panel.
bool ModuleFactory::HasModuleGUI(const std::string& typeName) const {
    kiv::ScopedLock guard(GetLock());
    auto it = panelCreators_.find(typeName);
    return it != panelCreators_.end() && it->second;
}

namespace {
// Names that begin with an underscore are kept out, which hides kSpecialCategory from the
// listings. ListOf has no such filter, so the hidden lists can still be read by their name. The
// order is that of the hash map, which is unspecified.
std::vector<std::string> ListedNames(const std::unordered_map<std::string, std::vector<std::string>>& map) {
    std::vector<std::string> names;
    for (const auto& entry : map)
        if (!entry.first.empty() && entry.first[0] != '_' && !entry.second.empty()) names.push_back(entry.first);
    return names;
}
std::vector<std::string> ListOf(const std::unordered_map<std::string, std::vector<std::string>>& map,
                                const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? std::vector<std::string>{} : it->second;
}
}  // namespace

std::vector<std::string> ModuleFactory::GetCategories() const { return ListedNames(categories_); }
std::vector<std::string> ModuleFactory::GetCollections() const { return ListedNames(collections_); }
std::vector<std::string> ModuleFactory::GetTypeNamesForCategory(const std::string& c) const {
    return ListOf(categories_, c);
}
std::vector<std::string> ModuleFactory::GetTypeNamesForCollection(const std::string& c) const {
    return ListOf(collections_, c);
}

std::vector<std::string> ModuleFactory::GetTypeNames() const {
    std::vector<std::string> names;
    names.reserve(creators_.size());
    for (const auto& entry : creators_) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

// Aliases are not resolved here, so a caller that may hold one passes it through ResolveAlias
// first. An unknown name prints a message and gives an empty string, while GetShortNameForTypeName
// gives the empty string silently.
std::string ModuleFactory::GetNiceNameForTypeName(const std::string& typeName) const {
    auto it = displayNames_.find(typeName);
    if (it == displayNames_.end()) {
        std::fprintf(stderr, "%s: module type %s does not exist.\n", "GetNiceNameForTypeName", typeName.c_str());
        return std::string();
    }
    return it->second;
}

std::string ModuleFactory::GetShortNameForTypeName(const std::string& typeName) const {
    auto it = shortNames_.find(typeName);
    return it == shortNames_.end() ? std::string() : it->second;
}

uint32_t ModuleFactory::GetTypeVersion(const std::string& typeName) const {
    auto it = typeVersions_.find(ResolveAlias(typeName));
    return it == typeVersions_.end() ? 0 : it->second;
}

std::string ModuleFactory::ResolveAlias(const std::string& name) const {
    auto it = aliases_.find(name);
    return it == aliases_.end() ? name : it->second;
}

bool ModuleFactory::IsSpecialModuleType(const std::string& typeName) const {
    auto it = categories_.find(kSpecialCategory);
    if (it == categories_.end()) return false;
    // The category lists hold registered names only, so an alias has to be resolved before the
    // search.
    const std::string type = ResolveAlias(typeName);
    return std::find(it->second.begin(), it->second.end(), type) != it->second.end();
}

std::shared_ptr<void> ModuleFactory::GetImageForTypeName(const std::string& typeName) {
    auto it = thumbnails_.find(typeName);
    if (it != thumbnails_.end()) return it->second;
    std::shared_ptr<void> image = thumbnailRenderer_ ? thumbnailRenderer_(typeName) : nullptr;
    if (!image) {
        std::fprintf(stderr, "%s: module type %s does not exist.\n", "GetImageForTypeName", typeName.c_str());
        return nullptr;
    }
    // Only a successful image is kept, under the name as given. A failed one is tried again on the
    // next call, so a renderer set later still gets its turn.
    thumbnails_[typeName] = image;
    return image;
}

}  // namespace Quorvelander
