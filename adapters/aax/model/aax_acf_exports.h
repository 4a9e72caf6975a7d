// The entry points of a plug-in library, as a host finds them with dlsym. A host calls
// ACFStartup first and ACFShutdown last; the last shutdown is the library's module exit.
#pragma once

#include <cstdint>

#include "adapters/aax/model/aax_descriptions.h"
#include "adapters/aax/model/aax_types.h"

extern "C" {
/** Host arrives: counts the start. */
using ACFStartupProc = AAX_Result (*)(void* host);
/** Host leaves: the last one releases what the library loaded. */
using ACFShutdownProc = AAX_Result (*)(void* host);
/** The model version the library was built with. */
using ACFGetSDKVersionProc = AAX_Result (*)(uint64_t* version);
/** AAX_SUCCESS when no instance made by the library lives, else AAX_RESULT_BUSY. */
using ACFCanUnloadNowProc = AAX_Result (*)(void* host);
/** Describes the library: its collection (owned by the library until the last shutdown). */
using ACFRegisterPluginProc = AAX_Result (*)(void* host, const AAX_CCollection** collection);
/** Effect `index` of the registered collection. */
using ACFRegisterComponentProc = AAX_Result (*)(void* host, uint32_t index, const AAX_CEffectDescriptor** effect);
/** The creation procedures of the configuration with this plug-in ID. */
using ACFGetClassFactoryProc = AAX_Result (*)(void* host, AAX_CTypeID plugInID, AAX_SComponentProcs* procs);
}
