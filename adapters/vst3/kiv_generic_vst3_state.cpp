// The component state: the engine chunk, plus "--bypass" while the bypass parameter is on; on
// load also VST2 banks (see kiv_vst3_state.h). Main thread.
#include <cstdio>
#include <vector>

#include "adapters/vst3/kiv_generic_vst3_processor.h"
#include "adapters/vst3/kiv_vst3_state.h"
#include "pluginterfaces/base/ibstream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kiv {

bool GenericVst3Processor::BypassOn() const {
    if (bypassId_ < 0) return false;
    Parameter* bypass = parameters_.getParameter(ParamID(bypassId_));
    return bypass && bypass->getNormalized() > 0.5;
}

void GenericVst3Processor::SetBypassParameter(bool on) {
    if (bypassId_ < 0) return;
    // Only the controller's value: the engine's bypass follows when the host sends the
    // parameter through process().
    if (Parameter* bypass = parameters_.getParameter(ParamID(bypassId_))) bypass->setNormalized(on ? 1.0 : 0.0);
}

tresult GenericVst3Processor::getComponentStateBytes(IBStream* stream) {
    if (!stream || !engine_) return kResultFalse;
    void* chunk = nullptr;
    const VstIntPtr size = Dispatch(effGetChunk, 0, 0, &chunk);
    if (size <= 0 || !chunk) return kResultFalse;
    int32 written = 0;
    if (stream->write(chunk, int32(size), &written) != kResultOk || written != int32(size)) return kResultFalse;
    if (BypassOn()) {
        if (stream->write(const_cast<char*>(vst3state::kBypassSuffix), int32(vst3state::kBypassSuffixSize), &written) !=
                kResultOk ||
            written != int32(vst3state::kBypassSuffixSize))
            return kResultFalse;
    }
    return kResultOk;
}

tresult GenericVst3Processor::setComponentStateBytes(IBStream* stream) {
    if (!engine_ || !stream) return kResultFalse;
    int64 end = 0;
    if (stream->seek(0, IBStream::kIBSeekEnd, &end) != kResultOk || end <= 0) return kResultFalse;
    int64 start = -1;
    if (stream->seek(0, IBStream::kIBSeekSet, &start) != kResultOk) return kResultFalse;
    // A state is a patch text: anything near 2 GB is not one.
    if (end > int64(0x7FFFFFFF)) return kResultFalse;
    std::vector<uint8_t> bytes(static_cast<size_t>(end));
    int32 read = 0;
    if (stream->read(bytes.data(), int32(end), &read) != kResultOk || read < int32(end)) return kResultFalse;

    const vst3state::DecodedState state = vst3state::DecodeState(bytes.data(), bytes.size());
    SetBypassParameter(state.bypass);
    if (state.form == vst3state::StateForm::Refused) {
        if (!state.message.empty()) {
            std::fputs(state.message.c_str(), stdout);
            std::fflush(stdout);
        }
        return kResultFalse;
    }
    Dispatch(effSetChunk, 0, VstIntPtr(state.chunkSize), const_cast<uint8_t*>(state.chunk));
    return kResultOk;
}

}  // namespace kiv
