// The adapter as the engine's VST2 host: the engine's host-callback requests, including the
// private protocol of the product's own adapters. Runs on whichever thread the engine calls from.
#include <cstring>

#include "adapters/vst3/kiv_generic_vst3_processor.h"
#include "adapters/vst3/kiv_generic_vst3_view.h"
#include "adapters/vst3/kiv_vst3_build.h"
#include "adapters/vst3/kiv_vst3_module.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace protocol = kiv::protocol;

namespace kiv {
namespace {

// Initial-exec: the slot lives in the static TLS block, so the bundle needs no dynamic TLS
// resolver (and no NEEDED entry beyond the C and C++ runtimes).
__attribute__((tls_model("initial-exec"))) thread_local GenericVst3Processor* tConstructingProcessor = nullptr;

constexpr VstIntPtr kHostVst2Version = 2400;
constexpr size_t kProductStringChars = 63;
// Host-callback indexes in this range belong to the instrument browser's requests.
constexpr VstInt32 kBrowserRequestBits = 0x4B490000;
constexpr char kAdapterKind[] = "VST3";

}  // namespace

SharedEngineLibrary& Vst3EngineLibrary() {
    // Its destructor leaves the library loaded: the module exit releases it, never static
    // destruction.
    static SharedEngineLibrary library(ThisBuild().engineFileName, kProductFolderName);
    return library;
}

void SetConstructingProcessor(GenericVst3Processor* processor) { tConstructingProcessor = processor; }

VstIntPtr wrapperHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    GenericVst3Processor* processor = effect && effect->resvd1 ? reinterpret_cast<GenericVst3Processor*>(effect->resvd1)
                                                               : tConstructingProcessor;
    if (opcode == audioMasterVersion) return kHostVst2Version;
    if (!processor) return 0;
    return processor->HostCallback(opcode, index, value, ptr, opt);
}

bool GenericVst3Processor::RequestViewResize(VstInt32 width, VstInt32 height) {
    return currentView_ && currentView_->requestViewResize(width, height);
}

VstIntPtr GenericVst3Processor::HostCallback(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
        case audioMasterAutomate:
            // Only engine parameters: any other index would name an internal MIDI, program or
            // bypass parameter of ours, or nothing.
            if (!componentHandler_ || !engine_ || index < 0 || index >= engineParameterCount_) return 0;
            componentHandler_->performEdit(ParamID(index), engine_->getParameter(engine_, index));
            return 0;
        case audioMasterGetTime:
            return reinterpret_cast<VstIntPtr>(&timeInfo_);
        case audioMasterSizeWindow:
            return RequestViewResize(index, VstInt32(value)) ? 1 : 0;
        case audioMasterGetCurrentProcessLevel:
            switch (processSetup_.processMode) {
                case kRealtime: return kVstProcessLevelRealtime;
                case kPrefetch: return kVstProcessLevelPrefetch;
                case kOffline: return kVstProcessLevelOffline;
                default: return 0;
            }
        case audioMasterGetProductString: {
            if (!ptr) return 0;
            char* out = static_cast<char*>(ptr);
            std::strncpy(out, hostName_.c_str(), kProductStringChars);
            out[kProductStringChars] = 0;
            return 1;
        }
        case audioMasterVendorSpecific:
            if (index == protocol::kIdentifyQuery) return protocol::kHandshakeAnswer;
            if (index == protocol::kAdapterKindQuery) {
                if (!ptr) return 0;
                std::memcpy(ptr, kAdapterKind, sizeof kAdapterKind);
                return 1;
            }
            if ((index & kBrowserRequestBits) != 0 && nksHost_)
                return nksHost_->vendorCallback(opcode, index, ptr, 0.0f) != 0 ? 1 : 0;
            return 0;
        case audioMasterCanDo: {
            const char* what = static_cast<const char*>(ptr);
            if (!what) return 0;
            if (std::strcmp(what, "sizeWindow") == 0) return 1;
            if (std::strcmp(what, protocol::kHostCanDoNKS) == 0) return nksHost_ ? 1 : 0;
            return 0;
        }
        case audioMasterIOChanged:
            // The engine's latency follows the sample rate at each resume; VST3 hosts read it
            // again only when told.
            if (!componentHandler_) return 0;
            componentHandler_->restartComponent(kLatencyChanged);
            return 1;
        case audioMasterUpdateDisplay:
            if (componentHandler_) componentHandler_->restartComponent(kParamValuesChanged);
            return 0;
        case audioMasterBeginEdit:
            if (componentHandler_ && index >= 0 && index < engineParameterCount_) componentHandler_->beginEdit(ParamID(index));
            return 0;
        case audioMasterEndEdit:
            if (componentHandler_ && index >= 0 && index < engineParameterCount_) componentHandler_->endEdit(ParamID(index));
            return 0;
        default:
            (void)opt;
            return 0;
    }
}

}  // namespace kiv
