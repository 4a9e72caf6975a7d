// qv-vst2-host: runs one VST2 plug-in library from the command line and writes what it plays.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tools/vst2_host/editor_window.h"
#include "tools/vst2_host/real_time_pacer.h"
#include "tools/vst2_host/vst2_host.h"
#include "tools/vst2_host/wav_file.h"

using namespace kiv::vst2host;

namespace {

// The numbers are what a calling script sees, and kUsageText spells them out, so the two change
// together. kPluginErrors differs from the other failures: main notes it and carries on, while the
// others end the run at once.
enum ExitCode { kOk = 0, kUsage = 1, kPluginFailed = 2, kFileFailed = 3, kPluginErrors = 4 };

// Goes to stdout for --help and to stderr after a bad argument. Defaults quoted here are set
// elsewhere, such as block = 512 and editorSeconds = 2.0 in main, so change both together.
const char* kUsageText =
    "usage: qv-vst2-host PLUGIN.so [options]\n"
    "  --info                 print names, flags, channels and parameters\n"
    "  --out FILE.wav         render and write the output (32-bit float WAV)\n"
    "  --in FILE.wav          audio input (default: silence)\n"
    "  --rate HZ              sample rate (default: the input's, else 44100)\n"
    "  --block N              host block size in frames (default 512)\n"
    "  --frames N             frames to render (default: the input's length, else one second)\n"
    "  --note START:KEY:VELOCITY:LENGTH[:CHANNEL]   a note, in frames, channel 1-16\n"
    "  --midi FRAME:STATUS:DATA1:DATA2              a raw MIDI message\n"
    "  --param INDEX=VALUE    set a parameter (0..1) before rendering\n"
    "  --load-chunk FILE      hand this chunk to the plug-in before rendering\n"
    "  --save-chunk FILE      store the plug-in's chunk after rendering\n"
    "  --play                 transport playing\n"
    "  --tempo BPM            transport tempo (default 120)\n"
    "  --ppq POSITION         transport position in quarter notes\n"
    "  --no-time-info         answer time requests with nothing\n"
    "  --process-level N      answer to the process-level request (default 2, real time)\n"
    "  --product TEXT         host product string\n"
    "  --vendor TEXT          host vendor string\n"
    "  --editor-screenshot FILE.png   open the editor in an X11 window while audio runs\n"
    "                         (with the notes and MIDI given), then write a screenshot of it\n"
    "                         (needs DISPLAY)\n"
    "  --editor-seconds S     how long the editor stays open (default 2); closing its window\n"
    "                         ends it sooner, and the run goes on\n"
    "Numbers may be decimal or 0x hexadecimal.\n"
    "Exit status: 0 done, 1 usage, 2 plug-in not loaded or opened, 3 file error,\n"
    "4 the plug-in raised errors (the output is still written).\n";

// Accepts the text when the whole of it is one number that fits. *out is written on success alone,
// so a caller's default survives a failed parse.
bool ParseInt(const std::string& text, long long* out) {
    if (text.empty()) return false;
    // strtoll reports overflow through errno and leaves it untouched on success, so an older error
    // has to be cleared first.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: 0x40 reads as 64.
    const long long v = std::strtoll(text.c_str(), &end, 0);
    // A character left over, as in "12x", makes the text no number. Text without digits fails here
    // too, because end then still points at its start.
    if (errno != 0 || *end != 0) return false;
    *out = v;
    return true;
}

// The floating-point twin of ParseInt, with the same rules: no empty text, nothing left over,
// nothing out of range.
bool ParseDouble(const std::string& text, double* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != 0) return false;
    *out = v;
    return true;
}

// Keeps empty parts: "1::2" gives "1", "" and "2", and empty text gives one empty part. ParseNote
// and ParseMidi count on this, since ParseInt then rejects the gap instead of the later fields
// moving up.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // Without a further separator the count is npos, which takes the rest of the text.
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Turns one note into a note-on and a note-off: 0:60:100:22050 gives key 60 on at frame 0 and off
// at frame 22050. Nothing is added to midi unless every field is valid.
bool ParseNote(const std::string& text, std::vector<MidiMessage>* midi) {
    const auto parts = Split(text, ':');
    if (parts.size() != 4 && parts.size() != 5) return false;
    // The fifth entry is the channel used when the text has four parts.
    long long v[5] = {0, 0, 0, 0, 1};
    for (size_t i = 0; i < parts.size(); ++i)
        if (!ParseInt(parts[i], &v[i])) return false;
    // Velocity starts at 1 because MIDI reads a note-on with velocity 0 as a note-off. A length of
    // 0 is allowed and puts both messages on the same frame.
    if (v[0] < 0 || v[1] < 0 || v[1] > 127 || v[2] < 1 || v[2] > 127 || v[3] < 0 || v[4] < 1 || v[4] > 16)
        return false;
    // Users count channels from 1 to 16, the status byte from 0 to 15.
    const int channel = static_cast<int>(v[4] - 1);
    // The note-on goes in first. For a note of length 0 this order is what keeps the off after the
    // on, as Render sorts stably by frame.
    midi->push_back(MidiMessage::NoteOn(v[0], channel, static_cast<int>(v[1]), static_cast<int>(v[2])));
    midi->push_back(MidiMessage::NoteOff(v[0] + v[3], channel, static_cast<int>(v[1])));
    return true;
}

// Adds one three-byte message: 0:0xB0:7:100 becomes the bytes B0 07 64 at frame 0. All four fields
// are required, even for a status that needs fewer data bytes.
bool ParseMidi(const std::string& text, std::vector<MidiMessage>* midi) {
    const auto parts = Split(text, ':');
    if (parts.size() != 4) return false;
    long long v[4];
    for (size_t i = 0; i < 4; ++i)
        if (!ParseInt(parts[i], &v[i])) return false;
    // A status byte has its top bit set and data bytes have it clear, hence 0x80 to 0xFF for the
    // first and 0 to 127 for the others.
    if (v[0] < 0 || v[1] < 0x80 || v[1] > 0xFF || v[2] < 0 || v[2] > 127 || v[3] < 0 || v[3] > 127) return false;
    midi->push_back(MidiMessage::Make(v[0], static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])));
    return true;
}

// An empty file is a success with no bytes; false means the file did not open or a read broke off.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Replaces an existing file. A failed open needs no test of its own, as the stream stays in the
// failed state up to the last line.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a disk that fills up at this point still shows in fail().
    out.close();
    return !out.fail();
}

// Reads the id as four characters, highest byte first: 0x41424344 gives "ABCD". Bytes outside
// printable ASCII become dots, so the terminal gets no control characters.
std::string FourCC(VstInt32 id) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // The shift works on the unsigned value, so an id with its top bit set brings in no sign
        // bits.
        const char c = static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '.';
    }
    return text;
}

// Needs a loaded plug-in, as names and parameter texts are asked from it on the spot. The values
// shown are those in force at the time of the call.
void PrintInfo(Vst2Host& host) {
    const PluginInfo info = host.Info();
    std::printf("name: %s\n", info.effectName.c_str());
    std::printf("vendor: %s\n", info.vendorString.c_str());
    std::printf("product: %s\n", info.productString.c_str());
    std::printf("vendor version: %lld\n", static_cast<long long>(info.vendorVersion));
    std::printf("unique id: 0x%08X '%s'\n", static_cast<unsigned>(info.uniqueId), FourCC(info.uniqueId).c_str());
    std::printf("vst version: %lld\n", static_cast<long long>(info.vstVersion));
    std::printf("category: %lld\n", static_cast<long long>(info.category));
    std::printf("flags: 0x%X%s%s%s%s\n", static_cast<unsigned>(info.flags),
                (info.flags & effFlagsHasEditor) ? " editor" : "",
                (info.flags & effFlagsCanReplacing) ? " replacing" : "",
                (info.flags & effFlagsProgramChunks) ? " chunks" : "",
                (info.flags & effFlagsIsSynth) ? " synth" : "");
    std::printf("inputs: %d\noutputs: %d\ninitial delay: %d\nprograms: %d\nparameters: %d\n", info.numInputs,
                info.numOutputs, info.initialDelay, info.numPrograms, info.numParams);
    for (VstInt32 i = 0; i < info.numParams; ++i)
        std::printf("param %d: %s = %s %s (%g)\n", i, host.ParamName(i).c_str(), host.ParamDisplay(i).c_str(),
                    host.ParamLabel(i).c_str(), static_cast<double>(host.GetParameter(i)));
}

// Hands the code back so that a caller can report and leave in one statement.
int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "qv-vst2-host: %s\n", message.c_str());
    return code;
}

// Opens the editor in a window of ours for the given time while an audio thread processes
// silence (with the MIDI messages given, each in the block that holds its frame, counted from the
// editor's first block, at the pace of the sample rate as a host's audio would run), answering
// the plug-in's size requests, then writes the screenshot.
int RunEditor(Vst2Host& host, EditorWindow& window, const std::string& screenshot, double seconds, VstInt32 block,
              const std::vector<MidiMessage>& midi, double rate) {
    // The plug-in fills in a pointer to a rectangle of its own, so there is nothing to free here.
    ERect* rect = nullptr;
    if (host.Dispatch(effEditGetRect, 0, 0, &rect) == 0 || !rect) return Fail("the plug-in has no editor", kPluginFailed);
    std::string error;
    if (!window.Create(rect->right - rect->left, rect->bottom - rect->top, &error)) return Fail(error, kPluginFailed);
    std::atomic<bool> stop{false};
    // The thread uses host, midi and stop of this function by reference, and destroying a
    // std::thread that was not joined ends the program. Each return below therefore sets stop and
    // joins first.
    std::thread audio([&] {
        const size_t channels = size_t(std::max(host.Effect()->numInputs, host.Effect()->numOutputs));
        // The first half of the buffers serves the inputs and the second half the outputs, so the
        // two never share memory. With 1 input and 2 outputs, channels is 2: the input uses buffer
        // 0, the outputs buffers 2 and 3.
        std::vector<std::vector<float>> buffers(channels * 2, std::vector<float>(size_t(block), 0.0f));
        std::vector<const float*> in;
        std::vector<float*> out;
        for (VstInt32 i = 0; i < host.Effect()->numInputs; ++i) in.push_back(buffers[size_t(i)].data());
        for (VstInt32 i = 0; i < host.Effect()->numOutputs; ++i) out.push_back(buffers[channels + size_t(i)].data());
        // Paced as a device would: meters and clocks in the editor run at their real speed, the
        // MIDI given lands in the block that holds its frame, and an open editor does not keep a
        // core busy.
        RealTimePacer pacer(block, rate);
        // Counts frames from the first block of this thread, the zero point of the MIDI frames.
        std::int64_t position = 0;
        std::vector<MidiMessage> events;
        events.reserve(midi.size());
        while (!stop.load()) {
            events.clear();
            for (const MidiMessage& m : midi)
                if (m.frame >= position && m.frame < position + block) {
                    // ProcessBlock wants frames counted from the start of its block. With blocks
                    // of 512, a message at frame 700 goes into the second block at 700 - 512 =
                    // 188.
                    events.push_back(m);
                    events.back().frame = m.frame - position;
                }
            host.ProcessBlock(in, out, block, events);
            position += block;
            pacer.Wait();
        }
    });
    // Taken before the editor opens, so a slow opening uses up part of the given seconds.
    const auto opened = std::chrono::steady_clock::now();
    if (host.Dispatch(effEditOpen, 0, 0, window.NativeHandle()) == 0) {
        stop = true;
        audio.join();
        return Fail("the plug-in did not open its editor", kPluginFailed);
    }
    // Callbacks returns the whole history on each call, and this counts the records already
    // handled. Starting at 0 also picks up size requests made before the editor opened. Clearing
    // the host's records during the loop would put the count out of step.
    size_t seen = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count() < seconds &&
           !window.CloseRequested()) {
        // Gives the editor its regular turn, about every 20 ms with the sleep below; VST2 editors
        // do their timed redrawing here.
        host.Dispatch(effEditIdle);
        const std::vector<CallbackRecord> calls = host.Callbacks();
        for (; seen < calls.size(); ++seen)
            if (calls[seen].kind == CallbackKind::SizeWindow) window.Resize(calls[seen].index, int(calls[seen].value));
        window.Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Taken while the editor is still open, since the plug-in's child window goes away with
    // effEditClose. A failure is reported after the tidying up, so the editor gets closed and the
    // thread joined either way.
    const bool saved = window.SavePng(screenshot, &error);
    host.Dispatch(effEditClose);
    stop = true;
    // After this no other thread calls into the host, so the caller may go on to render or unload.
    audio.join();
    if (!saved) return Fail(error, kFileFailed);
    return kOk;
}

}  // namespace

// Options are collected first and then acted on in a fixed order, whatever their order on the
// command line. Problems that leave a usable result set code and the run goes on; the rest return
// at once.
int main(int argc, char** argv) {
    if (argc < 2) return Fail(std::string("no plug-in given\n") + kUsageText, kUsage);
    std::string pluginPath, outPath, inPath, loadChunk, saveChunk, screenshot;
    double editorSeconds = 2.0;
    bool info = false, rateGiven = false;
    double rate = 44100.0;
    // Frames of -1 mean "not given"; the option itself refuses negative numbers, so a user cannot
    // type this value.
    long long block = 512, frames = -1, level = kVstProcessLevelRealtime;
    std::vector<MidiMessage> midi;
    std::vector<std::pair<VstInt32, float>> params;
    HostSettings settings;
    Transport transport;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* out) {
            // The next argument is taken even when it starts with a dash, so "--ppq -4" works. An
            // option at the end of the line without its value counts as a bad argument.
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        bool ok = true;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageText, stdout);
            return kOk;
        } else if (arg == "--info") {
            info = true;
        } else if (arg == "--play") {
            transport.playing = true;
        } else if (arg == "--no-time-info") {
            transport.provideTimeInfo = false;
        } else if (arg == "--out") {
            ok = value(&outPath);
        } else if (arg == "--in") {
            ok = value(&inPath);
        } else if (arg == "--load-chunk") {
            ok = value(&loadChunk);
        } else if (arg == "--save-chunk") {
            ok = value(&saveChunk);
        } else if (arg == "--editor-screenshot") {
            ok = value(&screenshot);
        } else if (arg == "--editor-seconds") {
            ok = value(&v) && ParseDouble(v, &editorSeconds) && editorSeconds >= 0.0;
        } else if (arg == "--product") {
            ok = value(&settings.productString);
        } else if (arg == "--vendor") {
            ok = value(&settings.vendorString);
        } else if (arg == "--rate") {
            ok = value(&v) && ParseDouble(v, &rate) && rate >= 1.0 && rate <= 1e6;
            rateGiven = true;
        } else if (arg == "--block") {
            // The upper limit, 1048576 frames, keeps the later cast to VstInt32 exact.
            ok = value(&v) && ParseInt(v, &block) && block >= 1 && block <= (1 << 20);
        } else if (arg == "--frames") {
            ok = value(&v) && ParseInt(v, &frames) && frames >= 0;
        } else if (arg == "--tempo") {
            ok = value(&v) && ParseDouble(v, &transport.tempo) && transport.tempo > 0.0;
        } else if (arg == "--ppq") {
            ok = value(&v) && ParseDouble(v, &transport.ppqPos);
        } else if (arg == "--process-level") {
            ok = value(&v) && ParseInt(v, &level);
        } else if (arg == "--note") {
            ok = value(&v) && ParseNote(v, &midi);
        } else if (arg == "--midi") {
            ok = value(&v) && ParseMidi(v, &midi);
        } else if (arg == "--param") {
            ok = value(&v);
            const size_t at = v.find('=');
            long long index = 0;
            double parameter = 0.0;
            // The test for '=' has to come before the two substr calls, which rely on its
            // position. The upper limit is the largest VstInt32. Whether the plug-in has such a
            // parameter is checked after loading.
            ok = ok && at != std::string::npos && ParseInt(v.substr(0, at), &index) && index >= 0 &&
                 index <= 0x7FFFFFFF && ParseDouble(v.substr(at + 1), &parameter);
            if (ok) params.emplace_back(static_cast<VstInt32>(index), static_cast<float>(parameter));
        } else if (!arg.empty() && arg[0] != '-' && pluginPath.empty()) {
            // The first argument without a dash is the plug-in; a second one falls through to the
            // error below.
            pluginPath = arg;
        } else {
            ok = false;
        }
        if (!ok) return Fail("bad argument " + arg + (v.empty() ? "" : " " + v) + "\n" + kUsageText, kUsage);
    }
    if (pluginPath.empty()) return Fail(std::string("no plug-in given\n") + kUsageText, kUsage);

    AudioBuffer input;
    if (!inPath.empty()) {
        double inputRate = 0.0;
        std::string error;
        if (!ReadWav(inPath, &input, &inputRate, &error)) return Fail(error, kFileFailed);
        if (!rateGiven)
            rate = inputRate;
        else if (inputRate != rate)
            std::fprintf(stderr, "qv-vst2-host: %s is at %g Hz, rendering at %g Hz\n", inPath.c_str(), inputRate, rate);
        // The input's samples are not resampled, so its length in frames holds at whatever rate
        // the render uses.
        if (frames < 0) frames = input.empty() ? 0 : static_cast<long long>(input[0].size());
    }
    // As many frames as the rate has hertz make one second: 48000 at 48000 Hz.
    if (frames < 0) frames = static_cast<long long>(rate);
    settings.processLevel = static_cast<VstInt32>(level);

    // Declared before the host and so destroyed after it: when main returns early, the plug-in is
    // closed and unloaded while this object still exists.
    EditorWindow window;
    if (!screenshot.empty()) {
        std::string error;
        if (!window.Connect(&error)) return Fail(error, kPluginFailed);
    }
    // Returns below that skip Unload rely on this object's destructor, which closes and unloads
    // the plug-in.
    Vst2Host host(settings);
    if (!host.Load(pluginPath)) return Fail(host.LastError(), kPluginFailed);
    // Set before Open, so a plug-in that asks for the time while it opens gets these values.
    host.SetTransport(transport);
    if (!host.Open(rate, static_cast<VstInt32>(block))) {
        // Copied before Unload, since closing the plug-in may fail as well and replace the last
        // error.
        const std::string error = host.LastError();
        host.Unload();
        return Fail("cannot open the plug-in: " + error, kPluginFailed);
    }

    int code = kOk;
    if (!loadChunk.empty()) {
        std::vector<std::uint8_t> chunk;
        if (!ReadFile(loadChunk, &chunk)) return Fail("cannot read " + loadChunk, kFileFailed);
        if (host.SetChunk(chunk) == 0) {
            std::fprintf(stderr, "qv-vst2-host: the plug-in refused the chunk %s\n", loadChunk.c_str());
            code = kPluginErrors;
        }
    }
    // Comes after the chunk, so a --param value replaces what the chunk restored. The index is
    // checked here because the number of parameters is known only once the plug-in is loaded.
    for (const auto& [index, parameter] : params) {
        if (index >= host.Effect()->numParams) return Fail("no parameter " + std::to_string(index), kUsage);
        host.SetParameter(index, parameter);
    }
    if (info) PrintInfo(host);
    if (!screenshot.empty()) {
        const int editorCode = RunEditor(host, window, screenshot, editorSeconds, static_cast<VstInt32>(block), midi, rate);
        if (editorCode != kOk) {
            host.Unload();
            return editorCode;
        }
    }

    if (!outPath.empty()) {
        AudioBuffer output;
        // The notes and messages that went to the editor are played again here, counted from the
        // render's first frame. A false result still leads to a written file, with exit status 4.
        if (!host.Render(input, frames, static_cast<VstInt32>(block), midi, &output)) code = kPluginErrors;
        // A note can lose its end this way: 0:60:100:44100 in a render of 44100 frames has its
        // note-off at frame 44100, one past the last.
        if (host.DroppedMidi() > 0)
            std::fprintf(stderr, "qv-vst2-host: %lld MIDI messages lie outside the render and were not sent\n",
                         static_cast<long long>(host.DroppedMidi()));
        std::string error;
        // Tests for channels, not for length: a render of 0 frames has its channels and passes.
        if (output.empty()) return Fail("the plug-in has no outputs", kFileFailed);
        if (!WriteWavFloat32(outPath, output, rate, &error)) return Fail(error, kFileFailed);
    }
    // Asked after the render, so the chunk holds the state the plug-in ended in.
    if (!saveChunk.empty()) {
        const std::vector<std::uint8_t> chunk = host.GetChunk();
        if (chunk.empty()) {
            std::fprintf(stderr, "qv-vst2-host: the plug-in gave no chunk\n");
            code = kPluginErrors;
        } else if (!WriteFile(saveChunk, chunk)) {
            return Fail("cannot write " + saveChunk, kFileFailed);
        }
    }
    host.Unload();
    // Printed after Unload so that errors raised while closing are included; the host keeps its
    // records when the plug-in is gone.
    for (const std::string& error : host.Errors()) std::fprintf(stderr, "qv-vst2-host: %s\n", error.c_str());
    if (host.ExceptionsCaught() > 0) code = kPluginErrors;
    return code;
}
