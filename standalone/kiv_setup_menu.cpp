/*
 * Draws and runs the set-up panel. The boxes and lists mirror the AudioMidiSetup:
 * changeListenerCallback fills them from it when it announces a change and after the panel has
 * scanned for devices. A user's choice travels the other way, from a box or list to the
 * AudioMidiSetup, and shows up again with the next refill. A refill must therefore not count as a
 * choice, so boxes are filled without notification and lists report clicks alone. The style only
 * paints; the panel lends it to its boxes and lists and takes it back before it is destroyed.
 */
#include "standalone/kiv_setup_menu.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "gui/kiv_juce_text.h"
#include "standalone/kiv_text_numbers.h"

namespace kiv {

namespace {

const juce::Colour kPanelColour(245, 245, 245);
const juce::Colour kOutlineColour(189, 189, 189);
const juce::Colour kLabelColour(66, 66, 66);
const juce::Colour kTextColour(33, 33, 33);
const juce::Colour kArrowColour(97, 97, 97);
const juce::Colour kUncheckedColour(158, 158, 158);
const juce::Colour kThumbColour(117, 117, 117);
const juce::Colour kMenuColour(238, 238, 238);
const juce::Colour kHighlightColour(224, 224, 224);
constexpr float kFontHeight = 12.0f;
constexpr const char* kFontName = "Helvetica";

// Layout of the panel (x of labels and controls, widths and the gaps between rows).
constexpr int kLabelX = 17;
constexpr int kControlX = 20;
constexpr int kControlWidth = 240;
constexpr int kLabelHeight = 15;
constexpr int kBoxHeight = 20;
constexpr int kListHeight = 100;
// Measured from the top of the label to the top of its control: with a label 15 high, 3 pixels
// stay free between them.
constexpr int kLabelToControl = 18;
// Measured from the top of the box, not its bottom: a box 20 high leaves 10 pixels before the next
// label.
constexpr int kBoxToNextLabel = 30;
// Measured from the bottom of the list, unlike the gap after a box, so both kinds of row end up
// with 10 free pixels.
constexpr int kListToNextLabel = 10;
constexpr int kTopY = 10;

juce::Font PanelFont() { return juce::Font(kFontName, kFontHeight, juce::Font::plain); }

// Rounds halves to the even neighbour, as the panel's measures ask.
int RoundHalfEven(float value) { return int(std::nearbyint(value)); }

// Selects the last item whose text matches, or nothing.
template <class T, class Text>
void FillBox(juce::ComboBox& box, const std::vector<T>& items, Text text, const std::function<bool(const T&)>& current) {
    box.clear(juce::dontSendNotification);
    int selected = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        // Ids are the index plus one because a combo box keeps 0 for "nothing chosen". With 44100,
        // 48000 and 96000 listed and 48000 current, the ids are 1 to 3 and 2 is selected.
        box.addItem(text(items[i]), int(i) + 1);
        if (current(items[i])) selected = int(i) + 1;
    }
    // A notification here would run comboBoxChanged and set the device anew on each refill.
    box.setSelectedId(selected, juce::dontSendNotification);
}

}  // namespace

// ---- style ----

void SetupMenuStyle::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                   bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool) {
    // The start and size of the thumb run along the bar, so they serve as y and height when it is
    // vertical and as x and width when it is not.
    juce::Rectangle<int> thumb = vertical ? juce::Rectangle<int>(x, thumbStart, width, thumbSize)
                                          : juce::Rectangle<int>(thumbStart, y, thumbSize, height);
    thumb = thumb.reduced(1);
    juce::ignoreUnused(bar);
    g.setColour(mouseOver ? kThumbColour.brighter(0.25f) : kThumbColour);
    g.fillRoundedRectangle(thumb.toFloat(), 4.0f);
}

void SetupMenuStyle::drawPopupMenuBackground(juce::Graphics& g, int, int) { g.fillAll(kMenuColour); }

void SetupMenuStyle::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                       bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                       const juce::String& text, const juce::String& shortcutKeyText,
                                       const juce::Drawable* icon, const juce::Colour* textColourToUse) {
    if (isSeparator) {
        auto r = area.reduced(5, 0);
        // Leaves the line in the middle of the row: a height of 10 gives 4.5, which rounds to 4,
        // and the line fills the fifth pixel row.
        r.removeFromTop(RoundHalfEven(float(r.getHeight()) * 0.5f - 0.5f));
        g.setColour(kTextColour.withAlpha(0.3f));
        g.fillRect(r.removeFromTop(1));
        return;
    }
    const juce::Colour textColour = textColourToUse ? *textColourToUse : kTextColour;
    auto r = area.reduced(1);
    // An item that cannot be chosen gets no highlight. A highlighted one is written in the panel's
    // text colour even if it brought a colour of its own.
    if (isHighlighted && isActive) {
        g.setColour(kHighlightColour);
        g.fillRect(r);
        g.setColour(kTextColour);
    } else {
        g.setColour(textColour.withMultipliedAlpha(isActive ? 1.0f : 0.5f));
    }
    r.reduce(std::min(5, area.getWidth() / 20), 0);
    juce::Font font = PanelFont();
    // Keeps the text inside low rows: 18 pixels allow 13.8, so the font stays at 12, while 12
    // pixels bring it down to about 9.2.
    if (kFontHeight > float(r.getHeight()) / 1.3f) font.setHeight(float(r.getHeight()) / 1.3f);
    g.setFont(font);

    // This strip is cut off whether or not there is an icon or a tick, so the texts of all items
    // start at the same x.
    const auto iconArea = r.removeFromLeft(RoundHalfEven(float(r.getHeight()) / 1.3f)).toFloat();
    if (icon != nullptr) {
        // An icon takes the place of the tick: a ticked item that has an icon shows the icon only.
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    } else if (isTicked) {
        const auto tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea.reduced(iconArea.getWidth() / 5, 0).toFloat(), true));
    }
    if (hasSubMenu) {
        const float a = getPopupMenuFont().getAscent();
        // The arrow's strip leaves the rectangle before the text is drawn, so a long text is
        // fitted beside the arrow and not under it.
        const auto arrow = r.removeFromRight(int(0.6f * a)).toFloat();
        const float x = arrow.getX();
        const float c = r.toFloat().getCentreY();
        juce::Path path;
        path.startNewSubPath(x, c - 0.3f * a);
        path.lineTo(x + 0.36f * a, c);
        path.lineTo(x, c + 0.3f * a);
        g.strokePath(path, juce::PathStrokeType(2.0f));
    }
    r.removeFromRight(3);
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);
    if (shortcutKeyText.isNotEmpty()) {
        juce::Font shortcut = font;
        shortcut.setHeight(font.getHeight() * 0.75f);
        shortcut.setHorizontalScale(0.95f);
        g.setFont(shortcut);
        g.drawText(shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void SetupMenuStyle::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool up) {
    const float w = float(width), h = float(height);
    // y1 is the flat side and y2 the tip. At a height of 20 the upward arrow has its base at 12
    // and its tip at 6, and is 12 wide.
    const float y1 = up ? 0.6f * h : 0.3f * h;
    const float y2 = up ? 0.3f * h : 0.6f * h;
    juce::Path triangle;
    triangle.addTriangle(w / 2 - 0.3f * h, y1, w / 2 + 0.3f * h, y1, w / 2, y2);
    g.setColour(kArrowColour.withAlpha(0.5f));
    g.fillPath(triangle);
}

void SetupMenuStyle::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box) {
    const float w = float(width), h = float(height);
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 2.0f);
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // The half-pixel inset puts the one-pixel outline on whole pixels, and the lower bound of 0
    // keeps a box without a size from giving negative lengths.
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(0.0f, w - 1.0f), std::max(0.0f, h - 1.0f), 2.0f, 1.0f);
    juce::Path arrow;
    // Placed from the right edge, not from the button area passed in: in a box 240 wide the arrow
    // spans x 220 to 230. positionComboBoxText keeps the text clear of it.
    arrow.addTriangle(w - 20.0f, 7.0f, w - 10.0f, 7.0f, w - 15.0f, 13.0f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.fillPath(arrow);
}

juce::Font SetupMenuStyle::getComboBoxFont(juce::ComboBox&) { return PanelFont(); }

// The combo box takes ownership of the label.
juce::Label* SetupMenuStyle::createComboBoxTextBox(juce::ComboBox&) { return new juce::Label({}, {}); }

void SetupMenuStyle::positionComboBoxText(juce::ComboBox& box, juce::Label& label) {
    // Ends 29 pixels before the right edge, at 211 in a box 240 wide, left of the arrow that
    // drawComboBox starts at 220.
    label.setBounds(1, 2, box.getWidth() - 30, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

// ---- list ----

MultiSelectionList::MultiSelectionList() : juce::ListBox({}, nullptr) {
    // The list is its own model, so the base class asks this object for rows and tells it of
    // clicks.
    setModel(this);
    setMultipleSelectionEnabled(true);
    // A plain click switches one row and leaves the others as they are, which selectionChanged in
    // the panel counts on when it compares the old and the new output pair.
    setClickingTogglesRowSelection(true);
    setOutlineThickness(1);
    setColour(juce::ListBox::backgroundColourId, kPanelColour);
    setColour(juce::ListBox::outlineColourId, kOutlineColour);
}

MultiSelectionList::~MultiSelectionList() {
    // Drops a report still waiting to be delivered, then takes the model away so that the base
    // class, destroyed after this part, no longer calls into it.
    cancelPendingUpdate();
    setModel(nullptr);
}

void MultiSelectionList::AddItem(const std::string& name, bool selected) {
    names_.push_back(name);
    // The base class must learn of the new row first: it does not select a row beyond the count it
    // last read.
    updateContent();
    if (selected) {
        // Adds to the selection without scrolling or clearing other rows. It does not pass through
        // listBoxItemClicked, so filling the list is not reported to the listeners.
        selectRow(int(names_.size()) - 1, true, false);
        updateContent();
    }
}

void MultiSelectionList::Clear() {
    names_.clear();
    // With no rows left the base class drops its selection too, so rows added afterwards do not
    // inherit old ticks.
    updateContent();
}

void MultiSelectionList::AddListener(Listener* listener) {
    // A listener added twice is kept once and so told once. The list holds plain pointers and does
    // not own the listeners.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) listeners_.push_back(listener);
}

int MultiSelectionList::getNumRows() { return int(names_.size()); }

void MultiSelectionList::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) {
    // The framework may ask for a row past the last one.
    if (row < 0 || row >= int(names_.size())) return;
    g.setColour(kPanelColour);
    g.fillRect(0, 0, width, height);
    g.setColour(selected ? juce::Colours::black : kUncheckedColour);
    // The tick box scales with the row: a row 22 high gets a box of 12, from y 4 to 16, and the
    // text starts to the right of it at x 25.
    const float box = float(height - 10);
    g.drawRoundedRectangle(5.0f, 4.0f, box, box, 3.0f, 1.0f);
    if (selected) {
        const float s = box;
        juce::Path tick;
        tick.startNewSubPath(7.0f, s - 1.0f);
        tick.lineTo(10.0f, s + 1.0f);
        tick.lineTo(s + 2.0f, 6.0f);
        g.strokePath(tick, juce::PathStrokeType(1.5f));
    }
    g.setFont(PanelFont());
    g.drawText(JuceText(names_[size_t(row)]), 25, 0, width - 25, height,
               juce::Justification::centredLeft, true);
}

// Reports later, once the click has been dealt with, and several clicks before that moment lead to
// a single report.
void MultiSelectionList::listBoxItemClicked(int, const juce::MouseEvent&) { triggerAsyncUpdate(); }

void MultiSelectionList::handleAsyncUpdate() {
    juce::Component::SafePointer<MultiSelectionList> alive(this);
    // Works on a copy, last added first, so a listener that adds another does not disturb the
    // loop. The safe pointer ends it when a listener has deleted this list.
    const std::vector<Listener*> listeners = listeners_;
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
        (*it)->selectionChanged(*this);
        if (!alive) return;
    }
}

// ---- panel ----

void RefreshingComboBox::showPopup() {
    // Has to come before the base call, which builds the popup from the items the box holds at
    // that moment.
    if (onOpening) onOpening();
    juce::ComboBox::showPopup();
}

SetupMenu::SetupMenu(AudioMidiSetup& setup) : setup_(setup) {
    // The panel keeps a reference to the set-up, which must outlive it; the destructor ends the
    // registration.
    setup_.addChangeListener(this);
    setSize(kWidth, kHeight);
    for (juce::Label* label : {&deviceTypeLabel_, &outputDeviceLabel_, &outputChannelLabel_, &sampleRateLabel_,
                               &bufferSizeLabel_, &midiInputLabel_}) {
        label->setFont(PanelFont());
        label->setColour(juce::Label::textColourId, kLabelColour);
    }
    const std::initializer_list<juce::ComboBox*> boxes = {&deviceTypeBox_, &outputDeviceBox_, &sampleRateBox_, &bufferSizeBox_};
    for (juce::ComboBox* box : boxes) {
        // The box hands this look on to its popup menu, which is how the menu drawing of the style
        // comes into use.
        box->setLookAndFeel(&style_);
        box->setColour(juce::ComboBox::backgroundColourId, kPanelColour);
        box->setColour(juce::ComboBox::outlineColourId, kOutlineColour);
        box->setColour(juce::ComboBox::textColourId, kTextColour);
        box->setColour(juce::ComboBox::arrowColourId, kArrowColour);
        box->addListener(this);
    }
    const std::pair<juce::Label*, const char*> labels[] = {
        {&deviceTypeLabel_, "Audio Device"}, {&outputDeviceLabel_, "Audio Output"},
        {&outputChannelLabel_, "Output Channels"}, {&sampleRateLabel_, "Sample Rate"},
        {&bufferSizeLabel_, "Buffer Size"}, {&midiInputLabel_, "MIDI Inputs"}};
    juce::Component* controls[] = {&deviceTypeBox_, &outputDeviceBox_, &outputChannelList_,
                                   &sampleRateBox_, &bufferSizeBox_, &midiInputList_};
    // Labels and controls are matched by position, so both arrays must keep the same order and the
    // six entries this loop counts on.
    for (size_t i = 0; i < 6; ++i) {
        labels[i].first->setText(labels[i].second, juce::dontSendNotification);
        addAndMakeVisible(labels[i].first);
        addAndMakeVisible(controls[i]);
    }
    for (MultiSelectionList* list : {&outputChannelList_, &midiInputList_}) {
        // The scroll bars inside the list inherit this look and are drawn by the style's
        // drawScrollbar.
        list->setLookAndFeel(&style_);
        list->AddListener(this);
    }
    for (juce::TextButton* button : {&editButton_, &closeButton_}) {
        button->setColour(juce::TextButton::buttonColourId, kPanelColour);
        button->setColour(juce::TextButton::buttonOnColourId, kPanelColour);
        button->setColour(juce::TextButton::textColourOffId, kTextColour);
        button->setColour(juce::TextButton::textColourOnId, kTextColour);
        button->addListener(this);
    }
    editButton_.setButtonText("Edit");
    // Added hidden; changeListenerCallback shows it when the current device has a control panel.
    addChildComponent(editButton_);
    closeButton_.setButtonText("Close");
    addAndMakeVisible(closeButton_);
    resized();
    // Devices that appeared since the program started (a sound server started later) are listed,
    // and again whenever the user opens the type or the output list (a server restarted while
    // the panel is open).
    auto listAfresh = [this] {
        setup_.ScanForDevices();
        // Refills directly, so that the popup about to open already has the fresh devices.
        changeListenerCallback(nullptr);
    };
    listAfresh();
    deviceTypeBox_.onOpening = listAfresh;
    outputDeviceBox_.onOpening = listAfresh;
}

SetupMenu::~SetupMenu() {
    // Without this, a change announced after the panel has closed would call a destroyed object.
    setup_.removeChangeListener(this);
    // The style is a member of the panel, and no component may still refer to it when it is
    // destroyed, so it is detached here whatever order the members go in.
    for (juce::Component* c : {static_cast<juce::Component*>(&deviceTypeBox_), static_cast<juce::Component*>(&outputDeviceBox_),
                               static_cast<juce::Component*>(&sampleRateBox_), static_cast<juce::Component*>(&bufferSizeBox_),
                               static_cast<juce::Component*>(&outputChannelList_), static_cast<juce::Component*>(&midiInputList_)})
        c->setLookAndFeel(nullptr);
}

void SetupMenu::paint(juce::Graphics& g) { g.fillAll(kPanelColour); }

void SetupMenu::resized() {
    int y = kTopY;
    // Places one label and its control and moves y on to the next label. The first box row takes y
    // from 10 to 58; the list row starting at 106 puts its list at 124 and moves on to 234.
    auto row = [&](juce::Label& label, juce::Component& control, int labelWidth, int controlHeight, int gapAfter) {
        label.setBounds(kLabelX, y, labelWidth, kLabelHeight);
        y += kLabelToControl;
        control.setBounds(kControlX, y, kControlWidth, controlHeight);
        // A list is recognised by its height alone, and gapAfter is then ignored, which is why the
        // list rows pass 0.
        y += (controlHeight == kListHeight ? controlHeight + kListToNextLabel : gapAfter);
    };
    row(deviceTypeLabel_, deviceTypeBox_, 80, kBoxHeight, kBoxToNextLabel);
    row(outputDeviceLabel_, outputDeviceBox_, 80, kBoxHeight, kBoxToNextLabel);
    row(outputChannelLabel_, outputChannelList_, 120, kListHeight, 0);
    row(sampleRateLabel_, sampleRateBox_, 80, kBoxHeight, kBoxToNextLabel);
    row(bufferSizeLabel_, bufferSizeBox_, 80, kBoxHeight, kBoxToNextLabel);
    row(midiInputLabel_, midiInputList_, 80, kListHeight, 0);
    // Shares the line of the first label and ends flush with the box below it, from x 230 to 260.
    editButton_.setBounds(deviceTypeBox_.getRight() - 30, kTopY, 30, 15);
    closeButton_.setBounds(getWidth() - 50, getHeight() - 30, 40, 20);
}

// Ignores its argument, so the panel can call it with null to refill itself.
void SetupMenu::changeListenerCallback(juce::ChangeBroadcaster*) {
    juce::AudioDeviceManager& devices = setup_.DeviceManager();
    const std::string currentType = devices.getCurrentAudioDeviceType().toStdString();
    auto asText = [](const std::string& s) { return JuceText(s); };
    FillBox<std::string>(deviceTypeBox_, setup_.GetAudioDeviceTypeList(), asText,
                         [&](const std::string& name) { return name == currentType; });
    // A device that closed under the program (its sound server went away) shows unchosen, so
    // choosing it again is a change that opens it again.
    auto* open = devices.getCurrentAudioDevice();
    const std::string output = open && open->isOpen() ? setup_.GetOutputDeviceName() : std::string();
    FillBox<std::string>(outputDeviceBox_, setup_.GetOutputDeviceList(), asText,
                         [&](const std::string& name) { return !output.empty() && name == output; });
    // A rate that equals none of those listed leaves the box without a choice; the buffer size is
    // treated alike.
    const double rate = setup_.GetSampleRate();
    FillBox<double>(sampleRateBox_, setup_.GetSampleRateList(),
                    [](double r) { return JuceText(standalone::IntegerText(r)); },
                    [&](const double& r) { return r == rate; });
    const int size = setup_.GetBufferSize();
    FillBox<int>(bufferSizeBox_, setup_.GetBufferSizeList(), [](int s) { return juce::String(s); },
                 [&](const int& s) { return s == size; });
    midiInputList_.Clear();
    // A selected row stands for an enabled input.
    for (const std::string& name : setup_.GetMidiInputList()) midiInputList_.AddItem(name, setup_.IsMidiInputEnabled(name));
    outputChannelList_.Clear();
    const std::vector<std::string> pairs = setup_.GetOutputChannelPairs();
    // Pair k becomes row k, and selectionChanged relies on that when it passes a row number on as
    // a pair.
    for (size_t k = 0; k < pairs.size(); ++k) outputChannelList_.AddItem(pairs[k], setup_.IsOutputChannelPairEnabled(int(k)));
    auto* device = devices.getCurrentAudioDevice();
    editButton_.setVisible(device != nullptr && device->hasControlPanel());
}

void SetupMenu::comboBoxChanged(juce::ComboBox* box) {
    // Devices are passed on by name, not by position, so a list that has changed since the box was
    // filled cannot pick a different device; the set-up ignores names it does not know.
    const std::string text = box->getText().toStdString();
    if (box == &deviceTypeBox_) {
        setup_.SetAudioDeviceType(text);
    } else if (box == &outputDeviceBox_) {
        setup_.SetOutputDeviceName(text);
    } else if (box == &sampleRateBox_) {
        // A text that does not read as a number is ignored (the boxes only ever hold numbers).
        if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])))) return;
        setup_.SetSampleRate(standalone::ReadLeadingDouble(text, 0.0));
    } else if (box == &bufferSizeBox_) {
        // The cast is needed because isdigit does not accept negative values, which a plain char
        // can hold for a byte of non-ASCII text.
        if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])))) return;
        setup_.SetBufferSize(standalone::ReadLeadingInt(text, 0));
    }
}

void SetupMenu::selectionChanged(MultiSelectionList& list) {
    if (&list == &midiInputList_) {
        const std::vector<std::string> names = list.Names();
        // The report does not say which row was clicked, so the state of each row is passed on.
        for (size_t row = 0; row < names.size(); ++row) setup_.SetMidiInputEnabled(names[row], list.isRowSelected(int(row)));
        return;
    }
    // Still the pair from before the click, since the set-up has not been told yet; that is how
    // the old row is told apart from the new one.
    const int active = setup_.GetOutputChannelIndex();
    juce::SparseSet<int> selected = list.getSelectedRows();
    if (selected.isEmpty()) {
        // Clicking the active pair off would leave no output, so its row is selected again and the
        // set-up is left alone. With -1 for no active pair, the list stays empty.
        list.selectRow(active, true, true);
        return;
    }
    // Makes the list behave as a choice of one: with pair 0 active and row 2 clicked, rows 0 and 2
    // are selected, 0 is dropped, and pair 2 goes to the set-up.
    if (selected.size() == 2) list.deselectRow(active);
    selected = list.getSelectedRows();
    if (!selected.isEmpty()) setup_.SetOutputChannelIndex(selected[0]);
}

void SetupMenu::buttonClicked(juce::Button* button) {
    if (button == &editButton_) {
        // Asks again for the device and its control panel, as the device may have changed since
        // the button was shown.
        if (auto* device = setup_.DeviceManager().getCurrentAudioDevice(); device && device->hasControlPanel())
            device->showControlPanel();
        return;
    }
    if (button == &closeButton_) {
        // Ends the modal state of the dialog around the panel; a panel that is not inside a dialog
        // window ignores the button.
        if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>()) dialog->exitModalState(0);
    }
}

}  // namespace kiv
