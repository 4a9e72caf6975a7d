// Every module type the catalogue registers, every CV input of it, driven to a value that is not
// a number, to an infinity and to +-1e30, through a modulation slot and as its knob: every output
// stays finite and within kOutputBound, and once the input is back the module plays what an
// instance that never saw the extremes plays (no state left poisoned, no DC that stays).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/document.h"
#include "core/module.h"
#include "core/module_factory.h"
#include "core/synth.h"
#include "core/synth_state.h"
#include "modules/catalogue.h"
#include "platform/kiv_random.h"
#include "support/address_seeds.h"
#include "support/audio_listener.h"
#include "support/module_sweep.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;
using testsupport::sweep_detail::Source;
using testsupport::sweep_detail::SourceDSP;

constexpr float kRate = 44100.0f;
constexpr size_t kBlock = 22;
// No output of any module goes beyond this, whatever a CV input reads: forty times the output
// stage's full scale of 25 V. The largest gains a module's own design caps (100 times for the
// noise level, whose peaks reach 5 V, and for the envelope follower's and the RMS meter's gains)
// stay inside it.
constexpr float kOutputBound = 1000.0f;

const float kExtremes[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};

// Blocks of normal play before the extremes, of each extreme, and after them; the figure is
// taken over the last kWindow blocks, which start as a gate rises (gates rise every 400 blocks).
constexpr size_t kBefore = 400, kEach = 25, kAfter = 525, kWindow = 250;
constexpr size_t kTotal = kBefore + 5 * kEach + kAfter;
static_assert((kTotal - kWindow) % 400 == 0, "the figure starts with a note");

bool GateLike(const std::string& name) {
    for (const char* word : {"Gate", "Trig", "Clock", "Reset"})
        if (name.find(word) != std::string::npos) return true;
    return false;
}

// What one output did over the window: its extremes and its mean.
struct Figure {
    float low = std::numeric_limits<float>::max();
    float high = -std::numeric_limits<float>::max();
    double sum = 0.0;
    size_t count = 0;
    void Add(float y) {
        low = std::min(low, y);
        high = std::max(high, y);
        sum += y;
        ++count;
    }
    float Mean() const { return count ? float(sum / double(count)) : 0.0f; }
    float Swing() const { return count ? high - low : 0.0f; }
    float Peak() const { return count ? std::max(std::fabs(low), std::fabs(high)) : 0.0f; }
};

// One module of the type with a source module: every CV input's first modulation slot reads a
// wire of its own at full depth, every audio input a 5 V sine. Normal play: the wires of inputs
// that take gates, triggers or clocks carry a 10 V square of 0.2 s, the others 0 V.
class Rig {
public:
    explicit Rig(const std::string& type) {
        // Every instance draws the same random words: the reference's noise is the driven one's.
        kiv::SetRandomSeedForTesting(1234);
        state_ = new SynthState(kRate, kBlock, false);
        module_ = ModuleFactory::GetInstance().CreateModule(type, state_, 1);
        if (!module_) return;
        // The reference and the driven instance start from the same noise and phases.
        testsupport::SeedAddressNoise(module_);
        source_ = CreateModuleVoice<Source>(state_, nullptr);
        state_->InsertModule(source_);
        inputs_ = module_->CVInputs();
        if (inputs_.size() > 64) inputs_.resize(64);
        for (size_t i = 0; i < inputs_.size(); ++i) {
            state_->Connect(source_, "cv" + std::to_string(i + 1), module_, inputs_[i]->name, 1);
            module_->SetInputModAttenuverter(inputs_[i]->name, 0, 5.0f);
            knobs_.push_back(inputs_[i]->GetKnobValue());
        }
        const std::vector<AudioInputDesc*> audio = module_->AudioInputs();
        for (size_t i = 0; i < audio.size(); ++i)
            state_->Connect(source_, "audio" + std::to_string(i % 16 + 1), module_, audio[i]->name, 0);
        audioInputs_ = std::min<size_t>(audio.size(), 16);
        // Every audio output is read as audio, so that the module writes whole blocks.
        listener_ = CreateModuleVoice<testsupport::Listener>(state_, nullptr);
        state_->InsertModule(listener_);
        for (const std::string& n : module_->AudioOutputNames()) {
            if (audioOuts_.size() < 16)
                state_->Connect(module_, n, listener_, "audio" + std::to_string(audioOuts_.size() + 1), 0);
            audioOuts_.push_back({n, module_->FindAudioOutput(n)});
        }
        for (const std::string& n : module_->CVOutputNames()) cvOuts_.push_back({n, module_->GetCVOutputValuePtr(n)});
        for (const std::string& n : module_->GetIONames())
            if (module_->HasLed(n)) leds_.push_back({n, module_->GetLedValuePtr(n)});
        figures_.resize(audioOuts_.size() + cvOuts_.size());
    }
    ~Rig() {
        if (module_) module_->Release();
        if (source_) source_->Release();
        if (listener_) listener_->Release();
        state_->Release();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool Made() const { return module_ != nullptr; }
    const std::vector<CVInputDesc*>& Inputs() const { return inputs_; }
    Module* Get() const { return module_; }

    // Sets every wire to its normal value for block b.
    void PlayNormally(size_t b) {
        SourceDSP& src = static_cast<Source*>(source_)->Signals();
        const float square = (b / 200) % 2 == 0 ? 10.0f : 0.0f;
        for (size_t i = 0; i < inputs_.size(); ++i) src.cv[i].Set(GateLike(inputs_[i]->name) ? square : 0.0f);
        for (size_t k = 0; k < audioInputs_; ++k) {
            float* y = src.audio[k].BeginWrite(kBlock);
            for (size_t i = 0; i < kBlock; ++i)
                y[i] = 5.0f * float(std::sin(2.0 * M_PI * 220.0 * double(b * kBlock + i) / double(kRate)));
        }
    }
    void SetWire(size_t input, float v) { static_cast<Source*>(source_)->Signals().cv[input].Set(v); }
    void SetKnob(size_t input, float v) { inputs_[input]->SetKnobValue(v); }
    void RestoreKnob(size_t input) { inputs_[input]->SetKnobValue(knobs_[input]); }

    // Runs block b; the first output that is not finite or beyond the bound, described, or "".
    // With measure, the outputs join the figures.
    std::string Block(bool measure) {
        state_->ProcessBlock();
        std::string fault;
        auto check = [&](const std::string& name, float y, float bound) {
            if (fault.empty() && !(std::fabs(y) <= bound)) {
                std::ostringstream s;
                s << name << " = " << y;
                fault = s.str();
            }
        };
        for (size_t o = 0; o < audioOuts_.size(); ++o) {
            const qc4::OutputBuffer* b = audioOuts_[o].second->buffer->Last();
            const float* y = b->samples;
            for (size_t i = 0; i < kBlock && i < b->frames; ++i) {
                check(audioOuts_[o].first, y[i], kOutputBound);
                if (measure) figures_[o].Add(y[i]);
            }
        }
        for (size_t o = 0; o < cvOuts_.size(); ++o) {
            check(cvOuts_[o].first, *cvOuts_[o].second, kOutputBound);
            if (measure) figures_[audioOuts_.size() + o].Add(*cvOuts_[o].second);
        }
        for (const auto& led : leds_) check("LED " + led.first, *led.second, kOutputBound);
        return fault;
    }

    const std::vector<Figure>& Figures() const { return figures_; }
    std::string OutputName(size_t o) const {
        return o < audioOuts_.size() ? audioOuts_[o].first : cvOuts_[o - audioOuts_.size()].first;
    }

private:
    SynthState* state_ = nullptr;
    Module* module_ = nullptr;
    Module* source_ = nullptr;
    Module* listener_ = nullptr;
    std::vector<CVInputDesc*> inputs_;
    std::vector<float> knobs_;
    size_t audioInputs_ = 0;
    std::vector<std::pair<std::string, Module::AudioOutputEntry*>> audioOuts_;
    std::vector<std::pair<std::string, const float*>> cvOuts_;
    std::vector<std::pair<std::string, const float*>> leds_;
    std::vector<Figure> figures_;
};

// The figures of an instance played normally for kTotal blocks.
std::vector<Figure> ReferenceFigures(const std::string& type) {
    Rig rig(type);
    for (size_t b = 0; b < kTotal; ++b) {
        rig.PlayNormally(b);
        rig.Block(b >= kTotal - kWindow);
    }
    return rig.Figures();
}

// Whether a figure after the extremes is the reference's: no DC offset and no level far beyond
// the reference's (with room for what the extremes may have moved: the phases of oscillators
// whose sum depends on them, the excitation of a resonator), and still moving where the
// reference moves.
std::string CompareFigures(const Figure& after, const Figure& reference, bool keepsOffsets) {
    const float swing = reference.Swing();
    std::ostringstream s;
    if (!keepsOffsets && std::fabs(after.Mean() - reference.Mean()) > 0.5f * swing + 0.1f)
        s << "has a mean of " << after.Mean() << " where a fresh instance has " << reference.Mean();
    else if (after.high > reference.high + swing + 0.1f || after.low < reference.low - swing - 0.1f)
        s << "spans " << after.low << " .. " << after.high << " where a fresh instance spans " << reference.low
          << " .. " << reference.high;
    else if (swing > 0.5f && after.Swing() < 0.25f * swing)
        s << "swings " << after.Swing() << " where a fresh instance swings " << swing;
    return s.str();
}

enum class Route { kModulationSlot, kKnob };

// Drives input i of a fresh instance to each extreme in turn by route, then back; the first
// fault, or "".
std::string DriveInput(const std::string& type, size_t i, Route route, const std::vector<Figure>& reference) {
    Rig rig(type);
    const std::string input = rig.Inputs()[i]->name;
    const char* via = route == Route::kModulationSlot ? " (modulation slot)" : " (knob)";
    size_t b = 0;
    for (; b < kBefore; ++b) {
        rig.PlayNormally(b);
        rig.Block(false);
    }
    for (float x : kExtremes) {
        for (size_t k = 0; k < kEach; ++k, ++b) {
            rig.PlayNormally(b);
            if (route == Route::kModulationSlot) rig.SetWire(i, x);
            else rig.SetKnob(i, x);
            const std::string fault = rig.Block(false);
            if (!fault.empty()) {
                std::ostringstream s;
                s << type << "." << input << via << " at " << x << ": " << fault;
                return s.str();
            }
        }
    }
    if (route == Route::kKnob) rig.RestoreKnob(i);
    for (; b < kTotal; ++b) {
        rig.PlayNormally(b);
        const std::string fault = rig.Block(b >= kTotal - kWindow);
        if (!fault.empty()) return type + "." + input + via + " after the extremes: " + fault;
    }
    // An extreme on a gate, trigger, clock or reset is only a high or a low: what it leaves (a
    // sequencer's step, an envelope's stage) is the module's to keep.
    if (GateLike(input)) return "";
    // The tube's loop passes DC and keeps it for its decay (minutes at low notes): any move of
    // the pitch, in range as well (a glide of an octave and a quarter and back leaves most of a
    // volt), leaves an offset that dies away with the ring. Its level stays checked.
    const bool keepsOffsets = type == "TubeOscillator" && (input == "inFrequency" || input == "inModularPitch");
    for (size_t o = 0; o < reference.size(); ++o) {
        const std::string difference = CompareFigures(rig.Figures()[o], reference[o], keepsOffsets);
        if (!difference.empty()) return type + "." + input + via + " afterwards: " + rig.OutputName(o) + " " + difference;
    }
    return "";
}

TEST(ExtremeInputs, EveryCVInputOfEveryTypeThroughASlotAndAsItsKnobKeepsOutputsFiniteBoundedAndPlayingAfterwards) {
    testsupport::StderrCapture quiet;
    RegisterModuleCatalogue();
    testsupport::sweep_detail::FixedRandomWords fixed;   // cleared again at the end
    const std::vector<std::string> types = ModuleFactory::GetInstance().GetTypeNames();
    ASSERT_FALSE(types.empty());
    size_t driven = 0;
    for (const std::string& type : types) {
        {
            Rig probe(type);
            EXPECT_TRUE(probe.Made()) << type;
            if (!probe.Made()) continue;
        }
        const std::vector<Figure> reference = ReferenceFigures(type);
        Rig shape(type);
        for (size_t i = 0; i < shape.Inputs().size(); ++i)
            for (Route route : {Route::kModulationSlot, Route::kKnob}) {
                EXPECT_EQ(DriveInput(type, i, route, reference), "");
                ++driven;
            }
    }
    EXPECT_GT(driven, 0u);
}

}  // namespace
