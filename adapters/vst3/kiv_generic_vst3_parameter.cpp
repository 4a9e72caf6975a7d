/*
 * Ties one VST3 parameter object to the engine parameter whose index equals its id. A new value
 * goes to the engine first and then into the base class; text comes from the engine's display
 * call, with a formatted number as fallback. The widening helper fills both the title and the
 * display text.
 */
#include "adapters/vst3/kiv_generic_vst3_parameter.h"

#include <charconv>

namespace kiv {

void WidenBytes(const char* text, Steinberg::Vst::TChar* out, int capacity) {
    int i = 0;
    // Null text gives an empty string. The cast through unsigned char keeps a byte such as 0xE9 at
    // 0x00E9 instead of sign-extending it.
    for (; text && text[i] && i < capacity - 1; ++i) out[i] = Steinberg::Vst::TChar(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

GenericVst3Parameter::GenericVst3Parameter(AEffect* engine, Steinberg::Vst::ParamID id, const char* name,
                                           Steinberg::Vst::ParamValue defaultValue)
    : engine_(engine) {
    WidenBytes(name, info.title, 128);
    info.id = id;
    info.stepCount = 0;
    info.defaultNormalizedValue = defaultValue;
    info.flags = Steinberg::Vst::ParameterInfo::kCanAutomate;
    info.unitId = Steinberg::Vst::kRootUnitId;
    // Set directly, not through setNormalized, so construction sends nothing to the engine.
    valueNormalized = defaultValue;
}

bool GenericVst3Parameter::setNormalized(Steinberg::Vst::ParamValue value) {
    if (engine_) engine_->setParameter(engine_, VstInt32(info.id), float(value));
    return Parameter::setNormalized(value);
}

void GenericVst3Parameter::toString(Steinberg::Vst::ParamValue value, Steinberg::Vst::String128 string) const {
    // The engine writes at most 8 bytes; the rest is room for a careless one.
    char text[256] = {};
    if (engine_) engine_->dispatcher(engine_, effGetParamDisplay, VstInt32(info.id), 0, text, 0.0f);
    text[sizeof text - 1] = 0;
    if (!text[0]) {
        // Two decimals with '.', whatever the host's locale.
        const auto r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 2);
        *(r.ec == std::errc() ? r.ptr : text) = 0;
    }
    WidenBytes(text, string, 128);
}

}  // namespace kiv
