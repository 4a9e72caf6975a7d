/*
 * Sorts the bytes of a saved state into one of three outcomes: an engine chunk, a VST2 bank, or a
 * refusal with a message. DecodeState strips the bypass marker, looks at the first four bytes and
 * passes plain or wrapped banks to parseFxBank, which checks the bank's fields and finds its
 * chunk. Nothing is copied: an accepted result points into the caller's buffer, which must outlive
 * it.
 */
#include "adapters/vst3/kiv_vst3_state.h"

#include <cstdio>
#include <cstring>

namespace kiv::vst3state {
namespace {

// The array has five elements because a four-letter literal carries its terminator. The first
// letter lands in the top byte, matching BigEndian32, so "CcnK" becomes 0x43636E4B.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint32_t(uint8_t(code[3]));
}
constexpr uint32_t kWrapperMagic = FourCC("VstW");
constexpr uint32_t kBankMagic = FourCC("CcnK");
constexpr uint32_t kOpaqueBankMagic = FourCC("FBCh");
constexpr uint32_t kRegularBankMagic = FourCC("FxBk");
constexpr uint32_t kWrapperVersion = 1;

constexpr size_t kBankFxMagicOffset = 8;
constexpr size_t kBankFxVersionOffset = 20;
// "VstW", the header size, then the header (at least its version).
constexpr size_t kWrapperSizeOffset = 4;
constexpr size_t kWrapperVersionOffset = 8;
constexpr size_t kWrapperFixedBytes = 8;

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

DecodedState Refuse(std::string message) {
    DecodedState state;
    state.message = std::move(message);
    return state;
}

}  // namespace

DecodedState parseFxBank(const uint8_t* bank, size_t size) {
    // Project files are not trusted: every field is read only inside the bytes given.
    if (size < kBankChunkDataOffset) return Refuse("Truncated fxBank.\n");
    const uint32_t fxMagic = BigEndian32(bank + kBankFxMagicOffset);
    if (fxMagic != kOpaqueBankMagic && fxMagic != kRegularBankMagic) return Refuse("Wrong fxMagic.\n");
    const int32_t fxVersion = int32_t(BigEndian32(bank + kBankFxVersionOffset));
    if (fxVersion != 1 && fxVersion != 2) {
        char text[64];
        std::snprintf(text, sizeof text, "Wrong fxVersion %d.\n", int(fxVersion));
        return Refuse(text);
    }
    const uint32_t chunkSize = BigEndian32(bank + kBankChunkSizeOffset);
    // The subtraction cannot wrap, since the size was checked against the data offset above. A
    // 200-byte bank may claim at most 40 chunk bytes; bytes beyond the claimed chunk are ignored.
    if (chunkSize > size - kBankChunkDataOffset) return Refuse("Truncated fxBank.\n");
    DecodedState state;
    state.form = StateForm::Bank;
    state.chunk = bank + kBankChunkDataOffset;
    state.chunkSize = chunkSize;
    return state;
}

DecodedState DecodeState(const uint8_t* data, size_t size) {
    bool bypass = false;
    // The length test comes first so that memcmp never starts before the data. Shrinking the size
    // here keeps the marker out of every later bounds check and out of the engine chunk.
    if (size >= kBypassSuffixSize && std::memcmp(data + size - kBypassSuffixSize, kBypassSuffix, kBypassSuffixSize) == 0) {
        size -= kBypassSuffixSize;
        bypass = true;
    }
    DecodedState state;
    if (size >= 4 && BigEndian32(data) == kWrapperMagic) {
        if (size < kWrapperFixedBytes + 4) {
            state = Refuse("Truncated VstW header.\n");
        } else if (BigEndian32(data + kWrapperVersionOffset) != kWrapperVersion) {
            state = Refuse("");
        } else {
            const uint32_t headerSize = BigEndian32(data + kWrapperSizeOffset);
            if (headerSize > size - kWrapperFixedBytes) {
                state = Refuse("Truncated VstW header.\n");
            } else {
                // The stored size excludes the magic and the size field itself: a header size of 8
                // puts the bank at offset 16.
                const size_t bankStart = kWrapperFixedBytes + headerSize;
                state = parseFxBank(data + bankStart, size - bankStart);
            }
        }
    } else if (size >= 4 && BigEndian32(data) == kBankMagic) {
        state = parseFxBank(data, size);
    } else if (size >= 4 && std::memcmp(data, "VST3", 4) == 0) {
        state = Refuse("Loading vst2 preset in vst3 not supported.\n");
    } else {
        state.form = StateForm::EngineChunk;
        state.chunk = data;
        state.chunkSize = size;
    }
    // Set last because the branches replace the whole state; even a refused state reports its
    // bypass marker.
    state.bypass = bypass;
    return state;
}

}  // namespace kiv::vst3state
