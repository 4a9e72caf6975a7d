/*
 * Converts between the host's planar float buffers, one vector per channel, and WAV files with
 * interleaved little-endian samples. Writing checks the audio first, builds the whole header in
 * memory, then interleaves and writes the samples in pieces. Reading loads the complete file,
 * walks its chunks until the first data chunk and decodes that with the format found before it.
 * Both directions assemble values byte by byte through the small Put and Get helpers, so the byte
 * order of the machine does not matter for the file layout. Failures come back as false, with a
 * text if the caller gave a string for it.
 */
#include "tools/vst2_host/wav_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace kiv::vst2host {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// Takes 32 bits but stores only the low 16, low byte first; range checks are the caller's task.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// The tag must have at least four characters; no terminator is written.
void PutTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

std::uint32_t Get16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
// The top byte is widened to unsigned before the shift, since a value of 128 or more shifted by 24
// does not fit a signed int.
std::uint32_t Get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Returns false in every case so that callers can report and leave in one statement; error may be
// null.
bool SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Closes the file on early returns. The writer releases the handle at its end instead, because it
// needs the result of fclose.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

// Every check on the audio comes before fopen, whose "wb" mode empties an existing file, so
// refused audio leaves the old file as it was. Zero frames are accepted and give a header with an
// empty data chunk.
bool WriteWavFloat32(const std::string& path, const AudioBuffer& audio, double sampleRate, std::string* error) {
    const size_t channels = audio.size();
    if (channels == 0 || channels > 0xFFFF) return SetError(error, "WAV needs 1 to 65535 channels");
    const size_t frames = audio[0].size();
    for (const auto& channel : audio)
        if (channel.size() != frames) return SetError(error, "channels differ in length");
    // Written as a negated comparison so that NaN is refused as well.
    if (!(sampleRate >= 1.0) || sampleRate > std::numeric_limits<std::uint32_t>::max())
        return SetError(error, "sample rate out of range for WAV");

    const std::uint64_t blockAlign = 4ull * channels;
    const std::uint64_t dataBytes = blockAlign * frames;
    // RIFF, fmt (18 bytes of body), fact and data headers before the samples.
    const std::uint64_t headerBytes = 12 + 26 + 12 + 8;
    // The RIFF size leaves out its own tag and size field, hence the 8: 100 stereo frames give 800
    // data bytes and a RIFF size of 850. Block align is a 16-bit field, so at 4 bytes a sample at
    // most 16383 channels pass.
    if (dataBytes + headerBytes - 8 > std::numeric_limits<std::uint32_t>::max() ||
        blockAlign > 0xFFFF)
        return SetError(error, "audio too long or too wide for a WAV file");
    // Rounds to the nearest whole rate, as the field holds an integer: 44099.6 becomes 44100.
    const auto rate = static_cast<std::uint32_t>(sampleRate + 0.5);

    std::vector<std::uint8_t> header;
    PutTag(header, "RIFF");
    Put32(header, static_cast<std::uint32_t>(dataBytes + headerBytes - 8));
    PutTag(header, "WAVE");
    PutTag(header, "fmt ");
    Put32(header, 18);
    Put16(header, kFormatFloat);
    Put16(header, static_cast<std::uint32_t>(channels));
    Put32(header, rate);
    Put32(header, static_cast<std::uint32_t>(rate * blockAlign));
    Put16(header, static_cast<std::uint32_t>(blockAlign));
    Put16(header, 32);
    Put16(header, 0);   // no extension bytes
    // Non-PCM formats carry the frame count in a fact chunk.
    PutTag(header, "fact");
    Put32(header, 4);
    Put32(header, static_cast<std::uint32_t>(frames));
    PutTag(header, "data");
    Put32(header, static_cast<std::uint32_t>(dataBytes));

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return SetError(error, "cannot create " + path + ": " + std::strerror(errno));
    bool ok = std::fwrite(header.data(), 1, header.size(), file.get()) == header.size();
    std::vector<std::uint8_t> bytes;
    // Bounds the staging buffer whatever the length of the audio: stereo needs 4096 * 8 = 32768
    // bytes per piece.
    const size_t chunkFrames = 4096;
    for (size_t start = 0; ok && start < frames; start += chunkFrames) {
        const size_t n = std::min(chunkFrames, frames - start);
        bytes.clear();
        for (size_t i = start; i < start + n; ++i)
            for (size_t c = 0; c < channels; ++c) {
                std::uint32_t bits;
                // Copies the bit pattern, so samples are stored unchanged, without scaling or
                // clipping.
                std::memcpy(&bits, &audio[c][i], 4);
                Put32(bytes, bits);
            }
        ok = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    }
    // fclose flushes: its failure is a failed write too.
    ok = std::fclose(file.release()) == 0 && ok;
    // The file is already closed here even after a failed write, because fclose stands before ok
    // in the expression above. The incomplete file is then removed.
    if (!ok) {
        std::remove(path.c_str());
        return SetError(error, "cannot write " + path);
    }
    return true;
}

// audio and sampleRate must not be null. audio is emptied at once, while sampleRate is set only on
// success.
bool ReadWav(const std::string& path, AudioBuffer* audio, double* sampleRate, std::string* error) {
    audio->clear();
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return SetError(error, "cannot open " + path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (std::ferror(file.get())) return SetError(error, "cannot read " + path);

    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return SetError(error, path + " is not a RIFF WAVE file");

    std::uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    std::uint32_t rate = 0;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const std::uint8_t* chunk = bytes.data() + pos;
        // Held in 64 bits so that adding the pad byte to a size of 0xFFFFFFFF cannot wrap to 0.
        const std::uint64_t size = Get32(chunk + 4);
        const size_t body = pos + 8;
        const size_t available = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || available < 16) return SetError(error, path + ": short fmt chunk");
            const std::uint8_t* f = bytes.data() + body;
            format = static_cast<std::uint16_t>(Get16(f));
            channels = static_cast<std::uint16_t>(Get16(f + 2));
            rate = Get32(f + 4);
            blockAlign = static_cast<std::uint16_t>(Get16(f + 12));
            bits = static_cast<std::uint16_t>(Get16(f + 14));
            // bits keeps the container width read above, which is what the decoder steps by.
            if (format == kFormatExtensible) {
                // The sub-format GUID starts with the plain format code.
                if (size < 40 || available < 40) return SetError(error, path + ": short extensible fmt chunk");
                format = static_cast<std::uint16_t>(Get16(f + 24));
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Samples are decoded as soon as their chunk is met, so the format must already be
            // known.
            if (!haveFormat) return SetError(error, path + ": data before fmt");
            const bool pcm = format == kFormatPcm && (bits == 16 || bits == 24 || bits == 32);
            const bool flt = format == kFormatFloat && bits == 32;
            if (!pcm && !flt) return SetError(error, path + ": unsupported sample format");
            const size_t bytesPerSample = bits / 8;
            // Also ensures that blockAlign is not zero before the division below.
            if (channels == 0 || blockAlign != channels * bytesPerSample || rate == 0)
                return SetError(error, path + ": inconsistent fmt chunk");
            // A data chunk that claims more than the file holds is cut to what is there, and a
            // partial last frame is dropped: with 16-bit stereo, a claimed 1000 bytes and 403
            // available give 100 frames.
            const size_t frames = static_cast<size_t>(std::min<std::uint64_t>(size, available)) / blockAlign;
            audio->assign(channels, std::vector<float>(frames));
            const std::uint8_t* p = bytes.data() + body;
            for (size_t i = 0; i < frames; ++i)
                for (size_t c = 0; c < channels; ++c, p += bytesPerSample) {
                    float v;
                    if (flt) {
                        const std::uint32_t word = Get32(p);
                        std::memcpy(&v, &word, 4);
                    } else if (bits == 16) {
                        // The cast to a signed 16-bit value restores the sign: 0x8000 becomes
                        // -32768 and so -1.0.
                        v = static_cast<float>(static_cast<std::int16_t>(Get16(p))) / 32768.0f;
                    } else if (bits == 24) {
                        // Places the three bytes at the top of the word so that their sign bit
                        // becomes the word's. The low byte stays 0, which makes the division by
                        // 256 exact: bytes 00 00 80 give -8388608 and so -1.0.
                        const std::int32_t word = static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) |
                                                                            (static_cast<std::uint32_t>(p[2]) << 24));
                        v = static_cast<float>(word / 256) / 8388608.0f;
                    } else {
                        // A float cannot hold every 32-bit value, so the largest positive sample
                        // rounds to 1.0.
                        v = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(Get32(p))) / 2147483648.0);
                    }
                    (*audio)[c][i] = v;
                }
            *sampleRate = rate;
            return true;
        }
        // Chunks are padded to an even size.
        pos = body + static_cast<size_t>(std::min<std::uint64_t>(size + (size & 1), available));
        // The chunk reaches past the end of the file, so no further header can follow.
        if (size + (size & 1) > available) break;
    }
    return SetError(error, path + ": no data chunk");
}

}  // namespace kiv::vst2host
