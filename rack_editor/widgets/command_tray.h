// The command tray of a module's rack frame: a narrow column of icon buttons (remove, duplicate,
// sync, help) that slides up from the frame's bottom edge, opened and closed by a small toggle
// button centred on that edge, which fades in while the mouse is over the frame. One tray open and
// one toggle button shown in the whole process: opening another closes the first. Hovering over a
// tray button shows its description in a value bubble.
//
// Message thread. The process-wide slots (open tray, shown toggle button) are only read and
// written under one process-wide re-entrant lock.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace QuorvelanderGUI {

class CommandTray;
class ValueBubble;

// The small button that opens and closes its tray.
class CommandTrayButton : public juce::Component {
public:
    /** Height the button never shrinks below while it keeps its top edge off protected children. */
    static constexpr int kMinimumHeight = 10;

    /** Enabled, not prepared, not shown. */
    explicit CommandTrayButton(CommandTray& tray);
    /** Leaves the process-wide shown-button slot when it holds this button. */
    ~CommandTrayButton() override;

    /** Base name of the "-up" and "-down" images (set by the panel frame before the first fade-in). */
    void SetImageName(const std::string& name) { imageName_ = name; }
    /** See SetImageName. */
    const std::string& GetImageName() const { return imageName_; }

    /** Shows the button (fading in) and makes it the process's shown button; the first call loads its images. */
    void FadeIn();
    /** Hides the button (fading out) and leaves the shown-button slot. */
    void FadeOut();

    /** False for good after an image problem: draws nothing, ignores fades. */
    bool IsButtonEnabled() const { return enabled_; }
    /** True between FadeIn and FadeOut. */
    bool IsShown() const { return shown_; }
    /** Vertical shift of the images (0 or negative) after the top edge moved off a protected child. */
    int GetImageOffset() const { return imageOffset_; }
    /** Where the button sits in frame coordinates (valid after the first FadeIn). */
    juce::Rectangle<int> GetFrameRectangle() const { return rectangle_; }

    /** The button shown in this process, or null. */
    static CommandTrayButton* GetShownButton();

    /** Draws "-down" while its tray is open, else "-up". */
    void paint(juce::Graphics& g) override;
    /** Opens the tray, or closes it animated when it is the open one. */
    void mouseDown(const juce::MouseEvent& event) override;
    /** Living above the frame, the button fades out when the mouse leaves it outside the frame. */
    void mouseExit(const juce::MouseEvent& event) override;

private:
    friend class CommandTray;
    void Prepare();
    juce::Component* Host() const;

    CommandTray& tray_;
    std::string imageName_;
    juce::Image up_;
    juce::Image down_;
    juce::Rectangle<int> rectangle_;
    bool enabled_ = true;
    bool prepared_ = false;
    bool shown_ = false;
    int imageOffset_ = 0;
};

class CommandTray : public juce::Component {
public:
    /** Marker of the frame's children the toggle button must not cover (jacks). */
    class ProtectedComponent {
    public:
        virtual ~ProtectedComponent() = default;
    };

    /** What the panel frame passes in for each button. */
    struct ButtonInfo {
        /** Description shown in the bubble on hover; empty shows none. */
        std::string text;
        /** Base name of the two 25 x 25 images, followed by "-on" and by "-off". */
        std::string image;
        /** Run on click with the tray and the button's rectangle in tray coordinates. */
        std::function<void(CommandTray& tray, juce::Rectangle<int> rectangle)> action;
        /** Asked each time the tray opens; empty means enabled. */
        std::function<bool()> enabled;
        /** Close the tray after the action. */
        bool closesTray = false;
        /** Close without animation and give up the toggle button (for actions that remove the panel). */
        bool closesAtOnce = false;
    };

    /** One button whose two images loaded. */
    struct Entry {
        /** The description. */
        std::string text;
        /** Drawn while highlighted. */
        juce::Image on;
        /** Drawn otherwise. */
        juce::Image off;
        /** Where the button sits in tray coordinates. */
        juce::Rectangle<int> rectangle;
        /** See ButtonInfo. */
        std::function<void(CommandTray& tray, juce::Rectangle<int> rectangle)> action;
        /** See ButtonInfo. */
        std::function<bool()> enabled;
        /** The enabled callable's answer when the tray last opened. */
        bool enabledNow = true;
        /** See ButtonInfo. */
        bool closesTray = false;
        /** See ButtonInfo. */
        bool closesAtOnce = false;
    };

    /** Side of a button image in points. */
    static constexpr int kButtonSize = 25;
    /** x of the buttons in the tray. */
    static constexpr int kButtonX = 11;
    /** y of the first button. */
    static constexpr int kFirstButtonY = 12;
    /** Distance from one button's top to the next. */
    static constexpr int kButtonPitch = 28;
    /** Room below the last button. */
    static constexpr int kBottomMargin = 11;
    /** Width of the tray. */
    static constexpr int kTrayWidth = 47;
    /** Slides and fades, in milliseconds. */
    static constexpr int kAnimationMs = 250;
    /** Background of the tray. */
    static constexpr juce::uint32 kBackgroundArgb = 0xff272727;
    /** Corner radius of the tray's top corners. */
    static constexpr float kCornerRadius = 23.0f;
    /** Opacity of a disabled button. */
    static constexpr float kDisabledOpacity = 0.25f;

    /** An empty tray of the frame (panel); its toggle button is enabled and not prepared. */
    explicit CommandTray(juce::Component& panel);
    /** Leaves the open-tray slot when it holds this tray; destroys its button, bubble and entries. */
    ~CommandTray() override;

    /** Replaces the buttons; a button whose "-on" or "-off" image is missing is left out, and the tray is added to the frame. */
    void SetButtons(const std::vector<ButtonInfo>& infos);
    /** Slides the tray open (closing the open one) and refreshes the buttons' enabled states. */
    void Open();
    /** Leaves the open-tray slot and slides (or jumps) closed. */
    void Close(bool animate);
    /** Closes the open tray at once when the component is null or in the same window as that tray. */
    static void DismissActive(juce::Component* component);
    /** The tray open in this process, or null. */
    static CommandTray* GetOpenTray();

    /** The component above the racks that holds tray and toggle button (null: the frame itself).
        It is used while the frame stands in the host's window tree; elsewhere (a frame held apart
        while the user places it) tray and button stay in the frame. */
    void SetHost(juce::Component* host) { host_ = host; }
    /** See SetHost. */
    juce::Component* GetHost() const { return host_.getComponent(); }
    /** Keeps tray and toggle button at the frame's place in the host after the frame moved, changed
        racks or was hidden (a hidden frame's open tray closes and its button goes at once). */
    void FollowPanel();
    /** The frame that owns the tray. */
    juce::Component& GetPanel() const { return panel_; }
    /** The toggle button. */
    CommandTrayButton& GetToggleButton() { return toggle_; }
    /** The buttons, top to bottom. */
    const std::vector<Entry>& GetEntries() const { return entries_; }
    /** Index of the highlighted entry, -1 for none. */
    int GetHighlightedEntry() const { return highlighted_; }
    /** The bubble that shows descriptions. */
    ValueBubble& GetBubble() { return *bubble_; }
    /** Closed place in frame coordinates (zero height at the frame's bottom). */
    juce::Rectangle<int> GetClosedRectangle() const { return closed_; }
    /** Open place in frame coordinates. */
    juce::Rectangle<int> GetOpenRectangle() const { return open_; }

    /** The rounded background and the button images. */
    void paint(juce::Graphics& g) override;
    /** Clicks the enabled button under the mouse. */
    void mouseDown(const juce::MouseEvent& event) override;
    /** Shows the description of the button under the mouse. */
    void mouseMove(const juce::MouseEvent& event) override;
    /** Hides the description. */
    void mouseExit(const juce::MouseEvent& event) override;

private:
    friend class CommandTrayButton;
    juce::Component& Parent() const;
    juce::Rectangle<int> InParent(juce::Rectangle<int> panelRectangle) const;
    void PlaceInParent();
    void HideBubble();
    void ShowDescriptionAt(juce::Point<int> p);

    juce::Component& panel_;
    juce::Component::SafePointer<juce::Component> host_;
    juce::Rectangle<int> closed_;
    juce::Rectangle<int> open_;
    std::vector<Entry> entries_;
    int highlighted_ = -1;
    std::unique_ptr<ValueBubble> bubble_;
    CommandTrayButton toggle_;
};

}  // namespace QuorvelanderGUI
