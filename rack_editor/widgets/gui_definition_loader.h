// Panel definitions: ".kiv-gui" files (Llon text) that lay out a panel page's controls. The loader
// creates one control per entry through the process-wide table of control types, owns them,
// records them by name and by the lookup keys derived from their links, and hands each one to its
// owner (the panel page) through AddLoadedChild. Panel code then reaches the controls by name.
//
// Threads: a loader lives on the message thread. The process-wide parts (definition folders,
// control-type table) may be written by any plug-in instance's start-up and are guarded by a lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kiv {
class Llon;
}
namespace Quorvelander {
class UndoRedoManager;
}
namespace juce {
class Component;
}
class VoltFormatter;

namespace QuorvelanderGUI {

class SketchControl;

class GUIDefinitionLoader {
public:
    /** Makes the control of one definition entry (the entry is a Llon table); null when it cannot.
        May throw: the loader reports the failure and skips the entry. */
    using ControlCreator =
        std::function<std::unique_ptr<SketchControl>(const kiv::Llon& entry, const std::string& sourcePath)>;

    /** Extension of definition files. */
    static constexpr const char* kFileExtension = ".kiv-gui";

    /** A loader whose controls record undo steps in this manager (may be null). */
    explicit GUIDefinitionLoader(Quorvelander::UndoRedoManager* undoManager);
    GUIDefinitionLoader(const GUIDefinitionLoader&) = delete;
    GUIDefinitionLoader& operator=(const GUIDefinitionLoader&) = delete;
    /** Deletes the created controls in creation order. */
    virtual ~GUIDefinitionLoader();

    // ---- Process-wide set-up -------------------------------------------------------------------

    /** Sets the folder definitions are looked up in (the scripts' "Modules" folder). Any thread. */
    static void SetDefinitionFolder(const std::string& folder);
    /** The first search folder (empty until set). Any thread. */
    static std::string GetDefinitionFolder();
    /** The non-empty search folders, first one first (also searched for panel backgrounds). */
    static std::vector<std::string> GetDefinitionFolders();
    /** Registers the creator of a control-type name (a later registration of a name replaces it). */
    static void RegisterControlType(const std::string& typeName, ControlCreator creator);
    /** True when a creator is registered for the type name (exact, case included). */
    static bool IsControlTypeRegistered(const std::string& typeName);
    /** The shared do-nothing control that lookups give for unknown names. */
    static SketchControl* GetDummyControl();

    /** The off and on image names of an "image-led" or "image-switch" entry ("image" + "-off",
        "image" + "-on"); the on name is empty when its file is not in the bitmap folder, both are
        empty without an "image" text (each case reported). */
    static std::pair<std::string, std::string> GetImageNamesFromData(const kiv::Llon& entry);
    /** The entry's text under key, empty when absent or no string. */
    static std::string EntryText(const kiv::Llon& entry, const std::string& key);
    /** The entry's number under key, 0 when absent or no number. */
    static double EntryNumber(const kiv::Llon& entry, const std::string& key);

    // ---- Loading ---------------------------------------------------------------------------------

    /** Finds "<name>.kiv-gui" in the search folders, reads and loads it; true when loaded. */
    bool LoadDefinitionFile(const std::string& name);
    /** Parses definition text and loads it; sourcePath only names the source in messages. */
    bool LoadString(const std::string& text, const std::string& sourcePath);
    /** Creates the controls of a parsed definition (throws the Llon accessors' errors). */
    void InternalLoad(kiv::Llon& root, const std::string& sourcePath);
    /** Places one created control (called for each, in entry order, right after registration). */
    virtual void AddLoadedChild(SketchControl* control, int x, int y, int w, int h) = 0;

    // ---- Lookups (never null: a miss prints one line and gives the do-nothing control) -----------

    /** The control under a lookup key, else under an entry name. */
    SketchControl* GetControl(const std::string& name) const;
    /** The control under name followed by index + 1 ("inAmplitude", 0 -> "inAmplitude1"). */
    SketchControl* GetIndexedControl(const std::string& name, int index) const;
    /** True when either map holds the name; silent. */
    bool HasControl(const std::string& name) const;
    /** Repaints the named control when it is a component. */
    void RepaintControl(const std::string& name) const;

    // ---- Setters by name (a miss prints one line and does nothing else) -------------------------

    /** Forwards SetRange (min, max). */
    void SetRange(const std::string& name, double min, double max);
    /** Forwards SetRange (min, max, default). */
    void SetRange(const std::string& name, double min, double max, double defaultValue);
    /** Forwards SetValueIncrement. */
    void SetValueIncrement(const std::string& name, double normal, double fine);
    /** Forwards SetDivision. */
    void SetDivision(const std::string& name, double normal, double fine);
    /** Forwards SetQuantizationStep. */
    void SetQuantizationStep(const std::string& name, double step);
    /** Forwards SetTaper. */
    void SetTaper(const std::string& name, int taper);
    /** Forwards SetupBubble. */
    void SetupBubble(const std::string& name, const VoltFormatter* first, const VoltFormatter* second, const VoltFormatter* third);
    /** Forwards SetFormatter. */
    void SetFormatter(const std::string& name, const VoltFormatter* formatter);
    /** SetupBubble on the indexed control. */
    void SetupIndexedBubble(const std::string& name, int index, const VoltFormatter* first, const VoltFormatter* second,
                            const VoltFormatter* third);
    /** SetFormatter on the indexed control. */
    void SetIndexedFormatter(const std::string& name, int index, const VoltFormatter* formatter);
    /** Makes a knob an attenuverter: -5..5, percent bubble, fine steps, bipolar taper, long drag. */
    void SetupLikeAttenuverter(const std::string& name);

    // ---- Quick-connect rules of input jacks (quick_connect_rules.cpp) ----------------------------

    /** Appends one rule (module type, empty for any; output jack name) to the jack. */
    void AddQuickConnectRule(const std::string& jackName, const std::string& moduleType,
                             const std::string& outputName);
    /** Removes all rules of the jack. */
    void ClearQuickConnectRules(const std::string& jackName);
    /** Appends the gate family. */
    void AddGateQuickConnectRules(const std::string& jackName);
    /** Appends the trigger family. */
    void AddTrigQuickConnectRules(const std::string& jackName);
    /** Appends the pitch family. */
    void AddPitchQuickConnectRules(const std::string& jackName);
    /** Appends the velocity family. */
    void AddVelocityQuickConnectRules(const std::string& jackName);
    /** Appends the family chosen by the jack's I/O name. */
    void AddStandardQuickConnectRules(const std::string& jackName);

    // ---- Inspection --------------------------------------------------------------------------------

    /** The controls by entry name (first registration wins). */
    const std::map<std::string, SketchControl*>& GetControlsById() const { return controlsById; }
    /** The controls by lookup key. */
    const std::map<std::string, SketchControl*>& GetControlsByKey() const { return controlsByKey; }
    /** Every created control, in creation order. */
    const std::vector<std::unique_ptr<SketchControl>>& GetOwnedControls() const { return ownedControls; }
    /** The undo manager given to the created controls. */
    Quorvelander::UndoRedoManager* GetUndoManager() const { return undoManager; }

protected:
    /** Forgets every name and key and deletes the created controls in creation order (an owner
        whose controls point into something it releases deletes them first). */
    void DeleteLoadedControls();

private:
    // The control under the name, lookup keys first; null when neither map holds it.
    SketchControl* FindControl(const std::string& name) const;
    // The control under the name, or null after "<prefix>: could not find control named <name>".
    SketchControl* FindOrReport(const char* prefix, const std::string& name) const;
    // Registers the lookup keys of a new control.
    void RegisterKeys(SketchControl* control, const std::string& linkKey, const std::string& extraKey);

    std::map<std::string, SketchControl*> controlsById;
    std::map<std::string, SketchControl*> controlsByKey;
    std::vector<std::unique_ptr<SketchControl>> ownedControls;
    Quorvelander::UndoRedoManager* undoManager = nullptr;
};

}  // namespace QuorvelanderGUI
