// The data model of one effect instance as the host drives it (parameters, chunks, rendering),
// and the base classes plug-ins derive from: AAX_CEffectParameters keeps the parameters in a
// manager and AAX_CInstrumentParameters adds the render call of instruments and effects that
// render in their data model.
//
// Threads: RenderAudio on the host's render thread; everything else on its main thread.
#pragma once

#include <cstdint>
#include <string>

#include "adapters/aax/model/aax_host_interfaces.h"
#include "adapters/aax/model/aax_parameter_manager.h"
#include "adapters/aax/model/aax_plugin_chunk.h"
#include "adapters/aax/model/aax_render_info.h"
#include "adapters/aax/model/aax_types.h"

/** What hosts call on an effect instance. */
class AAX_IEffectParameters {
public:
    virtual ~AAX_IEffectParameters() = default;
    /** Connects the instance to its host and runs its initialization. Main thread. */
    virtual AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) = 0;

    /** Parameter count. */
    virtual AAX_Result GetNumberOfParameters(int32_t* count) const = 0;
    /** ID of the parameter at `index`. */
    virtual AAX_Result GetParameterIDFromIndex(int32_t index, std::string* id) const = 0;
    /** The parameter with this ID (owned by the instance), or null. */
    virtual AAX_IParameter* GetParameter(const std::string& id) const = 0;
    /** The plug-in side's request for a value: goes through the host's automation. */
    virtual AAX_Result SetParameterNormalizedValue(const std::string& id, double value) = 0;
    /** The host delivers a value (automation playback, its answer to a request). */
    virtual AAX_Result UpdateParameterNormalizedValue(const std::string& id, double value) = 0;

    /** Number of chunks the instance saves. */
    virtual AAX_Result GetNumberOfChunks(int32_t* count) const = 0;
    /** ID of chunk `index`. */
    virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) const = 0;
    /** Bytes of data (after the header) the host reserves for GetChunk. */
    virtual AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) = 0;
    /** Fills a chunk whose data room is the last GetChunkSize answer. */
    virtual AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) = 0;
    /** Restores a chunk the host holds in `chunkBytes` bytes, header included. */
    virtual AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk, uint32_t chunkBytes) = 0;

    /** One render call. Render thread. */
    virtual void RenderAudio(const AAX_SInstrumentRenderInfo& info) = 0;
};

/** Parameters in a manager, chunks none, initialization a hook. */
class AAX_CEffectParameters : public AAX_IEffectParameters {
public:
    AAX_Result Initialize(AAX_IController* controller, AAX_IAutomationDelegate* automation) override {
        controller_ = controller;
        automation_ = automation;
        parameters_.SetAutomationDelegate(automation);
        return EffectInit();
    }
    AAX_Result GetNumberOfParameters(int32_t* count) const override {
        *count = parameters_.NumParameters();
        return AAX_SUCCESS;
    }
    AAX_Result GetParameterIDFromIndex(int32_t index, std::string* id) const override {
        const AAX_IParameter* p = parameters_.GetParameter(index);
        if (!p) return AAX_ERROR_NULL_OBJECT;
        *id = p->Identifier();
        return AAX_SUCCESS;
    }
    AAX_IParameter* GetParameter(const std::string& id) const override { return parameters_.GetParameterByID(id); }
    AAX_Result SetParameterNormalizedValue(const std::string& id, double value) override {
        AAX_IParameter* p = parameters_.GetParameterByID(id);
        if (!p) return AAX_ERROR_NULL_OBJECT;
        p->SetNormalizedValue(value);
        return AAX_SUCCESS;
    }
    AAX_Result UpdateParameterNormalizedValue(const std::string& id, double value) override {
        AAX_IParameter* p = parameters_.GetParameterByID(id);
        if (!p) return AAX_ERROR_NULL_OBJECT;
        p->UpdateNormalizedValue(value);
        return AAX_SUCCESS;
    }
    AAX_Result GetNumberOfChunks(int32_t* count) const override {
        *count = 0;
        return AAX_SUCCESS;
    }
    AAX_Result GetChunkIDFromIndex(int32_t, AAX_CTypeID*) const override { return AAX_ERROR_INVALID_CHUNK_INDEX; }
    AAX_Result GetChunkSize(AAX_CTypeID, uint32_t*) override { return AAX_ERROR_INVALID_CHUNK_ID; }
    AAX_Result GetChunk(AAX_CTypeID, AAX_SPlugInChunk*) override { return AAX_ERROR_INVALID_CHUNK_ID; }
    AAX_Result SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*, uint32_t) override { return AAX_ERROR_INVALID_CHUNK_ID; }

    /** Gesture begins on parameter `id` (posted to the host's automation). */
    void TouchParameter(const std::string& id) {
        if (AAX_IParameter* p = parameters_.GetParameterByID(id)) p->Touch();
    }
    /** Gesture ends. */
    void ReleaseParameter(const std::string& id) {
        if (AAX_IParameter* p = parameters_.GetParameterByID(id)) p->Release();
    }

protected:
    /** The plug-in's own initialization: parameters, rate, latency. */
    virtual AAX_Result EffectInit() { return AAX_SUCCESS; }
    /** The host's controller (null before Initialize). */
    AAX_IController* Controller() const { return controller_; }
    /** The instance's parameters. */
    AAX_CParameterManager& Parameters() { return parameters_; }
    /** The instance's parameters. */
    const AAX_CParameterManager& Parameters() const { return parameters_; }

private:
    AAX_IController* controller_ = nullptr;
    AAX_IAutomationDelegate* automation_ = nullptr;
    AAX_CParameterManager parameters_;
};

/** An effect parameters class whose instances render in RenderAudio. */
class AAX_CInstrumentParameters : public AAX_CEffectParameters {};
