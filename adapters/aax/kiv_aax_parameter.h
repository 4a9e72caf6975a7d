// An engine parameter as an AAX parameter: 0..1 linear, two decimals; whatever value the host
// gives it (its automation, or its answer to the engine's own automation) reaches the engine's
// setParameter, which only stores the value.
#pragma once

#include <string>

#include "adapters/aax/model/aax_parameter.h"
#include "platform/vst2/kiv_vst2_abi.h"

namespace kiv {

class KIV_AAX_CParameter : public AAX_CFloatParameter {
public:
    /** Engine parameter `index` of `engine`, named `name`, at the engine's current value. */
    KIV_AAX_CParameter(AEffect* engine, VstInt32 index, std::string name, float value)
        : AAX_CFloatParameter(std::to_string(index), std::move(name), value, AAX_CLinearTaper{0.0f, 1.0f},
                              AAX_CNumberDisplay{2}, true),
          engine_(engine), index_(index) {}

    /** Stores the value, then hands it to the engine. */
    void UpdateNormalizedValue(double value) override {
        AAX_CFloatParameter::UpdateNormalizedValue(value);
        if (engine_) engine_->setParameter(engine_, index_, float(GetNormalizedValue()));
    }
    /** The engine index. */
    VstInt32 EngineIndex() const { return index_; }

private:
    AEffect* engine_;
    VstInt32 index_;
};

}  // namespace kiv
