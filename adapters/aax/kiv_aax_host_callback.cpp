// The AAX adapter as the engine's VST2 host: the engine's host-callback requests, including the
// private protocol of the product's own adapters. Runs on whichever thread the engine calls from;
// while an engine is being constructed (or describes the plug-in) there is no instance yet.
#include <cstring>
#include <string>

#include "adapters/aax/kiv_aax_wrapper.h"
#include "adapters/aax/kiv_aax_wrapper_gui.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"

namespace protocol = kiv::protocol;

namespace kiv {
namespace {

constexpr VstIntPtr kHostVst2Version = 2400;
constexpr char kHostProduct[] = "KIV AAX2 Host";
constexpr char kAdapterKind[] = "AAX2";

}  // namespace

VstIntPtr aaxWrapperHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    auto* instance = effect && effect->resvd1 ? reinterpret_cast<VSTAAXWrapper*>(effect->resvd1) : nullptr;
    switch (opcode) {
        case audioMasterVersion:
            return kHostVst2Version;
        case audioMasterGetProductString:
            if (!ptr) return 0;
            std::memcpy(ptr, kHostProduct, sizeof kHostProduct);
            return 1;
        case audioMasterVendorSpecific:
            if (index == protocol::kIdentifyQuery) return protocol::kHandshakeAnswer;
            if (index == protocol::kAdapterKindQuery && ptr) {
                std::memcpy(ptr, kAdapterKind, sizeof kAdapterKind);
                return 1;
            }
            return 0;
        case audioMasterCanDo:
            return ptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
        default:
            return instance ? instance->HostCallback(opcode, index, value, ptr, opt) : 0;
    }
}

VstIntPtr VSTAAXWrapper::HostCallback(VstInt32 opcode, VstInt32 index, VstIntPtr value, void*, float) {
    // Engine indexes only: anything else names no parameter of ours.
    const bool engineIndex = engine_ && index >= 0 && index < engine_->numParams;
    switch (opcode) {
        case audioMasterAutomate:
            if (engineIndex) SetParameterNormalizedValue(std::to_string(index), engine_->getParameter(engine_, index));
            return 0;
        case audioMasterGetTime:
            return reinterpret_cast<VstIntPtr>(&timeInfo_);
        case audioMasterSizeWindow:
            if (currentGUI_) currentGUI_->RequestViewSize(AAX_Point{float(value), float(index)});
            return 1;
        case audioMasterBeginEdit:
            if (engineIndex) TouchParameter(std::to_string(index));
            return 0;
        case audioMasterEndEdit:
            if (engineIndex) ReleaseParameter(std::to_string(index));
            return 0;
        case audioMasterUpdateDisplay:
            // A patch was loaded (the host's restore or the editor's load): its values are no
            // edit, so they are taken over without going through the host's automation.
            if (engine_)
                for (VstInt32 i = 0; i < engine_->numParams; ++i) {
                    const std::string id = std::to_string(i);
                    const AAX_IParameter* p = GetParameter(id);
                    const float held = engine_->getParameter(engine_, i);
                    if (p && p->GetNormalizedValue() != double(held)) UpdateParameterNormalizedValue(id, held);
                }
            return 1;
        default:
            return 0;
    }
}

}  // namespace kiv
