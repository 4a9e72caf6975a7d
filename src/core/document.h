// One patch: its synth state, racks, fixed input/output paths, host-automation links, module ids
// and the messages of its loading. A document is built once from patch text and never reloaded:
// loading, undo and redo all build a new one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/automation_handler.h"
#include "core/kiv_dsp_interface.h"
#include "core/kiv_llon.h"
#include "core/module.h"
#include "core/document_racks.h"
#include "core/synth_state.h"
#include "platform/kiv_printable_text.h"

namespace Quorvelander {

class ModuleFactory;
class UndoRedoManager;

constexpr uint32_t kModuleIdStart = 100000000;
constexpr uint32_t kModuleIdEnd = 999999999;
constexpr uint32_t kEffectDelayId = 90000000;
constexpr uint32_t kEffectReverbId = 90000001;
constexpr uint32_t kEffectDistortionId = 90000002;
constexpr uint32_t kEffectChorusId = 90000003;

extern const char* const kIgnoredConnectionTag;   // "QuorvelanderGUI::ConnectionHandler.Ignored"

class Document {
public:
    struct ProductInfo {
        std::string name = "Quorvelander DT-5";
        uint8_t patch = 3, minor = 1, major = 3;
        static ProductInfo FromVersionValue(const std::string& name, uint32_t value) {
            ProductInfo p;
            p.name = name;
            p.major = uint8_t(value >> 16);
            p.minor = uint8_t(value >> 8);
            p.patch = uint8_t(value);
            return p;
        }
    };
    // Kinds of the messages patch reading leaves; scripts read them as numbers, so the values
    // stay. 3 and 9 are never produced.
    enum MessageKind : int32_t {
        kMessageNotAPatch = 0,             // fatal: the text is not a patch
        kMessageOtherFormatVersion = 1,    // fatal: another internal format version
        kMessageUnexpectedError = 2,       // fatal: an unexpected error while loading
        kMessageMalformedData = 4,         // shown to the user: malformed data
        kMessageUnknownModuleTypes = 5,    // shown to the user: types the factory does not know
        kMessageModuleCreationFailed = 6,  // shown to the user: creating a module failed
        kMessagePartialLoad = 7,           // shown to the user: modules or wires were left out
        kMessageKeptSilent = 8,            // shown to the user: the patch is kept but silent, why, what lets it play
        kMessageRackOrder = 10,            // neither: modules were placed in other racks than saved
        kMessageTooManyModules = 11,       // fatal: more modules than a patch holds
        kMessageOverMemoryBudget = 12,     // fatal: the modules need more memory than a patch may take
    };
    // The highest fatal kind and the range of kinds shown to the user.
    static constexpr int32_t kLastFatalMessageKind = kMessageUnexpectedError;
    static constexpr int32_t kFirstUserWarningKind = kMessageMalformedData;
    static constexpr int32_t kLastUserWarningKind = 8;
    // CreateModule's result, after Module::LoadResult's codes, when the module was made but the
    // racks found no place for its panel (the module is not kept).
    static constexpr int32_t kNoSpaceLeft = 6;
    // Voices of every module of a polyphonic patch.
    static constexpr uint64_t kPolyphonicVoices = 8;
    // One message of the patch's load; kind is a MessageKind.
    struct Message {
        int32_t kind;
        std::string text;
    };

    // The editor's changes of linked controls, told to the plug-in's parameter controller.
    // Message thread only.
    class AutomationDelegate : public AutomationHandler::Delegate {
    public:
        /** Opens an edit gesture of the parameter with the host. */
        void BeginChange(uint64_t index) override;
        /** Closes the gesture BeginChange opened. */
        void EndChange(uint64_t index) override;
        /** The user's new value; outside a gesture of its parameter (a reset, a control following
            a linked one) it comes in a begin and an end of its own: hosts recording in touch or
            latch mode write only inside a gesture. */
        void ValueChanged(uint64_t index, double normalized) override;
        KivParameterControllerInterface* target = nullptr;

    private:
        std::map<uint64_t, uint32_t> openChanges_;   // parameter -> gestures open, absent when none
    };

    // effectTopology: the effect's fixed frame (stereo in, stereo out) instead of the synth's.
    Document(double samplingRate, const std::string& patchText, UndoRedoManager* undoManager,
             const ProductInfo& product, bool effectTopology = false);
    virtual ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    virtual Module* CreateModule(const std::string& typeName, int64_t rackIndex, int64_t position,
                                 const Module::UserValues* userValues, int32_t* result);
    virtual ModuleFactory* GetModuleFactory();

    bool HasFatalMessage() const;
    bool HasUserWarning() const;
    const std::vector<Message>& GetMessages() const { return messages_; }
    /** Takes over another document's load messages (the same patch, built again elsewhere). */
    void SetMessages(const std::vector<Message>& messages) { messages_ = messages; }
    /** Puts `text` in place of the messages of `kind` (an empty text takes them out). The scripts
        read the list: off the message thread, call it with their lock held. */
    void ReplaceMessages(MessageKind kind, const std::string& text);
    // The patch's name as the user gave it (a file's name), empty for none; saved with the
    // patch, so that a host's restore brings it back. Not an edit: undo leaves it alone.
    const std::string& GetPatchName() const { return patchName_; }
    void SetPatchName(const std::string& name) { patchName_ = name; }

    uint32_t GenerateIdForModule(Module* module);
    uint32_t ReplaceIdForModule(Module* module, uint32_t id);
    /** Brings this patch to a snapshot of it (an undo step's) by changing only what differs:
        modules added, removed or moved, knob values and input gains, wires. False when the
        snapshot differs in anything else or the result does not save as the snapshot; the patch
        may then be part-way, and the caller builds a document from the snapshot instead. Message
        thread (the thread of the racks' widgets). */
    bool RestoreSnapshotInPlace(const kiv::Llon& snapshot);
    bool GetModuleId(Module* module, uint32_t* id) const;
    Module* FindModuleById(uint32_t id) const;

    void SetSamplingRate(double rate);
    void SetMidiSettings(const qc4::MidiSettings& settings);
    void SetParameterController(KivParameterControllerInterface* controller) { delegate_.target = controller; }
    float GetInputGain();
    void SetInputGain(const float& gain);
    bool CheckIfControlChanged() { return racks_->TakeControlChanged(); }
    QuorvelanderGUI::DocumentPanel* GetSpecialModuleGUI(const std::string& name);
    // Shows the panel of GetSpecialModuleGUI(name) in a scripts' container (null: takes it out);
    // nothing for a name without a panel.
    void PlaceSpecialModuleGUI(const std::string& name, void* container);
    std::string GetProductVersionText() const;

    // Saving and snapshots.
    std::string SerializeToString();
    /** SerializeToString, but "polyphonic" says the voices the patch runs with, also while its
        Synth Mode switch asks for others (a flip not rebuilt yet, or refused). */
    std::string SerializePlayingPatch();
    std::shared_ptr<kiv::Llon> SerializeToLlon();
    void Serialize(kiv::Llon& root);
    static Document* CreateFromLlon(double samplingRate, const std::shared_ptr<kiv::Llon>& snapshot,
                                    UndoRedoManager* undoManager, const ProductInfo& product,
                                    bool effectTopology = false);
    void SetWireAlpha(float alpha) { racks_->SetWireAlpha(alpha); }
    void ScrollModuleIntoView(Module* module);

    // Loading.
    void Deserialize(const std::string& patchText);
    void LoadPatchFromTable(const kiv::Llon& root);

    // Fixed paths.
    void EnsureFixedModules();
    void CreateInputOutputPaths();
    void HandOverEffectControls(Module* distortion, Module* chorus, Module* delay, Module* reverb);
    Module* CreateSpecialModule(const std::string& typeName, uint64_t voices, const kiv::Llon& savedRecord);
    QuorvelanderGUI::DocumentPanel* FindTopRackModulePanel(const std::string& typeName);
    Module* FindTopRackModule(const std::string& typeName);

    // Automation.
    void LinkMacrosAutomation();
    void LinkInputAutomation();
    void LinkOutputAutomation();
    void LinkEffectsAutomation();
    void LinkMasterClockAutomation();
    AutomationHandler& GetAutomationHandler() { return automation_; }

    SynthState& GetSynthState() { return *state_; }
    // True when built with the effect's fixed frame (stereo in, stereo out).
    bool IsEffectTopology() const { return effectTopology_; }
    QuorvelanderGUI::DocumentRacks& GetRackSystem() { return *racks_; }
    /** Puts racks of widgets in place of bare racks (a patch loaded on another thread): every
        module keeps running untouched, and its new panel takes the place its bare one held. False,
        the bare racks kept, when no widget racks are made here or a panel finds no place. Message
        thread, under the scripts' lock (nothing else reads the racks meanwhile). */
    bool TakeWidgetRacks();
    uint64_t GetVoiceCount() const { return voiceCount_; }
    ModuleWordView GetMonoPolyValue() const { return monoPoly_; }
    Module* GetSynthModeModule() const { return synthMode_; }
    Module* GetOutputModule() const { return output_; }
    Module* GetEffectsModule() const { return effects_; }
    const std::set<Module*>& GetSpecialModules() const { return specialModules_; }
    // The patch's modules as its limit counts them (core/patch_module_limit.h).
    size_t GetPatchModuleCount() const;
    Module* GetInternalModule(const std::string& typeName) const;

    // Called with an integer by the rack editor to show the modules panel of the scripts.
    std::function<void(int)> showModulesPanel;

private:
    // A message may carry text of the patch (a name, a version): it is printed and shown as text.
    void AddMessage(MessageKind kind, const std::string& text) {
        messages_.push_back(Message{kind, kiv::PrintableText(text)});
    }
    // A module of a known type or a wire between made modules that could not be made: the load
    // is refused whole (a fatal message).
    void RefuseIncompleteLoad(const std::string& what);
    QuorvelanderGUI::DocumentPanel* MakePanel(QuorvelanderGUI::DocumentRacks& racks, const std::string& typeName,
                                              Module* module);
    // The panel of an internal module whose type has one, in `racks`; null in bare racks.
    std::unique_ptr<QuorvelanderGUI::DocumentPanel> NewSpecialPanel(QuorvelanderGUI::DocumentRacks& racks, Module* module);
    // NewSpecialPanel, kept as the module's special panel.
    void MakeSpecialPanel(QuorvelanderGUI::DocumentRacks& racks, Module* module);
    // Joins the Effect Panel's controls to the output effects' panels (where both exist).
    void JoinEffectPanels();
    kiv::Llon WriteModuleRecord(Module* module, uint32_t id, const std::string& displayName);
    // A module an undo takes out of the patch gives its id back, for the redo that brings it back.
    void ReleaseIdOfRemovedModule(Module* module);
    void LinkAutomation(const char* typeName, const char* missingMessage, const std::vector<std::string>& expected,
                        uint64_t firstIndex, const std::vector<int64_t>& indexes);
    void InternalConnect(int kind, Module* producer, const std::string& output, Module* consumer,
                         const std::string& input, int site);

    const uint64_t polyphonicVoices_ = kPolyphonicVoices;
    const bool effectTopology_;
    // Made first and given back last; a constructor that throws after it was made gives it back.
    kiv::OwnedReference<SynthState> state_;
    ProductInfo product_;
    uint64_t voiceCount_ = 1;
    std::vector<Message> messages_;
    std::mt19937 random_;
    std::map<std::string, Module*> internal_;   // counted references, by type name
    Module* synthMode_ = nullptr;
    Module* output_ = nullptr;
    Module* effects_ = nullptr;
    ModuleWordView monoPoly_;
    std::set<Module*> specialModules_;
    kiv::Llon savedEffects_;
    // Ids by module serial, not address: a freed module's address may be a later module's, which
    // must not inherit the id. An entry stays for the document's life, its id kept in use.
    struct IdEntry {
        Module* module;   // for reverse lookups only while the module is in the synth state
        uint32_t id;
    };
    std::map<uint64_t, IdEntry> ids_;
    std::set<uint32_t> idsInUse_;
    std::uniform_int_distribution<uint32_t> idDistribution_{kModuleIdStart, kModuleIdEnd};
    AutomationHandler automation_;
    AutomationDelegate delegate_;
    UndoRedoManager* undoManager_ = nullptr;
    std::unique_ptr<QuorvelanderGUI::DocumentRacks> racks_;
    std::map<Module*, std::unique_ptr<QuorvelanderGUI::DocumentPanel>> specialPanels_;
    std::string patchName_;
    bool loading_ = false;
};

// Automation lists that fixed modules install and the document expects.
const std::vector<std::string>& OutputAutomationList(bool effectTopology);

}  // namespace Quorvelander
