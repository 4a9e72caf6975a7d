/*
 * Plays the host's side for an AAX library: it loads and starts the library, fetches its component
 * procs, makes an effect from them and passes it audio, MIDI and chunks. The controller and
 * transport hand back preset fields, while the automation and view container record what the
 * plug-in asks for. An instance gives the effect pointers to its own controller and automation, so
 * these are shared for the effect's whole life. The library must outlive the instances made from
 * it, since their code lives there. Saving and restoring go through the effect and keep its last
 * result; reading and making a chunk work on bytes alone.
 */
#include "tests/aax/host/aax_test_host.h"

#include <dlfcn.h>

#include <cstring>

namespace aaxtest {

AAX_Result Controller::GetSampleRate(double* r) const {
    *r = rate;
    return AAX_SUCCESS;
}
AAX_Result Controller::GetInputStemFormat(AAX_EStemFormat* f) const {
    *f = input;
    return AAX_SUCCESS;
}
AAX_Result Controller::GetOutputStemFormat(AAX_EStemFormat* f) const {
    *f = output;
    return AAX_SUCCESS;
}
AAX_Result Controller::SetSignalLatency(int32_t samples) {
    latency = samples;
    return AAX_SUCCESS;
}

// The request is recorded and then answered at once, by handing the value back to the effect
// inside its own call. Without an effect it is only recorded.
AAX_Result Automation::PostSetValueRequest(const std::string& id, double value) {
    requests.push_back({'s', id, value});
    return effect ? effect->UpdateParameterNormalizedValue(id, value) : AAX_SUCCESS;
}
// Touches and releases carry no value, so they are stored with 0.0 and change nothing in the
// effect.
AAX_Result Automation::PostTouchRequest(const std::string& id) {
    requests.push_back({'t', id, 0.0});
    return AAX_SUCCESS;
}
AAX_Result Automation::PostReleaseRequest(const std::string& id) {
    requests.push_back({'r', id, 0.0});
    return AAX_SUCCESS;
}

AAX_Result Transport::IsTransportPlaying(bool* p) const {
    *p = playing;
    return AAX_SUCCESS;
}
AAX_Result Transport::GetCurrentTempo(double* bpm) const {
    *bpm = tempo;
    return AAX_SUCCESS;
}

// The length is fixed at three bytes, which suits messages with two data bytes such as note-on.
void MidiNode::Add(uint32_t timestamp, uint8_t status, uint8_t data1, uint8_t data2) {
    AAX_CMidiPacket p;
    p.mTimestamp = timestamp;
    p.mLength = 3;
    p.mData[0] = status;
    p.mData[1] = data1;
    p.mData[2] = data2;
    packets.push_back(p);
}

// The stream is filled anew on each call and points into `packets`. Adding a packet may move that
// storage, so a stream fetched earlier must not be used after an Add.
const AAX_CMidiStream* MidiNode::GetNodeBuffer() const {
    stream_.mBufferSize = uint32_t(packets.size());
    stream_.mBuffer = packets.data();
    return &stream_;
}

AAX_Result ViewContainer::SetViewSize(const AAX_Point& size) {
    sizeRequests.push_back(size);
    return AAX_SUCCESS;
}

AaxLibrary::AaxLibrary(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // dlerror may return null, and a std::string cannot be built from that.
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return;
    }
    startup_ = reinterpret_cast<ACFStartupProc>(dlsym(handle_, "ACFStartup"));
    shutdown_ = reinterpret_cast<ACFShutdownProc>(dlsym(handle_, "ACFShutdown"));
    // The handle is kept on this path, and the destructor closes it.
    if (!startup_ || !shutdown_) {
        error_ = "no ACFStartup/ACFShutdown";
        return;
    }
    startup_(nullptr);
}

AaxLibrary::~AaxLibrary() {
    // Shutdown has to come before dlclose, which may unmap the function being called.
    if (shutdown_) shutdown_(nullptr);
    if (handle_) dlclose(handle_);
}

void* AaxLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

// The export is looked up on each call. A library that did not load and one without the export
// give the same null-object error.
AAX_Result AaxLibrary::Register(const AAX_CCollection** collection) const {
    auto f = reinterpret_cast<ACFRegisterPluginProc>(Symbol("ACFRegisterPlugin"));
    return f ? f(nullptr, collection) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AaxLibrary::Procs(AAX_CTypeID plugInID, AAX_SComponentProcs* procs) const {
    auto f = reinterpret_cast<ACFGetClassFactoryProc>(Symbol("ACFGetClassFactory"));
    return f ? f(nullptr, plugInID, procs) : AAX_ERROR_NULL_OBJECT;
}

AAX_Result AaxLibrary::CanUnloadNow() const {
    auto f = reinterpret_cast<ACFCanUnloadNowProc>(Symbol("ACFCanUnloadNow"));
    return f ? f(nullptr) : AAX_ERROR_NULL_OBJECT;
}

AaxInstance::AaxInstance(const AaxLibrary& library, AAX_CTypeID plugInID, double rate, AAX_EStemFormat input,
                         AAX_EStemFormat output) {
    controller.rate = rate;
    controller.input = input;
    controller.output = output;
    // The controller's fields are filled in before this point because the effect can read them as
    // soon as it is initialised. If no procs come back, the constructor ends without making an
    // effect.
    if (library.Procs(plugInID, &procs) != AAX_SUCCESS || !procs.createEffectParameters) return;
    effect = procs.createEffectParameters();
    // Set before Initialize, so that a value request posted during it already reaches the effect.
    automation.effect = effect;
    initResult_ = effect->Initialize(&controller, &automation);
}

AaxInstance::~AaxInstance() { delete effect; }

void AaxInstance::Render(int32_t frames, std::vector<std::vector<float>>& inputs,
                         std::vector<std::vector<float>>& outputs, const MidiNode* midi, const Transport* transport) {
    std::vector<float*> in, out;
    for (auto& c : inputs) {
        // A shorter input is padded with zeros and a longer one is cut. No channels at all become
        // a null input pointer, as for a synth.
        c.resize(size_t(frames));
        in.push_back(c.data());
    }
    outputs.resize(size_t(AAX_STEM_FORMAT_CHANNEL_COUNT(controller.output)));
    for (auto& c : outputs) {
        c.assign(size_t(frames), -7.0f);   // anything the plug-in leaves alone shows
        out.push_back(c.data());
    }
    // The channel pointers lie in local vectors, so the render info is good only for the length of
    // this call.
    AAX_SInstrumentRenderInfo info;
    info.mAudioInputs = in.empty() ? nullptr : in.data();
    info.mAudioOutputs = out.data();
    info.mNumSamples = frames;
    info.mInputNode = midi;
    info.mTransport = transport;
    effect->RenderAudio(info);
}

std::vector<char> AaxInstance::SaveChunk() {
    uint32_t room = 0;
    // The size asked for is room for the data alone, so the header is added to it. If the plug-in
    // reports 100 bytes and then writes 60, the result is cut to the header plus 60. On failure no
    // bytes come back and the result is kept.
    lastResult_ = effect->GetChunkSize(AAX_FourCC("VST "), &room);
    if (lastResult_ != AAX_SUCCESS) return {};
    std::vector<char> bytes(AAX_CHUNK_HEADER_SIZE + room);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(bytes.data());
    lastResult_ = effect->GetChunk(AAX_FourCC("VST "), chunk);
    if (lastResult_ != AAX_SUCCESS) return {};
    bytes.resize(AAX_CHUNK_HEADER_SIZE + size_t(chunk->fSize));   // what a host stores
    return bytes;
}

AAX_Result AaxInstance::RestoreChunk(const std::vector<char>& bytes) {
    // The host keeps its copy in memory of its own: exactly these bytes, nothing after them.
    std::unique_ptr<char[]> copy(new char[bytes.size()]);
    // An exact-sized block lets a memory checker catch a plug-in that reads past the end of the
    // chunk.
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    lastResult_ = effect->SetChunk(AAX_FourCC("VST "), reinterpret_cast<const AAX_SPlugInChunk*>(copy.get()),
                                   uint32_t(bytes.size()));
    return lastResult_;
}

void AaxInstance::SetParameter(const std::string& id, double value) { effect->UpdateParameterNormalizedValue(id, value); }

ChunkView ReadChunk(const std::vector<char>& bytes) {
    ChunkView v{};
    // Input too short for a header gives a view with zero fields and empty strings.
    if (bytes.size() < AAX_CHUNK_HEADER_SIZE) return v;
    AAX_SPlugInChunk header;
    std::memcpy(&header, bytes.data(), AAX_CHUNK_HEADER_SIZE);
    v.size = header.fSize;
    v.version = header.fVersion;
    v.manufacturer = header.fManufacturerID;
    v.product = header.fProductID;
    v.plugIn = header.fPlugInID;
    v.chunkID = header.fChunkID;
    // The length is bounded by the field, so a name that fills it without a terminator is still
    // read correctly.
    v.name.assign(header.fName, strnlen(header.fName, sizeof header.fName));
    // The data is whatever follows the header, whether or not the size field agrees, so a caller
    // can compare the two.
    v.data.assign(bytes.begin() + AAX_CHUNK_HEADER_SIZE, bytes.end());
    return v;
}

// The size is separate from the data, so a chunk can be made whose header claims another length.
std::vector<char> MakeChunk(const std::string& data, int32_t size, AAX_CTypeID product) {
    std::vector<char> bytes(AAX_CHUNK_HEADER_SIZE + data.size());
    AAX_SPlugInChunk header{};
    header.fSize = size;
    header.fVersion = 1;
    header.fManufacturerID = AAX_FourCC("KIV ");
    header.fProductID = product;
    header.fPlugInID = AAX_FourCC("KIVN");
    header.fChunkID = AAX_FourCC("VST ");
    // One byte less than the field is copied into a zeroed header, so the name is sure to end in a
    // zero.
    std::strncpy(header.fName, "VST data", sizeof header.fName - 1);
    std::memcpy(bytes.data(), &header, AAX_CHUNK_HEADER_SIZE);
    std::memcpy(bytes.data() + AAX_CHUNK_HEADER_SIZE, data.data(), data.size());
    return bytes;
}

}  // namespace aaxtest
