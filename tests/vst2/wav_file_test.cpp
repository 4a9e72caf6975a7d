// WAV writing and reading of the host tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/vst2_host/wav_file.h"

using namespace kiv::vst2host;

namespace {

// Checks the host tool's WAV code from both sides: the writer's output is compared byte by byte at
// fixed offsets, and the reader is fed files put together by hand. Builder assembles the chunks,
// right or deliberately wrong, and File() puts the RIFF header in front. The fixture writes those
// bytes to a temporary path and removes the paths noted in made_ after each test. AudioBuffer is
// indexed by channel, then frame, while the samples in a file are interleaved.
class WavFile : public ::testing::Test {
protected:
    // The process id keeps test processes that run side by side from writing over each other's
    // files.
    std::string Path(const std::string& name) {
        return ::testing::TempDir() + "qv_wav_" + std::to_string(getpid()) + "_" + name;
    }
    void TearDown() override {
        for (const auto& p : made_) std::remove(p.c_str());
    }
    // Notes the path before writing, so TearDown removes the file even when the test fails later.
    // Writing a name again replaces the earlier contents, which lets the loops below reuse one
    // name.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = Path(name);
        made_.push_back(path);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::vector<std::uint8_t> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> made_;
};

std::uint32_t U32(const std::vector<std::uint8_t>& b, size_t at) {
    // The top byte is made unsigned before the shift, because a byte of 0x80 or more moved up by
    // 24 bits does not fit a signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// A hand-built file: RIFF header, fmt chunk, optional extra chunks, data chunk.
struct Builder {
    std::vector<std::uint8_t> bytes;
    // Takes exactly four characters, so a shorter name has to be padded by the caller, as in "fmt
    // ".
    void Tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
    // Appends the low n bytes of v, lowest first, as WAV stores its numbers: Put(0x1234, 2) adds
    // 0x34, then 0x12.
    void Put(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    Builder& Fmt(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                 bool extensible = false) {
        const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
        Tag("fmt ");
        // The extensible body is the plain 16 bytes, a 2-byte extension size and the 22-byte
        // extension: 40 in all.
        Put(extensible ? 40 : 16, 4);
        Put(extensible ? 0xFFFE : format, 2);
        Put(channels, 2);
        Put(rate, 4);
        Put(rate * align, 4);
        Put(align, 2);
        Put(bits, 2);
        if (extensible) {
            // The 22 bytes are 2 of valid bits, 4 of channel mask (3 is front left and right) and
            // 16 of sub-format GUID.
            Put(22, 2);
            Put(bits, 2);
            Put(3, 4);
            Put(format, 2);   // sub-format GUID, its first two bytes are the plain code
            for (int i = 0; i < 14; ++i) bytes.push_back(0);
        }
        return *this;
    }
    // The default for declared stands for the body's true size; another value lets the header
    // disagree with the bytes that follow. No pad byte is added, so a body that needs one has to
    // bring it along.
    Builder& Chunk(const char* tag, std::vector<std::uint8_t> body, std::uint32_t declared = 0xFFFFFFFF) {
        Tag(tag);
        Put(declared == 0xFFFFFFFF ? static_cast<std::uint32_t>(body.size()) : declared, 4);
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    std::vector<std::uint8_t> File() const {
        std::vector<std::uint8_t> file;
        const char* riff = "RIFF";
        file.insert(file.end(), riff, riff + 4);
        // The RIFF size leaves out its own tag and size field but counts the four bytes of "WAVE".
        const auto size = static_cast<std::uint32_t>(bytes.size() + 4);
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        const char* wave = "WAVE";
        file.insert(file.end(), wave, wave + 4);
        file.insert(file.end(), bytes.begin(), bytes.end());
        return file;
    }
};

TEST_F(WavFile, WritesA32BitFloatFileThatReadsBackExactly) {
    const AudioBuffer audio = {{0.0f, 0.5f, -1.0f, 1e-30f, 3.25f}, {-0.25f, 1.0f, 0.125f, -0.0f, 2.0f}};
    const std::string path = Path("float.wav");
    // The writer creates this file itself, so the path is noted by hand for TearDown.
    made_.push_back(path);
    std::string error;
    ASSERT_TRUE(WriteWavFloat32(path, audio, 48000.0, &error)) << error;

    const std::vector<std::uint8_t> b = Read(path);
    const size_t dataBytes = 5 * 2 * 4;
    // 58 bytes come before the samples: 12 of RIFF header, 8 + 18 of fmt, 8 + 4 of fact and the
    // 8-byte data header. The offsets checked below follow from that: fmt body at 20, fact at 38,
    // data at 50.
    ASSERT_EQ(b.size(), 58 + dataBytes);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    // The 16 common bytes and a 2-byte extension size.
    EXPECT_EQ(U32(b, 16), 18u);
    EXPECT_EQ(U16(b, 20), 3) << "IEEE float";
    EXPECT_EQ(U16(b, 22), 2) << "channels";
    EXPECT_EQ(U32(b, 24), 48000u);
    EXPECT_EQ(U32(b, 28), 48000u * 8) << "bytes per second";
    EXPECT_EQ(U16(b, 32), 8) << "block align";
    EXPECT_EQ(U16(b, 34), 32) << "bits";
    EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "fact");
    EXPECT_EQ(U32(b, 46), 5u) << "frames";
    EXPECT_EQ(std::string(b.begin() + 50, b.begin() + 54), "data");
    EXPECT_EQ(U32(b, 54), dataBytes);
    float second;   // interleaved: frame 0 right channel comes second
    std::memcpy(&second, &b[62], 4);
    EXPECT_EQ(second, -0.25f);

    AudioBuffer back;
    double rate = 0.0;
    ASSERT_TRUE(ReadWav(path, &back, &rate, &error)) << error;
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(back, audio);
}

TEST_F(WavFile, RefusesAudioThatCannotBeAWavFile) {
    std::string error;
    // In turn: no channels, channels of unequal length, a rate of zero, and a directory that does
    // not exist. The message is checked for the last one alone.
    EXPECT_FALSE(WriteWavFloat32(Path("none.wav"), {}, 44100.0, &error));
    EXPECT_FALSE(WriteWavFloat32(Path("ragged.wav"), {{0.0f, 1.0f}, {0.0f}}, 44100.0, &error));
    EXPECT_FALSE(WriteWavFloat32(Path("rate.wav"), {{0.0f}}, 0.0, &error));
    EXPECT_FALSE(WriteWavFloat32("/nonexistent/dir/out.wav", {{0.0f}}, 44100.0, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);
}

TEST_F(WavFile, ReadsTheCommonIntegerAndExtensibleFormats) {
    struct Case {
        const char* what;
        std::uint16_t format;
        std::uint16_t bits;
        bool extensible;
        std::vector<std::uint8_t> samples;   // two channels, two frames
        std::vector<float> expected;          // frame-major
    };
    // Integers are divided by 2 to the power of bits - 1, so the lowest value is exactly -1 and
    // the highest falls just short of 1. In the 24-bit row FF FF FF is -1, hence -1/8388608, which
    // also shows that the sign is extended from the third byte. The extensible row can be read as
    // float only through its sub-format, as its format code is 0xFFFE.
    const Case cases[] = {
        {"16-bit", 1, 16, false, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0x00, 0x00}, {-1.0f, 32767 / 32768.0f, 0.5f, 0.0f}},
        {"24-bit", 1, 24, false, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00},
         {-1.0f, -1 / 8388608.0f, 0.5f, 0.0f}},
        {"32-bit", 1, 32, false, {0, 0, 0, 0x80, 0, 0, 0, 0xC0, 0, 0, 0, 0x40, 0, 0, 0, 0}, {-1.0f, -0.5f, 0.5f, 0.0f}},
        {"extensible float", 3, 32, true, {0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF, 0, 0, 0, 0, 0, 0, 0x80, 0x3E},
         {1.0f, -0.5f, 0.0f, 0.25f}},
    };
    for (const Case& c : cases) {
        Builder b;
        b.Fmt(c.format, 2, 22050, c.bits, c.extensible).Chunk("data", c.samples);
        const std::string path = Write("int.wav", b.File());
        AudioBuffer audio;
        double rate = 0.0;
        std::string error;
        ASSERT_TRUE(ReadWav(path, &audio, &rate, &error)) << c.what << ": " << error;
        EXPECT_EQ(rate, 22050.0) << c.what;
        ASSERT_EQ(audio.size(), 2u) << c.what;
        ASSERT_EQ(audio[0].size(), 2u) << c.what;
        // Puts the channels back into the order of the file: both channels of frame 0, then both
        // of frame 1.
        EXPECT_EQ((std::vector<float>{audio[0][0], audio[1][0], audio[0][1], audio[1][1]}), c.expected) << c.what;
    }
}

TEST_F(WavFile, DamagedFilesAreRefusedOrReadAsFarAsTheyGo) {
    const std::vector<std::uint8_t> twoFrames16 = {1, 0, 2, 0, 3, 0, 4, 0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        bool readable;
        size_t frames;
    };
    Builder ok, padded, cut, cutOdd, noData, dataFirst, eightBit, badAlign, shortFmt, hugeChunk;
    ok.Fmt(1, 2, 8000, 16).Chunk("data", twoFrames16);
    // An odd-sized chunk is followed by a pad byte.
    padded.Fmt(1, 2, 8000, 16).Chunk("LIST", {'a', 'b', 'c', 0}, 3).Chunk("data", twoFrames16);
    // Declares 400 bytes where 8 follow; the two whole frames present are still read.
    cut.Fmt(1, 2, 8000, 16).Chunk("data", twoFrames16, 400);
    // Six of eight declared bytes: one 4-byte frame and half of another, which is dropped.
    cutOdd.Fmt(1, 2, 8000, 16).Chunk("data", {1, 0, 2, 0, 3, 0}, 8);
    noData.Fmt(1, 2, 8000, 16);
    dataFirst.Chunk("data", twoFrames16).Fmt(1, 2, 8000, 16);
    eightBit.Fmt(1, 2, 8000, 8).Chunk("data", {1, 2});
    badAlign.Fmt(1, 2, 8000, 16);
    // Byte 20 is the low byte of the align field: 8 of chunk header, then format (2), channels
    // (2), rate (4) and byte rate (4). Two 16-bit channels need 4 there.
    badAlign.bytes[20] = 3;   // block align that matches no frame size
    badAlign.Chunk("data", twoFrames16);
    shortFmt.Chunk("fmt ", {1, 0, 2, 0});
    // A size this close to 2^32 would wrap an offset kept in 32 bits: the body starts at 20, and
    // 20 + 0xFFFFFFF0 comes out as 4, back inside the file.
    hugeChunk.Chunk("JUNK", {1, 2, 3}, 0xFFFFFFF0);

    const Case cases[] = {
        {"plain", ok.File(), true, 2},
        {"odd chunk before data", padded.File(), true, 2},
        {"data cut short", cut.File(), true, 2},
        {"data cut inside a frame", cutOdd.File(), true, 1},
        {"no data chunk", noData.File(), false, 0},
        {"data before fmt", dataFirst.File(), false, 0},
        {"8-bit samples", eightBit.File(), false, 0},
        {"inconsistent block align", badAlign.File(), false, 0},
        {"short fmt chunk", shortFmt.File(), false, 0},
        {"chunk larger than the file", hugeChunk.File(), false, 0},
        {"empty file", {}, false, 0},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, 0},
    };
    for (const Case& c : cases) {
        const std::string path = Write("damaged.wav", c.file);
        AudioBuffer audio;
        double rate = 0.0;
        std::string error;
        EXPECT_EQ(ReadWav(path, &audio, &rate, &error), c.readable) << c.what << ": " << error;
        if (c.readable) {
            ASSERT_EQ(audio.size(), 2u) << c.what;
            EXPECT_EQ(audio[0].size(), c.frames) << c.what;
        } else {
            // A refusal has to come with a reason, whatever the damage.
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
}

}  // namespace
