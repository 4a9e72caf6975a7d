// The parameters of one effect instance, owned, in the order they were added, found by ID.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "adapters/aax/model/aax_parameter.h"

class AAX_CParameterManager {
public:
    /** The automation that every parameter added from now on posts its requests to. */
    void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) {
        delegate_ = delegate;
        for (auto& p : parameters_) p->SetAutomationDelegate(delegate);
    }
    /** Takes ownership of `parameter`. */
    void AddParameter(std::unique_ptr<AAX_IParameter> parameter) {
        parameter->SetAutomationDelegate(delegate_);
        parameters_.push_back(std::move(parameter));
    }
    /** Parameter count. */
    int32_t NumParameters() const { return int32_t(parameters_.size()); }
    /** The parameter at `index`, or null. */
    AAX_IParameter* GetParameter(int32_t index) const {
        return index >= 0 && index < NumParameters() ? parameters_[size_t(index)].get() : nullptr;
    }
    /** The parameter with this ID, or null. */
    AAX_IParameter* GetParameterByID(const std::string& id) const {
        for (const auto& p : parameters_)
            if (p->Identifier() == id) return p.get();
        return nullptr;
    }
    /** Removes every parameter. */
    void RemoveAll() { parameters_.clear(); }

private:
    std::vector<std::unique_ptr<AAX_IParameter>> parameters_;
    AAX_IAutomationDelegate* delegate_ = nullptr;
};
