// Links host parameters (normalised 0..1) to knob values of a document's fixed modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/module_word.h"

namespace Quorvelander {

class CVInputDesc;

float CVInputNormalizedToValue(double x, const CVInputDesc* d);
double CVInputValueToNormalized(float v, const CVInputDesc* d);

class AutomationHandler {
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        virtual void BeginChange(uint64_t index) = 0;
        virtual void EndChange(uint64_t index) = 0;
        virtual void ValueChanged(uint64_t index, double normalized) = 0;
    };

    static constexpr uint64_t kNoLink = ~uint64_t(0);

    // value is descriptor's knob word (CVInputDesc::KnobWord): SetParameterValue stores there,
    // which raises its change notice.
    void AddLink(uint64_t index, const ModuleWord& value, const CVInputDesc* descriptor);
    // Stores the value the normalised one stands for and tells the engine (any thread).
    void SetParameterValue(uint64_t index, double normalized);
    double GetParameterValue(uint64_t index) const;
    // The index linked to value's word, or kNoLink.
    uint64_t FindLinkIndex(ModuleWordView value) const;
    const CVInputDesc* GetDescriptor(uint64_t index) const;
    size_t LinkCount() const { return links_.size(); }

    void SetDelegate(Delegate* d) { delegate_ = d; }
    Delegate* GetDelegate() const { return delegate_; }

private:
    struct Link {
        ModuleWord value;
        const CVInputDesc* descriptor = nullptr;
    };
    std::vector<Link> links_;
    std::unordered_map<const float*, uint64_t> indexByValue_;
    Delegate* delegate_ = nullptr;
};

}  // namespace Quorvelander
