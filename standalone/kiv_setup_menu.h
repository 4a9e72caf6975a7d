// The audio and MIDI set-up panel of the standalone's "Setup" dialog: device type, output device,
// output pair, sample rate, buffer size and MIDI inputs, read and changed through the device
// choices and rebuilt on each of their change broadcasts. Message thread.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

#include "standalone/kiv_audio_midi_setup.h"

namespace kiv {

/** The panel's look: light combo boxes, pop-up menus and thin scroll-bar thumbs. */
class SetupMenuStyle : public juce::LookAndFeel_V4 {
public:
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawPopupMenuUpDownArrow(juce::Graphics&, int width, int height, bool isScrollUpArrow) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
};

/** A list of rows with check boxes; a click toggles a row. */
class MultiSelectionList : public juce::ListBox, public juce::ListBoxModel, private juce::AsyncUpdater {
public:
    /** Told, shortly after a click, that the selection may have changed. */
    class Listener {
    public:
        virtual ~Listener() = default;
        /** The list whose rows were clicked. */
        virtual void selectionChanged(MultiSelectionList& list) = 0;
    };

    MultiSelectionList();
    ~MultiSelectionList() override;

    /** Appends a row, selected or not (other rows keep their selection). */
    void AddItem(const std::string& name, bool selected);
    /** Removes every row. */
    void Clear();
    /** Registers a listener once. */
    void AddListener(Listener* listener);
    /** The row names. */
    const std::vector<std::string>& Names() const { return names_; }

    /** One row per name. */
    int getNumRows() override;
    /** A check box and the name (shortened with an ellipsis); nothing past the names. */
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    /** Tells the listeners shortly after (the click has toggled the row by then). */
    void listBoxItemClicked(int row, const juce::MouseEvent&) override;

private:
    void handleAsyncUpdate() override;

    std::vector<std::string> names_;
    std::vector<Listener*> listeners_;
};

/** A box that asks for its choices afresh each time its list opens: a sound server that stopped
 *  or started since the panel filled it changes the devices, and picking the entry already
 *  chosen is no change the box would report. */
class RefreshingComboBox : public juce::ComboBox {
public:
    /** Called on the message thread just before the list shows. */
    std::function<void()> onOpening;
    /** Refreshes, then opens the list as any box does. */
    void showPopup() override;
};

class SetupMenu : public juce::Component,
                  public juce::ChangeListener,
                  public juce::ComboBox::Listener,
                  public juce::Button::Listener,
                  public MultiSelectionList::Listener {
public:
    /** The panel's size. */
    static constexpr int kWidth = 280;
    static constexpr int kHeight = 490;

    /** Builds the panel over the device choices and fills it from them. */
    explicit SetupMenu(AudioMidiSetup& setup);
    ~SetupMenu() override;

    /** The panel's light background. */
    void paint(juce::Graphics& g) override;
    /** Places the rows, one under the other. */
    void resized() override;
    /** Fills every control again from the device choices. */
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    /** A choice in a box goes to the device choices. */
    void comboBoxChanged(juce::ComboBox* box) override;
    /** MIDI inputs as ticked; the ticked output pair becomes the only active one. */
    void selectionChanged(MultiSelectionList& list) override;
    /** "Edit" opens the device's own panel, "Close" the dialog's end. */
    void buttonClicked(juce::Button* button) override;

    /** Controls, for tests and the dialog. */
    juce::ComboBox& DeviceTypeBox() { return deviceTypeBox_; }
    juce::ComboBox& OutputDeviceBox() { return outputDeviceBox_; }
    MultiSelectionList& OutputChannelList() { return outputChannelList_; }
    juce::ComboBox& SampleRateBox() { return sampleRateBox_; }
    juce::ComboBox& BufferSizeBox() { return bufferSizeBox_; }
    MultiSelectionList& MidiInputList() { return midiInputList_; }
    juce::TextButton& EditButton() { return editButton_; }
    juce::TextButton& CloseButton() { return closeButton_; }

private:
    AudioMidiSetup& setup_;
    SetupMenuStyle style_;
    juce::Label deviceTypeLabel_, outputDeviceLabel_, outputChannelLabel_, sampleRateLabel_, bufferSizeLabel_,
        midiInputLabel_;
    RefreshingComboBox deviceTypeBox_, outputDeviceBox_;
    MultiSelectionList outputChannelList_;
    juce::ComboBox sampleRateBox_, bufferSizeBox_;
    MultiSelectionList midiInputList_;
    juce::TextButton editButton_, closeButton_;
};

}  // namespace kiv
