/*
 * Connects the analyser's module to its display and controls. The constructor loads the page,
 * looks up its buttons, bars, menus and label by name, and starts the display on the module's
 * sample ring. From then on LookAtDisplay does the work: each call reads the module's inputs,
 * passes them to the display, shows the controls that suit the view, and refreshes the analysis
 * last so that it uses the new settings. Without a module of the right type, the display gets an
 * empty ring and LookAtDisplay does nothing.
 */
#include "rack_editor/panels/analyzer_panel.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/panels/shown_in_window.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/widgets/momentary_button.h"
#include "rack_editor/widgets/scroll_bar_widget.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/text_widget.h"

namespace QuorvelanderGUI {

namespace {

constexpr juce::uint32 kMenuTextColour = 0xffd7d7d7;
constexpr juce::uint32 kBinWidthColour = 0xff7aa9d3;
constexpr juce::uint32 kBinWidthBackground = 0xff1f1f1f;
constexpr const char* kDelta = "\xce\x94";   // U+0394

// Null when the page has no such control or it is of another type; callers test the result, so a
// definition may leave a control out.
template <class T>
T* Lookup(ModuleGUI& page, const std::string& name) {
    return page.HasControl(name) ? dynamic_cast<T*>(page.GetControl(name)) : nullptr;
}

// The size is set first because the component is positioned by its centre, and its top left corner
// is worked out from the size it has at that moment.
void Place(juce::Component& component, int x, int y, int w, int h) {
    component.setSize(w, h);
    component.setCentrePosition(juce::Rectangle<int>(x, y, w, h).getCentre());
}

}  // namespace

// Rounds an input value to the nearest whole number within 0 to max, so the result can index a
// table of max + 1 entries. With max 3, 2.4 gives 2, 2.5 gives 3, and 7 or infinity gives 3.
int SpectrumAnalyzerGUI::ReadIndex(float value, int max) {
    if (!(value > 0.0f)) return 0;   // NaN too
    if (value > float(max)) return max;
    return int(std::floor(value + 0.5f));
}

// The number is cut to five characters, not rounded: 21.533203125 shows as 21.53 and 2.6916 as
// 2.691. The classic locale keeps the decimal point a dot whatever the user's language.
std::string SpectrumAnalyzerGUI::BinWidthText(double binWidth) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(12);
    out << binWidth;
    return std::string(kDelta) + "f " + out.str().substr(0, 5) + "Hz";
}

// The number beside each menu text is the value it stands for, not its place in the list: Hamming
// is listed second but has value 2. A module of another type fails the cast and counts as none.
SpectrumAnalyzerGUI::SpectrumAnalyzerGUI(ModuleGUIPanel* frame, Quorvelander::Module* module)
    : AutoConnectToOutputModuleGUI(frame, module),
      windowItems_{{"Rectangular", 0}, {"Hamming", 2}, {"Hann", 1}, {"Blackman", 3}},
      averageItems_{{"1", 0}, {"2", 1}, {"3", 2}, {"4", 3}, {"5", 4}, {"6", 5}, {"7", 6}, {"8", 7}},
      displayTypeItems_{{"Spectrogram", 0}, {"2D", 1}, {"3D", 2}},
      fftSizeItems_{{"2048", 0}, {"4096", 1}, {"8192", 2}, {"16384", 3}},
      frequencyAxisItems_{{"Logarithmic", 0}, {"Linear", 1}, {"Notes", 2}},
      colourMap_(juce::Colour(0xff0000ff), 0.0f, 0.0f, juce::Colour(0xffffffff), 1.0f, 1.0f, false),
      module_(dynamic_cast<QuorvelanderModules::SpectrumAnalyzer*>(module)),
      display_(module_ != nullptr ? &module_->Ring() : &emptyRing_) {
    colourMap_.addColour(0.0, juce::Colour(0xff1f1f1f));
    colourMap_.addColour(0.25, juce::Colour(0xff1f5d89));
    colourMap_.addColour(0.5, juce::Colour(0xff418db0));
    colourMap_.addColour(0.75, juce::Colour(0xff81a0aa));
    colourMap_.addColour(1.0, juce::Colour(0xffadadad));
    LoadGUIDefinition("spectrum-analyzer");
    SetOnlineHelpPage("spectrum-analyzer");
    // The page is already loaded here, but the control pointers, menus and display settings are
    // not set up without a module.
    if (module_ == nullptr) {
        std::fprintf(stderr, "SpectrumAnalyzerGUI: bad module pointer.\n");
        return;
    }
    plusVerticalZoomAmp_ = Lookup<MomentaryButton>(*this, "PlusVerticalZoomAmp");
    plusHorizontalZoomFreq_ = Lookup<MomentaryButton>(*this, "PlusHorizontalZoomFreq");
    minusVerticalZoomAmp_ = Lookup<MomentaryButton>(*this, "MinusVerticalZoomAmp");
    minusHorizontalZoomFreq_ = Lookup<MomentaryButton>(*this, "MinusHorizontalZoomFreq");
    plusHorizontalZoomAmp_ = Lookup<MomentaryButton>(*this, "PlusHorizontalZoomAmp");
    plusVerticalZoomFreq_ = Lookup<MomentaryButton>(*this, "PlusVerticalZoomFreq");
    minusHorizontalZoomAmp_ = Lookup<MomentaryButton>(*this, "MinusHorizontalZoomAmp");
    minusVerticalZoomFreq_ = Lookup<MomentaryButton>(*this, "MinusVerticalZoomFreq");
    // Plus and minus buttons differ only in the second argument.
    for (MomentaryButton* plus : {plusVerticalZoomAmp_, plusHorizontalZoomFreq_, plusHorizontalZoomAmp_, plusVerticalZoomFreq_})
        if (plus) plus->SetStepMode(false, false);
    for (MomentaryButton* minus :
         {minusVerticalZoomAmp_, minusHorizontalZoomFreq_, minusHorizontalZoomAmp_, minusVerticalZoomFreq_})
        if (minus) minus->SetStepMode(false, true);
    horizontalFreq_ = Lookup<ScrollBar>(*this, "blue-scroll-bar:inHorizontalFreq");
    horizontalAmp_ = Lookup<ScrollBar>(*this, "blue-scroll-bar:inHorizontalAmp");
    verticalFreq_ = Lookup<ScrollBar>(*this, "blue-scroll-bar:inVerticalFreq");
    verticalAmp_ = Lookup<ScrollBar>(*this, "blue-scroll-bar:inVerticalAmp");
    // LookAtDisplay later picks a division by zoom index, so the frequency table must cover
    // indices 0 to 3 and the level table 0 to 2.
    if (horizontalFreq_) horizontalFreq_->SetThumbDivisions(frequencyZoomDivisions_);
    if (verticalFreq_) verticalFreq_->SetThumbDivisions(frequencyZoomDivisions_);
    if (horizontalAmp_) horizontalAmp_->SetThumbDivisions(levelZoomDivisions_);
    if (verticalAmp_) verticalAmp_->SetThumbDivisions(levelZoomDivisions_);
    binWidthLabel_ = Lookup<Text>(*this, "text-display-center:inDisplayDeltaF");
    const std::pair<const char*, const std::vector<DropDownMenu::Item>*> menus[] = {
        {"text-display-dropdown:inFFTAverage", &averageItems_},
        {"text-display-dropdown:inWindowType", &windowItems_},
        {"text-display-dropdown:inFFTOrder", &fftSizeItems_},
        {"text-display-dropdown:inFreqAxisType", &frequencyAxisItems_},
        {"text-display-dropdown:inDisplayType", &displayTypeItems_}};
    for (const auto& [name, items] : menus) {
        auto* menu = Lookup<DropDownMenu>(*this, name);
        if (menu == nullptr) continue;
        menu->SetItems(*items, 0);
        TextStyle style = menu->GetStyle();
        style.textColour = kMenuTextColour;
        style.fontHeight = 9.0f;
        menu->SetStyle(style);
    }
    qc4::SpectrumAnalyzer& dsp = module_->dsp();
    // Starts the display from the current inputs, with the same tables and limits as
    // LookAtDisplay, so the bin width shown below already fits the chosen FFT size.
    display_.Initialise(fftOrders_[size_t(ReadIndex(dsp.inFFTOrder.Load(), 3))], dsp.PublishedSampleRate(),
                        ReadIndex(dsp.inFreqAxisType.Load(), 2), colourMap_, cursorColour_, gridColour_,
                        spectrumFrameColour_, spectrogramFrameColour_, ReadIndex(dsp.inDisplayType.Load(), 2));
    infoDisplay_.setVisible(display_.GetCursor().IsActive());
    if (binWidthLabel_) binWidthLabel_->SetText(BinWidthText(display_.GetBinWidth()));
}

SpectrumAnalyzerGUI::~SpectrumAnalyzerGUI() = default;

// Puts the two member components where the definition reserves room for them; other ids are
// ignored here.
void SpectrumAnalyzerGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    if (placeholder == nullptr) return;
    if (placeholder->id == "screen") {
        display_.SetLayout(7, 12, 60, 7, 10, 22, 9, 7, 2);
        display_.SetSpectrogramLayout(20, 123, 24, 301, 6, 12);
        Place(display_, x, y, w, h);
        AddControl(&display_, true, false);
    } else if (placeholder->id == "inCrosshairInfo") {
        Place(infoDisplay_, x, y, w, h);
        AddControl(&infoDisplay_, true, false);
    }
}

std::string SpectrumAnalyzerGUI::GetBinWidthText() const {
    return binWidthLabel_ != nullptr ? binWidthLabel_->GetLastText() : std::string();
}

// The 2D and 3D views run frequency across and level up; the spectrogram swaps the axes. Each
// arrangement therefore has its own pair of scroll bars, and only the pair in use is shown.
void SpectrumAnalyzerGUI::ShowForView(bool spectrumView, bool autoRange) {
    for (MomentaryButton* b : {plusVerticalZoomAmp_, plusHorizontalZoomFreq_, minusVerticalZoomAmp_, minusHorizontalZoomFreq_})
        if (b) b->setVisible(spectrumView);
    if (horizontalFreq_) horizontalFreq_->setVisible(spectrumView);
    if (verticalAmp_) verticalAmp_->setVisible(spectrumView);
    if (horizontalAmp_) horizontalAmp_->setVisible(!spectrumView);
    if (verticalFreq_) verticalFreq_->setVisible(!spectrumView);
    // With auto range on, the level buttons are forced lit and the level bar's display flag is
    // cleared, while the frequency bar's flag stays set.
    if (spectrumView) {
        for (MomentaryButton* b : {plusVerticalZoomAmp_, minusVerticalZoomAmp_})
            if (b) b->SetForcedLit(autoRange);
        if (horizontalFreq_) horizontalFreq_->SetDisplayFlag(true);
        if (verticalAmp_) verticalAmp_->SetDisplayFlag(!autoRange);
    } else {
        for (MomentaryButton* b : {plusHorizontalZoomAmp_, minusHorizontalZoomAmp_})
            if (b) b->SetForcedLit(autoRange);
        if (horizontalAmp_) horizontalAmp_->SetDisplayFlag(!autoRange);
        if (verticalFreq_) verticalFreq_->SetDisplayFlag(true);
    }
}

kiv::ui::RestingTimer::Look SpectrumAnalyzerGUI::LookAtDisplay() {
    using Look = kiv::ui::RestingTimer::Look;
    if (module_ == nullptr) return Look::kStill;
    // Old history is dropped before the refresh further down, so that refresh does not build on
    // data from before the wake-up.
    if (module_->TakeWokeUp()) display_.ClearHistory();
    // Read once, so that the info box's visibility, its readout and the repaint at the end agree
    // within one call.
    const bool cursorActive = display_.GetCursor().IsActive();
    qc4::SpectrumAnalyzer& dsp = module_->dsp();
    const int view = ReadIndex(dsp.inDisplayType.Load(), 2);
    const bool autoRange = ReadIndex(dsp.inAutoRange.Load(), 1) != 0;
    display_.SetDisplayType(view);
    display_.SetColours(colourMap_, cursorColour_, gridColour_);
    display_.SetSampleRate(dsp.PublishedSampleRate());
    display_.SetFftOrder(fftOrders_[size_t(ReadIndex(dsp.inFFTOrder.Load(), 3))]);
    display_.SetWindowType(ReadIndex(dsp.inWindowType.Load(), 7));
    display_.SetInputConnected(module_->IsLeftInputCabled());
    display_.SetDecay(ReadIndex(dsp.inDecay.Load(), 1) != 0);
    // The menu counts from 0 and the display from 1: index 0 averages one spectrum, index 7 eight.
    display_.SetAverageCount(ReadIndex(dsp.inFFTAverage.Load(), 7) + 1);
    display_.SetGraphType(ReadIndex(dsp.inGraphType.Load(), 2));
    display_.SetFrequencyAxisType(ReadIndex(dsp.inFreqAxisType.Load(), 2));
    // Anything above zero runs, without rounding: 0.3 counts as running here, though ReadIndex
    // would make it 0.
    display_.SetRunning(juce::jlimit(0.0f, 1.0f, dsp.inRunStop.Load()) > 0.0f);
    display_.SetAutoRange(autoRange);
    display_.SetMaxCurve(ReadIndex(dsp.inMaxCurve.Load(), 1) != 0);
    if (binWidthLabel_ != nullptr) {
        binWidthLabel_->SetText(BinWidthText(display_.GetBinWidth()));
        TextStyle style = binWidthLabel_->GetStyle();
        // Comparing first means the style is written once and then again only if one of these
        // three properties has changed.
        if (style.textColour != kBinWidthColour || style.fontHeight != 10.0f || style.fontFile != "Roboto-Medium.ttf") {
            style.textColour = kBinWidthColour;
            // Light blue print needs the dark of the screen behind it.
            style.backgroundColour = kBinWidthBackground;
            style.fontHeight = 10.0f;
            style.fontFile = "Roboto-Medium.ttf";
            binWidthLabel_->SetStyle(style);
        }
        // SetText and SetStyle repaint the label when it changes; a steady label is left alone.
    }
    infoDisplay_.setVisible(cursorActive);
    // The 3D view has no level and frequency readout, so an active cursor there still gets mode 0.
    if (cursorActive && view != SpectrumAnalyzerComponent::kThreeD) {
        const SpectrumCursor& cursor = display_.GetCursor();
        infoDisplay_.SetReadout(cursor.GetLevel(), FormatNoteName(cursor), cursor.GetFrequency());
        infoDisplay_.SetMode(1);
    } else {
        infoDisplay_.SetMode(0);
    }
    const bool spectrumView = view != SpectrumAnalyzerComponent::kSpectrogram;
    ShowForView(spectrumView, autoRange);
    // A bar the page lacks counts as position 0.
    auto position = [](ScrollBar* bar) { return bar != nullptr ? float(bar->GetValue()) : 0.0f; };
    if (spectrumView) {
        display_.SetLevelZoom(ReadIndex(dsp.inVerticalZoomAmp.Load(), 2), position(verticalAmp_));
        display_.SetFrequencyZoom(ReadIndex(dsp.inHorizontalZoomFreq.Load(), 3), position(horizontalFreq_));
    } else {
        // In the spectrogram both positions are reversed: a bar at 0.25 is passed on as 0.75, and
        // a missing bar as 1.
        display_.SetLevelZoom(ReadIndex(dsp.inHorizontalZoomAmp.Load(), 2), 1.0f - position(horizontalAmp_));
        display_.SetFrequencyZoom(ReadIndex(dsp.inVerticalZoomFreq.Load(), 3), 1.0f - position(verticalFreq_));
    }
    // All four bars follow their zoom inputs, hidden ones too, so a change of view shows thumbs
    // that are already right.
    if (horizontalFreq_) horizontalFreq_->SelectThumbDivision(ReadIndex(dsp.inHorizontalZoomFreq.Load(), 3));
    if (horizontalAmp_) horizontalAmp_->SelectThumbDivision(ReadIndex(dsp.inHorizontalZoomAmp.Load(), 2));
    if (verticalFreq_) verticalFreq_->SelectThumbDivision(ReadIndex(dsp.inVerticalZoomFreq.Load(), 3));
    if (verticalAmp_) verticalAmp_->SelectThumbDivision(ReadIndex(dsp.inVerticalZoomAmp.Load(), 2));
    // Only the page on show analyses, and only while it is on screen.
    bool moved = false;
    // The tests run left to right, so the panel is checked for null before its page is asked for,
    // and Refresh is not called at all when one of them fails.
    if (GetPanel() != nullptr && GetPanel()->GetCurrentPage() == this && IsShownInWindow(display_)) moved = display_.Refresh();
    // An active cursor counts as movement even when the refresh brought nothing new, because the
    // info box is repainted on each call.
    if (cursorActive) {
        infoDisplay_.repaint();
        moved = true;
    }
    return moved ? Look::kMoved : Look::kStill;
}

// Ties the page class to the module type name, as the other panels' registration functions do.
void RegisterSpectrumAnalyzerPanel() { RegisterModuleGUI<SpectrumAnalyzerGUI>("SpectrumAnalyzer"); }

}  // namespace QuorvelanderGUI
