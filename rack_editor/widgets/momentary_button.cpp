/*
 * Runs a panel button in two modes chosen by its list. With values to step through, a press goes
 * through clicked and Press to a store, notifications and propagation; without a list, changes of
 * the button state drive the value as a gate through FollowState. Mouse, Return key and glide
 * group all act by way of that state. Tick runs down two counters, one that prolongs the lit look
 * and one that delays the gate's fall. Until a value is bound, a press only lights the button.
 */
#include "rack_editor/widgets/momentary_button.h"

#include <cstdio>

#include "gui/kiv_image_factory.h"
#include "gui/kiv_mouse_gestures.h"
#include "rack_editor/rack/undo_step.h"
#include "rack_editor/widgets/guarded_handler.h"
#include "rack_editor/widgets/panel_image.h"

namespace QuorvelanderGUI {

namespace {

juce::Image LoadButtonImage(const std::string& name) {
    return kiv::ImageFactory::GetImage(kiv::ImageFactory::GetImagePath(), name, kiv::ImageFactory::kNoIndex, {});
}

}  // namespace

MomentaryButton::MomentaryButton() : juce::Button({}) {
    setTriggeredOnMouseDown(true);
    // A focused button took Return and Space wherever the view had scrolled it to; the window's
    // own keys (undo, save) reach the editor whichever control was clicked.
    setWantsKeyboardFocus(false);
    setSize(kDefaultSize, kDefaultSize);
}

MomentaryButton::~MomentaryButton() = default;

// Offset and size are taken over even when the images fail, so the button then shows circles at
// the requested size. Width 0 and height 30 on a new button give 20 x 30.
void MomentaryButton::SetImage(const std::string& name, int offsetX, int offsetY, int width, int height) {
    const std::string upName = name + "-up";
    const std::string downName = name + "-down";
    upImage_ = LoadButtonImage(upName);
    downImage_ = LoadButtonImage(downName);
    if (!upImage_.isValid() || !downImage_.isValid()) {
        if (!upImage_.isValid()) std::fprintf(stderr, "MomentaryButton::SetImage: failed to load %s\n", upName.c_str());
        if (!downImage_.isValid())
            std::fprintf(stderr, "MomentaryButton::SetImage: failed to load %s\n", downName.c_str());
        upImage_ = {};
        downImage_ = {};
    } else if (upImage_.getBounds() != downImage_.getBounds()) {
        // One set of bounds has to fit both pictures: AdjustBoundsImp takes the size from the up
        // image alone.
        std::fprintf(stderr, "MomentaryButton::SetImage: %s and %s don't have the same size.\n", upName.c_str(),
                     downName.c_str());
        upImage_ = {};
        downImage_ = {};
    }
    imageOffsetX_ = offsetX;
    imageOffsetY_ = offsetY;
    setSize(width < 1 ? getWidth() : width, height < 1 ? getHeight() : height);
}

void MomentaryButton::SetValueList(const Quorvelander::ModuleWord& value, const std::vector<float>& list) {
    value_ = value;
    list_ = list;
}

void MomentaryButton::SetValueWord(const Quorvelander::ModuleWord& value) {
    value_ = value;
    list_.clear();
}

void MomentaryButton::SetStepMode(bool wrap, bool reverse) {
    wrap_ = wrap;
    reverse_ = reverse;
}

void MomentaryButton::SetDimmed(bool dimmed) {
    dimmed_ = dimmed;
    repaint();
}

// Siblings are held through safe pointers, so a deleted one turns null and SlideTo passes over it.
void MomentaryButton::SetGlideGroup(const std::vector<MomentaryButton*>& group) {
    glideGroup_.assign(group.begin(), group.end());
    activeGlide_ = nullptr;
}

bool MomentaryButton::IsAtEnd() const {
    if (wrap_ || list_.empty()) return false;
    // The value is compared with the terminal entry's value: a list such as [0, 5, 10] ends at
    // 10, not at its position number 2.
    const float terminal = reverse_ ? list_.front() : list_.back();
    return value_.Load() == terminal;
}

void MomentaryButton::SetForcedLit(bool lit) {
    if (lit == forcedLit_) return;
    forcedLit_ = lit;
    repaint();
}

// The countdown keeps a short press visible after the state has gone back to normal. A positive
// value lights only a gate; a button with a list doesn't light for its value.
bool MomentaryButton::IsLit() const {
    if (forcedLit_ || getState() == buttonDown || litCountdown_ > 0) return true;
    return IsGate() && value_.Load() > 0.0f;
}

// Finds the current value in the list and stores its neighbour in the stepping direction. With [0,
// 5, 10] and 5, a forward press gives 10; the next gives 0 when wrapping and otherwise leaves 10.
// A value not in the list, such as 3, goes to the starting end when wrapping and stays put when
// not. The undo step lives until the return, so the store and its messages fall within it.
void MomentaryButton::Press() {
    if (!value_ || list_.empty()) return;
    UndoStep step(GetUndoRedoManager(), "Button Push");
    const float value = value_.Load();
    const int n = static_cast<int>(list_.size());
    if (!reverse_) {
        int match = -1;
        for (int i = 0; i < n && match < 0; ++i)
            if (list_[static_cast<size_t>(i)] == value) match = i;
        if (match >= 0 && match + 1 < n)
            value_.Store(list_[static_cast<size_t>(match + 1)]);
        else if (wrap_)
            value_.Store(list_.front());
    } else {
        // Searched from the back, so of equal entries the last one counts, as the first does going
        // forward.
        int match = -1;
        for (int i = n - 1; i >= 0 && match < 0; --i)
            if (list_[static_cast<size_t>(i)] == value) match = i;
        if (match >= 1)
            value_.Store(list_[static_cast<size_t>(match - 1)]);
        else if (wrap_)
            value_.Store(list_.back());
    }
    SendChangeBegins(false);
    SendValueChanged(false);
    SendChangeEnds(false);
    PropagateValue(value_.Load());
}

void MomentaryButton::clicked() {
    RunGuarded("QuorvelanderGUI::MomentaryButton::clicked", [this] { Press(); });
}

// Going down raises a gate, clicked() steps a list, and going back to normal starts the gate's
// release, so one path serves both modes. Listeners run by these calls may delete the button,
// hence the check of the safe pointer before the object is touched again.
void MomentaryButton::Tap() {
    if (getState() == buttonDown) return;   // held by the pointer: its release ends the press
    juce::Component::SafePointer<MomentaryButton> self(this);
    setState(buttonDown);
    if (self == nullptr) return;
    clicked();
    if (self == nullptr) return;
    setState(buttonNormal);
}

bool MomentaryButton::keyPressed(const juce::KeyPress& key) {
    if (!isEnabled() || !key.isKeyCode(juce::KeyPress::returnKey)) return false;
    RunGuarded("QuorvelanderGUI::MomentaryButton::keyPressed", [this] { Tap(); });
    return true;
}

// Runs on each change of button state, hovering included. For a gate, down stores 10 unless it is
// there already, and another state with a value other than 0 ends the press. At value 0 hovering
// sends nothing.
void MomentaryButton::FollowState() {
    const bool down = getState() == buttonDown;
    if (down) litCountdown_ = kLitTicks;
    repaint();
    if (!IsGate()) return;
    const float value = value_.Load();
    if (value == 0.0f || down) {
        const float target = down ? kGateOn : 0.0f;
        if (target != value) {
            value_.Store(target);
            SendValueChanged(false);
            PropagateValue(target);
        }
    } else if (kiv::gui::WindowGoing()) {
        // The press ends because the window goes, and its ticks go with it: the gate falls now.
        DropGate();
    } else {
        // A release: the gate falls on the control timer, so even the shortest click is heard.
        releaseCountdown_ = kReleaseTicks;
    }
}

void MomentaryButton::buttonStateChanged() {
    RunGuarded("QuorvelanderGUI::MomentaryButton::buttonStateChanged", [this] { FollowState(); });
}

// Each counter acts on its step from 1 to 0: lit ticks set to 4 end on the fourth tick, a release
// set to 2 drops the gate on the second.
void MomentaryButton::Tick() {
    if (litCountdown_ > 1) {
        --litCountdown_;
    } else if (litCountdown_ == 1) {
        litCountdown_ = 0;
        repaint();
    }
    if (releaseCountdown_ > 1) {
        --releaseCountdown_;
    } else if (releaseCountdown_ == 1) {
        DropGate();
    }
}

void MomentaryButton::DropGate() {
    releaseCountdown_ = 0;
    if (value_ && value_.Load() != 0.0f) value_.Store(0.0f);
    repaint();
    SendValueChanged(false);
    PropagateValue(0.0);
}

void MomentaryButton::FinishAsWindowGoes() {
    if (releaseCountdown_ > 0) DropGate();
}

void MomentaryButton::RefreshFromValue(bool) {}

void MomentaryButton::OnValueChanged(kiv::UpdateGroupMember*) { repaint(); }

double MomentaryButton::MMPCGetValue() { return value_.Load(); }

void MomentaryButton::MMPCSetValue(double value) {
    if (!value_) return;
    // Compared after narrowing to float, so a double that rounds to the value already held sends
    // nothing. Unlike a press, this path does not call PropagateValue.
    const auto newValue = static_cast<float>(value);
    if (newValue != value_.Load()) {
        if (newValue > 0.0f) litCountdown_ = kLitTicks;
        value_.Store(newValue);
        SendValueChanged(false);
    }
    repaint();
}

void MomentaryButton::PaintFace(juce::Graphics& g, bool down) {
    const bool lit = down || IsLit();
    if (HasImages()) {
        DrawScaledImage(g, lit ? downImage_ : upImage_, 0.0f, 0.0f, false);
    } else {
        // The circles follow the width alone: a width of 20 gives 18, with an inner face of 16.
        const auto c = static_cast<float>(getWidth() - 2);
        if (lit) {
            g.setColour(colour_.brighter(1.0f));
            g.fillEllipse(1.0f, 0.5f, c, c);
            g.setColour(colour_);
            g.fillEllipse(2.0f, 1.5f, c - 2.0f, c - 2.0f);
        } else {
            g.setColour(colour_.darker(0.5f));
            g.fillEllipse(1.5f, 1.5f, c - 1.0f, c - 1.0f);
            g.setColour(colour_.brighter(1.0f));
            g.fillEllipse(1.0f, 0.0f, c, c);
            g.setColour(colour_);
            g.fillEllipse(2.0f, 1.0f, c - 2.0f, c - 2.0f);
        }
    }
    if (dimmed_ || IsAtEnd()) g.fillAll(juce::Colours::black.withAlpha(0.5f));
}

void MomentaryButton::paintButton(juce::Graphics& g, bool, bool down) {
    RunGuarded("QuorvelanderGUI::MomentaryButton::paintButton", [&] { PaintFace(g, down); });
}

void MomentaryButton::mouseDown(const juce::MouseEvent& event) {
    RunGuarded("QuorvelanderGUI::MomentaryButton::mouseDown", [&] {
        juce::Button::mouseDown(event);
        if (!glideGroup_.empty()) activeGlide_ = this;
    });
}

// Drag events keep going to the button where the press began, so the pointer is converted into
// each member's own coordinates. Where no member lies under it, the last one stays down.
void MomentaryButton::SlideTo(const juce::MouseEvent& event) {
    MomentaryButton* found = nullptr;
    for (const auto& member : glideGroup_) {
        MomentaryButton* button = member.getComponent();
        if (button == nullptr) continue;
        if (button->getLocalBounds().toFloat().contains(event.getEventRelativeTo(button).position)) {
            found = button;
            break;
        }
    }
    if (found == nullptr || found == activeGlide_.getComponent()) return;
    if (MomentaryButton* active = activeGlide_.getComponent()) active->setState(buttonNormal);
    found->setState(buttonDown);
    activeGlide_ = found;
}

void MomentaryButton::mouseDrag(const juce::MouseEvent& event) {
    RunGuarded("QuorvelanderGUI::MomentaryButton::mouseDrag", [&] {
        juce::Button::mouseDrag(event);
        if (!glideGroup_.empty()) SlideTo(event);
    });
}

void MomentaryButton::mouseUp(const juce::MouseEvent& event) {
    RunGuarded("QuorvelanderGUI::MomentaryButton::mouseUp", [&] {
        juce::Button::mouseUp(event);
        // The press may have slid to a sibling, which the base class call for this button does not
        // release.
        if (MomentaryButton* active = activeGlide_.getComponent()) active->setState(buttonNormal);
        activeGlide_ = nullptr;
    });
}

bool MomentaryButton::hitTest(int x, int y) { return GetRecordedFrame().contains(x, y); }

void MomentaryButton::AdjustBoundsImp() {
    if (!HasImages()) return;
    const juce::Point<int> size = GetImageLogicalSizeTruncated(upImage_);
    // Shifts from the current position, so the frame must be in place beforehand: at (100, 50)
    // with offset (3, 4) the component moves to (97, 46).
    setBounds(getX() - imageOffsetX_, getY() - imageOffsetY_, size.x, size.y);
}

}  // namespace QuorvelanderGUI
