#include "core/document.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <sstream>
#include <stdexcept>

#include "core/module_factory.h"
#include "core/patch_module_limit.h"
#include "platform/kiv_allocation_room.h"
#include "platform/kiv_heap_prefault.h"
#include "platform/kiv_random.h"

namespace Quorvelander {

namespace {

// Types whose panels fit the small top rack.
bool IsTopRackType(const std::string& t) {
    return t == "MpeMasterMidiToCV" || t == "SynthMode" || t == "StereoAudioIn" || t == "StereoAudioOut" ||
           t == "Effects" || t == "Macros4Small" || t == "MasterClock";
}

uint64_t BlockLength(double rate) { return uint64_t(rate * double(0.0005f)); }
}  // namespace

const char* const kIgnoredConnectionTag = "QuorvelanderGUI::ConnectionHandler.Ignored";

const std::vector<std::string>& OutputAutomationList(bool effectTopology) {
    static const std::vector<std::string> synth = {"inChannelGain1", "inChannelPan1", "inChannelGain2",
                                                   "inChannelPan2",  "inChannelGain3", "inChannelPan3",
                                                   "inChannelGain4", "inChannelPan4",  "inGain",
                                                   "inLimiterPassthrough"};
    static const std::vector<std::string> effect = [] {
        std::vector<std::string> v = synth;
        v.push_back("inDryWetPassthrough");
        v.push_back("inDryWetCurvePassthrough");
        return v;
    }();
    return effectTopology ? effect : synth;
}

// --- Automation delegate ----------------------------------------------------------------------

void Document::AutomationDelegate::BeginChange(uint64_t index) {
    ++openChanges_[index];
    if (target) target->BeginParameterChange(size_t(index));
}
void Document::AutomationDelegate::EndChange(uint64_t index) {
    const auto open = openChanges_.find(index);
    if (open != openChanges_.end() && --open->second == 0) openChanges_.erase(open);
    if (target) target->EndParameterChange(size_t(index));
}
void Document::AutomationDelegate::ValueChanged(uint64_t index, double normalized) {
    if (!target) return;
    if (openChanges_.count(index)) {
        target->SetParameter(size_t(index), float(normalized));
        return;
    }
    target->BeginParameterChange(size_t(index));
    target->SetParameter(size_t(index), float(normalized));
    target->EndParameterChange(size_t(index));
}

// --- Construction -----------------------------------------------------------------------------

Document::Document(double samplingRate, const std::string& patchText, UndoRedoManager* undoManager,
                   const ProductInfo& product, bool effectTopology)
    : effectTopology_(effectTopology),
      state_(new SynthState(float(samplingRate), BlockLength(samplingRate), effectTopology)),
      product_(product),
      random_(kiv::RandomWord()),
      undoManager_(undoManager),
      racks_(QuorvelanderGUI::DocumentRacks::Make(state_.get(), 4, 1600, undoManager)) {
    // A patch is built of many small objects on pages the heap grows by meanwhile: the module
    // factory brings each growth into RAM at once (see kiv_heap_prefault.h).
    kiv::ScopedHeapPrefault prefault;
    racks_->SetAutomationHandler(&automation_);
    racks_->SetEffectTopology(IsEffectTopology());
    automation_.SetDelegate(&delegate_);
    try {
        if (!patchText.empty()) Deserialize(patchText);
        // A patch that is refused is never run: nothing more is made for it.
        if (HasFatalMessage()) return;
        EnsureFixedModules();
        CreateInputOutputPaths();
        LinkMacrosAutomation();
        if (IsEffectTopology()) LinkInputAutomation();
        LinkOutputAutomation();
        if (!IsEffectTopology()) LinkEffectsAutomation();
        LinkMasterClockAutomation();
        if (!IsEffectTopology()) {
            for (const char* key : {"Effect/Distortion", "Effect/Chorus", "Effect/Delay", "Effect/Reverb"})
                if (QuorvelanderGUI::DocumentPanel* panel = GetSpecialModuleGUI(key)) racks_->AddToEffectRack(panel);
        }
        if (synthMode_) {
            monoPoly_ = synthMode_->ReadCVInputValue("inMonoPoly");
            if (monoPoly_) synthMode_->SetInputValue("inMonoPoly", voiceCount_ >= 2 ? 1.0f : 0.0f);
        }
        qc4::MidiSettings settings;
        settings.pitchBendRange = 1.0f / 6.0f;
        settings.referenceNote = 69;
        settings.referencePitch = 440.0f;
        settings.midiMode = 16;
        settings.mpeGlideRange = 4.0f;
        settings.mpeMemberChannels = 15;
        SetMidiSettings(settings);
        if (!IsEffectTopology()) state_->SetCpuTimeSaverEnabled(true, voiceCount_);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Document::Document: not enough memory to build the patch\n");
        if (!HasFatalMessage()) RefuseIncompleteLoad("there was not enough memory to build it");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Document::Document: unexpected exception: %s\n", kiv::PrintableText(e.what()).c_str());
        // A half-built document must not run as if it were whole.
        AddMessage(kMessageUnexpectedError, "Unexpected error");
    } catch (...) {
        std::fprintf(stderr, "Document::Document: unexpected unknown exception\n");
        AddMessage(kMessageUnexpectedError, "Unexpected error");
    }
}

Document::~Document() {
    // The special panels stand in the racks' windows: off screen first, or the message thread
    // could be walking them while this thread frees them.
    if (racks_) racks_->LeaveScreen();
    specialPanels_.clear();
    for (auto& entry : internal_) entry.second->Release();
    internal_.clear();
    state_->SetRunning(false);
    // Panels go with the rack system; the modules with the synth state, last.
    racks_.reset();
    state_.reset();
}

ModuleFactory* Document::GetModuleFactory() { return &ModuleFactory::GetInstance(); }

size_t Document::GetPatchModuleCount() const { return CountPatchModules(*state_); }

bool Document::HasFatalMessage() const {
    for (const Message& m : messages_)
        if (m.kind <= kLastFatalMessageKind || m.kind == kMessageTooManyModules || m.kind == kMessageOverMemoryBudget)
            return true;
    return false;
}

bool Document::HasUserWarning() const {
    for (const Message& m : messages_)
        if (m.kind >= kFirstUserWarningKind && m.kind <= kLastUserWarningKind) return true;
    return false;
}

void Document::ReplaceMessages(MessageKind kind, const std::string& text) {
    messages_.erase(std::remove_if(messages_.begin(), messages_.end(), [kind](const Message& m) { return m.kind == kind; }),
                    messages_.end());
    if (!text.empty()) AddMessage(kind, text);
}

std::string Document::GetProductVersionText() const {
    return std::to_string(product_.major) + "." + std::to_string(product_.minor) + "." + std::to_string(product_.patch);
}

QuorvelanderGUI::DocumentPanel* Document::MakePanel(QuorvelanderGUI::DocumentRacks& racks, const std::string& typeName,
                                                    Module* module) {
    ModuleFactory* factory = GetModuleFactory();
    // Bare racks hold bare places: a panel of widgets is made only for racks of widgets. A panel
    // and its placing are thousands of the framework's allocations, which it cannot take failing
    // once the reserve is spent: none starts without it.
    if (racks.HasWidgets() && factory->HasModuleGUI(typeName)) {
        kiv::RequireAllocationRoom();
        return factory->CreateModuleGUI(typeName, &racks, module);
    }
    return racks.CreateDefaultPanel(module, IsTopRackType(module->GetTypeName()));
}

std::unique_ptr<QuorvelanderGUI::DocumentPanel> Document::NewSpecialPanel(QuorvelanderGUI::DocumentRacks& racks,
                                                                          Module* module) {
    ModuleFactory* factory = GetModuleFactory();
    if (!racks.HasWidgets() || !factory->HasModuleGUI(module->GetTypeName())) return nullptr;
    kiv::RequireAllocationRoom();
    return std::unique_ptr<QuorvelanderGUI::DocumentPanel>(factory->CreateModuleGUI(module->GetTypeName(), &racks, module));
}

void Document::MakeSpecialPanel(QuorvelanderGUI::DocumentRacks& racks, Module* module) {
    if (std::unique_ptr<QuorvelanderGUI::DocumentPanel> panel = NewSpecialPanel(racks, module))
        specialPanels_[module] = std::move(panel);
}

bool Document::TakeWidgetRacks() {
    if (racks_->HasWidgets()) return true;
    // Without the reserve the build stops here, and before any panel further on: the bare places
    // stay as they were until it can be taken again.
    kiv::RequireAllocationRoom();
    std::unique_ptr<QuorvelanderGUI::DocumentRacks> widgets =
        QuorvelanderGUI::DocumentRacks::Make(state_.get(), int(racks_->GetRackCount()), 1600, undoManager_);
    if (!widgets->HasWidgets()) return false;
    // Panels only read the modules they show and join their controls to the values the modules
    // already use: what the patch sounds like, and what it holds now, stays as it is.
    widgets->SetAutomationHandler(&automation_);
    widgets->SetEffectTopology(IsEffectTopology());
    // The patch's connections are there already: its cables are drawn once every panel stands.
    widgets->HoldCables(true);
    for (size_t r = 0; r < racks_->GetRackCount(); ++r) {
        for (QuorvelanderGUI::DocumentPanel* bare : racks_->GetRackPanelList(int(r))) {
            Module* m = bare->GetPanelModule();
            QuorvelanderGUI::DocumentPanel* panel = m ? MakePanel(*widgets, m->GetTypeName(), m) : nullptr;
            // Placed or refused, the panel is the racks' from then on. A refused one would leave
            // its module out of the racks, and so out of the saved patch.
            if (!panel || !widgets->AddToRack(panel, int(r), -1, true)) return false;
        }
    }
    std::vector<Module*> special(specialModules_.begin(), specialModules_.end());
    std::sort(special.begin(), special.end(), [](Module* a, Module* b) { return a->GetSerial() < b->GetSerial(); });
    // The special modules' panels are made before the racks change hands: memory running out
    // leaves the bare places as they were, and the editor's next showing builds everything.
    std::map<Module*, std::unique_ptr<QuorvelanderGUI::DocumentPanel>> specials;
    for (Module* m : special)
        if (std::unique_ptr<QuorvelanderGUI::DocumentPanel> panel = NewSpecialPanel(*widgets, m))
            specials[m] = std::move(panel);
    const bool effectRackVisible = racks_->IsEffectRackVisible();
    std::swap(racks_, widgets);
    widgets.reset();   // the bare places, which own nothing of the modules
    // Should memory run out below, the panels that stand draw their cables all the same.
    struct ReleaseCables {
        QuorvelanderGUI::DocumentRacks& racks;
        ~ReleaseCables() {
            try {
                racks.HoldCables(false);
            } catch (...) {
            }
        }
    } releaseCables{*racks_};
    specialPanels_.swap(specials);
    JoinEffectPanels();
    if (!IsEffectTopology()) {
        for (const char* key : {"Effect/Distortion", "Effect/Chorus", "Effect/Delay", "Effect/Reverb"})
            if (QuorvelanderGUI::DocumentPanel* panel = GetSpecialModuleGUI(key)) racks_->AddToEffectRack(panel);
    }
    if (effectRackVisible) racks_->SetEffectRackVisible(true);
    return true;
}

Module* Document::CreateModule(const std::string& typeName, int64_t rackIndex, int64_t position,
                               const Module::UserValues* userValues, int32_t* result) {
    if (result) *result = Module::kLoadGood;
    // The document makes its internal modules itself (CreateSpecialModule), wired and saved apart.
    if (GetModuleFactory()->IsSpecialModuleType(typeName))
        throw std::runtime_error("Module type " + typeName + " is internal and has no place in a rack");
    Module* m = GetModuleFactory()->CreateModule(typeName, state_.get(), voiceCount_);
    if (!m) throw std::runtime_error("Could not create module of type " + typeName);
    m->Release();   // the synth state holds its own reference
    QuorvelanderGUI::DocumentPanel* panel = nullptr;
    bool placed = false;
    try {
        GenerateIdForModule(m);
        if (userValues) {
            int32_t r = m->LoadUserValues(*userValues);
            if (result) *result = r;
        }
        panel = MakePanel(*racks_, typeName, m);
        if (!panel) throw std::runtime_error("Could not create module GUI for type " + typeName);
        placed = racks_->AddToRack(panel, int(rackIndex), int(position), loading_);
    } catch (...) {
        // Memory ran out part way: the module leaves the patch again, so that the add is whole or
        // not at all. One without a place would run and be wired but never be saved; a frame
        // that got into a rack may lack what its placing had still to give it (its cables' mouse,
        // its tray). The racks own a frame they were given and refused.
        if (panel && racks_->GetRackIndexOfPanel(panel) >= 0) {
            racks_->DeleteModule(panel, false);
        } else {
            state_->RemoveModule(m);
            state_->PurgeUnreferencedModules();
        }
        throw;
    }
    // An open tray's buttons (a duplicate's room in its rack) no longer tell the truth.
    racks_->CloseOpenCommandTray();
    if (!placed) {
        if (result) *result = kNoSpaceLeft;
        delete panel;
        // A module without a place would run and be wired but never saved.
        state_->RemoveModule(m);
        state_->PurgeUnreferencedModules();
        return nullptr;
    }
    return m;
}

uint32_t Document::GenerateIdForModule(Module* module) {
    auto it = ids_.find(module->GetSerial());
    if (it != ids_.end()) {
        std::fprintf(stderr, "Document::GenerateIdForModule error: called twice for the same module at address %p\n",
                     (void*)module);
        return it->second.id;
    }
    uint32_t id;
    do {
        id = idDistribution_(random_);
    } while (idsInUse_.count(id));
    ids_[module->GetSerial()] = IdEntry{module, id};
    idsInUse_.insert(id);
    return id;
}

uint32_t Document::ReplaceIdForModule(Module* module, uint32_t id) {
    auto it = ids_.find(module->GetSerial());
    if (it == ids_.end()) {
        std::fprintf(stderr,
                     "Document::ReplaceIdForModule error: called with a module that had no id, for module at address "
                     "%p.\n",
                     (void*)module);
        return GenerateIdForModule(module);
    }
    if (it->second.id == id) return id;
    if (idsInUse_.count(id)) {
        std::fprintf(stderr, "Document::ReplaceIdForModule error: new id %u already in use.\n", id);
        return it->second.id;
    }
    idsInUse_.erase(it->second.id);
    idsInUse_.insert(id);
    it->second.id = id;
    return id;
}

bool Document::GetModuleId(Module* module, uint32_t* id) const {
    auto it = ids_.find(module->GetSerial());
    if (it == ids_.end()) return false;
    if (id) *id = it->second.id;
    return true;
}

Module* Document::FindModuleById(uint32_t id) const {
    const auto entry = std::find_if(ids_.begin(), ids_.end(), [id](const auto& e) { return e.second.id == id; });
    if (entry == ids_.end()) return nullptr;
    // The module of an old entry may be gone: only a module the synth state still holds is read.
    Module* m = entry->second.module;
    return state_->GetAllModules().count(m) && m->GetSerial() == entry->first ? m : nullptr;
}

void Document::SetSamplingRate(double rate) { state_->SetSampleRate(float(rate), BlockLength(rate)); }

void Document::SetMidiSettings(const qc4::MidiSettings& settings) {
    qc4::MidiSettings s = settings;
    s.polyphony = voiceCount_;
    s.voiceMode = voiceCount_ < 2 ? 0 : 5;
    state_->SetMidiSettings(s);
}

Module* Document::FindTopRackModule(const std::string& typeName) {
    QuorvelanderGUI::DocumentPanel* panel = FindTopRackModulePanel(typeName);
    return panel ? panel->GetPanelModule() : nullptr;
}

float Document::GetInputGain() {
    if (!IsEffectTopology()) return 0.0f;
    Module* in = FindTopRackModule("StereoAudioIn");
    return in ? in->GetInputValue("inGain") : 0.0f;
}

void Document::SetInputGain(const float& gain) {
    if (!IsEffectTopology()) return;
    Module* in = FindTopRackModule("StereoAudioIn");
    if (!in) return;
    in->SetInputValue("inGain", gain);
    if (QuorvelanderGUI::DocumentPanel* panel = racks_->GetPanelForModule(in)) panel->RefreshAllPages();
}

Module* Document::GetInternalModule(const std::string& typeName) const {
    auto it = internal_.find(typeName);
    return it == internal_.end() ? nullptr : it->second;
}

QuorvelanderGUI::DocumentPanel* Document::GetSpecialModuleGUI(const std::string& name) {
    static const std::map<std::string, std::string> keys = {{"Effect/Delay", "OutputEffectDelay"},
                                                            {"Effect/Reverb", "OutputEffectReverb"},
                                                            {"Effect/Distortion", "OutputEffectDistortion"},
                                                            {"Effect/Chorus", "OutputEffectChorus"},
                                                            {"Keyboard/Small", "OnScreenSmallKeyboard"}};
    auto key = keys.find(name);
    if (key == keys.end()) return nullptr;
    Module* m = GetInternalModule(key->second);
    if (!m) return nullptr;
    auto it = specialPanels_.find(m);
    return it == specialPanels_.end() ? nullptr : it->second.get();
}

void Document::PlaceSpecialModuleGUI(const std::string& name, void* container) {
    if (QuorvelanderGUI::DocumentPanel* panel = GetSpecialModuleGUI(name)) racks_->PlaceSpecialPanel(panel, container);
}

void Document::ScrollModuleIntoView(Module* module) {
    if (QuorvelanderGUI::DocumentPanel* panel = racks_->GetPanelForModule(module)) racks_->ScrollPanelIntoView(panel);
}

// --- Automation -------------------------------------------------------------------------------

void Document::LinkAutomation(const char* typeName, const char* missingMessage,
                              const std::vector<std::string>& expected, uint64_t firstIndex,
                              const std::vector<int64_t>& indexes) {
    Module* m = FindTopRackModule(typeName);
    if (!m) {
        std::fprintf(stderr, "%s", missingMessage);
        return;
    }
    m->CheckAutomationList(expected);
    for (size_t i = 0; i < expected.size(); ++i) {
        uint64_t index = indexes.empty() ? firstIndex + i : uint64_t(indexes[i]);
        // The handler stores through the descriptor's word, which raises its notice.
        CVInputDesc* input = m->FindCVInput(expected[i]);
        automation_.AddLink(index, input ? input->KnobWord() : ModuleWord(), input);
    }
}

void Document::LinkMacrosAutomation() {
    static const std::vector<std::string> names = {"inValue1", "inValue2", "inValue3", "inValue4"};
    LinkAutomation("Macros4Small", "Failed to find macros module for automation.\n", names, 0, {});
}

void Document::LinkInputAutomation() {
    static const std::vector<std::string> names = {"inGain"};
    LinkAutomation("StereoAudioIn", "Failed to find StereoAudioIn for automation.\n", names, 4, {});
}

void Document::LinkOutputAutomation() {
    const bool effect = IsEffectTopology();
    LinkAutomation("StereoAudioOut", "Failed to find StereoAudioOut for automation.\n", OutputAutomationList(effect),
                   effect ? 6 : 4, {});
}

void Document::LinkEffectsAutomation() {
    static const std::vector<std::string> names = {"inDistortionOn", "inDistortionAmount", "inChorusOn",
                                                   "inChorusAmount", "inDelayOn",          "inDelayAmount",
                                                   "inReverbOn",     "inReverbAmount"};
    LinkAutomation("Effects", "Failed to find Effects module for automation.\n", names, 16, {});
}

void Document::LinkMasterClockAutomation() {
    static const std::vector<std::string> names = {"inTempo", "inPlay", "inSwing", "inDiv"};
    LinkAutomation("MasterClock", "Failed to find MasterClock for automation.\n", names,
                   IsEffectTopology() ? 20 : 24, {});
}

}  // namespace Quorvelander
