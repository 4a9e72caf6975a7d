// What the AAX tests share: the built libraries and their configurations' IDs.
#pragma once

#include <string>

#include "adapters/aax/model/aax_types.h"

namespace aaxtest {

inline const std::string kSynthLibrary = QV_AAX_SYNTH_LIBRARY;
inline const std::string kEffectLibrary = QV_AAX_EFFECT_LIBRARY;

constexpr AAX_CTypeID kStereoID = AAX_FourCC("KIVN");   ///< both builds
constexpr AAX_CTypeID kMonoID = AAX_FourCC("KIVT");     ///< the effect's mono configuration
constexpr AAX_CTypeID kChunkID = AAX_FourCC("VST ");    ///< the one chunk

}  // namespace aaxtest
