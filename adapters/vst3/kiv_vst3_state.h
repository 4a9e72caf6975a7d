// The VST3 component state of the adapter, as bytes: the engine's own chunk, followed by the
// marker "--bypass" while the bypass parameter is on. Loading also takes VST2 banks (plain, or
// behind the "VstW" header of the VST2-in-VST3 wrapper), because projects that used the VST2
// plug-in carry those. Pure functions over the bytes, so every refusal can be tested without an
// engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::vst3state {

/** Appended to the engine chunk while the bypass parameter is on. */
constexpr char kBypassSuffix[] = "--bypass";
/** Length of the marker in bytes (no terminator is written). */
constexpr size_t kBypassSuffixSize = 8;

/** A bank's chunk size is at this offset, its data right after. */
constexpr size_t kBankChunkSizeOffset = 156;
/** Offset of the chunk data in a bank; a bank shorter than this has no chunk. */
constexpr size_t kBankChunkDataOffset = 160;

/** Which reading a state gets. */
enum class StateForm {
    EngineChunk,   ///< handed to the engine whole
    Bank,          ///< a VST2 bank (possibly wrapped) whose chunk is handed to the engine
    Refused,       ///< nothing reaches the engine
};

/** What a state holds for the engine. */
struct DecodedState {
    StateForm form = StateForm::Refused;
    bool bypass = false;            ///< the state ended with the bypass marker
    const uint8_t* chunk = nullptr; ///< bytes for effSetChunk (inside the given data)
    size_t chunkSize = 0;           ///< their count
    std::string message;            ///< why it was refused, as printed
};

/** The chunk of a VST2 bank of `size` bytes: refused when any field it needs lies past the end. */
DecodedState parseFxBank(const uint8_t* bank, size_t size);

/** Reads a whole saved state: marker, then wrapper header, bank or engine chunk. */
DecodedState DecodeState(const uint8_t* data, size_t size);

}  // namespace kiv::vst3state
