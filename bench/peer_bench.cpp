// Our engine libraries side by side with a peer Linux synth plug-in (amsynth's VST2 build from
// Debian), in one process and one run, so that the ratios hold on a machine other work shares:
// a held 8-note chord of the voice patch against the peer's default patch, the marginal voice
// and the fixed cost per sample, an idle instance processed back to back and paced in real
// time, the time an instance takes to open with its patch and the memory it then holds, and the
// effect library passing a sine through. 48 kHz, host blocks of 512 frames.
//
// Both sides must still sound after the measured blocks, not only before them (a patch whose
// notes decay to silence meanwhile would be measured idle), and the summary names the peer's
// patch, so that a run on another machine or peer build can be told apart.
//
// Each repetition measures ours and the peer's in turn and takes its ratios within itself; the
// summary at the end gives the medians over the repetitions. Back-to-back figures are the CPU
// time of the processing thread, so time the scheduler gives to other programs is not counted;
// the real-time figures are the CPU time of the whole process (the instance's worker threads
// included) over wall-clock time, each side open alone in a child process of its own, both
// measured over the same seconds with their blocks half a block period apart.
//
// Usage: qv_peer_bench [--peer=LIBRARY] [--repetitions=N] [--realtime-seconds=S]
//                      [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/document.h"
#include "core/synth.h"
#include "modules/catalogue.h"
#include "tests/plugin/plugin_test_support.h"
#include "tests/support/voice_patch.h"

namespace {

using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;

constexpr double kRate = 48000.0;
constexpr VstInt32 kBlock = 512;
// One measurement: 94 blocks, just over a second of audio.
constexpr int kMeasureBlocks = 94;
constexpr int kChordNotes = 8;
constexpr int kFirstChordKey = 48;
// The sine the effect passes through: five periods in each block, so one block repeats.
constexpr int kSinePeriodsPerBlock = 5;
constexpr float kAudibleRms = 1e-3f;
// Blocks enough for an instance to take in a restored chunk and settle, half a second.
constexpr int kSettleBlocks = 47;
// Wall time an instance is left open before anything of its steady state is measured: work a side
// starts in the background when it opens (ours brings its delay lines into RAM a quarter of a
// second after a patch load) belongs to the opening, not to the held chord or the idle instance.
constexpr auto kBackgroundSettle = std::chrono::milliseconds(750);

// What the command line sets.
struct Options {
    std::string peerLibrary = "/usr/lib/vst/amsynth_vst.so";   // the peer plug-in measured against
    int repetitions = 0;                                        // 0: each benchmark's own number
    double realtimeSeconds = 10.0;                              // wall-clock length of a real-time figure
};
Options gOptions;
std::string gVoicePatch;    // Keyboard -> Classic VCO -> ladder -> VCA <- ADSR -> Output, 8 voices

std::string gPeerPatch;     // the peer's program as it opened (number and name), once known

bool PeerAvailable() { return access(gOptions.peerLibrary.c_str(), R_OK) == 0; }

// Loudness in dB below full scale, for the summary.
double Decibels(double rms) { return rms > 0.0 ? 20.0 * std::log10(rms) : -INFINITY; }

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Sends this process's standard output and error to /dev/null while it lives: the libraries
// greet and complain on opening, which would break up the tables.
class ScopedQuiet {
public:
    ScopedQuiet() {
        std::cout.flush();
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0) return;
        savedOut_ = dup(STDOUT_FILENO);
        savedErr_ = dup(STDERR_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~ScopedQuiet() {
        std::fflush(stdout);
        std::fflush(stderr);
        if (savedOut_ >= 0) dup2(savedOut_, STDOUT_FILENO), close(savedOut_);
        if (savedErr_ >= 0) dup2(savedErr_, STDERR_FILENO), close(savedErr_);
    }
    ScopedQuiet(const ScopedQuiet&) = delete;
    ScopedQuiet& operator=(const ScopedQuiet&) = delete;

private:
    int savedOut_ = -1, savedErr_ = -1;
};

double SecondsOf(int blocks) { return double(blocks) * double(kBlock) / kRate; }

// CPU and wall-clock seconds of a stretch of paced blocks.
struct PacedSeconds {
    double process = 0;   // CPU of the whole process
    double other = 0;     // of which on threads other than the one that called the blocks
    double wall = 0;

    // The share of one core the process took, and the part of it on its other threads.
    double Share() const { return wall > 0 ? process / wall : 0.0; }
    double OtherShare() const { return wall > 0 ? other / wall : 0.0; }
};

// Calls block once every block length of wall time, as a host's audio device asks for blocks,
// for seconds; what the process spent meanwhile. When blockSeconds is given, it receives the
// calling thread's CPU seconds of each block call.
template <class BlockCall>
PacedSeconds PacedBlocks(double seconds, BlockCall block, std::vector<double>* blockSeconds = nullptr) {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(SecondsOf(1)));
    const auto start = Clock::now();
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double own = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    auto next = start;
    while (next - start < std::chrono::duration<double>(seconds)) {
        if (blockSeconds) {
            const double before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            block();
            blockSeconds->push_back(CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before);
        } else {
            block();
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    PacedSeconds s;
    s.wall = std::chrono::duration<double>(Clock::now() - start).count();
    s.process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    s.other = std::max(0.0, s.process - (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - own));
    return s;
}

// One open plug-in instance with its own buffers; destroying it closes and unloads the library.
class Instance {
public:
    // Opens library and, unless chunk is empty, restores it; null on failure with why in error.
    static std::unique_ptr<Instance> Open(const std::string& library, const std::string& chunk, std::string* error) {
        std::unique_ptr<Instance> instance(new Instance);
        Vst2Host& host = instance->host_;
        ScopedQuiet quiet;
        if (!host.Load(library) || !host.Open(kRate, kBlock)) {
            *error = library + ": " + host.LastError();
            return nullptr;
        }
        if (!chunk.empty() && host.SetChunk(plugintest::Bytes(chunk)) <= 0) {
            *error = library + ": the chunk was refused";
            return nullptr;
        }
        return instance;
    }

    // Hands the instance a chunk as a host recalling a preset does; false when it is refused.
    bool SetChunk(const std::string& chunk) { return host_.SetChunk(plugintest::Bytes(chunk)) > 0; }

    // The effect's input from now on: a sine of a quarter of full scale on both channels.
    void FeedSine() {
        for (VstInt32 i = 0; i < kBlock; ++i)
            in_[i] = 0.25f * float(std::sin(2.0 * M_PI * kSinePeriodsPerBlock * double(i) / double(kBlock)));
    }

    // Processes one host block, delivering events at their offsets inside it.
    bool Block(const std::vector<MidiMessage>& events = {}) {
        return host_.ProcessBlock({in_.data(), in_.data()}, {left_.data(), right_.data()}, kBlock, events);
    }

    // Processes blocks back to back; the CPU seconds this thread spent on them.
    double Measure(int blocks) {
        const double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (int b = 0; b < blocks; ++b) Block();
        benchmark::DoNotOptimize(left_.data());
        return CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    }

    // Processes blocks as a host's audio device asks for them for seconds of wall time; what
    // the process spent meanwhile, and in blockSeconds (when given) the processing thread's
    // CPU seconds of each block.
    PacedSeconds MeasureRealTime(double seconds, std::vector<double>* blockSeconds = nullptr) {
        return PacedBlocks(seconds, [this] { Block(); }, blockSeconds);
    }

    // Loudness of the last block, the louder channel.
    float Rms() const {
        double l = 0, r = 0;
        for (VstInt32 i = 0; i < kBlock; ++i) {
            l += double(left_[i]) * left_[i];
            r += double(right_[i]) * right_[i];
        }
        return float(std::sqrt(std::max(l, r) / kBlock));
    }

    // The program the instance plays: its number and name.
    std::string Program() {
        ScopedQuiet quiet;
        const VstIntPtr number = host_.Dispatch(effGetProgram);
        std::string name = host_.ProgramName();
        if (name.empty()) {
            // Some plug-ins name their programs only through the indexed call.
            char text[1024] = {};
            host_.Dispatch(effGetProgramNameIndexed, VstInt32(number), -1, text);
            text[sizeof text - 1] = 0;
            name = text;
        }
        return "program " + std::to_string(number) + " of " + std::to_string(host_.Effect()->numPrograms) +
               (name.empty() ? " (unnamed)" : " \"" + name + "\"");
    }

private:
    Instance() : in_(kBlock, 0.0f), left_(kBlock), right_(kBlock) {}

    Vst2Host host_;
    std::vector<float> in_, left_, right_;
};

// A synth instance holding notes notes of a chord from now on, settled past their attack; null
// (with the reason in error) when it does not open or stays silent.
std::unique_ptr<Instance> OpenHoldingChord(const std::string& library, const std::string& chunk, int notes,
                                           std::string* error) {
    auto instance = Instance::Open(library, chunk, error);
    if (!instance) return nullptr;
    std::this_thread::sleep_for(kBackgroundSettle);
    for (int b = 0; b < kSettleBlocks; ++b) instance->Block();
    std::vector<MidiMessage> on;
    for (int i = 0; i < notes; ++i) on.push_back(MidiMessage::NoteOn(0, 0, kFirstChordKey + 3 * i, 100));
    instance->Block(on);
    for (int b = 0; b < kSettleBlocks; ++b) instance->Block();
    if (instance->Rms() < kAudibleRms) {
        *error = library + ": silent while holding " + std::to_string(notes) + " notes";
        return nullptr;
    }
    return instance;
}

// An instance holding its patch with no notes, past its settling.
std::unique_ptr<Instance> OpenIdle(const std::string& library, const std::string& chunk, std::string* error) {
    auto instance = Instance::Open(library, chunk, error);
    if (!instance) return nullptr;
    std::this_thread::sleep_for(kBackgroundSettle);
    for (int b = 0; b < 2 * kSettleBlocks; ++b) instance->Block();
    return instance;
}

double PercentOfOneCore(double cpuSeconds, int blocks) { return 100.0 * cpuSeconds / SecondsOf(blocks); }
double NanosecondsPerSample(double cpuSeconds, int blocks) { return 1e9 * cpuSeconds / (double(blocks) * kBlock); }

// Costs of one side from a held chord and a held single note: the share of one core the chord
// takes, what each further voice adds per sample and what remains with no voice at all.
struct VoiceCosts {
    double chordPercent, voiceNs, fixedNs;
    VoiceCosts(double chordSeconds, double noteSeconds, int blocks) {
        chordPercent = PercentOfOneCore(chordSeconds, blocks);
        const double chordNs = NanosecondsPerSample(chordSeconds, blocks);
        voiceNs = (chordNs - NanosecondsPerSample(noteSeconds, blocks)) / double(kChordNotes - 1);
        fixedNs = chordNs - kChordNotes * voiceNs;
    }
};

void BM_HeldChordAndVoiceCost(benchmark::State& state) {
    std::string error;
    auto oursChord = OpenHoldingChord(plugintest::kSynthLibrary, gVoicePatch, kChordNotes, &error);
    auto oursNote = oursChord ? OpenHoldingChord(plugintest::kSynthLibrary, gVoicePatch, 1, &error) : nullptr;
    if (!oursNote) return state.SkipWithError(error.c_str());
    std::unique_ptr<Instance> peerChord, peerNote;
    if (PeerAvailable()) {
        peerChord = OpenHoldingChord(gOptions.peerLibrary, "", kChordNotes, &error);
        peerNote = peerChord ? OpenHoldingChord(gOptions.peerLibrary, "", 1, &error) : nullptr;
        if (!peerNote) return state.SkipWithError(error.c_str());
        gPeerPatch = peerChord->Program();
    }
    const float oursBefore = oursChord->Rms(), peerBefore = peerChord ? peerChord->Rms() : 0.0f;
    double oursChordSeconds = 0, oursNoteSeconds = 0, peerChordSeconds = 0, peerNoteSeconds = 0;
    for (auto _ : state) {
        oursChordSeconds += oursChord->Measure(kMeasureBlocks);
        if (peerChord) peerChordSeconds += peerChord->Measure(kMeasureBlocks);
        oursNoteSeconds += oursNote->Measure(kMeasureBlocks);
        if (peerNote) peerNoteSeconds += peerNote->Measure(kMeasureBlocks);
    }
    // A side that fell silent meanwhile was measured doing less than the other: no figures.
    struct Held {
        Instance* instance;
        const char* side;
        int notes;
    };
    for (const Held& held : {Held{oursChord.get(), "ours", kChordNotes}, Held{oursNote.get(), "ours", 1},
                             Held{peerChord.get(), "peer", kChordNotes}, Held{peerNote.get(), "peer", 1}}) {
        if (!held.instance || held.instance->Rms() >= kAudibleRms) continue;
        error = std::string(held.side) + ": silent after the measured blocks while holding " +
                std::to_string(held.notes) + " notes";
        return state.SkipWithError(error.c_str());
    }
    state.counters["chord_db_before_ours"] = Decibels(oursBefore);
    state.counters["chord_db_after_ours"] = Decibels(oursChord->Rms());
    if (peerChord) {
        state.counters["chord_db_before_peer"] = Decibels(peerBefore);
        state.counters["chord_db_after_peer"] = Decibels(peerChord->Rms());
    }
    const int blocks = int(state.iterations()) * kMeasureBlocks;
    const VoiceCosts ours(oursChordSeconds, oursNoteSeconds, blocks);
    state.counters["chord_pct_ours"] = ours.chordPercent;
    state.counters["voice_ns_ours"] = ours.voiceNs;
    state.counters["fixed_ns_ours"] = ours.fixedNs;
    if (peerChord) {
        const VoiceCosts peer(peerChordSeconds, peerNoteSeconds, blocks);
        state.counters["chord_pct_peer"] = peer.chordPercent;
        state.counters["chord_ratio"] = ours.chordPercent / peer.chordPercent;
        state.counters["voice_ns_peer"] = peer.voiceNs;
        state.counters["voice_ratio"] = ours.voiceNs / peer.voiceNs;
        state.counters["fixed_ns_peer"] = peer.fixedNs;
        state.counters["fixed_ratio"] = ours.fixedNs / peer.fixedNs;
    }
}

// Our instance holding one note alone, for profiling what an instance pays per sample besides
// its voices (run it under a profiler with --benchmark_filter=BM_HeldNoteOurs).
void BM_HeldNoteOurs(benchmark::State& state) {
    std::string error;
    auto note = OpenHoldingChord(plugintest::kSynthLibrary, gVoicePatch, 1, &error);
    if (!note) return state.SkipWithError(error.c_str());
    double seconds = 0;
    for (auto _ : state) seconds += note->Measure(kMeasureBlocks);
    state.counters["note_ns_ours"] = NanosecondsPerSample(seconds, int(state.iterations()) * kMeasureBlocks);
}

void BM_IdleBackToBack(benchmark::State& state) {
    std::string error;
    auto ours = OpenIdle(plugintest::kSynthLibrary, gVoicePatch, &error);
    if (!ours) return state.SkipWithError(error.c_str());
    std::unique_ptr<Instance> peer;
    if (PeerAvailable() && !(peer = OpenIdle(gOptions.peerLibrary, "", &error)))
        return state.SkipWithError(error.c_str());
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        oursSeconds += ours->Measure(kMeasureBlocks);
        if (peer) peerSeconds += peer->Measure(kMeasureBlocks);
    }
    const int blocks = int(state.iterations()) * kMeasureBlocks;
    state.counters["idle_pct_ours"] = PercentOfOneCore(oursSeconds, blocks);
    state.counters["idle_block_us_ours"] = 1e6 * oursSeconds / blocks;
    if (peer) {
        state.counters["idle_pct_peer"] = PercentOfOneCore(peerSeconds, blocks);
        state.counters["idle_block_us_peer"] = 1e6 * peerSeconds / blocks;
        state.counters["idle_ratio"] = oursSeconds / peerSeconds;
    }
}

// Reads or writes all of a plain record through a pipe; false when the other end is gone.
template <class Record>
bool ReadRecord(int fd, Record* r) {
    char* at = reinterpret_cast<char*>(r);
    for (size_t got = 0; got < sizeof *r;) {
        const ssize_t n = read(fd, at + got, sizeof *r - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}
template <class Record>
bool WriteRecord(int fd, const Record& r) {
    const char* at = reinterpret_cast<const char*>(&r);
    for (size_t sent = 0; sent < sizeof r;) {
        const ssize_t n = write(fd, at + sent, sizeof r - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// One side of the real-time idle figure: an idle instance alone in a child process of its own
// (the figure is the whole process's CPU), which runs stretches of paced blocks when asked. Both
// sides run their stretches over the same seconds, so that a phase of the machine (here the
// speed of a stretch of seconds moves by up to half) weighs on both alike instead of on whichever
// side it happened to meet; the peer's blocks come half a block period after ours, so that no two
// blocks run at the same moment.
class PacedIdleSide {
public:
    PacedIdleSide() = default;
    PacedIdleSide(const PacedIdleSide&) = delete;
    PacedIdleSide& operator=(const PacedIdleSide&) = delete;
    // Asks the child to close its instance, and waits for it.
    ~PacedIdleSide() {
        if (child_ < 0) return;
        WriteRecord(toChild_, Request{Request::kQuit, 0.0, 0.0});
        close(toChild_);
        close(fromChild_);
        int status = 0;
        waitpid(child_, &status, 0);
    }

    // Forks the child, which opens library with chunk and lets it settle; false (with why in
    // error) when it does not open.
    bool Start(const std::string& library, const std::string& chunk, std::string* error) {
        int down[2], up[2];
        if (pipe(down) != 0) return Failed(library + ": no pipe", error);
        if (pipe(up) != 0) {
            close(down[0]);
            close(down[1]);
            return Failed(library + ": no pipe", error);
        }
        child_ = fork();
        if (child_ == 0) {
            close(down[1]);
            close(up[0]);
            _exit(Serve(library, chunk, down[0], up[1]));
        }
        close(down[0]);
        close(up[1]);
        if (child_ < 0) {
            close(down[1]);
            close(up[0]);
            return Failed(library + ": no child process", error);
        }
        toChild_ = down[1];
        fromChild_ = up[0];
        Reply opened;
        if (!ReadRecord(fromChild_, &opened) || !opened.ok) return Failed(library + ": does not open", error);
        return true;
    }

    using Clock = std::chrono::steady_clock;

    // Starts, at the time at, a second of paced blocks timed one by one, which lets the
    // instance's threads settle into the pace; SettleDone gives the median block, one that comes
    // after the processing thread slept (timing every block of the measured stretch would add the
    // clock's own cost to it).
    bool StartSettling(Clock::time_point at) { return Ask(Request{Request::kSettle, 1.0, ClockSeconds(at)}); }
    bool SettleDone(double* blockMicros) {
        Reply r;
        if (!Answer(&r)) return false;
        *blockMicros = r.blockMicros;
        return true;
    }

    // Starts seconds of paced blocks at the time at; Done gives what the process spent on them.
    bool StartMeasuring(Clock::time_point at, double seconds) {
        return Ask(Request{Request::kMeasure, seconds, ClockSeconds(at)});
    }
    bool Done(PacedSeconds* measured) {
        Reply r;
        if (!Answer(&r)) return false;
        *measured = r.paced;
        return true;
    }

private:
    struct Request {
        enum Kind : int32_t { kQuit, kSettle, kMeasure } kind;
        double seconds;
        double startAt;   // the steady clock's time of the first block, in seconds
    };
    struct Reply {
        int32_t ok = 0;
        PacedSeconds paced;
        double blockMicros = 0;
    };
    // The steady clock's times as seconds, the same in every process.
    static double ClockSeconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }
    static Clock::time_point ClockTime(double seconds) {
        return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    }

    static bool Failed(const std::string& why, std::string* error) {
        *error = why;
        return false;
    }

    bool Ask(const Request& request) { return child_ > 0 && WriteRecord(toChild_, request); }
    bool Answer(Reply* reply) { return child_ > 0 && ReadRecord(fromChild_, reply) && reply->ok; }

    // The child's side: opens the instance, then answers requests until told to quit; its exit
    // status.
    static int Serve(const std::string& library, const std::string& chunk, int in, int out) {
        std::string error;
        std::unique_ptr<Instance> instance = OpenIdle(library, chunk, &error);
        Reply opened;
        opened.ok = instance != nullptr;
        if (!WriteRecord(out, opened) || !instance) return 1;
        std::vector<double> blocks;
        for (Request request; ReadRecord(in, &request) && request.kind != Request::kQuit;) {
            Reply reply;
            reply.ok = 1;
            if (request.kind == Request::kSettle) {
                blocks.clear();
                std::this_thread::sleep_until(ClockTime(request.startAt));
                instance->MeasureRealTime(request.seconds, &blocks);
                std::nth_element(blocks.begin(), blocks.begin() + blocks.size() / 2, blocks.end());
                reply.blockMicros = blocks.empty() ? 0.0 : 1e6 * blocks[blocks.size() / 2];
            } else {
                std::this_thread::sleep_until(ClockTime(request.startAt));
                reply.paced = instance->MeasureRealTime(request.seconds);
            }
            if (!WriteRecord(out, reply)) break;
        }
        instance.reset();
        return 0;
    }

    pid_t child_ = -1;
    int toChild_ = -1, fromChild_ = -1;
};

// When both sides start their paced blocks, from the request; and how far the peer's blocks
// come after ours: half a block period.
constexpr auto kSidesStartIn = std::chrono::milliseconds(100);
constexpr auto kPeerAfter = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(0.5 * double(kBlock) / kRate));

void BM_IdleRealTime(benchmark::State& state) {
    std::string error;
    PacedSeconds host, ours, peer;
    double oursBlock = 0, peerBlock = 0;
    for (auto _ : state) {
        // What waking up for every block costs this process with no plug-in: both figures below
        // hold it, which is why their ratio understates the plug-ins' own ratio.
        host = PacedBlocks(gOptions.realtimeSeconds, [] {});
        PacedIdleSide oursSide, peerSide;
        if (!oursSide.Start(plugintest::kSynthLibrary, gVoicePatch, &error)) return state.SkipWithError(error.c_str());
        const bool withPeer = PeerAvailable();
        if (withPeer && !peerSide.Start(gOptions.peerLibrary, "", &error)) return state.SkipWithError(error.c_str());
        // Both children wait for their request in a read: a tenth of a second is ample for them
        // to be waiting on their clocks by the start.
        const auto settleAt = std::chrono::steady_clock::now() + kSidesStartIn;
        const bool settled = oursSide.StartSettling(settleAt) &&
                             (!withPeer || peerSide.StartSettling(settleAt + kPeerAfter)) &&
                             oursSide.SettleDone(&oursBlock) && (!withPeer || peerSide.SettleDone(&peerBlock));
        if (!settled) return state.SkipWithError("a side's process ended while it settled");
        const auto measureAt = std::chrono::steady_clock::now() + kSidesStartIn;
        const bool measured = oursSide.StartMeasuring(measureAt, gOptions.realtimeSeconds) &&
                              (!withPeer || peerSide.StartMeasuring(measureAt + kPeerAfter, gOptions.realtimeSeconds)) &&
                              oursSide.Done(&ours) && (!withPeer || peerSide.Done(&peer));
        if (!measured) return state.SkipWithError("a side's process ended while it was measured");
    }
    state.counters["idle_rt_pct_ours"] = 100.0 * ours.Share();
    state.counters["idle_rt_threads_pct_ours"] = 100.0 * ours.OtherShare();
    state.counters["idle_rt_block_us_ours"] = oursBlock;
    state.counters["pacing_pct_host"] = 100.0 * host.Share();
    if (PeerAvailable()) {
        state.counters["idle_rt_pct_peer"] = 100.0 * peer.Share();
        state.counters["idle_rt_threads_pct_peer"] = 100.0 * peer.OtherShare();
        state.counters["idle_rt_block_us_peer"] = peerBlock;
        state.counters["idle_rt_ratio"] = ours.Share() / peer.Share();
    }
}

void BM_EffectPassThroughSine(benchmark::State& state) {
    std::string error;
    auto effect = Instance::Open(plugintest::kEffectLibrary, plugintest::kWiredEffectPatch, &error);
    if (!effect) return state.SkipWithError(error.c_str());
    std::this_thread::sleep_for(kBackgroundSettle);
    effect->FeedSine();
    for (int b = 0; b < kSettleBlocks; ++b) effect->Block();
    if (effect->Rms() < kAudibleRms) return state.SkipWithError("the effect does not pass the sine through");
    double seconds = 0;
    for (auto _ : state) seconds += effect->Measure(kMeasureBlocks);
    state.counters["effect_pct_ours"] = PercentOfOneCore(seconds, int(state.iterations()) * kMeasureBlocks);
}

// Resident bytes of this process (VmRSS).
size_t ResidentBytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) std::sscanf(line + 6, "%zu", &kib);
    std::fclose(f);
    return kib * 1024;
}

// Runs measure() in a child process of its own, so that no library is loaded yet and nothing one
// measurement leaves behind is counted in another; its result, or fallback when the child fails.
template <class Result, class Measure>
Result InChildProcess(Measure measure, Result fallback) {
    int fds[2];
    if (pipe(fds) != 0) return fallback;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return fallback;
    }
    if (child == 0) {
        close(fds[0]);
        _exit(WriteRecord(fds[1], measure()) ? 0 : 1);
    }
    close(fds[1]);
    Result r = fallback;
    if (!ReadRecord(fds[0], &r)) r = fallback;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return r;
}

// The text make() returns, made in a child process of its own; empty when the child fails.
template <class Make>
std::string TextFromChildProcess(Make make) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {};
    }
    if (child == 0) {
        close(fds[0]);
        const std::string text = make();
        size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t wrote = write(fds[1], text.data() + sent, text.size() - sent);
            if (wrote <= 0) _exit(1);
            sent += size_t(wrote);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, size_t(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

double MilliSecondsSince(std::chrono::steady_clock::time_point start) {
    return 1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What opening one instance costs.
struct OpenCosts {
    double openMs = -1;         // wall time from loading the library to the restored patch
    double openCpuMs = -1;      // the opening thread's CPU time meanwhile
    double residentMiB = -1;    // resident memory the open instance adds, holding the chord
};

OpenCosts MeasureOpen(const std::string& library, const std::string& chunk) {
    return InChildProcess(
        [&] {
            OpenCosts c;
            const size_t before = ResidentBytes();
            const auto start = std::chrono::steady_clock::now();
            const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            std::string error;
            auto instance = Instance::Open(library, chunk, &error);
            if (!instance) return c;
            c.openMs = MilliSecondsSince(start);
            c.openCpuMs = 1e3 * (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
            std::this_thread::sleep_for(kBackgroundSettle);
            for (int b = 0; b < kSettleBlocks; ++b) instance->Block();
            std::vector<MidiMessage> on;
            for (int i = 0; i < kChordNotes; ++i) on.push_back(MidiMessage::NoteOn(0, 0, kFirstChordKey + 3 * i, 100));
            instance->Block(on);
            for (int b = 0; b < kSettleBlocks; ++b) instance->Block();
            c.residentMiB = double(ResidentBytes() - before) / (1024.0 * 1024.0);
            return c;
        },
        OpenCosts{});
}

void BM_OpenAndResidentMemory(benchmark::State& state) {
    OpenCosts ours, peer;
    for (auto _ : state) {
        ours = MeasureOpen(plugintest::kSynthLibrary, gVoicePatch);
        if (ours.openMs < 0) return state.SkipWithError("our instance did not open");
        if (PeerAvailable() && (peer = MeasureOpen(gOptions.peerLibrary, "")).openMs < 0)
            return state.SkipWithError("the peer did not open");
    }
    state.counters["open_ms_ours"] = ours.openMs;
    state.counters["open_cpu_ms_ours"] = ours.openCpuMs;
    state.counters["resident_mib_ours"] = ours.residentMiB;
    if (PeerAvailable()) {
        state.counters["open_ms_peer"] = peer.openMs;
        state.counters["open_cpu_ms_peer"] = peer.openCpuMs;
        state.counters["resident_mib_peer"] = peer.residentMiB;
        state.counters["open_ratio"] = ours.openMs / peer.openMs;
        state.counters["resident_ratio"] = ours.residentMiB / peer.residentMiB;
    }
}

// A polyphonic patch holding one "Delay" module (8 voices of two 20-second lines).
std::string DelayPatch() {
    using namespace Quorvelander;
    RegisterModuleCatalogue();
    Document d(kRate, "{version = {1, \"Quorvelander DT-5\", \"3.1.3\"}, polyphonic = true, racks = {}, connections = {}}",
               nullptr, Synth::Product());
    d.CreateModule("Delay2ChV2", 1, -1, nullptr, nullptr);
    return d.SerializeToString();
}

// What loading that patch costs an open instance that plays it already, as a host recalling a
// preset: the host thread's time in the call and the rise of the process's peak resident memory.
struct LoadCosts {
    double loadMs = -1;       // wall time of the chunk call
    double loadCpuMs = -1;    // the host thread's CPU time in it
    double peakRiseMiB = -1;  // peak resident memory over what was held before the call
};

void ResetPeakResident() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

size_t PeakResidentBytes() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) std::sscanf(line + 6, "%zu", &kib);
    std::fclose(f);
    return kib * 1024;
}

void BM_LoadDelayPatchIntoOpenInstance(benchmark::State& state) {
    std::string patch;
    {
        ScopedQuiet quiet;
        patch = DelayPatch();
    }
    LoadCosts costs;
    for (auto _ : state) {
        costs = InChildProcess(
            [&] {
                LoadCosts c;
                std::string error;
                auto instance = Instance::Open(plugintest::kSynthLibrary, patch, &error);
                if (!instance) return c;
                for (int b = 0; b < kSettleBlocks; ++b) instance->Block();
                const size_t before = ResidentBytes();
                ResetPeakResident();
                const auto start = std::chrono::steady_clock::now();
                const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                {
                    ScopedQuiet quiet;
                    if (!instance->SetChunk(patch)) return c;
                }
                c.loadCpuMs = 1e3 * (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
                c.loadMs = MilliSecondsSince(start);
                for (int b = 0; b < kSettleBlocks; ++b) instance->Block();
                c.peakRiseMiB = double(PeakResidentBytes() - before) / (1024.0 * 1024.0);
                return c;
            },
            LoadCosts{});
        if (costs.loadMs < 0) return state.SkipWithError("the patch did not load");
    }
    state.counters["load_ms_ours"] = costs.loadMs;
    state.counters["load_cpu_ms_ours"] = costs.loadCpuMs;
    state.counters["load_peak_mib_ours"] = costs.peakRiseMiB;
}

// Registers the benchmarks: each with the iterations of one repetition and its own number of
// repetitions unless --repetitions gives one for all.
void RegisterBenchmarks() {
    struct Entry {
        const char* name;
        void (*function)(benchmark::State&);
        int iterations, repetitions;
        benchmark::TimeUnit unit;
    };
    const Entry entries[] = {
        // First, while neither library has been loaded into this process.
        {"BM_OpenAndResidentMemory", BM_OpenAndResidentMemory, 1, 5, benchmark::kMillisecond},
        {"BM_LoadDelayPatchIntoOpenInstance", BM_LoadDelayPatchIntoOpenInstance, 1, 3, benchmark::kMillisecond},
        {"BM_HeldChordAndVoiceCost", BM_HeldChordAndVoiceCost, 3, 5, benchmark::kMillisecond},
        {"BM_HeldNoteOurs", BM_HeldNoteOurs, 3, 5, benchmark::kMillisecond},
        {"BM_IdleBackToBack", BM_IdleBackToBack, 3, 5, benchmark::kMillisecond},
        {"BM_IdleRealTime", BM_IdleRealTime, 1, 3, benchmark::kSecond},
        {"BM_EffectPassThroughSine", BM_EffectPassThroughSine, 5, 5, benchmark::kMillisecond},
    };
    for (const Entry& e : entries)
        benchmark::RegisterBenchmark(e.name, e.function)
            ->Iterations(e.iterations)
            ->Repetitions(gOptions.repetitions > 0 ? gOptions.repetitions : e.repetitions)
            ->DisplayAggregatesOnly()
            ->Unit(e.unit);
}

// Shows the runs as the console reporter does and keeps the counters of each benchmark's
// median (or of its only run) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool only = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || only)
                for (const auto& [name, counter] : run.counters) figures_[name] = counter.value;
        }
    }

    // The figures side by side, with the ratios and the goals.
    void PrintSummary() const {
        std::printf("\nSide by side, medians over the repetitions (ratios taken within each repetition), "
                    "48 kHz, %d-frame blocks\npeer: %s, its patch as it opens: %s\n",
                    kBlock, PeerAvailable() ? gOptions.peerLibrary.c_str() : "(missing)",
                    gPeerPatch.empty() ? "-" : gPeerPatch.c_str());
        std::printf("%-46s %10s %10s %8s   %s\n", "figure", "ours", "peer", "ratio", "goal");
        Row("8-note held chord, % of one core", "chord", "pct", Goal::RatioAtMost, 0.8);
        // Both sides sounding over the measured blocks: the louder channel of the last block.
        std::printf("%-46s %10s %10s\n", "  loudness before the measured blocks, dBFS", Figure("chord_db_before_ours").c_str(),
                    Figure("chord_db_before_peer").c_str());
        std::printf("%-46s %10s %10s\n", "  loudness after the measured blocks, dBFS", Figure("chord_db_after_ours").c_str(),
                    Figure("chord_db_after_peer").c_str());
        Row("marginal voice, ns per sample", "voice", "ns", Goal::RatioAtMost, 0.6);
        Row("fixed cost, ns per sample", "fixed", "ns", Goal::RatioAtMost, 2.0);
        Row("idle instance back to back, % of one core", "idle", "pct", Goal::RatioAtMost, 1.5);
        Row("idle instance in real time, % of one core", "idle_rt", "pct", Goal::RatioAtMost, 1.5);
        // The host waking for each block with no plug-in: part of both figures above.
        const std::string pacing = Figure("pacing_pct_host");
        std::printf("%-46s %10s %10s\n", "  of which the host's pacing alone", pacing.c_str(), pacing.c_str());
        // The instance's own threads (workers, timers) beside the one that processes.
        std::printf("%-46s %10s %10s\n", "  of which the instance's own threads", Figure("idle_rt_threads_pct_ours").c_str(),
                    Figure("idle_rt_threads_pct_peer").c_str());
        // What one host block costs the processing thread after a sleep (the caches and the
        // processor gone cold meanwhile), beside its cost back to back.
        std::printf("%-46s %10s %10s\n", "  a block after a sleep (median), us", Figure("idle_rt_block_us_ours").c_str(),
                    Figure("idle_rt_block_us_peer").c_str());
        std::printf("%-46s %10s %10s\n", "  a block back to back, us", Figure("idle_block_us_ours").c_str(),
                    Figure("idle_block_us_peer").c_str());
        Row("effect passing a sine through, % of one core", "effect", "pct", Goal::OursBelowHalfPercent);
        Row("instance open with its patch, ms", "open", "ms", Goal::OursBelowThirtyMs);
        Row("  of which the opening thread's CPU, ms", "open_cpu", "ms", Goal::None);
        Row("resident memory holding the chord, MiB", "resident", "mib", Goal::RatioAtMost, 1.5);
        Row("patch with one Delay loaded over itself, ms", "load", "ms", Goal::None);
        Row("  of which the host thread's CPU, ms", "load_cpu", "ms", Goal::OursBelowHundredMs);
        Row("  peak resident memory rise, MiB", "load_peak", "mib", Goal::None);
    }

private:
    // What a figure is held to.
    enum class Goal { None, RatioAtMost, OursBelowHalfPercent, OursBelowThirtyMs, OursBelowHundredMs };

    // A counter as text, "-" when it was not measured.
    std::string Figure(const std::string& name) const {
        const auto found = figures_.find(name);
        if (found == figures_.end()) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", found->second);
        return text;
    }

    // One line: the counters figure_unit_ours, figure_unit_peer and figure_ratio; limit is the
    // ratio a RatioAtMost goal allows.
    void Row(const char* label, const std::string& figure, const std::string& unit, Goal goal,
             double limit = 0.0) const {
        const auto ours = figures_.find(figure + "_" + unit + "_ours");
        const auto ratio = figures_.find(figure + "_ratio");
        const std::string ratioText = ratio == figures_.end() ? "-" : Figure(figure + "_ratio") + "x";
        std::string verdict;
        if (goal == Goal::RatioAtMost && ratio != figures_.end()) {
            char text[48];
            std::snprintf(text, sizeof text, "ratio at most %g", limit);
            verdict = std::string(text) + (ratio->second <= limit ? " (met)" : " (not met)");
        } else if (goal == Goal::OursBelowHalfPercent && ours != figures_.end())
            verdict = std::string("below 0.5 %") + (ours->second < 0.5 ? " (met)" : " (not met)");
        else if (goal == Goal::OursBelowThirtyMs && ours != figures_.end())
            verdict = std::string("below 30 ms") + (ours->second < 30.0 ? " (met)" : " (not met)");
        else if (goal == Goal::OursBelowHundredMs && ours != figures_.end())
            verdict = std::string("below 100 ms") + (ours->second < 100.0 ? " (met)" : " (not met)");
        std::printf("%-46s %10s %10s %8s   %s\n", label, Figure(figure + "_" + unit + "_ours").c_str(),
                    Figure(figure + "_" + unit + "_peer").c_str(), ratioText.c_str(), verdict.c_str());
    }

    std::map<std::string, double> figures_;
};

// Takes this program's own options out of the command line.
void ReadOptions(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--peer=", 0) == 0)
            gOptions.peerLibrary = a.substr(7);
        else if (a.rfind("--repetitions=", 0) == 0)
            gOptions.repetitions = std::atoi(a.c_str() + 14);
        else if (a.rfind("--realtime-seconds=", 0) == 0)
            gOptions.realtimeSeconds = std::atof(a.c_str() + 19);
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
}

}  // namespace

int main(int argc, char** argv) {
    ReadOptions(&argc, argv);
    // A measuring child that ended early shows as a failed read, not as a signal that ends this
    // program as it writes to the child.
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!PeerAvailable())
        std::printf("Peer plug-in %s is missing (scripts/install-deps.sh bench installs it): "
                    "its figures and the ratios are skipped.\n",
                    gOptions.peerLibrary.c_str());
    // Built in a child process: the document it takes to build would leave this process's heap
    // with freed pages that every later measuring child shares with it, and the instances opened
    // there would pay a copy for each such page they reuse, as no host's instance does.
    gVoicePatch = TextFromChildProcess([] {
        ScopedQuiet quiet;
        return testsupport::BuildVoicePatch(kRate, true, 3.0f, -4.0f);
    });
    if (gVoicePatch.empty()) {
        std::fprintf(stderr, "the voice patch could not be built\n");
        return 1;
    }
    RegisterBenchmarks();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
