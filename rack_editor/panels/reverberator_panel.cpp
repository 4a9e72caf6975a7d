/*
 * Draws the reverb's response into an image that is kept between paints. ReadValues turns the
 * module's input voltages into normalised values, and DrawReverberatorPicture renders them. OnTick
 * compares fresh values with the stored ones and redraws only on a difference, while the screen
 * component just paints the room and the finished image on top. The constructor does the first
 * reading and drawing, so an unchanged module costs no redraw.
 */
#include "rack_editor/panels/reverberator_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/module.h"
#include "gui/kiv_image_factory.h"
#include "modules/delays/reverberator.h"
#include "rack_editor/panels/register_panel_class.h"
#include "rack_editor/widgets/drop_down_menu.h"
#include "rack_editor/widgets/panel_image.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/sketch_controls.h"

namespace QuorvelanderGUI {

namespace {

std::string WholePercent(double p) {
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", p);
    return text;
}

const juce::Colour kDryColour(0xFFCE7032);
const juce::Colour kReflectionColour(0xFF727272);
const juce::Colour kTailFrom(0x187E4751);
const juce::Colour kTailTo(0xCC7E4751);

// Equals the picture's height, so bars and tail stand on its bottom edge.
constexpr float kBaseline = 57.0f;
constexpr float kTailStart = 33.0f;
// The rooms of "inSize", whose list holds 0, 1, 2 and 3, in that order (as the pictures).
const char* const kRoomNames[4] = {"Studio", "Hall", "Club", "Arena"};
// Indexed by the same room number as the names; keep both lists in step.
const char* const kRoomPictures[4] = {"reverberator-grid-studio", "reverberator-grid-hall", "reverberator-grid-club",
                                      "reverberator-grid-arena"};

float Unit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
float Signed(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// Minimal-standard generator (48271, 2^31 - 1).
struct MinStd {
    uint32_t state;
    uint32_t Next() {
        // The product needs 64 bits, as a 31-bit state times 48271 overflows 32. The state must
        // not be 0, which would repeat forever. Seed 6 gives 289626 first.
        state = uint32_t((uint64_t(state) * 48271u) % 2147483647u);
        return state;
    }
};

void VerticalLine(juce::Graphics& g, float x, float height, float thickness) {
    juce::Path p;
    p.startNewSubPath(x, kBaseline);
    p.lineTo(x, kBaseline - height);
    g.strokePath(p, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

}  // namespace

std::string ReverbEarlyFormatter::Format(double v, double) const {
    double p = 0.0;
    // Full up to 5 V, then falling: 7.5 V gives 200 - 150 = 50%. Negative input gives 0%.
    if (v >= 0.0) p = v <= 5.0 ? 100.0 : 200.0 - 20.0 * v;
    return "Early Reflexions: " + WholePercent(p) + "%";
}

std::string ReverbLateFormatter::Format(double v, double) const {
    double p = 0.0;
    if (v >= 0.0) p = v <= 5.0 ? 20.0 * v : 100.0;
    return "Late Reflexions: " + WholePercent(p) + "%";
}

void DrawReverberatorPicture(juce::Image& image, const ReverberatorPictureValues& v) {
    // The image is reused, so the old drawing must go; clearing to transparent lets the room
    // picture show through.
    image.clear(image.getBounds(), juce::Colours::transparentBlack);
    juce::Graphics g(image);
    const float width = float(image.getWidth());
    // Dry and wet are both full at a mix of 0.5, and each fades only on the other's side: a mix of
    // 0.25 gives dry 1 and wet 0.5.
    const float dry = std::min(1.0f, 2.0f - 2.0f * v.mix);
    const float wet = std::min(1.0f, 2.0f * v.mix);
    const float late = std::min(1.0f, 2.0f * v.balance);

    // Dry bar.
    g.setColour(kDryColour);
    VerticalLine(g, 6.0f, 43.0f * dry, 2.0f);
    // Early reflections.
    g.setColour(kReflectionColour);
    // The tuning moves this line between x = 6 and 26, and the next one between 6 and 44. Both
    // height formulas meet at a balance of 0.5, where 75 x 0.5 = 37.5, so the line does not jump
    // there.
    VerticalLine(g, 16.0f + 10.0f * v.early1, v.balance <= 0.5f ? 37.5f * wet : 75.0f * (1.0f - v.balance) * wet, 2.0f);
    VerticalLine(g, 25.0f + 19.0f * v.early2, v.balance <= 0.5f ? 33.0f * wet : 66.0f * (1.0f - v.balance) * wet, 2.0f);

    // Late tail: envelope from 30 x wet x late at its start to 0 at its end.
    const float length = std::max(5.0f * v.decay * (width - kTailStart), 5.0f);
    auto envelope = [&](float x) {
        // c falls from 1 at the start to 0 at the end. The exponential is scaled to the same
        // limits, so halfway along the height is only about 7.6% of the start.
        const float c = (kTailStart + length - x) / length;
        return 30.0f * wet * late * (std::exp(5.0f * c) - 1.0f) / (std::exp(5.0f) - 1.0f);
    };
    // Short tails still get five segments: a length of 10 gives steps of 2.
    const float step = length < 25.0f ? length / 5.0f : 5.0f;
    juce::Path tail;
    tail.startNewSubPath(kTailStart, kBaseline);
    for (float x = kTailStart; x < kTailStart + length; x += step) tail.lineTo(x, kBaseline - envelope(x));
    // The loop stops short of the end, so the exact end point is added before the outline drops to
    // the baseline and closes.
    tail.lineTo(kTailStart + length, kBaseline - envelope(kTailStart + length));
    tail.lineTo(kTailStart + length, kBaseline);
    tail.closeSubPath();
    // More diffusion brings the dense colour closer: at 1 the gradient ends 14.7 pixels after the
    // start, at 0 it ends 294 pixels after it, beyond the right edge.
    g.setGradientFill(juce::ColourGradient(kTailFrom, kTailStart, 0.0f, kTailTo,
                                           kTailStart + (2.0f - 1.9f * v.diffusion) * (width - kTailStart), 0.0f, false));
    g.fillPath(tail);

    // Late reflection lines, the same for the same settings.
    g.setColour(kReflectionColour);
    // The fixed seed keeps the lines from jumping about between redraws.
    MinStd random{6};
    float x = kTailStart;
    float grow = 1.0f;
    bool first = true;
    while (x <= kTailStart + length) {
        // Both numbers are drawn on every pass, even though the first line ignores r1; skipping
        // one would shift all later lines.
        const uint32_t r1 = random.Next();
        const uint32_t r2 = random.Next();
        // The first line matches the envelope exactly; later ones vary between about 0.8 and 1.1
        // times its height.
        const float k = first ? 1.0f : 0.8f + 0.3f * float(double(r1) - 1.0) / 2147483648.0f;
        VerticalLine(g, x, k * envelope(x), 1.25f);
        // Gaps start at 6 to 10 pixels and shrink by 5% per line. The floor of 2 keeps x
        // advancing, so the loop ends.
        x += std::max(2.0f, (6.0f + 4.0f * float(double(r2) - 1.0) / 2147483648.0f) * grow);
        grow *= 0.95f;
        first = false;
    }
}

void ReverberatorGUI::ReverberatorScreen::paint(juce::Graphics& g) {
    const int room = owner_.values_.room;
    // The room is skipped if its picture failed to load; the response is still drawn.
    if (room >= 0 && room < 4 && owner_.rooms_[room].isValid()) DrawScaledImage(g, owner_.rooms_[room], 0.0f, 0.0f, false);
    g.drawImageAt(owner_.picture_, 0, 0);
}

ReverberatorGUI::ReverberatorGUI(ModuleGUIPanel* panel, Quorvelander::Module* module)
    : ModuleGUI(panel, module),
      ownedScreen_(std::make_unique<ReverberatorScreen>(*this)),
      screen_(ownedScreen_.get()),
      picture_(juce::Image::ARGB, kPictureWidth, kPictureHeight, true) {
    LoadGUIDefinition("reverberator");
    SetOnlineHelpPage("reverberator");
    reverberator_ = dynamic_cast<QuorvelanderModules::Reverberator*>(module);
    if (reverberator_ == nullptr) {
        // The page stays without bubbles or room pictures, its image blank, and OnTick returns at
        // once.
        std::fprintf(stderr, "ReverberatorGUI: bad module pointer.\n");
        return;
    }
    values_ = ReadValues();
    const SharedVoltFormatters& shared = GetSharedVoltFormatters();
    SetupBubble("inDecay", shared.percent10V, nullptr, nullptr);
    SetupBubble("inMix", shared.balanceMiddle100, nullptr, nullptr);
    SetupBubble("inLowFreqCutoff", shared.hertz, nullptr, nullptr);
    SetupBubble("inHighFreqCutoff", shared.hertz, nullptr, nullptr);
    SetupBubble("inDiffusion", shared.knobPercentFormatter, nullptr, nullptr);
    SetupBubble("inEarly1Tune", shared.percent5V, nullptr, nullptr);
    SetupBubble("inEarly2Tune", shared.percent5V, nullptr, nullptr);
    // The one knob gets both texts: 7.5 V reads 50% early and 100% late.
    SetupBubble("inEarlyLateBalance", &Owned().early, &Owned().late, nullptr);
    if (auto* rooms = dynamic_cast<DropDownMenu*>(GetControl("inSize"))) {
        std::vector<DropDownMenu::Item> items;
        // An item's value is its index, the number ReadValues expects from "inSize".
        for (int i = 0; i < 4; ++i) items.push_back({kRoomNames[i], float(i)});
        rooms->SetItems(items, 1);
        // Light print: the drop-down's window is dark.
        TextStyle style = rooms->GetStyle();
        style.textColour = 0xffd7d7d7;
        rooms->SetStyle(style);
        if (auto* sketch = dynamic_cast<SketchDropDown*>(rooms)) sketch->RefreshText();
    }
    for (int i = 0; i < 4; ++i)
        rooms_[i] = kiv::ImageFactory::GetImage(kiv::ImageFactory::GetImagePath(), kRoomPictures[i],
                                                kiv::ImageFactory::kNoIndex, {});
    // Needed here because OnTick draws nothing until a value differs from those just read.
    DrawReverberatorPicture(picture_, values_);
}

ReverberatorGUI::~ReverberatorGUI() = default;

ReverberatorPictureValues ReverberatorGUI::ReadValues() const {
    ReverberatorPictureValues v;
    if (reverberator_ == nullptr) return v;
    const qc4::StandardReverb& d = reverberator_->dsp();
    // Inputs of 0 to 10 V become 0 to 1, and the tunings of -5 to 5 V become -1 to 1; values
    // outside are clamped. A first tuning of -2.5 V gives -0.5, which puts its line at x = 11.
    v.decay = Unit(d.inDecay.Load() / 10.0f);
    v.diffusion = Unit(d.inDiffusion.Load() / 10.0f);
    v.balance = Unit(d.inEarlyLateBalance.Load() / 10.0f);
    v.mix = Unit(d.inMix.Load() / 10.0f);
    v.early1 = Signed(d.inEarly1Tune.Load() / 5.0f);
    v.early2 = Signed(d.inEarly2Tune.Load() / 5.0f);
    float room = d.inSize.Load();
    room = room < 0.0f ? 0.0f : (room > 3.0f ? 3.0f : room);
    // NaN passes the clamp above, and rounding it has no defined result, so it counts as room 0.
    // Otherwise the nearest room is taken: 1.6 gives 2.
    v.room = std::isnan(room) ? 0 : int(std::lround(room));
    return v;
}

void ReverberatorGUI::Redraw() {
    DrawReverberatorPicture(picture_, values_);
    // screen_ stays valid after the page takes the component over, so this works before and after
    // placing.
    screen_->repaint();
}

void ReverberatorGUI::OnTick() {
    if (reverberator_ == nullptr) return;
    const ReverberatorPictureValues now = ReadValues();
    if (now == values_) return;
    // Stored before redrawing, because both the drawing and paint's choice of room read values_.
    values_ = now;
    Redraw();
}

void ReverberatorGUI::HandlePlaceholder(SketchControlPlaceholder* placeholder, int x, int y, int w, int h) {
    if (placeholder == nullptr || placeholder->id != "display" || ownedScreen_ == nullptr) return;
    // Centres the fixed-size picture: a placeholder 200 wide leaves 10 pixels on each side, and a
    // smaller one is overlapped evenly.
    ownedScreen_->setBounds(x + (w - kPictureWidth) / 2, y + (h - kPictureHeight) / 2, kPictureWidth, kPictureHeight);
    AddControl(ownedScreen_.release(), true, true);
}

void RegisterReverberatorPanel() { RegisterModuleGUI<ReverberatorGUI>("Reverberator"); }

}  // namespace QuorvelanderGUI
