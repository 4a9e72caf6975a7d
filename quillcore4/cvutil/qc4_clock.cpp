#include "quillcore4/cvutil/qc4_clock.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace qc4 {

namespace {

constexpr float kGateThreshold = 2.0f;
// Master inputs rest at -100000 while nothing feeds them.
constexpr float kConnectedThreshold = -50.0f;

bool FloatBitsEqual(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether the seven values have the given bits: two overlapping four-lane compares of the bits
// as integers (NaN payloads and the sign of zero count), instead of seven scalar ones.
bool InputBitsEqual(const float (&values)[7], const uint32_t (&bits)[7]) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 3));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + 3));
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(a0, b0), _mm_cmpeq_epi32(a1, b1));
    return _mm_movemask_epi8(same) == 0xffff;
}

// Clamp that maps NaN to the fallback, so a bad modulation value cannot reach an index.
float ClampOr(float v, float lo, float hi, float fallback) {
    if (std::isnan(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

double Clock::PulsesPerBeat(int division) {
    static const double table[7] = {1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0};
    if (division < 0) division = 0;
    if (division > 6) division = 6;
    return table[division];
}

bool Clock::PulseGenerator::Advance(size_t n) {
    restarted = false;
    double p = phase + double(n) * tempo * pulsesPerBeat / (120.0 * sampleRate);
    const double e = 0.5 + swing * 0.5;
    if (state == 0) {
        if (p >= e / 2.0) state = 1;
    } else if (state == 2) {
        if (p >= 0.75 + swing * 0.25) state = 3;
    } else if (state == 1) {
        if (p >= e) state = 2;
    } else if (state == 3) {
        if (p >= 1.0) state = 0;
    }
    // Closed form of "subtract 1 while p >= 1": both are exact below 2^53, so they agree; an
    // infinite or NaN step (unbounded tempo) would never leave a subtraction loop.
    if (!std::isfinite(p))
        p = 0.0;
    else if (p >= 1.0)
        p -= std::floor(p);
    phase = p;
    if (suppressNext) {
        suppressNext = false;
        return false;
    }
    return state == 0 || state == 2;
}

void Clock::PulseGenerator::Restart() {
    // A restart during a high pulse drops the output for one block, so the first pulse after it
    // is a fresh rising edge.
    if (!restarted && (state == 0 || state == 2)) suppressNext = true;
    state = 0;
    phase = 0.0;
    restarted = true;
}

Clock::Clock(float sampleRate) : ModuleBase(sampleRate) { pulse.sampleRate = double(sampleRate); }

void Clock::OnSampleRateChanged() { pulse.sampleRate = double(GetSampleRate()); }

Clock::Reading Clock::ReadingOf(const float (&values)[7], bool* hostStill) const {
    const bool ext = values[0] >= kGateThreshold && transport != nullptr;
    Reading reading;
    std::memcpy(reading.inputs, values, sizeof reading.inputs);
    // Host play, start and restart move a stopped clock; the host tempo moves its outputs.
    *hostStill = !ext || (!transport->playing && !transport->started && !transport->restarted);
    static_assert(sizeof reading.hostTempo == sizeof transport->tempo, "the tempo's bits");
    reading.followsHost = ext ? 1u : 0u;
    if (ext) std::memcpy(reading.hostTempo, &transport->tempo, sizeof reading.hostTempo);
    return reading;
}

inline bool Clock::HostStands() const {
    // The inputs read what the last block read, so only the host may have moved: its transport,
    // or the record itself (attached or taken away).
    float sync;
    std::memcpy(&sync, &lastReading_.inputs[0], sizeof sync);
    const bool ext = sync >= kGateThreshold && transport != nullptr;
    if (uint32_t(ext) != lastReading_.followsHost) return false;
    if (!ext) return true;
    if (transport->playing || transport->started || transport->restarted) return false;
    uint32_t hostTempo[2];
    std::memcpy(hostTempo, &transport->tempo, sizeof hostTempo);
    return hostTempo[0] == lastReading_.hostTempo[0] && hostTempo[1] == lastReading_.hostTempo[1];
}

bool Clock::TakeSettledBlock() {
    if (!Settled() || changed() || !HostStands()) return false;
    ++settledBlocks_;
    return true;
}

void Clock::Process(size_t n) {
    // Every input is read at every block, whatever the block then does.
    const float externalSyncValue = externalSync.Read();
    const float playValue = play.Read();
    const float masterPlayValue = masterPlay.Read();
    const float masterTempoValue = masterTempo.Read();
    const float tempoValue = tempo.Read();
    const float swingValue = swing.Read();
    const float divisionValue = division.Read();

    const float values[7] = {externalSyncValue, playValue,  masterPlayValue, masterTempoValue,
                             tempoValue,        swingValue, divisionValue};
    // A settled clock whose inputs read the last block's bits asks the host alone, without
    // building the reading: the common block of a stopped clock.
    if (Settled() && !changed() && InputBitsEqual(values, lastReading_.inputs) && HostStands()) {
        ++settledBlocks_;
        return;
    }

    const bool ext = externalSyncValue >= kGateThreshold && transport != nullptr;
    bool hostStill = true;
    const Reading reading = ReadingOf(values, &hostStill);
    const bool reset = changed();
    // (A settled block reading what the last one read has returned above.)
    lastReading_ = reading;
    OutputLed* const leds[8] = {&resetLed,        &playLed,        &manualPlayLed,  &masterPlayLed,
                                &internalSyncLed, &externalSyncLed, &masterSyncLed, &clockLed};
    float ledsBefore[8];
    for (int i = 0; i < 8; ++i) ledsBefore[i] = leds[i]->value;
    const double hostTempoBefore = lastHostTempo_;

    if (reset) {
        ClearChanged();
        pulse.Restart();
        wasRunning = false;
        clockOut.Set(0.0f);
    }

    const bool playHigh = playValue >= kGateThreshold;
    const bool masterPlayHigh = masterPlayValue >= kGateThreshold;
    const bool masterPlayConnected = masterPlayValue > kConnectedThreshold;
    const bool hostPlay = ext && !masterPlayConnected && transport->playing;
    const bool hostStart = ext && transport->started;

    manualPlayLed.Set(playHigh ? 10.0f : 0.0f);
    masterPlayLed.Set(masterPlayHigh ? 10.0f : 0.0f);

    const bool running = playHigh || masterPlayHigh || hostPlay;

    const bool masterTempoConnected = masterTempoValue > kConnectedThreshold;
    double bpm;
    if (ext) {
        // A zero, negative or non-finite host tempo is ignored: the last usable one stays.
        const double reported = transport->tempo;
        if (std::isfinite(reported) && reported > 0.0) lastHostTempo_ = reported;
        bpm = lastHostTempo_;
        tempoWithoutModOut.Set(std::log2(float(bpm) / 60.0f));
    } else {
        const float v = masterTempoConnected ? masterTempoValue : tempoValue;
        tempoWithoutModOut.Set(v);
        bpm = double(60.0f * std::exp2(v));
    }

    const bool restart = (running && !wasRunning) || (ext && (transport->restarted || hostStart));

    const float s = ClampOr(swingValue * 0.1f, -0.5f, 0.5f, 0.0f);
    const int d = int(std::round(ClampOr(divisionValue, 0.0f, 6.0f, 0.0f)));

    internalSyncLed.Set(!ext && !masterTempoConnected ? 10.0f : 0.0f);
    masterSyncLed.Set(!ext && masterTempoConnected ? 10.0f : 0.0f);
    externalSyncLed.Set(ext ? 10.0f : 0.0f);

    if (running) {
        if (restart) pulse.Restart();
        pulse.tempo = bpm;
        pulse.swing = double(s);
        pulse.pulsesPerBeat = PulsesPerBeat(d);
        const bool gate = pulse.Advance(n);
        clockOut.Set(gate ? 10.0f : 0.0f);
        clockLed.Set(ClampOr(clockOut.value, 0.0f, 10.0f, 0.0f));
        resetOut.Set(restart ? 10.0f : 0.0f);
        resetLed.Set(resetOut.value);
        playGateOut.Set(10.0f);
        playLed.Set(10.0f);
    } else {
        resetOut.Set(0.0f);
        clockOut.Set(0.0f);
        playGateOut.Set(0.0f);
        resetLed.Set(0.0f);
        clockLed.Set(0.0f);
        playLed.Set(0.0f);
    }

    tempoOut.Set(std::log2(float(bpm) * 0.016666668f));
    wasRunning = running;

    // Stopped, a block writes outputs that follow its reading alone and moves only the LEDs
    // (which decay towards the level they are given) and the kept host tempo: once this block
    // left those where it found them, another block with the same reading changes nothing.
    bool still = !reset && !running && hostStill && lastHostTempo_ == hostTempoBefore;
    for (int i = 0; i < 8 && still; ++i) still = FloatBitsEqual(leds[i]->value, ledsBefore[i]);
    settled_ = still;
}

}  // namespace qc4
