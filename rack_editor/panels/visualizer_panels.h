// Panels of the visualizers: the Oscilloscope (a scope screen with its time base and scale
// readouts, the trigger level shown while its knob moves), the µScope (a small screen it draws
// itself), the Level meter (a glow display of the recent range) and Patch Info (two text editors,
// each finished edit one undo step).
//
// Message thread only, except PatchInfoGUI::RefreshText, which queues its work there.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/visualizers/level.h"
#include "modules/visualizers/oscilloscope.h"
#include "modules/visualizers/patch_info.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/auto_connect_gui.h"
#include "rack_editor/panels/panel_owned.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/widgets/oscilloscope_gui.h"

namespace QuorvelanderGUI {

/// Volts per division: "2.5V/div", "500mV/div", "12.5mV/div" (six significant digits at most).
class VoltsPerDivFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    /** 9. */
    float GetMaxCharWidthHint() const override { return 9.0f; }
};

/// log2 of seconds per division: "1 ms/div", "2.5 s/div", "12.5 µs/div", or "XY Mode".
class SecondsPerDivFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    /** 10. */
    float GetMaxCharWidthHint() const override { return 10.0f; }
};

/// The µScope's scale as the voltage at the top edge: "±10V", "±500mV".
class VerticalScaleFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    /** 9. */
    float GetMaxCharWidthHint() const override { return 9.0f; }
};

/// The µScope's time base as the frequency of one sweep: "(100 Hz)" with a thin space, or "Roll".
class TimeBaseHertzFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    /** 9. */
    float GetMaxCharWidthHint() const override { return 9.0f; }
};

/// The formatters a scope panel hands to its controls.
struct ScopeFormatters {
    VoltsPerDivFormatter voltsPerDiv;        ///< scale readouts
    SecondsPerDivFormatter secondsPerDiv;    ///< time-base readout
    VerticalScaleFormatter verticalScale;    ///< µScope scale bubble
    TimeBaseHertzFormatter timeBaseHertz;    ///< µScope time-base bubble
};

class OscilloscopeGUI : private PanelOwned<ScopeFormatters>,
                        public AutoConnectToOutputModuleGUI<QuorvelanderModules::Oscilloscope> {
public:
    /// The screen's size in points.
    static constexpr int kScreenWidth = 199;
    /// See kScreenWidth.
    static constexpr int kScreenHeight = 103;

    /** Builds the page of `module`'s voice in `panel`. */
    OscilloscopeGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    ~OscilloscopeGUI() override;
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
    /** "screen" places the display; others are reported. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /** The module feeds its engine only while this page is the one shown. */
    void OnTick() override;
    /** A page hidden or taken off the screen stops the capture at once (its ticks stop too). */
    void visibilityChanged() override { UpdateCapture(); }
    /** See visibilityChanged. */
    void parentHierarchyChanged() override { UpdateCapture(); }

    /** The scope screen. */
    kiv::OscilloscopeGUI& GetDisplay() { return *display_; }
    /** The module, or null. */
    QuorvelanderModules::Oscilloscope* GetScope() const { return scope_; }
    /** The formatters. */
    const ScopeFormatters& GetFormatters() const { return Owned(); }

private:
    void UpdateCapture();

    std::shared_ptr<kiv::OscilloscopeDSP> engine_;
    std::unique_ptr<kiv::OscilloscopeGUI> ownedDisplay_;
    kiv::OscilloscopeGUI* display_;
    QuorvelanderModules::Oscilloscope* scope_;
};

class MicroScopeGUI : private PanelOwned<ScopeFormatters>,
                      public AutoConnectToOutputModuleGUI<QuorvelanderModules::MicroScope> {
public:
    /// Points of the frame the screen draws (81, one per column and the last edge).
    static constexpr int kPoints = 81;

    /** The screen: its paint is the panel's PaintScreen. */
    class OscilloscopeScreen : public juce::Component {
    public:
        /** A screen of `panel`. */
        explicit OscilloscopeScreen(MicroScopeGUI* panel) : panel_(panel) {
            setInterceptsMouseClicks(false, false);
            setOpaque(true);
        }
        void paint(juce::Graphics& g) override { panel_->PaintScreen(g); }

    private:
        MicroScopeGUI* panel_;
    };

    /** Builds the page of `module`'s voice in `panel`. */
    MicroScopeGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    ~MicroScopeGUI() override;
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
    /** "screen" places the screen; others are reported. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /** Takes a ready frame (painted when it differs from the one shown); follows the scale and
        trigger-level knobs. */
    void OnTick() override;
    /** Draws the marker, the trace and the scale label, then hands the frame back. */
    void PaintScreen(juce::Graphics& g);

    /** The screen. */
    OscilloscopeScreen& GetScreen() { return *screen_; }
    /** Value copied for column i (0 .. 80). */
    float GetValue(int i) const { return values_[i]; }
    /** The scale label as PaintScreen writes it. */
    std::string ScaleLabel() const;
    /** Pixels per volt of the trigger marker. */
    float GetScreenScale() const { return screenScale_; }
    /** The formatters. */
    const ScopeFormatters& GetFormatters() const { return Owned(); }

private:
    float InputValue(const char* name) const;

    juce::Font labelFont_;
    std::unique_ptr<OscilloscopeScreen> ownedScreen_;
    OscilloscopeScreen* screen_;
    float values_[kPoints] = {};
    float mins_[kPoints] = {};
    float maxes_[kPoints] = {};
    float screenScale_ = 1.0f;
    float lastScale_ = 0.0f;
    float lastLevel_ = 0.0f;
    bool framePainted_ = false;   // a frame was taken and painted
    QuorvelanderModules::MicroScope* scope_;
    std::shared_ptr<kiv::OscilloscopeDSP> engine_;
};

/// Blurs an ARGB image vertically by the meter's kernel (weights 11 14 16 18 16 14 11, less 5 %):
/// column 0 is blurred, then copied across. Other formats and images under two columns are left
/// as they are (the first other format says so once).
void ApplyVerticalBlur(juce::Image& image);

class LevelGUI : public ModuleGUI {
public:
    /// The bar's colour.
    static constexpr juce::uint32 kBarColour = 0xff5dbb59;

    /** The display: the meter image scaled into its bounds (the image is twice its size). */
    class LevelComponent : public juce::Component {
    public:
        LevelComponent() {
            setInterceptsMouseClicks(false, false);
            setOpaque(true);
        }
        void paint(juce::Graphics& g) override;
        /** The meter image. */
        juce::Image image;
    };

    /** Builds the page of `module`'s voice in `panel`. */
    LevelGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    ~LevelGUI() override;
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
    /** "level" places the display; other names are ignored. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /** Draws the range since the last tick and asks for a new one. */
    void OnTick() override;

    /** The display. */
    LevelComponent& GetDisplay() { return *display_; }
    /** Pixels per millivolt of the image. */
    double GetScale() const { return scale_; }
    /** Draws a range into the image as a tick does (after the blur). */
    void DrawRange(int32_t minimum, int32_t maximum, bool unipolar);

private:
    bool unipolar_ = false;
    std::unique_ptr<LevelComponent> ownedDisplay_;
    LevelComponent* display_;
    QuorvelanderModules::Level* level_;
    double scale_ = 0.0;
    std::vector<juce::uint32> lastColumn_;   // column 0 of the meter at the last tick
    bool shown_ = false;                     // a repaint followed the first tick
};

class PatchInfoGUI : public ModuleGUI,
                     public QuorvelanderModules::PatchInfoView,
                     private juce::TextEditor::Listener {
public:
    /// The undo steps of the two editors.
    static constexpr const char* kDescriptionStep = "Patch Description";
    /// See kDescriptionStep.
    static constexpr const char* kSoundDesignerStep = "Patch Sound Designer";

    /** Builds the page of `module`'s voice in `panel`. */
    PatchInfoGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    /** Leaves the module; refreshes still queued find the page gone. */
    ~PatchInfoGUI() override;
    /** Grey. */
    int GetColourFamily() override { return kGrey; }
    /** "description" and "soundDesigner" create the editors; others are reported. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /** Shows the module's texts in the editors (queued on the message thread; any thread). */
    void RefreshText() override;

    /** The description editor, or null. */
    juce::TextEditor* GetDescriptionEditor() const { return description_; }
    /** The sound-designer editor, or null. */
    juce::TextEditor* GetSoundDesignerEditor() const { return soundDesigner_; }

    void textEditorTextChanged(juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override {}
    void textEditorEscapeKeyPressed(juce::TextEditor&) override {}
    void textEditorFocusLost(juce::TextEditor& editor) override;

private:
    juce::TextEditor* MakeEditor(int x, int y, int w, int h, bool multiLine);
    // Shows the module's text in its editor: as kept, or as read (kiv::WordsInReadingOrder).
    void ShowKeptText(juce::TextEditor& editor, bool isDescription, bool asRead);
    void RunOnMessageThread(std::function<void()> work, bool runNow);

    QuorvelanderModules::PatchInfo* info_;
    juce::TextEditor* description_ = nullptr;
    juce::TextEditor* soundDesigner_ = nullptr;
    std::unique_ptr<juce::LookAndFeel_V4> scrollBarLook_;
    std::string descriptionBefore_;
    std::string soundDesignerBefore_;
    bool editing_ = false;
    // Cleared when the page goes, so refreshes still queued find it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/** Registers the panels of "Oscilloscope", "MicroScope", "Level" and "PatchInfo". */
void RegisterVisualizerPanels();

}  // namespace QuorvelanderGUI
