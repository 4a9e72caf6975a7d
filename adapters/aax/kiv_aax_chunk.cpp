/*
 * Sizes, writes and bounds-checks the one chunk that carries the engine's state through the host.
 */
#include "adapters/aax/kiv_aax_chunk.h"

#include <cstring>

#include "adapters/aax/kiv_aax_ids.h"

namespace kiv::aaxchunk {

uint32_t RoomFor(uint32_t engineSize) {
    // Saturates: a size whose double does not fit in 32 bits gets the largest room there is.
    const uint64_t room = 2ull * engineSize + kChunkSlack;
    // 1000 engine bytes give 2000 + 131072 = 133072; sizes from 2147418112 up saturate.
    return room > UINT32_MAX ? UINT32_MAX : uint32_t(room);
}

void Fill(AAX_SPlugInChunk* chunk, const void* data, uint32_t size, AAX_CTypeID productID) {
    chunk->fSize = int32_t(size);
    chunk->fVersion = kChunkVersion;
    chunk->fManufacturerID = aaxids::kManufacturerID;
    chunk->fProductID = productID;
    chunk->fPlugInID = aaxids::kStereoPlugInID;
    chunk->fChunkID = kChunkID;
    std::memset(chunk->fName, 0, sizeof chunk->fName);
    // Copies at most one byte less than the field holds, so the zeroing above leaves a terminator.
    std::strncpy(chunk->fName, kChunkName, sizeof chunk->fName - 1);
    if (size > 0) std::memcpy(chunk->fData, data, size);
}

bool DataFits(const AAX_SPlugInChunk* chunk, uint32_t chunkBytes) {
    if (!chunk || chunkBytes < AAX_CHUNK_HEADER_SIZE || chunk->fSize < 0) return false;
    // The header check above keeps this subtraction from wrapping; a size that fits exactly
    // passes.
    return uint64_t(chunk->fSize) <= uint64_t(chunkBytes) - AAX_CHUNK_HEADER_SIZE;
}

}  // namespace kiv::aaxchunk
