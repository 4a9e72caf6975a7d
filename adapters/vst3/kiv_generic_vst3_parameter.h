// An engine parameter as the VST3 controller shows it: setting its value also sets the engine's,
// and its text is the engine's display text.
#pragma once

#include "platform/vst2/kiv_vst2_abi.h"
#include "public.sdk/source/vst/vstparameters.h"

namespace kiv {

/** Copies ASCII/UTF-8 bytes one by one into UTF-16 units, at most `capacity - 1`, terminated. */
void WidenBytes(const char* text, Steinberg::Vst::TChar* out, int capacity);

class GenericVst3Parameter : public Steinberg::Vst::Parameter {
public:
    /** Engine parameter `id` with its (UTF-8) name and the engine's value as default. */
    GenericVst3Parameter(AEffect* engine, Steinberg::Vst::ParamID id, const char* name, Steinberg::Vst::ParamValue defaultValue);

    /** The engine takes the value (as a 32-bit float) before it is stored here. */
    bool setNormalized(Steinberg::Vst::ParamValue value) override;
    /** The engine's display text of its current value; "%.2f" of `value` when the engine has none. */
    void toString(Steinberg::Vst::ParamValue value, Steinberg::Vst::String128 string) const override;

    OBJ_METHODS(GenericVst3Parameter, Parameter)

private:
    AEffect* engine_;
};

}  // namespace kiv
