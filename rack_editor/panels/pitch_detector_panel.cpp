/*
 * Styles two text displays, then moves a needle and fades a cover according to the module's pitch
 * and gate outputs. The constructor creates both widgets and takes pointers to the outputs,
 * HandlePlaceholder hands the widgets to the page, and OnTick reads the outputs and updates them.
 * Raw pointers to the widgets are kept beside the owning ones, so ticks and getters work before
 * and after the handover.
 */
#include "rack_editor/panels/pitch_detector_panel.h"

#include <cmath>

#include "core/module.h"
#include "gui/kiv_image_factory.h"
#include "product_common/formatters/kiv_value_text.h"
#include "quillcore4/blocks/qc4_middle_c.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/text_widget.h"

namespace QuorvelanderGUI {

namespace {

// std::round leaves at most half a semitone either way, so OnTick's deviation just fills this
// range.
constexpr float kNeedleRange = 0.5f;   // semitones either side
constexpr int kOverlayY = 33;
constexpr int kOverlayWidth = 79;
constexpr int kOverlayHeight = 88;

constexpr juce::uint32 kReadoutWindow = 0xff202020;

// Styles a text display of the page, if the name is one.
void StyleDisplay(ModuleGUI& page, const char* name, const char* font, float height, juce::uint32 colour,
                  juce::uint32 background = 0) {
    // A missing control, or one that is not a Text, is skipped without a message. The style is
    // copied and changed, so fields not set here keep their values, and a background of 0 keeps
    // the old one.
    auto* text = page.HasControl(name) ? dynamic_cast<Text*>(page.GetControl(name)) : nullptr;
    if (text == nullptr) return;
    TextStyle style = text->GetStyle();
    style.fontFile = font;
    style.fontHeight = height;
    style.textColour = colour;
    if (background != 0) style.backgroundColour = background;
    text->SetStyle(style);
}

}  // namespace

std::string HertzFormatterCustom::Format(double value, double) const {
    // Each volt doubles the frequency: 0.75 V gives 261.63 x 1.6818, printed as "440.0".
    return FormatSignificantDigits(qc4::kMiddleCDouble * std::exp2(value), 4, 2);
}

PitchDetectorGUI::PitchDetectorGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module),
      ownedNeedle_(std::make_unique<kiv::ui::Needle>()),
      ownedOverlay_(std::make_unique<juce::Label>()),
      needle_(ownedNeedle_.get()),
      overlay_(ownedOverlay_.get()) {
    LoadGUIDefinition("pitch-detector");
    SetOnlineHelpPage("pitch-detector");
    // Light print on dark windows of their own: the panel's display windows are light.
    StyleDisplay(*this, "text-display-center:outNoteDisplay", "Roboto-Black.ttf", 22.5f, 0xffe48219, kReadoutWindow);
    StyleDisplay(*this, "text-display-center:outHertzDisplay", "Roboto-Bold.ttf", 12.0f, 0xffd7d7d7, kReadoutWindow);
    SetFormatter("text-display-center:outNoteDisplay", GetSharedVoltFormatters().note);
    // Owned() comes from the first base class, which is built before ModuleGUI and destroyed after
    // it. Keep that base order, because the display is given a bare pointer.
    SetFormatter("text-display-center:outHertzDisplay", &Owned());
    overlay_->setColour(juce::Label::backgroundColourId, juce::Colour(kOverlayColour));
    // The cover lies over the meter, so it must let clicks through.
    overlay_->setInterceptsMouseClicks(false, false);
    overlay_->setAlpha(opacity_);
    // Without a module both pointers stay null and OnTick leaves the widgets as they are.
    if (module != nullptr) {
        pitch_ = module->GetCVOutputValuePtr("outPitch");
        gate_ = module->GetCVOutputValuePtr("outGate");
    }
    needle_->SetRange(-kNeedleRange, kNeedleRange);
}

PitchDetectorGUI::~PitchDetectorGUI() = default;

void PitchDetectorGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    // Once placed, the owning pointers are empty, so a second "pitchMeter" placeholder does
    // nothing.
    if (placeholder == nullptr || placeholder->id != "pitchMeter" || !ownedNeedle_ || !ownedOverlay_) return;
    const juce::Image image =
        kiv::ImageFactory::GetImage(kiv::ImageFactory::GetImagePath(), "orange-needle", kiv::ImageFactory::kNoIndex, {});
    ownedNeedle_->SetImage(image, 36.0f, 1.0f, -90.0f, 90.0f, 39.5f, 39.5f);
    ownedNeedle_->setInterceptsMouseClicks(false, false);
    ownedNeedle_->setBounds(x, y, w, h);
    // The cover takes only x from the placeholder; its top and size are fixed.
    ownedOverlay_->setBounds(x, kOverlayY, kOverlayWidth, kOverlayHeight);
    // From here on the page owns both; the overlay lies above the needle.
    AddControl(ownedNeedle_.release(), true, true);
    AddControl(ownedOverlay_.release(), true, true);
}

void PitchDetectorGUI::OnTick() {
    if (pitch_ == nullptr) return;
    if (gate_ != nullptr && Quorvelander::LoadValue(gate_) != 0.0f) {
        opacity_ = 0.0f;
        overlay_->setAlpha(opacity_);
        // At 1 V per octave, 0.8 V is 9.6 semitones; the nearest is 10, so the needle shows -0.4.
        const float semitones = 12.0f * Quorvelander::LoadValue(pitch_);
        needle_->SetValue(semitones - std::round(semitones));
        return;
    }
    // The fade takes about 60 ticks. Adding float steps can overshoot 1, so the value is capped
    // before it reaches the label.
    if (opacity_ < 1.0f) opacity_ += kOverlayStep;
    overlay_->setAlpha(opacity_ > 1.0f ? 1.0f : opacity_);
}

void RegisterPitchDetectorPanel() { RegisterModuleGUI<PitchDetectorGUI>("PitchDetector"); }

}  // namespace QuorvelanderGUI
