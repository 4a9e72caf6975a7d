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
constexpr float kVerticalRange = 5.25f;
const juce::Colour kFirstWave(0xffe4831b);
const juce::Colour kSecondWave(0xff628559);
constexpr float kLineThickness = 2.0f;

}  // namespace

void RezPreviewDisplay::SetFrame(const std::vector<float>& first, const std::vector<float>& second) {
    first_ = first;
    second_ = second;
    repaint();
}

void RezPreviewDisplay::paint(juce::Graphics& g) {
    const float w = float(getWidth()), h = float(getHeight());
    auto draw = [&](const std::vector<float>& y, juce::Colour colour) {
        if (y.size() < 2) return;
        juce::Path path;
        for (size_t i = 0; i < y.size(); ++i) {
            const float px = w * float(i) / float(y.size() - 1);
            const float py = h * (0.5f - 0.5f * y[i] / kVerticalRange);
            if (i == 0)
                path.startNewSubPath(px, py);
            else
                path.lineTo(px, py);
        }
        g.setColour(colour);
        g.strokePath(path, juce::PathStrokeType(kLineThickness));
    };
    draw(second_, kSecondWave);
    draw(first_, kFirstWave);
}

RezOscillator::RezOscillator(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module), ownedDisplay_(std::make_unique<RezPreviewDisplay>()) {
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
    if (n == "inPhaseDistortion") return dsp.inPhaseDistortion.Peek();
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
    const size_t frame = size_t(std::ceil(PreviewTimeBase() * double(kPreviewRate)));
    std::vector<float> first, second;
    first.reserve(frame + kPreviewBlock);
    second.reserve(frame + kPreviewBlock);
    while (first.size() < frame) {
        preview_.Process(kPreviewBlock);
        first.insert(first.end(), preview_.outPhaseDistortion.samples, preview_.outPhaseDistortion.samples + kPreviewBlock);
        second.insert(second.end(), preview_.outRez.samples, preview_.outRez.samples + kPreviewBlock);
    }
    first.resize(frame);
    second.resize(frame);
    if (display_ != nullptr) display_->SetFrame(first, second);
}

void RegisterRezOscillatorPanel() { RegisterModuleGUI<RezOscillator>("RezOscillator"); }

}  // namespace QuorvelanderGUI
