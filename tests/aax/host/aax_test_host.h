// A small AAX host of our own over the adapter's model of the interface: loads a plug-in library
// (ACFStartup ... ACFShutdown), reads its registration, makes instances of a configuration and
// drives them as hosts do: initialization with a controller and an automation that answers every
// request at once, render calls with MIDI and transport, chunks, the GUI in a view container.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "adapters/aax/model/aax_acf_exports.h"
#include "adapters/aax/model/aax_descriptions.h"

namespace aaxtest {

/** The session: rate, the configuration's stems, and the latency the plug-in reported. */
class Controller : public AAX_IController {
public:
    double rate = 44100.0;                              ///< session rate
    AAX_EStemFormat input = AAX_eStemFormat_Stereo;     ///< input stem
    AAX_EStemFormat output = AAX_eStemFormat_Stereo;    ///< output stem
    int32_t latency = -1;                               ///< last SetSignalLatency

    AAX_Result GetSampleRate(double* r) const override;
    AAX_Result GetInputStemFormat(AAX_EStemFormat* f) const override;
    AAX_Result GetOutputStemFormat(AAX_EStemFormat* f) const override;
    AAX_Result SetSignalLatency(int32_t samples) override;
};

/** The host's automation: records every request and answers a value request at once. */
class Automation : public AAX_IAutomationDelegate {
public:
    struct Request {
        char kind;          ///< 's' set, 't' touch, 'r' release
        std::string id;     ///< parameter
        double value;       ///< set only
    };
    std::vector<Request> requests;               ///< in order
    AAX_IEffectParameters* effect = nullptr;     ///< answered here

    AAX_Result PostSetValueRequest(const std::string& id, double value) override;
    AAX_Result PostTouchRequest(const std::string& id) override;
    AAX_Result PostReleaseRequest(const std::string& id) override;
};

/** A transport that plays or not at a tempo. */
class Transport : public AAX_ITransport {
public:
    bool playing = false;   ///< state
    double tempo = 120.0;   ///< bpm
    AAX_Result IsTransportPlaying(bool* p) const override;
    AAX_Result GetCurrentTempo(double* bpm) const override;
};

/** The packets of one render call. */
class MidiNode : public AAX_IMIDINode {
public:
    std::vector<AAX_CMidiPacket> packets;   ///< in order
    /** A three-byte message at `timestamp`. */
    void Add(uint32_t timestamp, uint8_t status, uint8_t data1, uint8_t data2);
    const AAX_CMidiStream* GetNodeBuffer() const override;

private:
    mutable AAX_CMidiStream stream_;
};

/** A view container with a native pointer of some type; records size requests. */
class ViewContainer : public AAX_IViewContainer {
public:
    AAX_EViewContainer_Type type = AAX_eViewContainer_Type_Window;   ///< its kind
    void* native = nullptr;                                          ///< its view
    std::vector<AAX_Point> sizeRequests;                             ///< what the plug-in asked for
    AAX_EViewContainer_Type GetType() const override { return type; }
    void* GetPtr() const override { return native; }
    AAX_Result SetViewSize(const AAX_Point& size) override;
};

/** A plug-in library, started for the lifetime of the object. */
class AaxLibrary {
public:
    /** dlopen and ACFStartup; check Loaded() and Error(). */
    explicit AaxLibrary(const std::string& path);
    /** ACFShutdown and dlclose. */
    ~AaxLibrary();
    AaxLibrary(const AaxLibrary&) = delete;
    AaxLibrary& operator=(const AaxLibrary&) = delete;

    bool Loaded() const { return handle_ && startup_ && shutdown_; }
    const std::string& Error() const { return error_; }
    /** ACFRegisterPlugin: its result and collection. */
    AAX_Result Register(const AAX_CCollection** collection) const;
    /** ACFGetClassFactory of a plug-in ID. */
    AAX_Result Procs(AAX_CTypeID plugInID, AAX_SComponentProcs* procs) const;
    /** ACFCanUnloadNow. */
    AAX_Result CanUnloadNow() const;
    /** A function the library exports, or null. */
    void* Symbol(const char* name) const;

private:
    void* handle_ = nullptr;
    ACFStartupProc startup_ = nullptr;
    ACFShutdownProc shutdown_ = nullptr;
    std::string error_;
};

/** One instance of a configuration, initialized in a session. */
class AaxInstance {
public:
    /** Makes and initializes an instance of the configuration `plugInID` in the given stems. */
    AaxInstance(const AaxLibrary& library, AAX_CTypeID plugInID, double rate, AAX_EStemFormat input,
                AAX_EStemFormat output);
    ~AaxInstance();
    AaxInstance(const AaxInstance&) = delete;
    AaxInstance& operator=(const AaxInstance&) = delete;

    /** Whether the instance was made. */
    bool Made() const { return effect != nullptr; }
    /** Initialize's result. */
    AAX_Result InitResult() const { return initResult_; }

    /** One render call: `outputs` (sized to the output stem) receive `frames` samples. */
    void Render(int32_t frames, std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs,
                const MidiNode* midi = nullptr, const Transport* transport = nullptr);
    /** GetChunkSize then GetChunk, as hosts save: header and data; empty on failure (see LastResult). */
    std::vector<char> SaveChunk();
    /** SetChunk with all these bytes. */
    AAX_Result RestoreChunk(const std::vector<char>& bytes);
    /** The host sets a parameter (automation playback). */
    void SetParameter(const std::string& id, double value);
    /** The last chunk call's result. */
    AAX_Result LastResult() const { return lastResult_; }

    Controller controller;                           ///< the session
    Automation automation;                           ///< the automation
    AAX_IEffectParameters* effect = nullptr;         ///< the instance
    AAX_SComponentProcs procs;                       ///< its procedures

private:
    AAX_Result initResult_ = AAX_ERROR_NULL_OBJECT;
    AAX_Result lastResult_ = AAX_SUCCESS;
};

/** A chunk's header fields and data, read from saved bytes. */
struct ChunkView {
    int32_t size, version;
    AAX_CTypeID manufacturer, product, plugIn, chunkID;
    std::string name;
    std::string data;
};
/** Reads saved bytes (at least a header). */
ChunkView ReadChunk(const std::vector<char>& bytes);
/** Bytes of a chunk with the adapter's header around `data`, with `size` as its data size. */
std::vector<char> MakeChunk(const std::string& data, int32_t size, AAX_CTypeID product);

}  // namespace aaxtest
