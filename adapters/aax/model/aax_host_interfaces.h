// What a host offers an effect instance: its controller (rate, stem formats, latency), its
// automation (every parameter change a plug-in wants goes through it), its transport and its MIDI
// nodes. Hosts implement these; plug-ins only call them.
#pragma once

#include <cstdint>
#include <string>

#include "adapters/aax/model/aax_types.h"

/** The host's side of one effect instance. */
class AAX_IController {
public:
    virtual ~AAX_IController() = default;
    /** The session's sample rate. */
    virtual AAX_Result GetSampleRate(double* rate) const = 0;
    /** The input stem format of the configuration the instance runs in. */
    virtual AAX_Result GetInputStemFormat(AAX_EStemFormat* format) const = 0;
    /** The output stem format of that configuration. */
    virtual AAX_Result GetOutputStemFormat(AAX_EStemFormat* format) const = 0;
    /** The plug-in's signal latency in samples. */
    virtual AAX_Result SetSignalLatency(int32_t samples) = 0;
};

/** The host's automation: a plug-in asks, the host answers by updating the parameter. */
class AAX_IAutomationDelegate {
public:
    virtual ~AAX_IAutomationDelegate() = default;
    /** The plug-in asks for a new normalized value of parameter `id`. */
    virtual AAX_Result PostSetValueRequest(const std::string& id, double normalizedValue) = 0;
    /** A gesture on parameter `id` begins. */
    virtual AAX_Result PostTouchRequest(const std::string& id) = 0;
    /** The gesture ends. */
    virtual AAX_Result PostReleaseRequest(const std::string& id) = 0;
};

/** The host's transport as a render call sees it. */
class AAX_ITransport {
public:
    virtual ~AAX_ITransport() = default;
    /** Whether the transport plays. */
    virtual AAX_Result IsTransportPlaying(bool* playing) const = 0;
    /** Tempo in beats per minute. */
    virtual AAX_Result GetCurrentTempo(double* bpm) const = 0;
};

/** One MIDI message of a render call. */
struct AAX_CMidiPacket {
    uint32_t mTimestamp = 0;     ///< sample offset in the block
    uint32_t mLength = 0;        ///< bytes used of mData
    uint8_t mData[4] = {};       ///< the message
    bool mIsImmediate = false;   ///< to be played at once
};

/** The packets a MIDI node holds for one render call. */
struct AAX_CMidiStream {
    uint32_t mBufferSize = 0;               ///< packet count
    const AAX_CMidiPacket* mBuffer = nullptr;///< the packets
};

/** A MIDI node of the render call. */
class AAX_IMIDINode {
public:
    virtual ~AAX_IMIDINode() = default;
    /** The node's packets of this call. */
    virtual const AAX_CMidiStream* GetNodeBuffer() const = 0;
};

/** A host view that holds a plug-in's editor. */
class AAX_IViewContainer {
public:
    virtual ~AAX_IViewContainer() = default;
    /** Which kind of native view GetPtr gives. */
    virtual AAX_EViewContainer_Type GetType() const = 0;
    /** The native view. */
    virtual void* GetPtr() const = 0;
    /** The plug-in asks for a new size. */
    virtual AAX_Result SetViewSize(const AAX_Point& size) = 0;
};
