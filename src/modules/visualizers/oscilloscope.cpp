/*
 * Feeds a capture engine one block of signal, trigger and settings at a time, for a two-channel
 * scope and a small one-channel scope. In both, Process first taps the synth's output if nothing
 * is cabled, then picks the trigger samples, reads the knobs and hands the lot to the engine. The
 * tap is released last, because the sample pointers must hold until the engine has run. Time bases
 * travel as log2 of seconds and become seconds only at the engine call. Without an engine, Process
 * and SetSampleRate do nothing.
 */
#include "modules/visualizers/oscilloscope.h"

#include <cmath>

#include "modules/catalogue.h"

namespace QuorvelanderModules {

namespace {

// Bounds the trigger source before it is rounded to int, so a huge value cannot overflow the
// conversion; 0, 1 and 2 pass unchanged.
constexpr float kTriggerSourceLimit = 16777216.0f;
// Turns an offset in volts into the engine's offset: 2.5 V becomes 0.25.
constexpr float kOffsetToScreen = 0.1f;
constexpr float kTriggerLevelRange = 10.0f;
// 1 ms and 10 ms per division as log2 of seconds.
constexpr float kOneMillisecond = -9.965784f;
constexpr float kTenMilliseconds = -6.643856f;
constexpr float kDefaultScale = 2.5f;
constexpr float kMicroDefaultScale = 5.0f;

std::vector<float> Log2All(std::initializer_list<float> seconds) {
    std::vector<float> v;
    for (float s : seconds) v.push_back(float(std::log2(double(s))));
    return v;
}

// The source of the trigger: channel 2 for 2, the external input for 0 (channel 1 instead when
// the fallback is on and nothing is cabled there), channel 1 for anything else.
const float* TriggerSamples(int source, const float* one, const float* two, const float* external,
                            bool useOneForExternal) {
    if (source == kiv::OscilloscopeDSP::kTriggerChannel2) return two;
    if (source == kiv::OscilloscopeDSP::kTriggerExternal) return useOneForExternal ? one : external;
    return one;
}

}  // namespace

// Limits first and rounds after. With the range 0 to 1, 0.49 gives 0, 0.5 and 7 give 1, and NaN
// gives 0, because a comparison with NaN is false and the negated test catches it.
int RoundedSwitch(float value, float low, float high) {
    if (!(value >= low)) value = low;   // NaN too
    if (value > high) value = high;
    return int(std::lround(value));
}

const std::vector<float>& Oscilloscope::OffsetValues() {
    static const std::vector<float> v{-5.0f, -3.75f, -2.5f, -1.25f, 0.0f, 1.25f, 2.5f, 3.57f, 5.0f};
    return v;
}

const std::vector<float>& Oscilloscope::VoltsPerDivision() {
    static const std::vector<float> v{10.0f,  7.5f,  5.0f,   4.0f,   3.0f,  2.5f,  2.0f,   1.5f,  1.25f, 1.0f,
                                      0.75f,  0.5f,  0.4f,   0.3f,   0.25f, 0.2f,  0.15f,  0.125f, 0.1f, 0.075f,
                                      0.05f,  0.04f, 0.03f,  0.025f, 0.02f, 0.015f, 0.0125f, 0.01f};
    return v;
}

// Built on the first call and kept, so later calls return the same vector. Process undoes the
// logarithm with exp2.
const std::vector<float>& Oscilloscope::TimeBases() {
    static const std::vector<float> v =
        Log2All({5.0f,     4.0f,      3.0f,    2.0f,     1.5f,     1.25f,     1.0f,     0.75f,   0.5f,     0.4f,
                 0.3f,     0.2f,      0.15f,   0.125f,   0.1f,     0.075f,    0.05f,    0.04f,   0.03f,    0.02f,
                 0.015f,   0.0125f,   0.01f,   0.0075f,  0.005f,   0.004f,    0.003f,   0.002f,  0.0015f,  0.00125f,
                 0.001f,   0.00075f,  0.0005f, 0.0004f,  0.0003f,  0.0002f,   0.00015f, 0.000125f, 0.0001f, 0.000075f,
                 0.00005f, 0.00004f,  0.00003f, 0.00002f, 0.000015f, 0.0000125f, 0.00001f});
    return v;
}

Oscilloscope::Oscilloscope(Quorvelander::SynthState* state) : AutoConnectToOutputModule(state) {
    dsp_.inTimeBase.value = kOneMillisecond;
    dsp_.inTriggerSource.value = 1.0f;
    dsp_.inTriggerLevel.value = 0.0f;
    dsp_.inTriggerSlope.value = 0.0f;
    dsp_.inScale1.value = dsp_.inScale2.value = kDefaultScale;
    dsp_.inCoupling1.value = dsp_.inCoupling2.value = 1.0f;
    engine_ = std::make_shared<kiv::OscilloscopeDSP>();
    engine_->Init(dsp_.GetSampleRate());
    // Time bases of 1 s per division and slower roll: the steps from 5 s to 1 s do, 0.75 s does
    // not.
    engine_->SetRollThreshold(1.0f);
    engine_->SetAutoTriggerTimeout(1.0f);
    // The base class taps the output through these pointers, so they must be set before the first
    // Process.
    leftInput = &dsp_.inSignal1;
    rightInput = &dsp_.inSignal2;
    extraInputs.push_back(&dsp_.inTriggerExternal);
}

void Oscilloscope::FillIO() {
    DeclareListCVInput(&dsp_.inTimeBase, "inTimeBase", TimeBases());
    DeclareListCVInput(&dsp_.inTriggerSource, "inTriggerSource", {0.0f, 1.0f, 2.0f});
    DeclareAudioInput(&dsp_.inTriggerExternal, "inTriggerExternal");
    DeclareLinearCVInputWithDefault(&dsp_.inTriggerLevel, "inTriggerLevel", -kTriggerLevelRange, kTriggerLevelRange,
                                    0.0f);
    DeclareListCVInput(&dsp_.inTriggerSlope, "inTriggerSlope", {0.0f, 1.0f});
    qc4::InputBuffer* signals[2] = {&dsp_.inSignal1, &dsp_.inSignal2};
    DeclareIOArray(signals, "inSignal", [this](qc4::InputBuffer** b, const char* n) { DeclareAudioInput(*b, n); });
    DeclareListCVInputWithDefault(&dsp_.inScale1, "inScale1", VoltsPerDivision(), kDefaultScale);
    DeclareListCVInputWithDefault(&dsp_.inScale2, "inScale2", VoltsPerDivision(), kDefaultScale);
    // Both offsets are members of the module and stay in volts; Process scales them for the
    // engine.
    DeclareListCVInputWithDefault(&offset1_, "inOffset1", OffsetValues(), 0.0f);
    DeclareListCVInputWithDefault(&offset2_, "inOffset2", OffsetValues(), 0.0f);
    DeclareListCVInput(&dsp_.inCoupling1, "inCoupling1", {0.0f, 1.0f});
    DeclareListCVInput(&dsp_.inCoupling2, "inCoupling2", {0.0f, 1.0f});
    SetupMultiChannel(&dsp_.inSignal1, &dsp_.inSignal2);
}

void Oscilloscope::Process(size_t n) {
    if (!engine_) return;
    // Must come before the source tests below: the tap points the inputs at the synth's output,
    // and the pointers taken next have to see that.
    const bool tapped = ConnectToOutput();
    const float* one = Quorvelander::InputHasSource(&dsp_.inSignal1) ? dsp_.inSignal1.GetSamples() : nullptr;
    const float* two = Quorvelander::InputHasSource(&dsp_.inSignal2) ? dsp_.inSignal2.GetSamples() : nullptr;
    const float* external = dsp_.inTriggerExternal.GetSamples();
    const float sourceValue = dsp_.inTriggerSource.Peek();
    // NaN is replaced by 1 before the limits apply; fmax alone would turn it into the lower limit,
    // and the engine would be told that number as its source.
    const int source = int(std::lround(std::fmin(std::fmax(std::isnan(sourceValue) ? 1.0f : sourceValue,
                                                           -kTriggerSourceLimit),
                                                 kTriggerSourceLimit)));
    const bool oneForExternal =
        engine_->HasTriggerFallback() && !Quorvelander::InputHasSource(&dsp_.inTriggerExternal);
    const float* trigger = TriggerSamples(source, one, two, external, oneForExternal);
    // While the panel page is hidden the engine gets no samples, but a tap is still released
    // below. The flag starts false, so nothing is captured until the panel reports itself visible.
    // Relaxed order is enough, as the flag guards no other data.
    if (panelVisible_.load(std::memory_order_relaxed)) {
        const float timeBase = dsp_.inTimeBase.Read();
        dsp_.inTriggerSource.Read();
        // Switch value 0 means AC coupling, so the start value 1 gives false; the slope works the
        // same way, with 0 for rising.
        const bool ac1 = RoundedSwitch(dsp_.inCoupling1.Read(), 0.0f, 1.0f) == 0;
        const bool ac2 = RoundedSwitch(dsp_.inCoupling2.Read(), 0.0f, 1.0f) == 0;
        const float scale1 = dsp_.inScale1.Read();
        const float scale2 = dsp_.inScale2.Read();
        const bool rising = RoundedSwitch(dsp_.inTriggerSlope.Read(), 0.0f, 1.0f) == 0;
        const float level = dsp_.inTriggerLevel.Read();
        const float off1 = offset1_.Read() * kOffsetToScreen;
        const float off2 = offset2_.Read() * kOffsetToScreen;
        engine_->ProcessBlock(unsigned(n), one, two, trigger, source, ac1, ac2, scale1, scale2, rising, level,
                              std::exp2(timeBase), off1, off2);
    }
    if (tapped) DisconnectFromOutput();
}

void Oscilloscope::SetSampleRate(float rate) {
    if (engine_) engine_->SetSampleRate(rate);
}

const std::vector<float>& MicroScope::ScaleValues() {
    static const std::vector<float> v{30.0f, 30.0f, 30.0f, 25.0f, 25.0f, 20.0f, 15.0f, 15.0f, 12.5f, 12.5f, 10.0f,
                                      10.0f, 7.5f,  7.5f,  6.0f,  6.0f,  5.0f,  4.0f,  3.0f,  2.5f,  2.0f,  1.5f,
                                      1.0f,  0.75f, 0.5f,  0.4f,  0.3f,  0.25f, 0.2f,  0.15f, 0.1f,  0.075f, 0.05f};
    return v;
}

MicroScope::MicroScope(Quorvelander::SynthState* state) : AutoConnectToOutputModule(state) {
    dsp_.inTimeBase.value = kTenMilliseconds;
    dsp_.inScale1.value = kMicroDefaultScale;
    engine_ = std::make_shared<kiv::OscilloscopeDSP>();
    engine_->Init(dsp_.GetSampleRate());
    engine_->EnableTriggerFallback();
    engine_->SetRollThreshold(kRollThreshold);
    engine_->SetAutoTriggerTimeout(1.0f);
    // Source 0 is the external trigger. FillIO declares no input for it, so a knob cannot change
    // it, and Process uses channel 1 while nothing is cabled to the external input.
    dsp_.inTriggerSource.value = 0.0f;
    dsp_.inCoupling1.value = 1.0f;
    leftInput = &dsp_.inSignal1;
    rightInput = &dsp_.inSignal2;
    extraInputs.push_back(&dsp_.inTriggerExternal);
}

void MicroScope::FillIO() {
    // The knob moves evenly in log2, so each equal turn multiplies the time by the same factor:
    // halfway is about -3.48, or 89 ms per division.
    DeclareLinearCVInput(&dsp_.inTimeBase, "inTimeBase", kSlowestTimeBase, kFastestTimeBase);
    DeclareListCVInputWithDefault(&dsp_.inScale1, "inScale1", ScaleValues(), kMicroDefaultScale);
    DeclareListCVInputWithDefault(&dsp_.inScale2, "inScale2", ScaleValues(), kMicroDefaultScale);
    DeclareLinearCVInputWithDefault(&dsp_.inTriggerLevel, "inTriggerLevel", -kTriggerLevelRange, kTriggerLevelRange,
                                    0.0f);
    DeclareListCVInput(&dsp_.inTriggerSlope, "inTriggerSlope", {0.0f, 1.0f});
    DeclareAudioInput(&dsp_.inTriggerExternal, "inTriggerExternal");
    qc4::InputBuffer* signals[2] = {&dsp_.inSignal1, &dsp_.inSignal2};
    DeclareIOArray(signals, "inSignal", [this](qc4::InputBuffer** b, const char* n) { DeclareAudioInput(*b, n); });
}

void MicroScope::Process(size_t n) {
    if (!engine_) return;
    const bool tapped = ConnectToOutput();
    const float* one = dsp_.inSignal1.GetSamples();
    const float* two = dsp_.inSignal2.GetSamples();
    const float* external = dsp_.inTriggerExternal.GetSamples();
    // mono_ holds kMaxBlockSize samples, so a longer block is cut before the mix is written.
    if (n > qc4::kMaxBlockSize) n = qc4::kMaxBlockSize;
    if (tapped)
        for (size_t i = 0; i < n; ++i) mono_[i] = (one[i] + two[i]) * 0.5f;
    const float sourceValue = dsp_.inTriggerSource.Read();
    // NaN becomes the lower limit here, which is neither channel 2 nor external, so channel 1
    // triggers.
    const int source = RoundedSwitch(sourceValue, -kTriggerSourceLimit, kTriggerSourceLimit);
    // The trigger never follows the mono mix: when tapped, channel 1 is the left output.
    const bool oneForExternal = !Quorvelander::InputHasSource(&dsp_.inTriggerExternal);
    const float* trigger = TriggerSamples(source, one, two, external, oneForExternal);
    const bool ac1 = RoundedSwitch(dsp_.inCoupling1.Read(), 0.0f, 1.0f) == 0;
    const bool ac2 = RoundedSwitch(dsp_.inCoupling2.Read(), 0.0f, 1.0f) == 0;
    const float scale1 = dsp_.inScale1.Read();
    const float scale2 = dsp_.inScale2.Read();
    const bool rising = RoundedSwitch(dsp_.inTriggerSlope.Read(), 0.0f, 1.0f) == 0;
    const float level = dsp_.inTriggerLevel.Read();
    const float timeBase = dsp_.inTimeBase.Read();
    // The engine gets one channel: the mix when tapped, otherwise input 1 alone, even if input 2
    // is cabled. The start time base of -6.643856 arrives as 0.01 s.
    engine_->ProcessBlock(unsigned(n), tapped ? mono_ : one, nullptr, trigger, source, ac1, ac2, scale1, scale2, rising,
                          level, std::exp2(timeBase), 0.0f, 0.0f);
    if (tapped) DisconnectFromOutput();
}

void MicroScope::SetSampleRate(float rate) {
    if (engine_) engine_->SetSampleRate(rate);
}

}  // namespace QuorvelanderModules

QV_MODULE_CLASS("Oscilloscope", QuorvelanderModules::Oscilloscope);
QV_MODULE_CLASS("MicroScope", QuorvelanderModules::MicroScope);
