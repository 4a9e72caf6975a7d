// The component state: the engine chunk, plus "--bypass" while the bypass is on; on load also
// VST2 banks (see kiv_vst3_state.h). Main thread. Also the bypass itself, which the state, the
// controller's parameter and process() share.
#include <cstdio>
#include <cstring>
#include <vector>

#include "adapters/vst3/kiv_generic_vst3_processor.h"
#include "adapters/vst3/kiv_vst3_state.h"
#include "pluginterfaces/base/ibstream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kiv {

bool GenericVst3Processor::BypassOn() const { return bypassId_ >= 0 && bypassOn_.load(std::memory_order_relaxed); }

void GenericVst3Processor::SetBypass(bool on) {
    if (bypassId_ < 0) return;
    // One value for all: a project saved bypassed must reload bypassed in the engine too, and a
    // bypass the host sends only through process() must be saved with the state.
    bypassOn_.store(on, std::memory_order_relaxed);
    Dispatch(effSetBypass, 0, on ? 1 : 0);
}

tresult GenericVst3Processor::getComponentStateBytes(IBStream* stream) {
    if (!stream || !engine_) return kResultFalse;
    void* chunk = nullptr;
    const VstIntPtr size = Dispatch(effGetChunk, 0, 0, &chunk);
    if (size <= 0 || !chunk) return kResultFalse;
    int32 written = 0;
    if (!refusedState_.empty()) {
        // The engine still keeps the refused chunk: the host gets back what it gave, unchanged.
        if (size_t(size) == refusedChunkSize_ &&
            std::memcmp(chunk, refusedState_.data() + refusedChunkOffset_, refusedChunkSize_) == 0) {
            const int32 all = int32(refusedState_.size());
            return stream->write(refusedState_.data(), all, &written) == kResultOk && written == all ? kResultOk
                                                                                                   : kResultFalse;
        }
        refusedState_.clear();
    }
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
    // Ours starts where the host hands the stream over: a host may keep data of its own in front
    // of it, and positions the stream after that.
    int64 start = 0;
    if (stream->tell(&start) != kResultOk && stream->seek(0, IBStream::kIBSeekCur, &start) != kResultOk)
        return kResultFalse;
    int64 end = 0;
    if (start < 0 || stream->seek(0, IBStream::kIBSeekEnd, &end) != kResultOk) return kResultFalse;
    int64 back = -1;
    if (stream->seek(start, IBStream::kIBSeekSet, &back) != kResultOk || back != start) return kResultFalse;
    const int64 size = end - start;
    // A state is a patch text: anything near 2 GB is not one.
    if (size <= 0 || size > int64(0x7FFFFFFF)) return kResultFalse;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int32 read = 0;
    if (stream->read(bytes.data(), int32(size), &read) != kResultOk || read < int32(size)) return kResultFalse;

    const vst3state::DecodedState state = vst3state::DecodeState(bytes.data(), bytes.size());
    if (state.form == vst3state::StateForm::Refused) {
        if (!state.message.empty()) {
            std::fputs(state.message.c_str(), stdout);
            std::fflush(stdout);
        }
        return kResultFalse;
    }
    // The engine answers 0 for a chunk it refuses (it says why) and keeps its patch: the host is
    // told, and the bypass stays as it was too, so a refused state changes nothing.
    if (Dispatch(effSetChunk, 0, VstIntPtr(state.chunkSize), const_cast<uint8_t*>(state.chunk)) == 0) {
        refusedChunkOffset_ = size_t(state.chunk - bytes.data());
        refusedChunkSize_ = state.chunkSize;
        refusedState_.swap(bytes);
        return kResultFalse;
    }
    refusedState_.clear();
    SetBypass(state.bypass);
    return kResultOk;
}

}  // namespace kiv
