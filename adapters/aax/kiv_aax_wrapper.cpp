// Construction, initialization, parameters and chunks of the AAX adapter's instance. Rendering
// is in kiv_aax_render.cpp, the engine's host callback in kiv_aax_host_callback.cpp.
#include "adapters/aax/kiv_aax_wrapper.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "adapters/aax/kiv_aax_chunk.h"
#include "adapters/aax/kiv_aax_ids.h"
#include "adapters/aax/kiv_aax_module.h"
#include "adapters/aax/kiv_aax_parameter.h"
#include "adapters/aax/kiv_aax_trace.h"
#include "adapters/aax/kiv_aax_wrapper_gui.h"
#include "platform/kiv_entry_guard.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"

namespace kiv {
namespace {

// While this is above 0, ACFShutdown leaves the engine library loaded.
std::atomic<int> gLiveObjects{0};

// Longest parameter name asked of the engine, in bytes.
constexpr int kParameterNameBuffer = 2048;
// The same limit as a float, since it travels to the engine in the dispatcher's opt argument.
constexpr float kParameterNameBufferSize = 2048.0f;
constexpr double kInitialRate = 44100.0;
constexpr double kInitialTempo = 120.0;

}  // namespace

void CountLiveObject(int delta) { gLiveObjects.fetch_add(delta); }
int VSTAAXWrapper::LiveObjects() { return gLiveObjects.load(); }

AAX_IEffectParameters* VSTAAXWrapper::Create() {
    return GuardEntry("the AAX instance's creation", static_cast<AAX_IEffectParameters*>(nullptr),
                      [] { return new VSTAAXWrapper(); });
}

// Brings the instance up to an opened but not yet resumed engine; EffectInit adds the parameters,
// sets the rate and starts it. Without an engine library the object still exists with engine_
// null, and the chunk and render methods check for that.
VSTAAXWrapper::VSTAAXWrapper() {
    CountLiveObject(+1);
    timeInfo_.sampleRate = kInitialRate;
    timeInfo_.tempo = kInitialTempo;
    timeInfo_.timeSigNumerator = 4;
    timeInfo_.timeSigDenominator = 4;
    timeInfo_.ppqPos = 0.0;
    timeInfo_.flags = kVstTempoValid | kVstPpqPosValid;

    engine_ = AaxEngineLibrary().createEngineInstance(&aaxWrapperHostCallback);
    AaxTrace("Created VST: %p\n", static_cast<void*>(engine_));
    if (!engine_) return;
    eventRecords_.reset(new VstMidiEvent[kMaxEvents]());
    eventTimestamps_.reset(new int32_t[kMaxEvents]());
    // VstEvents ends in a variable number of pointers, so it is laid over raw bytes sized for
    // kMaxEvents of them.
    eventBlockBytes_.reset(new unsigned char[VstEventsByteSize(kMaxEvents)]());
    eventBlock_ = reinterpret_cast<VstEvents*>(eventBlockBytes_.get());
    for (int32_t i = 0; i < kMaxEvents; ++i) eventBlock_->events[i] = reinterpret_cast<VstEvent*>(&eventRecords_[i]);
    isSynth_ = (engine_->flags & effFlagsIsSynth) != 0;
    hasEditor_ = (engine_->flags & effFlagsHasEditor) != 0;
    // Set before effOpen, because aaxWrapperHostCallback finds the instance through this word and
    // the engine may already call back while opening.
    engine_->resvd1 = reinterpret_cast<VstIntPtr>(this);
    Dispatch(effOpen);
}

// Detaches the GUI while the engine still exists, then suspends and closes the engine. The live
// count drops last, so a shutdown does not see zero before the engine is closed.
VSTAAXWrapper::~VSTAAXWrapper() {
    if (currentGUI_) currentGUI_->Detach();
    currentGUI_ = nullptr;
    if (engine_) {
        if (running_) Dispatch(effMainsChanged, 0, 0);
        running_ = false;
        Dispatch(effClose);
        engine_ = nullptr;
    }
    CountLiveObject(-1);
}

VstIntPtr VSTAAXWrapper::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const {
    return engine_ ? engine_->dispatcher(engine_, opcode, index, value, ptr, opt) : 0;
}

// ---- initialization ------------------------------------------------------------------------------

AAX_Result VSTAAXWrapper::EffectInit() {
    // Added before the engine check, so an instance without an engine still has its bypass
    // parameter.
    auto bypass = std::make_unique<AAX_CBoolParameter>(aaxids::kMasterBypassID, aaxids::kMasterBypassName, false,
                                                       AAX_CTwoStateTaper{}, AAX_CTwoStateDisplay{"bypass", "on"}, true);
    bypass->SetNumberOfSteps(2);
    bypass->SetType(AAX_EParameterType::Discrete);
    // The raw pointer is taken before ownership moves to the parameter manager; MasterBypass reads
    // through it.
    masterBypass_ = bypass.get();
    Parameters().AddParameter(std::move(bypass));
    if (!engine_) return AAX_SUCCESS;
    AddEngineParameters();

    // VST2 expects rate changes on a suspended engine, so a running one is stopped first and
    // effMainsChanged with 1 resumes it at the new rate.
    if (running_) Dispatch(effMainsChanged, 0, 0);
    double rate = kInitialRate;
    // If the host gives no usable rate, sampleRate_ keeps its value, 44100 at first.
    if (Controller() && Controller()->GetSampleRate(&rate) == AAX_SUCCESS && rate > 0.0) sampleRate_ = rate;
    timeInfo_.sampleRate = sampleRate_;
    Dispatch(effSetSampleRate, 0, 0, nullptr, float(sampleRate_));
    Dispatch(effMainsChanged, 0, 1);
    // Read after the resume, so a delay the engine sets while resuming is the one reported.
    if (Controller()) Controller()->SetSignalLatency(engine_->initialDelay);
    running_ = true;
    return AAX_SUCCESS;
}

// Registers the engine's parameters with their index as text for the ID, which is how HostCallback
// finds them again: engine index 3 is parameter "3".
void VSTAAXWrapper::AddEngineParameters() {
    std::vector<char> name(kParameterNameBuffer + 1);
    const VstInt32 count = std::max<VstInt32>(0, engine_->numParams);
    for (VstInt32 i = 0; i < count; ++i) {
        std::fill(name.begin(), name.end(), 0);
        // The private query takes the parameter number in value, not in index; the standard
        // effGetParamName is the fallback when it answers 0.
        if (!Dispatch(effVendorSpecific, protocol::kParameterNameQuery, i, name.data(), kParameterNameBufferSize))
            Dispatch(effGetParamName, i, 0, name.data());
        name[kParameterNameBuffer] = 0;
        Parameters().AddParameter(
            std::make_unique<KIV_AAX_CParameter>(engine_, i, std::string(name.data()), engine_->getParameter(engine_, i)));
    }
}

// The pointer is null until EffectInit has run, which reads as not bypassed.
bool VSTAAXWrapper::MasterBypass() const { return masterBypass_ && masterBypass_->GetNormalizedValue() >= 0.5; }

// ---- chunks -------------------------------------------------------------------------------------

AAX_Result VSTAAXWrapper::GetNumberOfChunks(int32_t* count) const {
    *count = 1;
    return AAX_SUCCESS;
}

AAX_Result VSTAAXWrapper::GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const {
    if (index != 0) return AAX_ERROR_INVALID_CHUNK_INDEX;
    *chunkID = aaxchunk::kChunkID;
    return AAX_SUCCESS;
}

// Fetches the engine's chunk just to learn its size and remembers that for GetChunk's limit. The
// room reported leaves space for the chunk to grow between the two calls.
AAX_Result VSTAAXWrapper::GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) {
    if (chunkID != aaxchunk::kChunkID) return AAX_ERROR_INVALID_CHUNK_ID;
    AaxTrace("GetChunkSize, _vst is %p\n", static_cast<void*>(engine_));
    if (!engine_) return AAX_ERROR_NULL_OBJECT;
    void* data = nullptr;
    const VstIntPtr n = Dispatch(effGetChunk, 0, 0, &data);
    rememberedChunkSize_ = data && n > 0 ? uint32_t(std::min<VstIntPtr>(n, INT32_MAX)) : 0;
    *size = aaxchunk::RoomFor(rememberedChunkSize_);
    return AAX_SUCCESS;
}

AAX_Result VSTAAXWrapper::GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) {
    if (chunkID != aaxchunk::kChunkID) return AAX_ERROR_INVALID_CHUNK_ID;
    AaxTrace("GetChunk, _vst is %p\n", static_cast<void*>(engine_));
    if (!engine_) return AAX_ERROR_NULL_OBJECT;
    if (!chunk) return AAX_ERROR_NULL_OBJECT;
    void* data = nullptr;
    VstIntPtr n = Dispatch(effGetChunk, 0, 0, &data);
    // An engine without data gives a chunk with a header and size 0. After a remembered size of
    // 1000, up to 133072 bytes are accepted below.
    if (!data || n < 0) n = 0;
    // The host made room for the size the last size query reported, no more.
    if (uint64_t(n) > aaxchunk::RoomFor(rememberedChunkSize_)) return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    aaxchunk::Fill(chunk, data, uint32_t(n), AAX_CTypeID(engine_->uniqueID));
    return AAX_SUCCESS;
}

AAX_Result VSTAAXWrapper::SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk, uint32_t chunkBytes) {
    // An unknown chunk ID is passed over as success, unlike in GetChunkSize and GetChunk.
    if (chunkID != aaxchunk::kChunkID) return AAX_SUCCESS;
    AaxTrace("SetChunk, _vst is %p\n", static_cast<void*>(engine_));
    if (!engine_) return AAX_ERROR_NULL_OBJECT;
    // The header's size is the host's word for what follows it: the engine never reads past the
    // bytes the host holds.
    if (!aaxchunk::DataFits(chunk, chunkBytes)) return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    // Index 0 means the whole bank in VST2, matching the effGetChunk calls above.
    Dispatch(effSetChunk, 0, VstIntPtr(chunk->fSize), const_cast<char*>(chunk->fData));
    return AAX_SUCCESS;
}

}  // namespace kiv
