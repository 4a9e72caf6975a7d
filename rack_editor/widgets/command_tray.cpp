/*
 * Runs a tray of picture buttons that slides up from a panel's bottom edge, and the toggle button
 * that fades in to open and close it. Two process-wide slots name the open tray and the shown
 * toggle, so opening or showing one first retires the other; changes to the slots are made under
 * their lock. Rectangles are kept in panel coordinates and converted by InParent at each
 * placement, because tray and toggle may live in a host component instead of the panel. SetButtons
 * has to run before Open, as it computes the closed and open rectangles. A click on an entry runs
 * its action and then, if the entry asks for it, closes the tray.
 */
#include "rack_editor/widgets/command_tray.h"

#include <cstdio>

#include "gui/kiv_image_factory.h"
#include "gui/kiv_juce_text.h"
#include "platform/kiv_library_unload.h"
#include "platform/kiv_owned_lock.h"
#include "platform/kiv_threads.h"
#include "rack_editor/widgets/guarded_handler.h"
#include "rack_editor/widgets/panel_image.h"
#include "rack_editor/widgets/value_bubble.h"

namespace QuorvelanderGUI {

namespace {

// The process-wide slots and their lock (re-entrant: nested operations on one thread take it
// again). Made on first use, at the latest by the first tray's construction, so they are
// destroyed at exit only after every static object that owns a tray.
struct TraySlots {
    kiv::OwnedLock lock;
    CommandTray* openTray = nullptr;
    CommandTrayButton* shownButton = nullptr;
};

TraySlots& Slots() {
    // Left alone at the process's exit, where the message thread may still use it.
    static kiv::FreedWithLibrary<TraySlots> slots(new TraySlots());
    return *slots;
}

// The tray's slide and the button's fade: start slow, end fast.
constexpr double kAnimationStartSpeed = 0.0;
constexpr double kAnimationEndSpeed = 2.0;
// A bubble may open to the right only with this much room beyond the button.
constexpr int kBubbleRoomToTheRight = 200;
// The bubble points at the button widened by this much on each side.
constexpr int kBubbleTargetMargin = 7;

juce::Image LoadPicture(const std::string& name) {
    return kiv::ImageFactory::GetImage(kiv::ImageFactory::GetImagePath(), name, kiv::ImageFactory::kNoIndex, {});
}

// Reports a tray picture that is not the size of a button; the picture is still used.
void CheckButtonPictureSize(const std::string& name, const juce::Image& image) {
    const juce::Point<float> size = GetImageLogicalSize(image);
    if (size.x != static_cast<float>(CommandTray::kButtonSize))
        std::fprintf(stderr, "CommandTray image %s has a width of %f instead of %d\n", name.c_str(),
                     static_cast<double>(size.x), CommandTray::kButtonSize);
    if (size.y != static_cast<float>(CommandTray::kButtonSize))
        std::fprintf(stderr, "CommandTray image %s has a height of %f instead of %d\n", name.c_str(),
                     static_cast<double>(size.y), CommandTray::kButtonSize);
}

// No proxy picture is used, so the real component changes its bounds and alpha step by step.
// During a slide getHeight() therefore returns an intermediate value, which Open relies on to
// recognise a tray still in motion.
void Animate(juce::Component& component, juce::Rectangle<int> target, float alpha) {
    juce::Desktop::getInstance().getAnimator().animateComponent(&component, target, alpha, CommandTray::kAnimationMs,
                                                                false, kAnimationStartSpeed, kAnimationEndSpeed);
}

void JumpTo(juce::Component& component, juce::Rectangle<int> target) {
    // The cancel has to come first, or a running animation would overwrite the new bounds at its
    // next step. Passing false leaves the component where it is instead of sending it to the old
    // target.
    juce::Desktop::getInstance().getAnimator().cancelAnimation(&component, false);
    component.setBounds(target);
}

}  // namespace

// ---- Toggle button ---------------------------------------------------------------------------------------

CommandTrayButton::CommandTrayButton(CommandTray& tray) : tray_(tray) {
    Slots();
    setInterceptsMouseClicks(false, false);
}

CommandTrayButton::~CommandTrayButton() {
    // FadeIn calls FadeOut through the slot's pointer, so a destroyed button must not stay in it.
    kiv::ScopedLock guard(Slots().lock.Get());
    if (Slots().shownButton == this) Slots().shownButton = nullptr;
}

CommandTrayButton* CommandTrayButton::GetShownButton() {
    kiv::ScopedLock guard(Slots().lock.Get());
    return Slots().shownButton;
}

juce::Component* CommandTrayButton::Host() const { return &tray_.Parent(); }

// Runs once, at the first FadeIn, and reads the panel's size and children at that moment, so the
// panel must be laid out by then. A failure clears enabled_, after which fading and painting do
// nothing; as prepared_ is already set, loading is not tried again.
void CommandTrayButton::Prepare() {
    prepared_ = true;
    const std::string upName = imageName_ + "-up";
    const std::string downName = imageName_ + "-down";
    up_ = LoadPicture(upName);
    down_ = LoadPicture(downName);
    for (const auto& [name, image] : {std::make_pair(upName, up_), std::make_pair(downName, down_)}) {
        if (!image.isValid()) {
            std::fprintf(stderr, "CommandTrayButton: couldn't load image %s:\n", name.c_str());
            enabled_ = false;
            return;
        }
    }
    // paint swaps the two pictures within one rectangle and at one offset, which works only if
    // their sizes agree.
    if (up_.getBounds() != down_.getBounds()) {
        std::fprintf(stderr, "CommandTrayButton: images %s and %s don't have the same size\n", upName.c_str(),
                     downName.c_str());
        enabled_ = false;
        return;
    }
    juce::Component& panel = tray_.GetPanel();
    const juce::Point<int> size = GetImageLogicalSizeTruncated(up_);
    const int w = size.x;
    int h = size.y;
    const int x = (panel.getWidth() - w) / 2;
    int y = panel.getHeight() - h;
    // The button's top edge keeps off the jacks near the panel's bottom edge.
    const auto coversProtected = [&](int px) {
        // The frame's own visibility does not matter here (it may not be shown yet): ask its
        // children, front first, for the deepest component at the point.
        const juce::Point<int> p(px, y);
        // Only the frontmost component found at the point decides: a protected one lying beneath
        // another component does not count.
        for (int i = panel.getNumChildComponents(); --i >= 0;) {
            juce::Component* child = panel.getChildComponent(i);
            if (!child->isVisible() || !child->getBounds().contains(p)) continue;
            juce::Component* under = child->getComponentAt(p - child->getPosition());
            if (under != nullptr) return dynamic_cast<CommandTray::ProtectedComponent*>(under) != nullptr;
        }
        return false;
    };
    // Each step lowers the top edge by one pixel while the bottom edge stays on the panel's. With
    // a panel 380 high and a picture 20 high, three steps take y from 360 to 363 and h from 20 to
    // 17. imageOffset_ drops by the same 3, so the picture keeps its place and loses its top rows.
    // The left, middle and right of the edge are tested, and kMinimumHeight ends the search even
    // if a jack is still covered.
    while (h > kMinimumHeight && (coversProtected(x) || coversProtected(x + w / 2) || coversProtected(x + w))) {
        ++y;
        --h;
        --imageOffset_;
    }
    rectangle_ = {x, y, w, h};
    // Starting transparent lets the first FadeIn rise from nothing.
    setAlpha(0.0f);
    setInterceptsMouseClicks(false, false);
}

void CommandTrayButton::FadeIn() {
    kiv::ScopedLock guard(Slots().lock.Get());
    if (!enabled_ || shown_) return;
    // The other button's FadeOut takes the lock again on this thread and empties the slot, which
    // is filled with this button further down.
    if (Slots().shownButton != nullptr && Slots().shownButton != this) Slots().shownButton->FadeOut();
    if (!prepared_) Prepare();
    // Prepare may just have disabled the button, so the flag is checked a second time.
    if (!enabled_) return;
    juce::Component* host = Host();
    if (getParentComponent() != host) host->addChildComponent(this);
    // A fade-out may still be running from an earlier place; it is stopped before the bounds are
    // set, so that it cannot move the button back.
    juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
    setBounds(tray_.InParent(rectangle_));
    setVisible(true);
    toFront(false);
    Slots().shownButton = this;
    // The target equals the current bounds, so only the alpha changes.
    Animate(*this, getBounds(), 1.0f);
    setInterceptsMouseClicks(true, false);
    shown_ = true;
}

void CommandTrayButton::FadeOut() {
    kiv::ScopedLock guard(Slots().lock.Get());
    if (!enabled_ || !shown_) return;
    if (Slots().shownButton == this) Slots().shownButton = nullptr;
    Animate(*this, getBounds(), 0.0f);
    // The button stays in the component tree at alpha 0, where it would still catch clicks meant
    // for what lies below it.
    setInterceptsMouseClicks(false, false);
    shown_ = false;
}

void CommandTrayButton::mouseExit(const juce::MouseEvent& event) {
    juce::Component& panel = tray_.GetPanel();
    if (getParentComponent() == &panel) return;   // the frame's own mouse-exit sees to it
    // In a host the button is a sibling or outsider to the panel, so moving from it onto the panel
    // also raises a mouse exit. The position is converted to panel coordinates, and the button
    // fades only when the mouse has left the panel too.
    if (panel.getLocalBounds().contains(event.getEventRelativeTo(&panel).getPosition())) return;
    FadeOut();
}

void CommandTrayButton::paint(juce::Graphics& g) {
    if (!enabled_ || !up_.isValid() || !down_.isValid()) return;
    // The picture depends on the open-tray slot, not on a state of the button, which is why Open,
    // Close and DismissActive repaint the toggle after changing the slot.
    const juce::Image& image = CommandTray::GetOpenTray() == &tray_ ? down_ : up_;
    DrawScaledImage(g, image, 0.0f, static_cast<float>(imageOffset_), false);
}

void CommandTrayButton::mouseDown(const juce::MouseEvent&) {
    RunGuarded("CommandTrayButton::mouseDown", [this] {
        if (CommandTray::GetOpenTray() == &tray_)
            tray_.Close(true);
        else
            tray_.Open();
    });
}

// ---- Tray ------------------------------------------------------------------------------------------------

CommandTray::CommandTray(juce::Component& panel)
    : panel_(panel), bubble_(std::make_unique<ValueBubble>()), toggle_(*this) {}

CommandTray::~CommandTray() {
    kiv::ScopedLock guard(Slots().lock.Get());
    if (Slots().openTray == this) Slots().openTray = nullptr;
}

CommandTray* CommandTray::GetOpenTray() {
    kiv::ScopedLock guard(Slots().lock.Get());
    return Slots().openTray;
}

// Falls back to the panel when there is no host. The answer can change between calls, so callers
// ask again at each placement instead of keeping it.
juce::Component& CommandTray::Parent() const {
    // A host in another window tree (the frame is held apart) would place the tray nowhere near it.
    juce::Component* host = host_.getComponent();
    if (host == nullptr || host->getTopLevelComponent() != panel_.getTopLevelComponent()) return panel_;
    return *host;
}

juce::Rectangle<int> CommandTray::InParent(juce::Rectangle<int> panelRectangle) const {
    juce::Component& parent = Parent();
    if (&parent == &panel_) return panelRectangle;
    // Only the origin is converted and the size is kept: with the panel at (100, 40) in the
    // parent, a rectangle at (10, 200) lands at (110, 240).
    return panelRectangle + parent.getLocalPoint(&panel_, juce::Point<int>());
}

// Brings tray and toggle back in line after the panel was moved, hidden or put in another window.
// Without a host nothing is needed, since children of the panel move with it.
void CommandTray::FollowPanel() {
    kiv::ScopedLock guard(Slots().lock.Get());
    if (host_ == nullptr) return;
    const bool isOpen = Slots().openTray == this;
    // Children of a host do not vanish with the panel, so a hidden panel has to give up both slots
    // and put tray and toggle away itself, without animation.
    if (!panel_.isVisible()) {
        if (isOpen) Slots().openTray = nullptr;
        HideBubble();
        if (toggle_.shown_) {
            if (Slots().shownButton == &toggle_) Slots().shownButton = nullptr;
            toggle_.shown_ = false;
            juce::Desktop::getInstance().getAnimator().cancelAnimation(&toggle_, false);
            toggle_.setAlpha(0.0f);
            toggle_.setInterceptsMouseClicks(false, false);
        }
        JumpTo(*this, InParent(closed_));
        return;
    }
    juce::Component& parent = Parent();
    if (getParentComponent() != &parent) {
        parent.addChildComponent(this);
        setVisible(true);
    }
    JumpTo(*this, InParent(isOpen ? open_ : closed_));
    if (toggle_.prepared_ && toggle_.enabled_) {
        if (toggle_.getParentComponent() != &parent) parent.addChildComponent(toggle_);
        // A fade under way would put the old place back at its next step.
        juce::Desktop::getInstance().getAnimator().cancelAnimation(&toggle_, false);
        // Cancelling leaves the alpha wherever the fade had got to, so its end value is set
        // directly.
        toggle_.setAlpha(toggle_.shown_ ? 1.0f : 0.0f);
        toggle_.setBounds(InParent(toggle_.rectangle_));
        if (toggle_.shown_) toggle_.toFront(false);
        if (isOpen) toBehind(&toggle_);
    }
    HideBubble();
}

void CommandTray::PlaceInParent() {
    juce::Component& parent = Parent();
    if (getParentComponent() != &parent) parent.addAndMakeVisible(this);
}

// Replaces all entries and recomputes both rectangles from the panel's current size, so the panel
// needs its final size before this call. The tray ends up closed.
void CommandTray::SetButtons(const std::vector<ButtonInfo>& infos) {
    if (GetOpenTray() == this) Close(false);
    HideBubble();
    highlighted_ = -1;
    entries_.clear();
    int y = kFirstButtonY;
    for (const ButtonInfo& info : infos) {
        const std::string onName = info.image + "-on";
        const std::string offName = info.image + "-off";
        const juce::Image on = LoadPicture(onName);
        const juce::Image off = LoadPicture(offName);
        for (const auto& [name, image] : {std::make_pair(onName, on), std::make_pair(offName, off)}) {
            if (image.isValid())
                CheckButtonPictureSize(name, image);
            else
                std::fprintf(stderr, "CommandTray failed to load image %s\n", name.c_str());
        }
        // An entry lacking either picture is left out before y advances, so the remaining buttons
        // close up without a gap.
        if (!on.isValid() || !off.isValid()) continue;
        Entry entry;
        entry.text = info.text;
        entry.on = on;
        entry.off = off;
        entry.rectangle = {kButtonX, y, kButtonSize, kButtonSize};
        entry.action = info.action;
        entry.enabled = info.enabled;
        entry.closesTray = info.closesTray;
        entry.closesAtOnce = info.closesAtOnce;
        entries_.push_back(std::move(entry));
        y += kButtonPitch;
    }
    const int h = y + kBottomMargin;
    const int x = (panel_.getWidth() - kTrayWidth) / 2;
    // Both rectangles end at the panel's bottom edge and differ only in height, so animating
    // between them makes the tray grow upwards from that edge or shrink back into it.
    closed_ = {x, panel_.getHeight(), kTrayWidth, 0};
    open_ = {x, panel_.getHeight() - h, kTrayWidth, h};
    // The tray starts as a child of the panel, so closed_ can be applied below without conversion;
    // Open moves it to the host if there is one.
    if (getParentComponent() != &panel_) panel_.addAndMakeVisible(this);
    setVisible(true);
    JumpTo(*this, closed_);
}

void CommandTray::Open() {
    kiv::ScopedLock guard(Slots().lock.Get());
    if (Slots().openTray == this) return;
    if (Slots().openTray != nullptr) Slots().openTray->Close(true);
    Slots().openTray = this;
    PlaceInParent();
    // A closed tray is put at the start of its slide in the coordinates of the parent it has now.
    // One still sliding shut has some height left and reverses from where it is.
    if (getHeight() == 0) JumpTo(*this, InParent(closed_));
    // Conditions are asked once per opening, and painting and clicks use the stored answer until
    // the next one. An entry without a condition counts as enabled.
    for (Entry& entry : entries_) entry.enabledNow = !entry.enabled || entry.enabled();
    Animate(*this, InParent(open_), 1.0f);
    highlighted_ = -1;
    if (toggle_.getParentComponent() == getParentComponent()) toBehind(&toggle_);
    toggle_.repaint();
    repaint();
}

void CommandTray::Close(bool animate) {
    kiv::ScopedLock guard(Slots().lock.Get());
    // The slot is emptied only if it names this tray, so closing a tray that is not open leaves
    // the open one registered.
    if (Slots().openTray == this) Slots().openTray = nullptr;
    if (animate)
        Animate(*this, InParent(closed_), 1.0f);
    else
        JumpTo(*this, InParent(closed_));
    toggle_.repaint();
}

void CommandTray::DismissActive(juce::Component* component) {
    kiv::ScopedLock guard(Slots().lock.Get());
    CommandTray* open = Slots().openTray;
    if (open == nullptr) return;
    // A null component dismisses whichever tray is open; otherwise only a tray in the same
    // top-level window is affected.
    if (component != nullptr && component->getTopLevelComponent() != open->getTopLevelComponent()) return;
    Slots().openTray = nullptr;
    JumpTo(*open, open->InParent(open->closed_));
    open->toggle_.repaint();
}

void CommandTray::paint(juce::Graphics& g) {
    if (getHeight() == 0) return;
    g.setColour(juce::Colour(kBackgroundArgb));
    // The shape is drawn taller than the component, so its lower rounded corners are clipped away
    // and only the top ones show. Entries are placed from the tray's top edge and so ride up with
    // it during the slide.
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(getWidth()), static_cast<float>(getHeight() + kTrayWidth),
                           kCornerRadius);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        g.setOpacity(entry.enabledNow ? 1.0f : kDisabledOpacity);
        DrawScaledImage(g, static_cast<int>(i) == highlighted_ ? entry.on : entry.off,
                        static_cast<float>(entry.rectangle.getX()), static_cast<float>(entry.rectangle.getY()), false);
    }
}

void CommandTray::mouseDown(const juce::MouseEvent& event) {
    const juce::Point<int> p = event.getPosition();
    juce::Component::SafePointer<CommandTray> self(this);
    for (size_t i = 0; i < entries_.size() && self != nullptr; ++i) {
        if (!entries_[i].rectangle.contains(p) || !entries_[i].enabledNow) continue;
        highlighted_ = static_cast<int>(i);
        // The highlight is set before the action runs and lasts until the next Open or SetButtons,
        // including in a tray that stays open after the click.
        repaint();
        // The action may rebuild or remove the panel: keep copies of what is needed after it.
        const auto action = entries_[i].action;
        const juce::Rectangle<int> rectangle = entries_[i].rectangle;
        const bool closesTray = entries_[i].closesTray;
        const bool closesAtOnce = entries_[i].closesAtOnce;
        RunGuarded("CommandTray::mouseDown", [&] {
            if (action) action(*this, rectangle);
        });
        // If the action destroyed the tray, no member may be touched from here on, not even the
        // loop's own condition.
        if (self == nullptr) return;
        if (closesTray) Close(!closesAtOnce);
        if (closesAtOnce) {
            kiv::ScopedLock guard(Slots().lock.Get());
            if (Slots().shownButton == &toggle_) Slots().shownButton = nullptr;
        }
        HideBubble();
    }
}

void CommandTray::mouseMove(const juce::MouseEvent& event) {
    // Once an entry has been clicked, descriptions stay off until the highlight is reset.
    if (highlighted_ != -1) return;
    RunGuarded("CommandTray::mouseMove", [&] { ShowDescriptionAt(event.getPosition()); });
}

void CommandTray::ShowDescriptionAt(juce::Point<int> p) {
    for (const Entry& entry : entries_) {
        if (!entry.rectangle.contains(p)) continue;
        // An entry without text is treated like empty space: the loop ends and the bubble is
        // hidden.
        if (entry.text.empty()) break;
        juce::Component* parent = getParentComponent();
        if (parent == nullptr) return;
        // The bubble is shown in the tray's parent, so the entry's rectangle is shifted by the
        // tray's position there.
        const juce::Rectangle<int> target =
            (entry.rectangle + getPosition()).expanded(kBubbleTargetMargin, 0);
        // Adding the margin back measures from the button's own right edge. In a parent 500 wide,
        // a button ending at 290 gives 500 - 297 + 7 = 210 and the bubble opens to the right; one
        // ending at 300 gives exactly 200, which is not enough, and both sides are allowed.
        const bool roomToTheRight = parent->getWidth() - target.getRight() + kBubbleTargetMargin > kBubbleRoomToTheRight;
        bubble_->setAllowedPlacement(roomToTheRight ? juce::BubbleComponent::right
                                                    : (juce::BubbleComponent::left | juce::BubbleComponent::right));
        bubble_->SetText(kiv::JuceText(entry.text));
        bubble_->ShowAt(*parent, target);
        return;
    }
    HideBubble();
}

void CommandTray::mouseExit(const juce::MouseEvent&) { HideBubble(); }

void CommandTray::HideBubble() {
    if (bubble_) bubble_->setVisible(false);
}

}  // namespace QuorvelanderGUI
