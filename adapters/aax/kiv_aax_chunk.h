// The adapter's one plug-in chunk, 'VST ' named "VST data": a header {data size, version 1, "KIV ",
// the engine's unique ID, "KIVN", 'VST '} followed by the engine chunk. Pure functions over bytes,
// so every refusal can be tested without an engine.
#pragma once

#include <cstdint>

#include "adapters/aax/model/aax_plugin_chunk.h"
#include "adapters/aax/model/aax_types.h"

namespace kiv::aaxchunk {

/** ID of the chunk, and the chunk ID field of its header. */
constexpr AAX_CTypeID kChunkID = AAX_FourCC("VST ");
/** Version field. */
constexpr int32_t kChunkVersion = 1;
/** Name field. */
constexpr const char* kChunkName = "VST data";
/** Room reserved beyond twice the last engine chunk size. */
constexpr uint32_t kChunkSlack = 0x20000;

/** Data room the adapter asks for when the engine chunk has `engineSize` bytes: 2n + 131072. */
uint32_t RoomFor(uint32_t engineSize);

/** Fills `chunk` (header and data) with the engine's `size` bytes of `data`. */
void Fill(AAX_SPlugInChunk* chunk, const void* data, uint32_t size, AAX_CTypeID productID);

/** Whether a chunk the host holds in `chunkBytes` bytes carries a data size that fits in them. */
bool DataFits(const AAX_SPlugInChunk* chunk, uint32_t chunkBytes);

}  // namespace kiv::aaxchunk
