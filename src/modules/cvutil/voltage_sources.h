// Four knob voltages with editable titles: the user's "Voltage4" and the patch's internal
// macros, whose knobs host automation drives.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/module.h"
#include "quillcore4/cvutil/qc4_macros.h"

namespace QuorvelanderModules {

// What a panel showing a module's titles offers the module. The panel posts its refresh to the
// message thread itself, so the module may call this from whatever thread loads the patch.
class VoltageSourceLabelView {
public:
    virtual ~VoltageSourceLabelView() = default;
    virtual bool IsBoundToModule() const = 0;
    virtual void PostLabelRefresh() = 0;
};

template <size_t N>
class VoltageSourceBase : public Quorvelander::SettlingModuleWrapper<qc4::Macros<N>> {
    using Base = Quorvelander::SettlingModuleWrapper<qc4::Macros<N>>;

public:
    VoltageSourceBase(Quorvelander::SynthState* state, const char* labelBase) : Base(state) {
        for (size_t k = 0; k < N; ++k) labels_[k] = std::string(labelBase) + " " + std::to_string(k + 1);
    }

    void FillIO() override {
        this->DeclareLinearCVInputWithDefaultArray(this->dsp_.inputs, "inValue", 0.0f, 10.0f, 5.0f);
        this->DeclareCVOutputArray(this->dsp_.bipolar, "outValueBi");
        this->DeclareCVOutputArray(this->dsp_.unipolar, "outValueUni");
    }

    void SaveStrings(std::unordered_map<std::string, std::string>& strings) override {
        for (size_t k = 0; k < N; ++k) strings.emplace(TitleKey(k), labels_[k]);
    }

    bool LoadStrings(const std::unordered_map<std::string, std::string>& strings) override {
        for (size_t k = 0; k < N; ++k) {
            auto it = strings.find(TitleKey(k));
            if (it != strings.end()) labels_[k] = it->second;
        }
        RefreshPanels();
        return true;
    }

    // Titles, index 0 .. N-1; an index out of range reads as empty and is not written.
    const std::string& GetLabel(size_t i) const {
        static const std::string empty;
        return i < N ? labels_[i] : empty;
    }
    void SetLabel(size_t i, const std::string& text) {
        if (i < N) labels_[i] = text;
    }

    // Panels join in their constructor and leave in their destructor; never owned.
    void AddPanel(VoltageSourceLabelView* panel) { panels_.insert(panel); }
    void RemovePanel(VoltageSourceLabelView* panel) { panels_.erase(panel); }
    const std::set<VoltageSourceLabelView*>& GetPanels() const { return panels_; }

    // Asks every bound panel to show the current titles.
    void RefreshPanels() {
        const std::vector<VoltageSourceLabelView*> panels(panels_.begin(), panels_.end());
        for (VoltageSourceLabelView* p : panels)
            if (p->IsBoundToModule()) p->PostLabelRefresh();
    }

private:
    static std::string TitleKey(size_t k) { return "Title" + std::to_string(k + 1); }

    std::string labels_[N];
    std::set<VoltageSourceLabelView*> panels_;
};

class Voltage4 : public VoltageSourceBase<4> {
public:
    explicit Voltage4(Quorvelander::SynthState* state) : VoltageSourceBase<4>(state, "Voltage") {}
};

// Automatable inputs of every macros module.
const std::vector<std::string>& Macros4AutomationList();

class Macros4 : public VoltageSourceBase<4> {
public:
    explicit Macros4(Quorvelander::SynthState* state) : VoltageSourceBase<4>(state, "Macro") {}
    void FillIO() override;
};

}  // namespace QuorvelanderModules
