// The qv-vst2-host program, run as a separate process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/vst2/plugins/test_plugin_codes.h"
#include "tools/vst2_host/wav_file.h"

using namespace kiv::vst2host;

namespace {

// These tests start the command-line host through the shell and judge it by exit status, printed
// text and the files it leaves. RunTool quotes the arguments, collects the output and fills a
// Result, while the HostTool fixture hands out temporary paths and deletes them after each test.
// Audio and chunks travel through real files, so a test can write input, run the tool once or
// twice and read the result back. The expected numbers rest on the same gain and synth test
// plug-ins the library tests use.
struct Result {
    bool exited = false;     // false: ended by a signal
    // Stays -1 when the pipe could not be opened or the process did not exit normally, so it never
    // matches an expected status.
    int code = -1;
    std::string output;      // stdout and stderr
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written as close, escaped quote, reopen: it's becomes 'it'\''s'. An empty argument becomes ''
// and is not lost.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Result RunTool(const std::vector<std::string>& args) {
    std::string command = Quote(QV_HOST_TOOL);
    for (const std::string& a : args) command += " " + Quote(a);
    // Error text joins the normal output, so a failing test can print all the tool said.
    command += " 2>&1";
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) result.output.append(buffer, n);
    // The loop above reads to the end of the output first, so the tool is not cut off while still
    // writing. The value is a wait status, and the exit code may be taken from it only if
    // WIFEXITED holds.
    const int status = pclose(pipe);
    result.exited = WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

class HostTool : public ::testing::Test {
protected:
    // The process id keeps test runs that share a temporary directory apart. The path is noted for
    // removal before the file exists, so a file the tool leaves behind in a failing test is
    // removed too.
    std::string Path(const std::string& name) {
        const std::string path = ::testing::TempDir() + "qv_tool_" + std::to_string(getpid()) + "_" + name;
        made_.push_back(path);
        return path;
    }
    void TearDown() override {
        // Some paths may never have been written. The result of remove is ignored for that reason.
        for (const auto& p : made_) std::remove(p.c_str());
    }
    std::vector<std::string> made_;
};

TEST_F(HostTool, RendersSynthNotesToAReadableWavFile) {
    const std::string out = Path("synth.wav");
    // The note is given as frame, key, velocity and length: it starts on 1299, the last frame of
    // the first block, and ends at 1299 + 1301 = 2600, the first frame of the third. The raw
    // message at 4000 is a note-on without a note-off.
    const Result r = RunTool({QV_TEST_SYNTH_PLUGIN, "--rate", "48000", "--block", "1300", "--frames", "5000", "--note",
                          "1299:69:127:1301", "--midi", "4000:0x90:60:127", "--out", out});
    ASSERT_TRUE(r.exited) << r.output;
    ASSERT_EQ(r.code, 0) << r.output;

    AudioBuffer audio;
    double rate = 0.0;
    std::string error;
    ASSERT_TRUE(ReadWav(out, &audio, &rate, &error)) << error;
    EXPECT_EQ(rate, 48000.0);
    ASSERT_EQ(audio.size(), 2u);
    ASSERT_EQ(audio[0].size(), 5000u);
    EXPECT_EQ(audio[0][1298], 0.0f);
    EXPECT_EQ(audio[0][1299], 1.0f) << "the note starts on its frame, at full velocity";
    // Frame 2599 is the last one of the note, so together with the next check it pins the length
    // to the frame.
    EXPECT_NE(audio[1][2599], 0.0f);
    EXPECT_EQ(audio[0][2600], 0.0f) << "and stops after 1301 frames";
    EXPECT_EQ(audio[0][3999], 0.0f);
    EXPECT_EQ(audio[0][4000], 1.0f);
}

TEST_F(HostTool, GainProcessesInputAndItsChunkTravelsThroughFiles) {
    const std::string in = Path("in.wav"), first = Path("first.wav"), second = Path("second.wav");
    const std::string chunk = Path("gain.chunk");
    AudioBuffer input(2, std::vector<float>(3000));
    for (size_t i = 0; i < 3000; ++i) {
        input[0][i] = static_cast<float>(i % 100) / 100.0f;
        // The right channel is the left one negated, so swapped channels cannot pass.
        input[1][i] = -input[0][i];
    }
    std::string error;
    ASSERT_TRUE(WriteWavFloat32(in, input, 44100.0, &error)) << error;

    Result r = RunTool({QV_TEST_GAIN_PLUGIN, "--in", in, "--block", "1300", "--param", "0=0.25", "--out", first,
                    "--save-chunk", chunk});
    ASSERT_EQ(r.code, 0) << r.output;
    // This run gets no --param, so a gain of 0.25 can come only from the chunk. If the chunk were
    // ignored, the plug-in's default of 0.5 would show in the output.
    r = RunTool({QV_TEST_GAIN_PLUGIN, "--in", in, "--load-chunk", chunk, "--out", second});
    ASSERT_EQ(r.code, 0) << r.output;

    for (const std::string& path : {first, second}) {
        AudioBuffer audio;
        double rate = 0.0;
        ASSERT_TRUE(ReadWav(path, &audio, &rate, &error)) << error;
        EXPECT_EQ(rate, 44100.0) << "the input's rate";
        ASSERT_EQ(audio.size(), 2u);
        ASSERT_EQ(audio[0].size(), 3000u) << "the input's length";
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < 3000; ++i)
                ASSERT_EQ(audio[c][i], input[c][i] * 0.25f) << path << " channel " << c << " frame " << i;
    }
}

TEST_F(HostTool, InfoListsTheDeclarations) {
    const Result r = RunTool({QV_TEST_GAIN_PLUGIN, "--info"});
    ASSERT_EQ(r.code, 0) << r.output;
    // The flags are 0x10 for replacing plus 0x20 for chunks. The line end is part of each text, so
    // "inputs: 2" cannot match a longer number.
    for (const char* line : {"name: QV Test Gain\n", "vendor: Velkor Audio Works\n", "unique id: 0x5176476E 'QvGn'\n",
                             "vst version: 2400\n", "flags: 0x30 replacing chunks\n", "inputs: 2\n", "outputs: 2\n",
                             "param 0: Gain = 0.500 x (0.5)\n"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "in:\n" << r.output;
}

TEST_F(HostTool, FailuresEndWithTheirExitStatusNeverACrash) {
    const std::string out = Path("fail.wav");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
    };
    // The statuses group the causes: 1 for bad arguments, 2 for a plug-in that fails to load or
    // run, 3 for audio files that cannot be read or written, 4 for a refused chunk. Parameter 7
    // counts as a bad argument although the plug-in's parameter count decides it.
    const std::vector<Case> cases = {
        {"no arguments", {}, 1},
        {"unknown option", {QV_TEST_GAIN_PLUGIN, "--louder"}, 1},
        {"bad note", {QV_TEST_SYNTH_PLUGIN, "--note", "10:200:100:5", "--out", out}, 1},
        {"zero block", {QV_TEST_GAIN_PLUGIN, "--block", "0"}, 1},
        {"missing value", {QV_TEST_GAIN_PLUGIN, "--out"}, 1},
        {"parameter out of range", {QV_TEST_GAIN_PLUGIN, "--param", "7=0.5"}, 1},
        {"missing plug-in", {"/nonexistent/plug-in.so", "--info"}, 2},
        {"entry point throws", {QV_TEST_RAW_THROW_PLUGIN, "--product", vst2test::kThrowAtEntry}, 2},
        {"every plug-in function throws", {QV_TEST_RAW_THROW_PLUGIN, "--out", out}, 2},
        {"unwritable output", {QV_TEST_GAIN_PLUGIN, "--frames", "10", "--out", "/nonexistent/dir/x.wav"}, 3},
        {"missing input", {QV_TEST_GAIN_PLUGIN, "--in", "/nonexistent/in.wav", "--out", out}, 3},
        {"chunk refused", {QV_TEST_GAIN_PLUGIN, "--load-chunk", "/dev/null", "--frames", "10", "--out", out}, 4},
    };
    for (const Case& c : cases) {
        const Result r = RunTool(c.args);
        ASSERT_TRUE(r.exited) << c.what << ": ended by a signal";
        EXPECT_EQ(r.code, c.code) << c.what << ":\n" << r.output;
    }

    // Exceptions behind the base class stay in the plug-in: the render completes in silence.
    const Result r = RunTool({QV_TEST_FAULTY_PLUGIN, "--frames", "2000", "--block", "1300", "--out", out});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << r.output;
    AudioBuffer audio;
    double rate = 0.0;
    std::string error;
    ASSERT_TRUE(ReadWav(out, &audio, &rate, &error)) << error;
    for (float v : audio[0]) ASSERT_EQ(v, 0.0f);
}

}  // namespace
