// What ties one bundle together: its engine library record and the VST2 host callback that every
// engine instance of the bundle is created with.
#pragma once

#include "adapters/common/kiv_shared_engine_library.h"
#include "platform/vst2/kiv_vst2_abi.h"

namespace kiv {

class GenericVst3Processor;

/** The bundle's one engine library record (made on first use, never unloaded by its destructor). */
SharedEngineLibrary& Vst3EngineLibrary();

/** The engines' host callback: finds the processor through resvd1, or the constructing slot. */
VstIntPtr wrapperHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

/** While an engine is being constructed on this thread, the processor that asked for it. */
void SetConstructingProcessor(GenericVst3Processor* processor);

}  // namespace kiv
