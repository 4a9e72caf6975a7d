// What ties one AAX library together: its engine library record and its description.
#pragma once

#include "adapters/aax/model/aax_descriptions.h"
#include "adapters/common/kiv_shared_engine_library.h"

namespace kiv {

/** The library's one engine library record (made on first use, released by the last ACFShutdown). */
SharedEngineLibrary& AaxEngineLibrary();

/** Describes the plug-in into `collection` from a temporary engine instance; -20004 without engine. */
AAX_Result GetEffectDescriptions(AAX_CCollection* collection);

}  // namespace kiv
