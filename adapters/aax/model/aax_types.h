// The plain types of our own small model of the AAX plug-in interface: result codes, four-character
// type IDs, stem formats and the few enumerations the adapter and its hosts exchange. No AAX SDK
// exists on this platform; this model carries only what the adapter uses, under the names it uses.
#pragma once

#include <cstdint>

/** Result of every AAX call: 0 success, negative errors. */
using AAX_Result = int32_t;

/** Result codes the adapter answers with. */
enum AAX_EError : AAX_Result {
    AAX_SUCCESS = 0,                          ///< done
    AAX_ERROR_NULL_OBJECT = -20004,           ///< no engine (or no object to act on)
    AAX_ERROR_INVALID_CHUNK_INDEX = -20006,   ///< chunk index out of range
    AAX_ERROR_INVALID_CHUNK_ID = -20007,      ///< chunk ID not ours
    AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008,  ///< chunk size does not fit
    AAX_ERROR_CALL_FAILED = -20030,           ///< the call could not be carried out (out of memory)
};

/** The answer of ACFCanUnloadNow while instances still live (ACF's "false"). */
constexpr AAX_Result AAX_RESULT_BUSY = 1;

/** A four-character ID: the first character in the most significant byte. */
using AAX_CTypeID = uint32_t;

/** The four-character ID of a literal such as "VST ". */
constexpr AAX_CTypeID AAX_FourCC(const char (&code)[5]) {
    return AAX_CTypeID(uint8_t(code[0])) << 24 | AAX_CTypeID(uint8_t(code[1])) << 16 |
           AAX_CTypeID(uint8_t(code[2])) << 8 | AAX_CTypeID(uint8_t(code[3]));
}

/** Channel layouts of a configuration; the low 12 bits are the channel count. */
enum AAX_EStemFormat : uint32_t {
    AAX_eStemFormat_None = 0,           ///< no audio on this side
    AAX_eStemFormat_Mono = 0x00001,     ///< one channel
    AAX_eStemFormat_Stereo = 0x10002,   ///< two channels
};

/** Channel count of a stem format. */
constexpr int32_t AAX_STEM_FORMAT_CHANNEL_COUNT(uint32_t format) { return int32_t(format & 0xFFF); }

/** Plug-in categories of an effect description. */
enum AAX_EPlugInCategory : uint32_t {
    AAX_ePlugInCategory_None = 0,            ///< not set
    AAX_ePlugInCategory_Effect = 0x2000,     ///< the category the adapter's effects take
};

/** Kinds of parameter values. */
enum class AAX_EParameterType : int32_t {
    Continuous = 0,   ///< any value in range
    Discrete = 1,     ///< a fixed number of steps
};

/** Kinds of native views a host's view container holds. */
enum AAX_EViewContainer_Type : int32_t {
    AAX_eViewContainer_Type_NULL = 0,       ///< no native view
    AAX_eViewContainer_Type_MacView = 1,    ///< a macOS view
    AAX_eViewContainer_Type_MobileView = 2, ///< a mobile view (never opened)
    AAX_eViewContainer_Type_Window = 3,     ///< a window of the host's windowing system
};

/** A size or position as the GUI side gives it: vertical first. */
struct AAX_Point {
    float vert = 0.0f;   ///< height or y
    float horz = 0.0f;   ///< width or x
};

/** Version that ACFGetSDKVersion reports for this model. */
constexpr uint64_t AAX_MODEL_SDK_VERSION = 0x0002000100000000ull;
