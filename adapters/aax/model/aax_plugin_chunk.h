// The plug-in chunk a host stores for a plug-in instance: a fixed header (data size, version,
// manufacturer, product and plug-in IDs, chunk ID, name) followed by the data. All integers are
// 32-bit in the machine's own byte order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adapters/aax/model/aax_types.h"

/** Bytes of the chunk's name field, terminator included. */
constexpr size_t AAX_CHUNK_NAME_SIZE = 32;

/** A chunk as hosts hold it; fData really holds fSize bytes. */
struct AAX_SPlugInChunk {
    int32_t fSize;                         ///< bytes of fData
    int32_t fVersion;                      ///< chunk format version
    AAX_CTypeID fManufacturerID;           ///< maker
    AAX_CTypeID fProductID;                ///< product
    AAX_CTypeID fPlugInID;                 ///< configuration
    AAX_CTypeID fChunkID;                  ///< which chunk of the plug-in
    char fName[AAX_CHUNK_NAME_SIZE];       ///< NUL-terminated name
    char fData[1];                         ///< the data (fSize bytes)
};

/** Bytes before the data. */
constexpr size_t AAX_CHUNK_HEADER_SIZE = offsetof(AAX_SPlugInChunk, fData);

static_assert(offsetof(AAX_SPlugInChunk, fChunkID) == 20, "chunk ID at 20");
static_assert(offsetof(AAX_SPlugInChunk, fName) == 24, "name at 24");
static_assert(AAX_CHUNK_HEADER_SIZE == 56, "data at 56");
