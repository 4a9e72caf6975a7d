// The Reverberator's panel: a live picture of the reverb's impulse response (dry bar, two early
// reflections, the late tail) drawn over a picture of the selected room, and the balance knob's
// bubble in early and late percentages.
//
// Message thread only.
#pragma once

#include <memory>
#include <string>

#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/panels/panel_owned.h"
#include "rack_editor/rack/module_gui.h"

namespace QuorvelanderModules {
class Reverberator;
}

namespace QuorvelanderGUI {

/** The early-reflection level the balance gives: "Early Reflexions: 100%" up to 5 V, then down to 0 %. */
class ReverbEarlyFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 21.0f; }
};

/** The late level: "Late Reflexions: 0%" at 0 V, up to 100 % at 5 V and above. */
class ReverbLateFormatter : public VoltFormatter {
public:
    std::string Format(double value, double position = 0.0) const override;
    float GetMaxCharWidthHint() const override { return 21.0f; }
};

/** What the picture shows, read from the module's inputs. */
struct ReverberatorPictureValues {
    float decay = 0.0f;       ///< 0..1
    int room = 0;             ///< 0..3
    float diffusion = 0.0f;   ///< 0..1
    float balance = 0.0f;     ///< 0..1
    float early1 = 0.0f;      ///< -1..1
    float early2 = 0.0f;      ///< -1..1
    float mix = 0.0f;         ///< 0..1
    bool operator==(const ReverberatorPictureValues& o) const {
        return decay == o.decay && room == o.room && diffusion == o.diffusion && balance == o.balance &&
               early1 == o.early1 && early2 == o.early2 && mix == o.mix;
    }
};

/** Draws the impulse-response picture (180 x 57, transparent where empty) for the values. */
void DrawReverberatorPicture(juce::Image& image, const ReverberatorPictureValues& v);

struct ReverberatorFormatters {
    ReverbEarlyFormatter early;
    ReverbLateFormatter late;
};

class ReverberatorGUI : public PanelOwned<ReverberatorFormatters>, public ModuleGUI {
public:
    /** Picture size in pixels. */
    static constexpr int kPictureWidth = 180;
    static constexpr int kPictureHeight = 57;

    /** The display component: the room picture, then the impulse-response picture. */
    class ReverberatorScreen : public juce::Component {
    public:
        explicit ReverberatorScreen(ReverberatorGUI& owner) : owner_(owner) {}
        void paint(juce::Graphics& g) override;

    private:
        ReverberatorGUI& owner_;
    };

    /** Builds the page of `module`'s voice in `panel`. */
    ReverberatorGUI(ModuleGUIPanel* panel, Quorvelander::Module* module);
    ~ReverberatorGUI() override;
    /** Red. */
    int GetColourFamily() override { return kRed; }
    /** "display" places the picture, centred; other names are ignored. */
    void HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) override;
    /** Redraws the picture when an input it shows moved. */
    void OnTick() override;

    /** The impulse-response picture. */
    const juce::Image& GetPicture() const { return picture_; }
    /** The values it shows. */
    const ReverberatorPictureValues& GetPictureValues() const { return values_; }
    /** The display component. */
    ReverberatorScreen& GetScreen() { return *screen_; }

private:
    ReverberatorPictureValues ReadValues() const;
    void Redraw();

    QuorvelanderModules::Reverberator* reverberator_ = nullptr;
    std::unique_ptr<ReverberatorScreen> ownedScreen_;
    ReverberatorScreen* screen_;
    ReverberatorPictureValues values_;
    juce::Image rooms_[4];
    juce::Image picture_;
};

/** Registers the panel for "Reverberator". */
void RegisterReverberatorPanel();

}  // namespace QuorvelanderGUI
