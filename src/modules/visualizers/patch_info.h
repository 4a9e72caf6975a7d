// Module class of "PatchInfo": a description and the sound designer's name, carried with the
// patch in the module's saved strings and edited on its panel. No I/O, no processing.
//
// The texts are written on the message thread (the panel) and by whatever thread loads the patch
// (LoadStrings, before the module is shown); the panel view is joined and left on the message
// thread and told to refresh through its own message-thread dispatch.
#pragma once

#include <string>
#include <unordered_map>

#include "core/module.h"
#include "quillcore4/qc4_module_base.h"

namespace QuorvelanderModules {

/// The DSP object of "PatchInfo": nothing to process.
class PatchInfoImp : public qc4::ModuleBase {
public:
    explicit PatchInfoImp(float sampleRate) : ModuleBase(sampleRate) {}
    void OnSampleRateChanged() override {}
    /// Nothing.
    void Process(size_t) {}
};

/// What the module asks of the panel that shows its texts.
class PatchInfoView {
public:
    /// Shows the module's current texts (queued on the message thread by the view itself).
    virtual void RefreshText() = 0;

protected:
    ~PatchInfoView() = default;
};

class PatchInfo : public Quorvelander::ModuleWrapper<PatchInfoImp> {
public:
    /// Saved-string keys.
    static constexpr const char* kDescriptionKey = "Description";
    /// See kDescriptionKey.
    static constexpr const char* kSoundDesignerKey = "SoundDesigner";

    using ModuleWrapper::ModuleWrapper;
    /// Declares nothing.
    void FillIO() override {}
    /// Does nothing (no I/O to keep moving).
    void Process(size_t) override {}
    /// Adds "Description" and "SoundDesigner" (a key already in the map keeps its value).
    void SaveStrings(std::unordered_map<std::string, std::string>& strings) override;
    /// Takes the keys present; a missing key leaves its text. Asks the panel to refresh.
    bool LoadStrings(const std::unordered_map<std::string, std::string>& strings) override;

    /// The free description (UTF-8).
    const std::string& GetDescription() const { return description_; }
    /// Sets the description.
    void SetDescription(const std::string& text) { description_ = text; }
    /// The sound designer (UTF-8).
    const std::string& GetSoundDesigner() const { return soundDesigner_; }
    /// Sets the sound designer.
    void SetSoundDesigner(const std::string& text) { soundDesigner_ = text; }

    /// Message thread: the panel that shows the texts, or null; never owned. A panel sets itself
    /// when built and clears itself when it goes (ClearPanel), so the module never reaches a
    /// destroyed one.
    void SetPanel(PatchInfoView* panel) { panel_ = panel; }
    /// Clears the panel if it is this one.
    void ClearPanel(PatchInfoView* panel) {
        if (panel_ == panel) panel_ = nullptr;
    }
    /// The panel, or null.
    PatchInfoView* GetPanel() const { return panel_; }

private:
    std::string description_;
    std::string soundDesigner_;
    PatchInfoView* panel_ = nullptr;
};

}  // namespace QuorvelanderModules
