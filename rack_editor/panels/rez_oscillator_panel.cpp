#include "rack_editor/panels/rez_oscillator_panel.h"

#include <cmath>

#include "core/module.h"
#include "modules/generators/rez_oscillator.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/sketch_control.h"

namespace QuorvelanderGUI {

namespace {

constexpr int kTimerMilliseconds = 30;
constexpr size_t kPreviewBlock = 22;
// Two periods of middle C, in seconds: the time base at 0 V.
constexpr double kTwoPeriodsAtZeroVolts = 0.007644512;
// The preview runs two octaves down, so the rez frequency moves two octaves down with it.
constexpr float kRezOffset = 2.0f;
// The recessed screen the display covers: filled by it, so a redraw repaints only the display.
constexpr juce::uint32 kScreenColour = 0xff151515;
const juce::Colour kFirstWave(0xffe4831b);
const juce::Colour kSecondWave(0xff628559);
constexpr float kLineScale = 2.0f;
// Volts per division of both waves on a one-division screen: -5 .. 5 V fill it.
constexpr float kPreviewScale = 21.0f;
// The cycle starts at -5 V; a first sample just below it arms the trigger for that start.
constexpr float kPrimeLevel = -5.1f;
constexpr float kTriggerLevel = -5.0f;
// A frame never takes this many blocks; a longer wait means the preview has no frame to give.
constexpr int kMaximumBlocks = 1 << 16;

}  // namespace

RezOscillator::RezOscillator(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module),
      ownedDisplay_(std::make_unique<kiv::OscilloscopeGUI>(kiv::OscilloscopeGUI::kRingEnvelope,
                                                           kiv::OscilloscopeGUI::kRingEnvelope, 0.0f, 0.0f, kLineScale,
                                                           kFirstWave, kSecondWave)),
      engine_(std::make_shared<kiv::OscilloscopeDSP>()) {
    ownedDisplay_->SetBackgroundColour(juce::Colour(kScreenColour));
    LoadGUIDefinition("rez-oscillator");
    SetOnlineHelpPage("rez-oscillator");
    tuning_.Setup(*this, module);
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inPhaseDistortion", shared.percent10V, nullptr, nullptr);
    SetupBubble("inRezFrequency", shared.hertz, nullptr, nullptr);
    SetupBubble("inRezFM", shared.percent10V, nullptr, nullptr);
    SetupBubble("inRezKeyFollow", shared.percent10V, nullptr, nullptr);

    preview_.inPhaseDistortion.value = ModuleValue("inPhaseDistortion");
    preview_.inRezFrequency.value = ModuleValue("inRezFrequency") - kRezOffset;
    preview_.inRezFM.value = ModuleValue("inRezFM");
    preview_.inFrequency.value = kPreviewPitch;
    engine_->Init(kPreviewRate);
    if (display_ != nullptr) display_->SetOscilloscope(engine_);
    engine_->SetHorizontalDivisions(1);
    engine_->SetVerticalDivisions(1);
    redraw_ = true;
    UpdatePreview();
    UpdateTimer();
}

void RezOscillator::UpdateTimer() {
    if (hiddenWatch_.IsHidden()) {
        stopTimer();
        return;
    }
    if (isTimerRunning()) return;
    startTimer(kTimerMilliseconds);
    UpdatePreview();
}

RezOscillator::~RezOscillator() { stopTimer(); }

float RezOscillator::ModuleValue(const char* name) const {
    auto* rez = dynamic_cast<QuorvelanderModules::RezOscillator*>(GetModule());
    if (rez == nullptr) return 0.0f;
    qc4::RezOscillator& dsp = rez->dsp();
    const std::string n = name;
    if (n == "inPhaseDistortion") return dsp.inPhaseDistortion.Load();
    return rez->GetInputValue(n);
}

void RezOscillator::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    if (placeholder == nullptr || placeholder->id != "screen" || ownedDisplay_ == nullptr) return;
    display_ = ownedDisplay_.get();
    // Drawn at twice the size and scaled down, so the waves are sharp on dense screens.
    display_->setSize(2 * w, 2 * h);
    display_->setCentrePosition(2 * x + w, 2 * y + h);
    display_->setTransform(juce::AffineTransform::scale(0.5f));
    AddControl(ownedDisplay_.release(), true, true);
}

void RezOscillator::Tick() {
    ModuleGUI::Tick();
    UpdatePreview();
    // The rack's tick brings the preview up to date at the same pace: the own timer would find
    // nothing new. It starts again when the page is shown again.
    stopTimer();
}

double RezOscillator::PreviewTimeBase() const {
    return std::exp2(-double(preview_.inFrequency.value)) * kTwoPeriodsAtZeroVolts;
}

void RezOscillator::UpdatePreview() {
    if (GetModule() == nullptr) return;
    const float distortion = ModuleValue("inPhaseDistortion");
    if (distortion != preview_.inPhaseDistortion.value) {
        preview_.inPhaseDistortion.value = distortion;
        redraw_ = true;
    }
    const float rez = ModuleValue("inRezFrequency");
    if (rez != preview_.inRezFrequency.value + kRezOffset) {
        preview_.inRezFrequency.value = rez - kRezOffset;
        redraw_ = true;
    }
    const float fm = ModuleValue("inRezFM");
    if (fm != preview_.inRezFM.value) {
        preview_.inRezFM.value = fm;
    } else if (!redraw_) {
        return;
    }
    redraw_ = false;
    ++renders_;
    preview_.Reset();
    engine_->Reset();
    const float timeBase = float(PreviewTimeBase());
    const float prime = kPrimeLevel;
    engine_->ProcessBlock(1, &prime, &prime, &prime, kiv::OscilloscopeDSP::kTriggerChannel1, false, false,
                          kPreviewScale, kPreviewScale, true, kPrimeLevel, timeBase, 0.0f, 0.0f);
    for (int block = 0; block < kMaximumBlocks && !engine_->IsFrameReady(); ++block) {
        preview_.Process(kPreviewBlock);
        const float* wave = preview_.outPhaseDistortion.samples;
        engine_->ProcessBlock(unsigned(kPreviewBlock), wave, preview_.outRez.samples, wave,
                              kiv::OscilloscopeDSP::kTriggerChannel1, false, false, kPreviewScale, kPreviewScale, true,
                              kTriggerLevel, timeBase, 0.0f, 0.0f);
    }
    if (display_ != nullptr) display_->repaint();
}

void RegisterRezOscillatorPanel() { RegisterModuleGUI<RezOscillator>("RezOscillator"); }

}  // namespace QuorvelanderGUI
