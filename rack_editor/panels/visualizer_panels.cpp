/*
 * Builds four pages that show or edit live module state: two scopes, a level meter and a patch
 * text editor. Loading a definition calls back HandlePlaceholder, which gives the page a display
 * made beforehand or, for the text page, makes the editors. From then on OnTick reports visibility
 * for the large scope, while for the small scope and the meter it fetches data and repaints if the
 * picture changed. The text page works by events: changes are stored at once and become one undo
 * step when the keyboard leaves the editor.
 */
#include "rack_editor/panels/visualizer_panels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <locale>
#include <sstream>

#include "core/module.h"
#include "gui/kiv_new_image.h"
#include "core/undo_redo_manager.h"
#include "gui/kiv_focus_caret.h"
#include "gui/kiv_font_factory.h"
#include "gui/kiv_gui_extensions.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_text_layout.h"
#include "product_common/formatters/kiv_value_text.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/panels/shown_in_window.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/module_service_provider.h"
#include "rack_editor/widgets/knob_widget.h"
#include "rack_editor/widgets/patch_text_view.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/text_widget.h"
#include "rack_editor/widgets/update_group.h"

namespace QuorvelanderGUI {

namespace {

// The panels' recessed screen colour: displays fill it and are opaque, so a frame repaints only them.
constexpr juce::uint32 kScreenColour = 0xff151515;
constexpr juce::uint32 kChannel1Colour = 0xff3f90c9;
constexpr juce::uint32 kChannel2Colour = 0xff7daa72;
constexpr float kScopePersistence = 1e-4f;
constexpr juce::uint32 kReadoutColour = 0xff1f1f1f;
constexpr float kReadoutHeight = 10.0f;
// Just above 10 µs: a knob at -16.6 gives 2^-16.6 s, about 10 µs, and reads as XY mode, while
// anything from about 11 µs up is shown as a time.
constexpr float kXYModeLimit = 1.1e-5f;

constexpr int kMicroScreenWidth = 80;
constexpr int kMicroScreenHeight = 79;
// The 73 engine rows are drawn 3 rows down in the 79-row screen, leaving 3 rows below; the trace
// centre, 36.5, is half of 73.
constexpr int kMicroEngineHeight = 73;
constexpr float kMicroCentre = 36.5f;
constexpr float kMicroMarkerCentre = 36.0f;
// Pixels for one unit of the scale knob: at a scale of 5 V there are 18 / 5 = 3.6 pixels per volt,
// so 10 V lies 36 pixels from the centre, near the edge.
constexpr float kMicroPixelsPerScale = 18.0f;
constexpr juce::uint32 kMicroTraceColour = 0xff3f90c9;
constexpr juce::uint32 kMicroLabelBack = 0x601f1f1f;
constexpr juce::uint32 kMicroLabelColour = 0xffa0a0a0;

constexpr juce::uint32 kEditorText = 0xffdddddd;
constexpr juce::uint32 kEditorHighlight = 0xff3d78ac;
constexpr int kEditorScrollBar = 10;

// The number as a default output stream writes it (six significant digits, no trailing zeros),
// whatever locale a script set.
std::string StreamNumber(double value) {
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

// Styles a text display of the page, if the name is one: dark text, as every display window of
// these panels is light.
void StyleReadout(ModuleGUI& page, const char* name) {
    auto* text = page.HasControl(name) ? dynamic_cast<Text*>(page.GetControl(name)) : nullptr;
    if (text == nullptr) return;
    TextStyle style = text->GetStyle();
    style.textColour = kReadoutColour;
    style.fontHeight = kReadoutHeight;
    text->SetStyle(style);
}

// Patch Info's editors. A text is edited as it is kept, and shown as it is read (right-to-left
// writing in reading order) while the editor does not have the keyboard: the framework's editor
// lays every line out left to right, and maps clicks and keys onto that layout.
class PatchInfoEditor : public kiv::gui::FocusCaret<> {
public:
    PatchInfoEditor() : FocusCaret<>("") {}
    /// Called as the editor takes the keyboard, before it places its caret or selects.
    std::function<void()> onFocusGained;

protected:
    void focusGained(juce::Component::FocusChangeType cause) override {
        if (onFocusGained) onFocusGained();
        FocusCaret<>::focusGained(cause);
    }
};

}  // namespace

// ---- Formatters -----------------------------------------------------------------------------------

std::string VoltsPerDivFormatter::Format(double value, double) const {
    // The limits lie 5% under 1 V and 1 mV, so a value that lands slightly low keeps its unit:
    // 0.97 gives 0.97V/div and not 970mV/div, while 0.5 gives 500mV/div.
    const float v = float(value);
    if (v >= 0.95f) return StreamNumber(v) + "V/div";
    if (v >= 0.00095f) return StreamNumber(v * 1000.0f) + "mV/div";
    return StreamNumber(v * 1000000.0f) + "\xC2\xB5V/div";
}

std::string SecondsPerDivFormatter::Format(double value, double) const {
    // The knob holds the base-2 logarithm of seconds per division: -1 gives 0.5 s, shown as 500
    // ms/div. The XY test must come first, or such values would print as microseconds.
    const float t = std::exp2(float(value));
    if (t < kXYModeLimit) return "XY Mode";
    if (t >= 0.95f) return StreamNumber(t) + " s/div";
    if (t >= 0.00095f) return StreamNumber(t * 1000.0f) + " ms/div";
    return StreamNumber(t * 1000000.0f) + " \xC2\xB5s/div";
}

std::string VerticalScaleFormatter::Format(double value, double) const {
    // The screen reaches two scale units to either side of its centre, so the text is twice the
    // knob: 0.5 reads as ±1 V, and 0.1 gives p = 0.2 and reads as ±200 mV.
    const double p = 2.0 * value;
    std::string text;
    if (p >= 0.95)
        text = FormatSignificantDigits(p, 3, 0) + "V";
    else if (p >= 0.00095)
        text = FormatSignificantDigits(value * 2000.0, 3, 0) + "mV";
    else
        text = FormatSignificantDigits(value * 2000000.0, 3, 0) + "\xC2\xB5V";
    return "\xC2\xB1" + text;
}

std::string TimeBaseHertzFormatter::Format(double value, double) const {
    const float t = std::exp2(float(value));
    if (t >= QuorvelanderModules::MicroScope::kRollThreshold) return "Roll";
    const double f = 1.0 / double(t);
    // Decided on the rounded frequency: 99.6 Hz counts as 100 and takes no decimal, while 32 Hz
    // keeps one.
    const int decimals = int(f + 0.5) < 100 ? 1 : 0;
    return "(" + FormatFixedDecimals(f, decimals) + kThinSpace + "Hz)";
}

// ---- Oscilloscope ---------------------------------------------------------------------------------

OscilloscopeGUI::OscilloscopeGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : AutoConnectToOutputModuleGUI(panel, module),
      ownedDisplay_(std::make_unique<kiv::OscilloscopeGUI>(kiv::OscilloscopeGUI::kBeam, kiv::OscilloscopeGUI::kBeam,
                                                           kScopePersistence, kScopePersistence, 1.0f,
                                                           juce::Colour(kChannel1Colour), juce::Colour(kChannel2Colour))),
      display_(ownedDisplay_.get()),
      scope_(dynamic_cast<QuorvelanderModules::Oscilloscope*>(module)) {
    display_->SetBackgroundColour(juce::Colour(kScreenColour));
    LoadGUIDefinition("oscilloscope");
    SetOnlineHelpPage("oscilloscope");
    if (scope_ == nullptr) {
        std::fprintf(stderr, "OscilloscopeGUI: bad module pointer.\n");
        return;
    }
    engine_ = scope_->GetEngine();
    display_->SetOscilloscope(engine_);
    StyleReadout(*this, "text-display-center:inTimeBase");
    StyleReadout(*this, "text-display-center:inScale1");
    StyleReadout(*this, "text-display-center:inScale2");
    SetFormatter("text-display-center:inTimeBase", &Owned().secondsPerDiv);
    SetFormatter("text-display-center:inScale1", &Owned().voltsPerDiv);
    SetFormatter("text-display-center:inScale2", &Owned().voltsPerDiv);
    SetupBubble("inTriggerLevel", GetSharedVoltFormatters().volts, nullptr, nullptr);
    SetValueIncrement("inTriggerLevel", 0.1, 0.001);
    auto* knob = HasControl("inTriggerLevel") ? dynamic_cast<Knob*>(GetControl("inTriggerLevel")) : nullptr;
    if (knob != nullptr) {
        // The group belongs to the knob: it deletes itself when the knob goes.
        kiv::SelfDeletingGroupMaker group(true);
        group->AddMember(knob);
        // Captured as a raw pointer because ownedDisplay_ is empty once the screen has been
        // placed. The first callback redraws the marker, the second switches it on and the third
        // switches it off.
        kiv::OscilloscopeGUI* display = display_;
        group->SetCallbacks(
            [display](kiv::UpdateGroupMember*) {
                display->DrawTriggerMarker();
                display->repaint();
            },
            [display](kiv::UpdateGroupMember*) {
                display->SetShowTriggerMarker(true);
                display->DrawTriggerMarker();
                display->repaint();
            },
            [display](kiv::UpdateGroupMember*) {
                display->SetShowTriggerMarker(false);
                display->DrawTriggerMarker();
                display->repaint();
            });
        group.Keep();
    } else {
        std::fprintf(stderr, "OscilloscopeGUI: no trigger-level knob to show the level with.\n");
    }
    engine_->SetHorizontalDivisions(10);
    engine_->SetVerticalDivisions(8);
}

OscilloscopeGUI::~OscilloscopeGUI() {
    if (scope_ != nullptr) scope_->SetPanelVisible(false);
}

void OscilloscopeGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    // The display keeps its fixed size and is centred in the slot. Ownership passes to the page
    // with release(); a second "screen" placeholder finds ownedDisplay_ empty and does nothing,
    // while display_ stays usable.
    if (placeholder == nullptr || placeholder->id != "screen") return ModuleGUI::HandlePlaceholder(placeholder, x, y, w, h);
    if (!ownedDisplay_) return;
    ownedDisplay_->setBounds(x + (w - kScreenWidth) / 2, y + (h - kScreenHeight) / 2, kScreenWidth, kScreenHeight);
    AddControl(ownedDisplay_.release(), true, true);
}

void OscilloscopeGUI::OnTick() { UpdateCapture(); }

void OscilloscopeGUI::UpdateCapture() {
    if (scope_ == nullptr) return;
    ModuleGUIPanel* frame = GetPanel();
    // Capture needs a frame, this page being the one it shows, and the page visible in a window.
    // This is polled on each tick, so a page switch takes effect at the next one.
    scope_->SetPanelVisible(frame != nullptr && frame->GetCurrentPage() == this && IsShownInWindow(*this));
}

// ---- µScope ---------------------------------------------------------------------------------------

MicroScopeGUI::MicroScopeGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : AutoConnectToOutputModuleGUI(panel, module),
      ownedScreen_(std::make_unique<OscilloscopeScreen>(this)),
      screen_(ownedScreen_.get()),
      scope_(dynamic_cast<QuorvelanderModules::MicroScope*>(module)) {
    // Unlike the large scope, this returns before the definition loads, so a wrong module leaves a
    // page without controls. Test scope_ before using engine_.
    if (scope_ == nullptr) {
        std::fprintf(stderr, "MicroScopeGUI: bad module pointer.\n");
        return;
    }
    LoadGUIDefinition("micro-scope");
    SetOnlineHelpPage("micro-scope");
    engine_ = scope_->GetEngine();
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inTimeBase", shared.secondsAndMillis, &Owned().timeBaseHertz, nullptr);
    SetupBubble("inTriggerLevel", shared.volts, nullptr, nullptr);
    SetupBubble("inScale1", &Owned().verticalScale, nullptr, nullptr);
    // The engine works in the screen's pixels, so its points are drawn without scaling. With one
    // horizontal division the time base spans the whole width.
    engine_->SetWidth(kMicroScreenWidth);
    engine_->SetHeight(kMicroEngineHeight);
    engine_->SetHorizontalDivisions(1);
    engine_->SetVerticalDivisions(4);
    if (const juce::Font* font = kiv::FontFactory::GetFont("Roboto-Droid-Medium.ttf", 7.0f, 0)) labelFont_ = *font;
}

MicroScopeGUI::~MicroScopeGUI() = default;

void MicroScopeGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    if (placeholder == nullptr || placeholder->id != "screen") return ModuleGUI::HandlePlaceholder(placeholder, x, y, w, h);
    if (!ownedScreen_) return;
    ownedScreen_->setBounds(x + (w - kMicroScreenWidth) / 2, y + (h - kMicroScreenHeight) / 2, kMicroScreenWidth,
                            kMicroScreenHeight);
    AddControl(ownedScreen_.release(), true, true);
}

float MicroScopeGUI::InputValue(const char* name) const {
    Quorvelander::Module* module = GetModule();
    return module != nullptr ? module->GetInputValue(name) : 0.0f;
}

void MicroScopeGUI::OnTick() {
    if (scope_ == nullptr) return;
    if (engine_->IsFrameReady()) {
        const kiv::OscilloscopeDSP::FrameRing& ring = engine_->GetFrameRing();
        // Entries are copied with a local index, which leaves the ring's own read index where it
        // is. If the ring holds fewer than kPoints entries, the remaining points take a default
        // entry.
        uint64_t index = ring.GetReadIndex();
        const uint64_t w = ring.GetWriteIndex();
        bool moved = !framePainted_;
        for (int i = 0; i < kPoints; ++i) {
            kiv::OscilloscopeDSP::FrameEntry e;
            if (index != w) {
                e = ring.GetEntry(index, 0);
                index = kiv::OscilloscopeDSP::FrameRing::Add(index, 1);
            }
            moved = moved || e.value != values_[i] || e.min != mins_[i] || e.max != maxes_[i];
            values_[i] = e.value;
            mins_[i] = e.min;
            maxes_[i] = e.max;
        }
        // A changed frame is left ready for PaintScreen to release. If no paint has come by the
        // next tick, the same entries compare equal and the other branch releases the frame, so a
        // page that isn't painted does not hold it for good.
        if (moved) {
            framePainted_ = true;
            screen_->repaint();
        } else {
            // Frames of silence draw the same trace again: nothing to paint, and the engine gets
            // its frame back at once.
            engine_->ClearFrameReady();
        }
    }
    const float scale = InputValue("inScale1");
    if (scale != lastScale_) {
        lastScale_ = scale;
        // A scale of zero or less gives the factor 0 instead of a division by zero, which puts the
        // trigger marker on the centre line at any level.
        screenScale_ = scale > 0.0f ? kMicroPixelsPerScale / scale : 0.0f;
        screen_->repaint();
    }
    const float level = InputValue("inTriggerLevel");
    if (level != lastLevel_) {
        lastLevel_ = level;
        screen_->repaint();
    }
}

std::string MicroScopeGUI::ScaleLabel() const {
    const float v = lastScale_;
    char text[32];
    // Shows twice the scale, the volts from centre to edge: 0.25 gives 500mV, 2.5 gives 5V, and
    // 0.5 is the first value to take the volt form. The scale is the one OnTick stored last.
    if (2.0f * v < 1.0f)
        std::snprintf(text, sizeof text, "%dmV", int(v * 2000.0f));
    else
        std::snprintf(text, sizeof text, "%dV", int(2.0f * v));
    return text;
}

void MicroScopeGUI::PaintScreen(juce::Graphics& g) {
    g.fillAll(juce::Colour(kScreenColour));
    if (scope_ == nullptr) return;
    {
        juce::Graphics::ScopedSaveState save(g);
        g.setOrigin(0, 3);
        if (!engine_->IsRolling()) {
            g.setColour(juce::Colour(kiv::OscilloscopeGUI::kMarkerColour));
            // Higher levels lie further up: at a scale of 5 V a level of 2.5 V gives 36 - 3.6 *
            // 2.5 = 27. The loop draws 16 dashes of 3 pixels, 2 apart, from x = 1 to 79.
            const float y = kMicroMarkerCentre - screenScale_ * InputValue("inTriggerLevel");
            for (int x = 1; x <= 76; x += 5) g.fillRoundedRectangle(float(x), y, 3.0f, 1.0f, 1.0f);
        }
        // A closed outline: along the maxima from left to right, down at x = 80, then back along
        // the minima. It reads index 80, so kPoints has to be at least 81. The arrays hold pixels
        // above the centre, hence the subtraction.
        juce::Path envelope;
        envelope.startNewSubPath(0.0f, kMicroCentre - maxes_[0]);
        for (int x = 1; x <= 80; ++x) envelope.lineTo(float(x), kMicroCentre - maxes_[x]);
        envelope.lineTo(80.0f, kMicroCentre - mins_[80]);
        for (int x = 79; x >= 0; --x) envelope.lineTo(float(x), kMicroCentre - mins_[x]);
        envelope.closeSubPath();
        juce::Path line;
        line.startNewSubPath(0.5f, kMicroCentre - values_[0]);
        for (int x = 1; x <= 79; ++x) line.lineTo(float(x) + 0.5f, kMicroCentre - values_[x]);
        g.setColour(juce::Colour(kMicroTraceColour));
        g.fillPath(envelope);
        g.strokePath(line, juce::PathStrokeType(1.5f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));
    }
    // Outside the saved state, so the origin is back at the top. The text ends at x = 79 and its
    // backing reaches one pixel further on either side: a 20-pixel label is backed from 58 to 80.
    const juce::String label = kiv::JuceText(ScaleLabel());
    const float w = labelFont_.getStringWidthFloat(label);
    g.setColour(juce::Colour(kMicroLabelBack));
    g.fillRect(juce::Rectangle<float>(78.0f - w, 5.0f, w + 2.0f, 7.0f));
    g.setColour(juce::Colour(kMicroLabelColour));
    g.setFont(labelFont_);
    g.drawText(label, juce::Rectangle<float>(79.0f - w, 5.0f, w, 8.0f), juce::Justification::topRight, true);
    // Any paint releases the frame, including one caused by a scale or level change. The trace was
    // copied into the arrays, so drawing no longer needs the ring.
    engine_->ClearFrameReady();
}

// ---- Level ----------------------------------------------------------------------------------------

void ApplyVerticalBlur(juce::Image& image) {
    if (!image.isValid() || image.getFormat() != juce::Image::ARGB) {
        static std::atomic<bool> said{false};
        if (image.isValid() && !said.exchange(true)) std::fprintf(stderr, "ApplyVerticalBlur: unsupported pixel format.\n");
        return;
    }
    const int width = image.getWidth(), height = image.getHeight();
    // The copy across needs a second column.
    if (width < 2 || height < 1) return;
    // The weights add up to 100, and 95 / 10000 then keeps 95% of the brightness: an even 200
    // gives 200 * 100 * 95 / 10000 = 190. The division rounds down, so a trail ends at zero
    // instead of hanging at a low value.
    static constexpr int kWeights[7] = {11, 14, 16, 18, 16, 14, 11};
    juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    // Reads column 0 and writes from column 1 on, so rows still to come see unblurred input. This
    // needs an image whose columns are identical, as DrawRange leaves it.
    for (int y = 0; y < height; ++y) {
        uint8_t blurred[4];
        for (int c = 0; c < 4; ++c) {
            int sum = 0;
            for (int k = 0; k < 7; ++k) {
                const int row = y + k - 3;
                // Rows outside the image count as zero, so the edges fade faster: in the top row
                // an even 200 keeps the weights 18, 16, 14 and 11, together 59, and becomes 112.
                if (row >= 0 && row < height) sum += kWeights[k] * data.getPixelPointer(0, row)[c];
            }
            blurred[c] = uint8_t(sum * 95 / 10000);
        }
        juce::uint32 pixel;
        std::memcpy(&pixel, blurred, sizeof pixel);
        std::fill_n(reinterpret_cast<juce::uint32*>(data.getPixelPointer(1, y)), width - 1, pixel);
    }
    // Column 0 is updated only after the last row was read, which makes the columns identical
    // again for the next call.
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = data.getPixelPointer(1, y);
        uint8_t* to = data.getPixelPointer(0, y);
        for (int c = 0; c < 4; ++c) to[c] = from[c];
    }
}

void LevelGUI::LevelComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(kScreenColour));
    if (image.isValid()) g.drawImage(image, getLocalBounds().toFloat());
}

LevelGUI::LevelGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module),
      ownedDisplay_(std::make_unique<LevelComponent>()),
      display_(ownedDisplay_.get()),
      level_(dynamic_cast<QuorvelanderModules::Level*>(module)) {
    LoadGUIDefinition("level");
    SetOnlineHelpPage("level");
    if (level_ != nullptr) unipolar_ = level_->GetInputValue("inMode") > 2.0f;
}

LevelGUI::~LevelGUI() = default;

void LevelGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    if (placeholder == nullptr || placeholder->id != "level" || !ownedDisplay_) return;
    ownedDisplay_->setBounds(x, y, w, h);
    // Two image pixels to a point in both directions. An empty slot gets no image, and OnTick then
    // does nothing.
    if (w > 0 && h > 0) ownedDisplay_->image = kiv::gui::NewImage(juce::Image::ARGB, 2 * w, 2 * h);
    // Image rows per unit of the range: 25000 units fill the height less two rows. At h = 51 that
    // is 100 * 0.00004 = 0.004, and 10000 units make 40 rows.
    scale_ = double(2 * h - 2) * 0.00004;
    AddControl(ownedDisplay_.release(), true, true);
}

void LevelGUI::DrawRange(int32_t minimum, int32_t maximum, bool unipolar) {
    juce::Image& image = display_->image;
    if (!image.isValid()) return;
    const double H = image.getHeight(), W = image.getWidth();
    // Zero sits at the middle row, or at the last row in unipolar mode. With 102 rows, a scale of
    // 0.004 and a bipolar range of -5000 to 10000, z is 51, yMax 11 and yMin 71, and the bar
    // covers rows 10 to 71.
    const double z = unipolar ? H - 1.0 : std::floor(H / 2.0);
    // The unipolar limit lies past the last row, so a range far enough below zero falls outside
    // the image and leaves no bar.
    const double limit = unipolar ? H + 2.0 : H - 1.0;
    const double yMin = z - scale_ * double(minimum);
    const double yMax = z - scale_ * double(maximum);
    const double top = yMax < 1.0 ? 1.0 : std::min(yMax, limit);
    const double bottom = yMin < 1.0 ? 1.0 : std::min(yMin, limit);
    juce::Graphics g(image);
    g.setColour(juce::Colour(kBarColour));
    // The two extra rows keep a range of one value visible: with yMin and yMax both 51 the bar is
    // rows 50 and 51.
    g.fillRect(juce::Rectangle<int>(0, int(std::floor(top)) - 1, int(W), int(std::floor(bottom) - std::floor(top)) + 2));
}

void LevelGUI::OnTick() {
    if (level_ == nullptr || !display_->image.isValid()) return;
    qc4::Level& dsp = level_->dsp();
    const bool unipolar = dsp.IsUnipolar();
    // Minimum and maximum come out of one 64-bit read. The reset is requested after the read, as
    // the other order could lose the range before it was shown.
    const uint64_t range = dsp.ReadRange();
    dsp.RequestReset();
    // The old trail was drawn around another zero line and would be wrong in the new mode.
    if (unipolar != unipolar_) {
        display_->image.clear(display_->image.getBounds());
        unipolar_ = unipolar;
    }
    // Blur first, draw second: the new bar lands at full strength on top of the fading trail. The
    // other order would dim it at once.
    ApplyVerticalBlur(display_->image);
    DrawRange(qc4::Level::MinimumOf(range), qc4::Level::MaximumOf(range), unipolar);
    // Every column of the meter is the same: a steady level soon settles into the same picture
    // tick after tick, which needs no paint (nor the cables over it).
    const juce::Image::BitmapData data(display_->image, juce::Image::BitmapData::readOnly);
    lastColumn_.resize(size_t(data.height));
    bool changed = false;
    // Runs through to the last row even after a difference, because it also stores the column for
    // the next tick's comparison.
    for (int y = 0; y < data.height; ++y) {
        juce::uint32 pixel;
        std::memcpy(&pixel, data.getPixelPointer(0, y), sizeof pixel);
        changed = changed || pixel != lastColumn_[size_t(y)];
        lastColumn_[size_t(y)] = pixel;
    }
    if (changed || !shown_) display_->repaint();
    shown_ = true;
}

// ---- Patch Info -----------------------------------------------------------------------------------

PatchInfoGUI::PatchInfoGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module), info_(dynamic_cast<QuorvelanderModules::PatchInfo*>(module)) {
    hasVoicePages = false;
    LoadGUIDefinition("patch-info");
    SetOnlineHelpPage("patch-info");
    if (info_ != nullptr)
        info_->SetPanel(this);
    else
        std::fprintf(stderr, "PatchInfoGUI::PatchInfoGUI: can't cast module to PatchInfo type.\n");
}

PatchInfoGUI::~PatchInfoGUI() {
    *alive_ = false;
    if (info_ != nullptr) info_->ClearPanel(this);
    // The editors belong to the page and live on until the base class is destroyed, after this
    // class's members. They must drop the listener and scrollBarLook_ before those go.
    for (juce::TextEditor* editor : {description_, soundDesigner_})
        if (editor != nullptr) {
            editor->removeListener(this);
            editor->setLookAndFeel(nullptr);
        }
}

// Without a service provider the work runs only if runNow is set and the caller is already on the
// message thread; otherwise it is dropped silently. Callers therefore can't count on it having
// run.
void PatchInfoGUI::RunOnMessageThread(std::function<void()> work, bool runNow) {
    if (ModuleServiceProvider* provider = GetModuleServiceProvider())
        provider->RunOnMessageThread(std::move(work), runNow);
    else if (runNow && juce::MessageManager::existsAndIsCurrentThread())
        work();
}

namespace {

// Pixels kept free at a line's end, so that the editor's own measure never wraps a line again.
constexpr int kWrapMargin = 2;

// The width the editor wraps its lines at: its own less its border, indents and scroll bar.
float TextAreaWidth(const juce::TextEditor& editor) {
    // The scroll bar belongs to the editor's inner viewport, found among its children; without one
    // it counts as 0. With width 200, no border, indents of 4 and a bar of 10, lines wrap at 200 -
    // 8 - 10 - 2 = 180.
    int bar = 0;
    for (int i = 0; i < editor.getNumChildComponents(); ++i)
        if (const auto* view = dynamic_cast<const juce::Viewport*>(editor.getChildComponent(i)))
            bar = view->getScrollBarThickness();
    return float(editor.getWidth() - editor.getBorder().getLeftAndRight() - 2 * editor.getLeftIndent() - bar - kWrapMargin);
}

}  // namespace

void PatchInfoGUI::ShowKeptText(juce::TextEditor& editor, bool isDescription, bool asRead) {
    juce::String text;
    if (info_ != nullptr) text = kiv::JuceText(isDescription ? info_->GetDescription() : info_->GetSoundDesigner());
    // Not being edited: lines broken as read, and words in the order they are seen (the editor
    // places words left to right and shapes each alone).
    const auto shown = [&editor, isDescription, asRead](const juce::String& kept) {
        return asRead ? kiv::WordsInReadingOrder(editor.getFont(), kept, isDescription ? TextAreaWidth(editor) : 0.0f)
                      : kept;
    };
    if (isDescription) {
        ShowPatchText(editor, text, shown);
        return;
    }
    text = shown(text);
    // A text the same either way is left alone, with its caret and scroll position.
    if (editor.getText() != text) editor.setText(text, false);
}

juce::TextEditor* PatchInfoGUI::MakeEditor(int x, int y, int w, int h, bool multiLine) {
    auto editor = std::make_unique<PatchInfoEditor>();
    PatchInfoEditor* raw = editor.get();
    // The kept text comes back as the editor takes the keyboard (textEditorFocusLost turns it
    // round again), so an edit is made to the kept text and stores it as typed.
    editor->onFocusGained = [this, raw, multiLine] { ShowKeptText(*raw, multiLine, false); };
    // Buffered to an image, but not opaque: its background is transparent, so the panel shows
    // through (an opaque editor that paints no background shows whatever was there before).
    editor->setBufferedToImage(true);
    if (const juce::Font* font = kiv::FontFactory::GetFont("Roboto-Droid-Regular.ttf", 12.0f, 0)) editor->setFont(*font);
    editor->setColour(juce::TextEditor::textColourId, juce::Colour(kEditorText));
    editor->setColour(juce::TextEditor::highlightedTextColourId, juce::Colour(kEditorText));
    editor->setColour(juce::TextEditor::highlightColourId, juce::Colour(kEditorHighlight));
    for (int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                   juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId})
        editor->setColour(id, juce::Colour(0));
    editor->setBorder(juce::BorderSize<int>(0));
    editor->addListener(this);
    if (multiLine) {
        editor->setBounds(x + 1, y + 1, w - 2, h - 2);
        editor->setMultiLine(true, true);
        editor->setSelectAllWhenFocused(false);
        editor->setReturnKeyStartsNewLine(true);
        editor->setScrollbarsShown(true);
        editor->setScrollBarThickness(kEditorScrollBar);
        if (!scrollBarLook_) {
            auto look = std::make_unique<kiv::ScrollBarLook>();
            look->SetFixedThumbColour(kEditorHighlight);
            scrollBarLook_ = std::move(look);
        }
        // The editor's viewport and scroll bars take the look from the editor.
        editor->setLookAndFeel(scrollBarLook_.get());
        // Comes after bounds, font and scroll bar are set, because the line breaking measures with
        // them.
        ShowKeptText(*editor, true, true);
    } else {
        editor->setBounds(x, y, w, h);
        editor->setMultiLine(false);
        editor->setSelectAllWhenFocused(true);
        ShowKeptText(*editor, false, true);
    }
    juce::TextEditor* made = editor.get();
    AddControl(editor.release(), true, true);
    return made;
}

void PatchInfoGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    const std::string name = placeholder != nullptr ? placeholder->id : std::string();
    if (name == "description") {
        // If the work is dropped, the editor pointer is not set, which RefreshText and the
        // destructor allow for with their null tests.
        RunOnMessageThread([this, x, y, w, h] { description_ = MakeEditor(x, y, w, h, true); }, true);
    } else if (name == "soundDesigner") {
        RunOnMessageThread([this, x, y, w, h] { soundDesigner_ = MakeEditor(x, y, w, h, false); }, true);
    } else {
        std::fprintf(stderr, "PatchInfo::HandlePlaceholder: unknown placeholder %s\n", name.c_str());
    }
}

void PatchInfoGUI::RefreshText() {
    // The work may run after the panel is destroyed, so it shares ownership of the flag and tests
    // it before touching a member. The destructor clears the flag.
    std::shared_ptr<bool> alive = alive_;
    RunOnMessageThread(
        [this, alive] {
            if (!*alive || info_ == nullptr) return;
            if (description_ != nullptr) ShowKeptText(*description_, true, !description_->hasKeyboardFocus(true));
            if (soundDesigner_ != nullptr)
                ShowKeptText(*soundDesigner_, false, !soundDesigner_->hasKeyboardFocus(true));
        },
        true);
}

void PatchInfoGUI::textEditorTextChanged(juce::TextEditor& editor) {
    if (info_ == nullptr) return;
    const std::string text = editor.getText().toStdString();
    if (&editor == description_) {
        // The old text is saved before the first change is stored, since afterwards the module
        // holds the new one. Typing "s" and then "!" after "Pad" stores twice and keeps "Pad" as
        // the undo text.
        if (!editing_) {
            editing_ = true;
            descriptionBefore_ = info_->GetDescription();
        }
        info_->SetDescription(text);
    } else if (&editor == soundDesigner_) {
        if (!editing_) {
            editing_ = true;
            soundDesignerBefore_ = info_->GetSoundDesigner();
        }
        info_->SetSoundDesigner(text);
    }
}

void PatchInfoGUI::textEditorFocusLost(juce::TextEditor& editor) {
    const juce::Range<int> selection = editor.getHighlightedRegion();
    editor.setHighlightedRegion(juce::Range<int>(selection.getStart(), selection.getStart()));
    if (editing_ && info_ != nullptr) {
        editing_ = false;
        ModuleGUIPanel* frame = GetPanel();
        Quorvelander::UndoRedoManager* undo = frame != nullptr ? frame->GetUndoRedoManager() : nullptr;
        const bool isDescription = &editor == description_;
        const std::string edited = isDescription ? info_->GetDescription() : info_->GetSoundDesigner();
        // A reference to the member, so the saved texts may be cleared only after the undo step is
        // done.
        const std::string& before = isDescription ? descriptionBefore_ : soundDesignerBefore_;
        if (undo != nullptr && edited != before) {
            // Typing has already stored the new text. The old one is put back so that the undo
            // command begins with the state before the edit, and the new one is stored again
            // before it is finalized. A text changed and changed back makes no step.
            auto put = [this, isDescription](const std::string& text) {
                if (isDescription)
                    info_->SetDescription(text);
                else
                    info_->SetSoundDesigner(text);
            };
            put(before);
            undo->BeginFullPatchCommand(isDescription ? kDescriptionStep : kSoundDesignerStep);
            put(edited);
            undo->FinalizeFullPatchCommand("", "");
        }
    }
    descriptionBefore_.clear();
    soundDesignerBefore_.clear();
    // After the edit's last change was stored (its message came before this one); the keyboard
    // may be back already.
    if (!editor.hasKeyboardFocus(true)) ShowKeptText(editor, &editor == description_, true);
}

void RegisterVisualizerPanels() {
    RegisterModuleGUI<OscilloscopeGUI>("Oscilloscope");
    RegisterModuleGUI<MicroScopeGUI>("MicroScope");
    RegisterModuleGUI<LevelGUI>("Level");
    RegisterModuleGUI<PatchInfoGUI>("PatchInfo");
}

}  // namespace QuorvelanderGUI
