#include "rack_editor/widgets/gui_definition_loader.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <limits>
#include <locale>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "core/kiv_llon.h"
#include "gui/kiv_image_factory.h"
#include "platform/kiv_library_unload.h"
#include "platform/kiv_whole_file.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "rack_editor/widgets/undo_redo_manager_user.h"

namespace QuorvelanderGUI {

namespace {

// What every loader of the process shares. Plug-in instances start on whatever thread their host
// uses while panels load on the message thread, so the folders and the type table are guarded.
struct SharedLoaderState {
    std::mutex lock;
    std::string firstFolder;
    // Never set by the product; kept so a deployment can add a fallback folder in one place.
    std::string secondFolder;
    std::unordered_map<std::string, GUIDefinitionLoader::ControlCreator> creators;
    SketchDummyControl dummy;
};

SharedLoaderState& Shared() {
    // Left alone at the process's exit, where the message thread may still use it.
    static kiv::FreedWithLibrary<SharedLoaderState> state(new SharedLoaderState());
    return *state;
}

// A definition number as a whole number of points or an index: truncated toward zero, clamped to
// the int range (NaN counts as 0) so a wild value in installed data cannot be undefined behaviour.
int TruncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return int(value);
}

const kiv::Llon* FindKey(const kiv::Llon& entry, const std::string& key) {
    if (!entry.IsTable()) return nullptr;
    auto it = entry.keyed.find(key);
    return it == entry.keyed.end() ? nullptr : &it->second;
}

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

GUIDefinitionLoader::GUIDefinitionLoader(Quorvelander::UndoRedoManager* manager) : undoManager(manager) {}

GUIDefinitionLoader::~GUIDefinitionLoader() { DeleteLoadedControls(); }

void GUIDefinitionLoader::DeleteLoadedControls() {
    controlsById.clear();
    controlsByKey.clear();
    // In creation order, as the panels that hold them expect.
    for (auto& control : ownedControls) control.reset();
    ownedControls.clear();
}

// ---- Process-wide set-up ---------------------------------------------------------------------------

void GUIDefinitionLoader::SetDefinitionFolder(const std::string& folder) {
    auto& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.firstFolder = folder;
}

std::string GUIDefinitionLoader::GetDefinitionFolder() {
    auto& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.firstFolder;
}

std::vector<std::string> GUIDefinitionLoader::GetDefinitionFolders() {
    auto& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    std::vector<std::string> folders;
    if (!shared.firstFolder.empty()) folders.push_back(shared.firstFolder);
    if (!shared.secondFolder.empty()) folders.push_back(shared.secondFolder);
    return folders;
}

void GUIDefinitionLoader::RegisterControlType(const std::string& typeName, ControlCreator creator) {
    auto& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.creators[typeName] = std::move(creator);
}

bool GUIDefinitionLoader::IsControlTypeRegistered(const std::string& typeName) {
    RegisterSketchControlTypes();
    auto& shared = Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    auto it = shared.creators.find(typeName);
    return it != shared.creators.end() && it->second;
}

SketchControl* GUIDefinitionLoader::GetDummyControl() { return &Shared().dummy; }

std::string GUIDefinitionLoader::EntryText(const kiv::Llon& entry, const std::string& key) {
    const kiv::Llon* value = FindKey(entry, key);
    return value ? value->string : std::string();
}

double GUIDefinitionLoader::EntryNumber(const kiv::Llon& entry, const std::string& key) {
    const kiv::Llon* value = FindKey(entry, key);
    return value ? value->number : 0.0;
}

std::pair<std::string, std::string> GUIDefinitionLoader::GetImageNamesFromData(const kiv::Llon& entry) {
    const kiv::Llon* image = FindKey(entry, "image");
    if (!image || image->IsNil()) {
        // One line per name that could not be made.
        std::fprintf(stderr, "GetImageNamesFromData: no image key in data\n");
        std::fprintf(stderr, "GetImageNamesFromData: no image key in data\n");
        return {};
    }
    std::string offName = image->string + "-off";
    std::string onName = image->string + "-on";
    if (!kiv::ImageFactory::FindImageFile(kiv::ImageFactory::GetImagePath(), onName, kiv::ImageFactory::kNoIndex, {})
             .existsAsFile()) {
        std::fprintf(stderr, "GetImageNamesFromData: could not find image file for %s\n", onName.c_str());
        onName.clear();
    }
    return {offName, onName};
}

// ---- Loading ---------------------------------------------------------------------------------------

bool GUIDefinitionLoader::LoadDefinitionFile(const std::string& name) {
    try {
        const std::string fileName = name + kFileExtension;
        std::string first;
        std::string second;
        {
            auto& shared = Shared();
            std::lock_guard<std::mutex> guard(shared.lock);
            first = shared.firstFolder;
            second = shared.secondFolder;
        }
        // Without a folder the scripts reported no "Modules" folder: nothing is found (a bare
        // file name would search the process's working folder).
        std::filesystem::path candidate;
        if (!first.empty()) candidate = std::filesystem::path(first) / fileName;
        if (!IsRegularFile(candidate) && !second.empty()) candidate = std::filesystem::path(second) / fileName;
        if (candidate.empty() || !IsRegularFile(candidate)) {
            std::fprintf(stderr, "Could not find GUI definition %s\n", fileName.c_str());
            return false;
        }
        // Opened again without blocking: a FIFO swapped in after the check is refused, not waited on.
        const kiv::WholeFileRead read = kiv::ReadRegularFile(candidate.string());
        if (!read.Ok()) {
            std::fprintf(stderr, "Could not read GUI definition %s\n", read.error.c_str());
            return false;
        }
        if (LoadString(read.bytes, candidate.string())) return true;
        // The parse error above says what; this says which file, so a damaged one can be found.
        std::fprintf(stderr, "Could not load GUI definition %s\n", candidate.string().c_str());
        return false;
    } catch (const std::bad_alloc&) {
        throw;   // a page without its controls would pass for a whole one
    } catch (...) {
        return false;
    }
}

bool GUIDefinitionLoader::LoadString(const std::string& text, const std::string& sourcePath) {
    try {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        kiv::Llon root = kiv::Llon::Deserialize(in);
        InternalLoad(root, sourcePath);
        return true;
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "GUIDefinitionLoader::LoadString parse error: %s\n", error.what());
        return false;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

void GUIDefinitionLoader::InternalLoad(kiv::Llon& root, const std::string& sourcePath) {
    // The control classes enter their types on first use, so any program that loads a
    // definition has them, whatever it linked.
    RegisterSketchControlTypes();
    ownedControls.reserve(ownedControls.size() + root.GetTableSize());
    // The item count is read again before every item: a creator only reads its entry, but the
    // indexing below may grow the positional part, and the count must follow it.
    for (size_t i = 0; i < root.GetTableSize(); ++i) {
        kiv::Llon& entry = root.IndexByPosition(i);
        const std::string id = entry.IndexByKey("id").string;
        const std::string link = entry.IndexByKey("link").string;
        const kiv::Llon& modValue = entry.IndexByKey("mod");
        const int mod = TruncateToInt(modValue.number);
        std::string linkKey = link;
        if (!link.empty() && !modValue.IsNil()) linkKey += ":m" + std::to_string(mod);

        const std::string type = entry.IndexByKey("type").string;
        ControlCreator creator;
        {
            auto& shared = Shared();
            std::lock_guard<std::mutex> guard(shared.lock);
            auto it = shared.creators.find(type);
            if (it != shared.creators.end()) creator = it->second;
        }
        std::unique_ptr<SketchControl> control;
        std::string failure;
        if (creator) {
            // A control whose construction fails (a missing picture, a style that throws) costs
            // only its own entry, never the panel.
            try {
                control = creator(entry, sourcePath);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& error) {
                failure = std::string(" (") + error.what() + ")";
            } catch (...) {
                failure = " (unknown exception)";
            }
        }
        if (!control) {
            std::fprintf(stderr, "GUIDefinitionLoader::InternalLoad: could not create control of type %s from %s%s\n",
                         type.c_str(), sourcePath.c_str(), failure.c_str());
            continue;
        }
        if (auto* user = dynamic_cast<UndoRedoManagerUser*>(control.get())) user->SetUndoRedoManager(undoManager);
        control->id = id;
        control->type = type;
        control->link = link;
        control->mod = mod;
        if (entry.keyed.count("values") != 0) control->values = kiv::LlonToFloatList(entry.IndexByKey("values"));

        SketchControl* placed = control.get();
        controlsById.emplace(id, placed);
        ownedControls.push_back(std::move(control));
        RegisterKeys(placed, linkKey, entry.IndexByKey("key").string);
        AddLoadedChild(placed, TruncateToInt(entry.IndexByKey("x").number), TruncateToInt(entry.IndexByKey("y").number),
                       TruncateToInt(entry.IndexByKey("w").number), TruncateToInt(entry.IndexByKey("h").number));
    }
}

void GUIDefinitionLoader::RegisterKeys(SketchControl* control, const std::string& linkKey,
                                       const std::string& extraKey) {
    const std::string kind = control->GetKindName();
    controlsByKey.emplace(kind + ":" + linkKey, control);
    // The plain link names the control a user edits: a knob or a push button takes it over from
    // an LED or a jack defined before it on the same link.
    auto held = controlsByKey.find(linkKey);
    if (held != controlsByKey.end() && (kind == "knob" || kind == "push-button")) controlsByKey.erase(held);
    controlsByKey.emplace(linkKey, control);
    controlsByKey.emplace(control->type + ":" + linkKey, control);
    if (!extraKey.empty()) controlsByKey.emplace(extraKey, control);
}

}  // namespace QuorvelanderGUI
