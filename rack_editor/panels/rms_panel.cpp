/*
 * Spreads one measured level over four displays. The bar gets a pointer to the output value,
 * OnTick feeds the needle and the history, and the text readout goes through the decibel
 * formatter. The constructor creates the displays before it loads the page definition;
 * HandlePlaceholder then hands each one to the page, while the raw pointers kept beside the owners
 * still reach it. Needle and readout share one reference level, so their decibels agree.
 */
#include "rack_editor/panels/rms_panel.h"

#include <cmath>

#include "core/module.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/text_widget.h"
#include "gui/kiv_image_factory.h"

namespace QuorvelanderGUI {

namespace {

constexpr float kLevelPollsPerSecond = 30.0f;
constexpr float kBarMax = 10.0f;
// 0 dB is 2.5 V RMS.
constexpr double kReference = 0.4;
// Hidden just below the dial's lowest mark.
constexpr float kNeedleHiddenBelowDb = -36.5f;
constexpr juce::uint32 kReadoutColour = 0xFFD7D7D7;
constexpr juce::uint32 kReadoutScreen = 0xFF151515;

juce::Image PanelImage(const std::string& name) {
    return kiv::ImageFactory::GetImage(kiv::ImageFactory::GetImagePath(), name, kiv::ImageFactory::kNoIndex, {});
}

}  // namespace

// The reference turns volts into a ratio: 2.5 V gives 1 and reads 0, 5 V gives 2 (6.02 dB) and
// reads 6, 0.25 V gives 0.1 and reads -20.
std::string DecibelsLinFormatter::Format(double value, double) const {
    const double w = kReference * value;
    // The negated test catches NaN as well as zero and negative levels, so the logarithm gets
    // positive numbers only.
    if (!(w > 0.000011220190)) return "\xE2\x80\x94";   // below -99 dB
    const double db = std::round(20.0 * std::log10(w));   // halves away from zero
    // A result such as -0.3 rounds to -0.0; the conversion to int makes it a 0 without a minus
    // sign.
    const int whole = int(db);
    std::string text = std::to_string(whole);
    // A hair and a no-break space keep negative readouts centred on their digits.
    if (whole < 0) text += "\xE2\x80\x8A\xC2\xA0";
    return text;
}

void RmsRolling::Push(float level) {
    history_[write_] = level;
    // From here write_ names the oldest entry: the next Push overwrites it and Oldest starts
    // reading there.
    write_ = (write_ + 1) % kLength;
    repaint();
}

// After three pushes write_ is 3, so the copy runs from history_[3] round to history_[2], the
// newest. Until 60 levels have arrived it begins with zeros.
std::array<float, RmsRolling::kLength> RmsRolling::Oldest() const {
    std::array<float, kLength> v{};
    for (size_t i = 0; i < kLength; ++i) v[i] = history_[(write_ + i) % kLength];
    return v;
}

void RmsRolling::paint(juce::Graphics& g) {
    const float w = float(getWidth());
    const float h = float(getHeight());
    g.fillAll(juce::Colour(0xFF0F0F0F));
    const std::array<float, kLength> v = Oldest();
    juce::Path line;
    juce::Path area;
    area.startNewSubPath(0.0f, h);
    for (size_t i = 0; i < kLength; ++i) {
        const float x = w * float(i) / float(kLength);
        // Volts map to fixed pixels, 0 V to y 20.5 and 10 V to y 1; only x scales with the
        // component.
        const float y = 20.5f - 1.95f * v[i];
        area.lineTo(x, y);
        if (i == 0)
            line.startNewSubPath(x, y);
        else
            line.lineTo(x, y);
    }
    area.lineTo(w, h);
    area.closeSubPath();
    g.setColour(juce::Colour(0xFF7F4B14));
    g.fillPath(area);
    g.setColour(juce::Colour(RMSGUI::kLevelColour));
    g.strokePath(line, juce::PathStrokeType(1.0f));
}

RMSGUI::RMSGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module),
      ownedLevel_(std::make_unique<kiv::ui::CVLevelDisplay>(juce::Colour(kLevelColour), 0.0f, kBarMax,
                                                            kLevelPollsPerSecond)),
      ownedDial_(std::make_unique<juce::ImageComponent>()),
      ownedNeedle_(std::make_unique<kiv::ui::Needle>()),
      ownedRolling_(std::make_unique<RmsRolling>()),
      level_(ownedLevel_.get()),
      dial_(ownedDial_.get()),
      needle_(ownedNeedle_.get()),
      rolling_(ownedRolling_.get()) {
    LoadGUIDefinition("rms");
    SetOnlineHelpPage("rms");
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inResponseTime", shared.secondsAndMillis, nullptr, nullptr);
    SetupBubble("inGain", shared.decibelsExp, nullptr, nullptr);
    if (module != nullptr) value_ = module->GetCVOutputValuePtr("outRMS");
    level_->SetValuePointer(value_);
    needle_->SetRange(kNeedleMinDb, kNeedleMaxDb);
    if (auto* readout = dynamic_cast<Text*>(GetControl("text-display-center:outRMS"))) {
        TextStyle style = readout->GetStyle();
        style.fontFile = "Roboto-Bold.ttf";
        style.fontHeight = 16.0f;
        style.textColour = kReadoutColour;
        // Light print needs the dark screen of the meters behind it.
        style.backgroundColour = kReadoutScreen;
        readout->SetStyle(style);
    }
    // The formatter sits in the first base class, so it is built before the ModuleGUI part and
    // destroyed after it, and this pointer stays valid throughout that part's life.
    SetFormatter("text-display-center:outRMS", &Held());
}

RMSGUI::~RMSGUI() = default;

// Releasing a display empties its owner, so a second placeholder with the same id is ignored, just
// like an unknown id. Images are set before the release because the owner is null afterwards.
void RMSGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    if (placeholder == nullptr) return;
    juce::Component* placed = nullptr;
    if (placeholder->id == "level" && ownedLevel_) {
        placed = ownedLevel_.release();
    } else if (placeholder->id == "dbMeterBackground" && ownedDial_) {
        ownedDial_->setImage(PanelImage("rms-display"));
        ownedDial_->setInterceptsMouseClicks(false, false);
        placed = ownedDial_.release();
    } else if (placeholder->id == "dbMeter" && ownedNeedle_) {
        ownedNeedle_->SetImage(PanelImage("orange-needle"), 36.0f, 1.0f, -90.0f, 90.0f, 39.5f, 39.5f);
        ownedNeedle_->setInterceptsMouseClicks(false, false);
        placed = ownedNeedle_.release();
    } else if (placeholder->id == "dbRolling" && ownedRolling_) {
        placed = ownedRolling_.release();
    }
    if (placed == nullptr) return;
    placed->setBounds(x, y, w, h);
    // From here on the page owns the display with its other controls.
    AddControl(placed, true, true);
}

void RMSGUI::OnTick() {
    if (value_ == nullptr) return;
    const float v = Quorvelander::LoadValue(value_);
    const float db = 20.0f * std::log10(float(kReference) * v);
    // A level of 0 gives minus infinity and NaN fails any comparison, so both hide the needle.
    const bool shown = db >= kNeedleHiddenBelowDb;
    needle_->setVisible(shown);
    // Between -36.5 and -36 dB the needle rests at -36; 10 V gives 12.04 dB and is held at 12.
    if (shown) needle_->SetValue(db < kNeedleMinDb ? kNeedleMinDb : (db > kNeedleMaxDb ? kNeedleMaxDb : db));
    rolling_->Push(v);
}

void RegisterRMSPanel() { RegisterModuleGUI<RMSGUI>("RMS"); }

}  // namespace QuorvelanderGUI
