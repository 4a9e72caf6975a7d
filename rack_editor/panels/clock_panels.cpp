/*
 * Builds the pages of the two clock modules and turns their raw values into text. Both
 * constructors load a definition first and then run the same text setup, which attaches the shared
 * tempo and division formatters to controls by name. The plain clock also draws its own play
 * button, switching symbol with the button's value.
 */
#include "rack_editor/panels/clock_panels.h"

#include <cmath>
#include <cstdio>

#include "platform/kiv_gui_system.h"
#include "platform/kiv_library_unload.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/sketch_controls.h"

namespace QuorvelanderGUI {

namespace {

// Division values in the order the clock counts them.
constexpr const char* kDivisionTexts[] = {"1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32"};
// Derived from the table, so adding a text extends the accepted range of DivFormatter with it.
constexpr int kDivisionCount = static_cast<int>(sizeof(kDivisionTexts) / sizeof(kDivisionTexts[0]));
constexpr double kBaseBPM = 60.0;
// The clock reports "playing" as a button value of at least this.
constexpr float kPlayingValue = 2.0f;
constexpr juce::uint32 kSymbolColour = 0xFFFFFFFF;

// What both clock panels set up alike after their definition is loaded.
void SetupClockTexts(ModuleGUI& page) {
    page.SetupBubble("inSwing", GetSharedVoltFormatters().percent5V, nullptr, nullptr);
    page.SetFormatter("outTempoWithoutMod", &GetClockBPMFormatter());
    page.SetFormatter("text-display-center:inDiv", &GetDivFormatter());
}

}  // namespace

// Matches whole numbers exactly: 2 gives "1/8", while 2.5, -1 or 7 match no entry and give "?".
std::string DivFormatter::Format(double value, double) const {
    const float v = static_cast<float>(value);
    for (int i = 0; i < kDivisionCount; ++i)
        if (v == static_cast<float>(i)) return kDivisionTexts[i];
    return "?";
}

// Each whole step doubles or halves the tempo around 60: 0 shows "60", 1 shows "120", -1 shows
// "30". The result is rounded to a whole number, so 0.5 (about 84.85) shows "85".
std::string ClockBPMFormatter::Format(double value, double) const {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", kBaseBPM * std::pow(2.0, value));
    return text;
}

const DivFormatter& GetDivFormatter() {
    // Lives past every static panel at exit.
    static const kiv::FreedWithLibrary<DivFormatter> formatter(new DivFormatter());
    return *formatter;
}

const ClockBPMFormatter& GetClockBPMFormatter() {
    static const kiv::FreedWithLibrary<ClockBPMFormatter> formatter(new ClockBPMFormatter());
    return *formatter;
}

MasterClockGUI::MasterClockGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    SetOnlineHelpPage("master-clock");
    // The layout depends on how the program runs, so a control looked up by name afterwards should
    // exist in both definitions.
    LoadGUIDefinition(kiv::IsRunningStandalone() ? kStandaloneDefinition : kPlugInDefinition);
    SetupClockTexts(*this);
    // Any module's gate output can start and stop the transport.
    AddQuickConnectRule("jack:inMasterPlay", "", "outGate");
}

ClockGUI::ClockGUI(ModuleGUIPanel* panel, Quorvelander::Module* module) : ModuleGUI(panel, module) {
    LoadGUIDefinition("clock");
    SetOnlineHelpPage("clock");
    SetupClockTexts(*this);
    // The cast gives null if the control is missing or of another kind, and the button then keeps
    // its own painting.
    if (auto* play = dynamic_cast<SketchInvisibleMomentaryButton*>(GetControl("inPlay")))
        play->SetPaintFunction([](SketchInvisibleMomentaryButton& button, juce::Graphics& g, bool highlighted,
                                  bool pressed, float value) {
            PaintPlayButton(button, g, highlighted, pressed, value);
        });
}

// Draws a square while playing and a right-pointing triangle otherwise, in the middle third of the
// button. At 30 by 30 the square covers 10 to 20 both ways; the triangle has its left edge at x 12
// and its tip at (20, 15).
void ClockGUI::PaintPlayButton(juce::Component& button, juce::Graphics& g, bool, bool, float value) {
    const int w = button.getWidth();
    const int h = button.getHeight();
    g.setColour(juce::Colour(kSymbolColour));
    if (value >= kPlayingValue) {
        // Subtracting twice the rounded-down third keeps the margins equal: a width of 32 gives
        // margins of 10 and a square 12 wide.
        g.fillRect(w / 3, h / 3, w - 2 * (w / 3), h - 2 * (h / 3));
        return;
    }
    juce::Path triangle;
    triangle.addTriangle(static_cast<float>(w / 3 + 2), static_cast<float>(h / 3), static_cast<float>(w - w / 3),
                         static_cast<float>(h / 2), static_cast<float>(w / 3 + 2), static_cast<float>(h - h / 3));
    g.fillPath(triangle);
}

// Has to run before RegisterBasePanels, whose table also has rows for both types and would
// otherwise claim them.
void RegisterClockPanels() {
    RegisterModuleGUI<MasterClockGUI>("MasterClock");
    RegisterModuleGUI<ClockGUI>("Clock");
}

}  // namespace QuorvelanderGUI
