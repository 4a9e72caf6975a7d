/*
 * Shows a modal text prompt for a Lua script and hands the typed text back through the script's
 * callbacks. Show opens the dialog and returns at once; the window owns the content, and the
 * buttons later lead to a callback and then to CloseWindow. Scripts are called with the state's
 * lock held. The open dialogs are kept in one list used on the message thread, and each is tied to
 * its state's main Lua thread. When that state closes, a finalizer in its registry detaches the
 * state's dialogs from Lua before they are closed.
 */
#include "gui/kiv_textbox_dialog.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gui/kiv_default_focus.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_keyboard_return.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_window_owner.h"
#include "lua/kiv_lua_bind.h"
#include "lua/kiv_lua_runtime.h"
#include "platform/kiv_library_unload.h"

namespace kiv::ui {

namespace {

constexpr float kCornerSize = 3.0f;
constexpr float kFocusedSaturation = 1.3f;
constexpr float kSaturation = 0.9f;
constexpr float kDisabledAlpha = 0.5f;
constexpr float kDownContrast = 0.2f;
constexpr float kHighlightContrast = 0.05f;
constexpr juce::uint32 kWindowBackground = 0xffdadada;
constexpr int kButtonWidth = 94;
constexpr int kRowHeight = 18;
// Measured from the dialog's bottom edge to the button's top: a button 18 high leaves 16 pixels
// free below it.
constexpr int kButtonBottomGap = 34;
// At the width of 300: label and field 278 wide, accept at x 155, Cancel at x 51.
constexpr int kRowInset = 22;
// Both buttons are measured from the right edge, so a wider dialog moves them together. The
// offsets differ by 104, which is one button of 94 and a gap of 10.
constexpr int kAcceptFromRight = 145;
constexpr int kCancelFromRight = 249;

// Dialogs open now, message thread only.
std::vector<TextboxDialog*>& Dialogs() {
    // Left to the process's exit.
    static FreedWithLibrary<std::vector<TextboxDialog*>> dialogs(new std::vector<TextboxDialog*>());
    return *dialogs;
}

// The window around the content: the title bar's close box only hides it, which ends its modal
// state without calling the scripts. Its field takes the keyboard whenever the window gets it
// (the window system may focus the window only after Open has asked for the field), and the
// editor that opened it gets the keyboard back when it goes.
class TextboxDialogWindow : public gui::WindowWithDefaultFocus<juce::DialogWindow> {
public:
    TextboxDialogWindow(const juce::String& title, TextboxDialog* content)
        : WindowWithDefaultFocus(title, juce::Colour(kWindowBackground), false, true) {
        setUsingNativeTitleBar(true);
        setResizable(false, false);
        setTitleBarButtonsRequired(juce::DocumentWindow::closeButton, true);
        setAlwaysOnTop(true);
        // The window takes ownership of the content and fits itself to the content's size, so the
        // content must already have its size here; its constructor sets it.
        setContentOwned(content, true);
        SetDefaultFocus(&content->Field());
        setWantsKeyboardFocus(false);
    }
    // The safe pointer gives null when the editor was destroyed before the dialog, so a stale
    // address is not passed on.
    ~TextboxDialogWindow() override { gui::GiveKeyboardBackToEditor(editor_.getComponent()); }
    void closeButtonPressed() override { setVisible(false); }
    /// The editor whose script opened the dialog.
    void SetEditor(juce::Component* editor) { editor_ = editor; }

private:
    juce::Component::SafePointer<juce::Component> editor_;
};

// A userdata in each state that made a dialog: closing the state closes its dialogs first.
const char kSentinelKey = 0;

// The finalizer may be given another thread of the state, while dialogs remember the main one, so
// the main thread is looked up for the comparison in CloseDialogsOf.
int SentinelGc(lua_State* L) {
    TextboxDialog::CloseDialogsOf(lua::MainThread(L));
    return 0;
}

// Makes the sentinel at most once per state and leaves the stack as it was on both paths. The
// registry keeps the userdata reachable, so its finalizer waits until the state closes.
void EnsureSentinel(lua_State* L) {
    // The address of kSentinelKey is the registry key, which cannot clash with a string key or
    // another object's address; its value does not matter.
    lua_pushlightuserdata(L, const_cast<char*>(&kSentinelKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (present) return;
    lua_pushlightuserdata(L, const_cast<char*>(&kSentinelKey));
    // The one byte is not used; the block exists to carry a metatable with __gc.
    lua_newuserdata(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, SentinelGc);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    // The stack holds the key and the userdata here, since setting the metatable popped that
    // table; this call takes both.
    lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

void TextboxDialog::Style::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                const juce::Colour& background, bool highlighted, bool down) {
    juce::Colour colour = background.withMultipliedSaturation(button.hasKeyboardFocus(true) ? kFocusedSaturation
                                                                                             : kSaturation)
                              .withMultipliedAlpha(button.isEnabled() ? 1.0f : kDisabledAlpha);
    // Pressed wins over highlighted: with both true the stronger contrast of 0.2 is used, not
    // 0.05.
    if (highlighted || down) colour = colour.contrasting(down ? kDownContrast : kHighlightContrast);
    // The outline is one pixel wide and centred on its path, so half a pixel of inset makes it
    // cover whole pixels. A button of 94 by 18 gives a box from 0.5 to 93.5 across and 0.5 to 17.5
    // down.
    const auto r = button.getLocalBounds().toFloat().translated(0.5f, 0.5f);
    const juce::Rectangle<float> box(r.getX(), r.getY(), std::max(0.0f, r.getWidth() - 1.0f),
                                     std::max(0.0f, r.getHeight() - 1.0f));
    g.setColour(colour);
    g.fillRoundedRectangle(box, kCornerSize);
    g.setColour(buttonBorder);
    g.drawRoundedRectangle(box, kCornerSize, 1.0f);
}

// The outline has the same colour and width whether or not the field has the focus.
void TextboxDialog::Style::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) {
    g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle(0.5f, 0.5f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f,
                           kCornerSize, 1.0f);
}

// Reads the options table at stack index `options`, which must stay valid throughout. The style is
// filled before the child components are given it, so they start with the script's colours.
TextboxDialog::TextboxDialog(lua_State* L, int options) : style_(std::make_unique<Style>()) {
    setWantsKeyboardFocus(false);
    // The calling thread may be a coroutine that is collected while the dialog is open. The main
    // thread lasts as long as the state, so callbacks run on it.
    L_ = lua::MainThread(L);
    lock_ = LuaGetLock(L);
    Style& s = *style_;
    background_ = ColourOption(L, options, "backgroundColor", background_);
    s.labelFont = FontOption(L, options, "labelFont");
    s.buttonFont = FontOption(L, options, "buttonFont");
    s.setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
    s.setColour(juce::Label::textColourId, ColourOption(L, options, "labelColor", juce::Colour(0xffbdbdbd)));
    s.setColour(juce::TextEditor::backgroundColourId,
                ColourOption(L, options, "textboxBackgroundColor", juce::Colour(0xff2b2b2b)));
    s.setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff777777));
    s.setColour(juce::TextEditor::textColourId, juce::Colour(0xffffffff));
    s.setColour(juce::TextEditor::highlightColourId, juce::Colour(0x55aaaaaa));
    s.setColour(juce::CaretComponent::caretColourId, juce::Colour(0xffffffff));
    s.setColour(juce::TextButton::buttonColourId, ColourOption(L, options, "buttonColor", juce::Colour(0xffa1353a)));
    s.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffc7454b));
    s.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffd8d8d8));
    s.setColour(juce::TextButton::textColourOffId,
                ColourOption(L, options, "buttonTextColor", juce::Colour(0xffd8d8d8)));
    s.buttonBorder = ColourOption(L, options, "buttonBorderColor", juce::Colour(0x00000000));

    if (HasOption(L, options, "maximumTextLength")) {
        const double limit = NumberOption(L, options, "maximumTextLength", 0.0);
        const int n = lua::impl::ClampToInteger<int>(limit);
        // A limit of zero or below leaves the field without a length restriction.
        if (n > 0) field_.setInputRestrictions(n, juce::String());
    }
    // Each callback is pushed, stored by its absolute stack index and popped, so `options` keeps
    // pointing at the table even for the next read.
    PushOption(L, options, "callback");
    acceptCallback_.Store(L, lua_gettop(L), lock_);
    lua_pop(L, 1);
    PushOption(L, options, "cancelCallback");
    cancelCallback_.Store(L, lua_gettop(L), lock_);
    lua_pop(L, 1);

    label_.setLookAndFeel(style_.get());
    label_.setWantsKeyboardFocus(false);
    label_.setJustificationType(juce::Justification::centredLeft);
    label_.setText(JuceText(TextOption(L, options, "label", kDefaultLabel)),
                   juce::dontSendNotification);
    addAndMakeVisible(label_);

    field_.setLookAndFeel(style_.get());
    field_.setMultiLine(false);
    field_.setPasswordCharacter(0);
    // A text editor applies its font to text added afterwards, so this has to come before the
    // default text is set.
    field_.setFont(FontOption(L, options, "textFont"));
    // The row is 18 pixels high: the line is centred in it rather than hung from the top indent,
    // which would cut off the bottom of a 13-pixel font.
    field_.setBorder(juce::BorderSize<int>(0, 1, 0, 1));
    field_.setIndents(4, 0);
    field_.setJustification(juce::Justification::centredLeft);
    if (HasOption(L, options, "defaultText"))
        field_.setText(JuceText(TextOption(L, options, "defaultText", "")), false);
    // With the default text selected on focus, the first key typed replaces it.
    field_.setSelectAllWhenFocused(true);
    field_.setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    field_.addListener(this);
    addAndMakeVisible(field_);

    accept_.setLookAndFeel(style_.get());
    // The buttons do not take the keyboard focus, so a click on one leaves it with the field.
    accept_.setWantsKeyboardFocus(false);
    accept_.setButtonText(JuceText(TextOption(L, options, "acceptLabel", kDefaultAccept)));
    accept_.addListener(this);
    addAndMakeVisible(accept_);
    cancel_.setLookAndFeel(style_.get());
    cancel_.setWantsKeyboardFocus(false);
    cancel_.setButtonText(kCancelText);
    cancel_.addListener(this);
    addAndMakeVisible(cancel_);

    // A wider dialog for longer texts; the buttons stay at the right.
    const double width = NumberOption(L, options, "width", kWidth);
    // Widths outside the range from kWidth to kMaxWidth are brought to the nearer end. Setting the
    // size also calls resized(), which places the children.
    setSize(juce::jlimit(kWidth, kMaxWidth, static_cast<int>(width)), kHeight);
    // Registered last: if reading an option throws, the destructor does not run, and no dangling
    // pointer stays in the list.
    Dialogs().push_back(this);
}

TextboxDialog::~TextboxDialog() {
    Dialogs().erase(std::remove(Dialogs().begin(), Dialogs().end(), this), Dialogs().end());
    acceptCallback_.Release();
    cancelCallback_.Release();
    // The components hold plain pointers to style_, so they let go of it before the members are
    // destroyed, whatever their order.
    for (juce::Component* c : {static_cast<juce::Component*>(&label_), static_cast<juce::Component*>(&field_),
                               static_cast<juce::Component*>(&accept_), static_cast<juce::Component*>(&cancel_)})
        c->setLookAndFeel(nullptr);
}

// Cuts the dialog off from a state that is going away. With L_ null, Accept and Cancel skip the
// scripts and just close the window.
void TextboxDialog::DetachFromLua() {
    acceptCallback_.ReleaseUnlocked();
    cancelCallback_.ReleaseUnlocked();
    L_ = nullptr;
}

void TextboxDialog::paint(juce::Graphics& g) { g.fillAll(background_); }

void TextboxDialog::resized() {
    const int h = getHeight();
    const int w = getWidth();
    label_.setBounds(6, 10, w - kRowInset, 19);
    // At a width of 300 the field runs from 11 to 289, so it has the same margin of 11 on both
    // sides.
    field_.setBounds(11, 32, w - kRowInset, kRowHeight);
    accept_.setBounds(w - kAcceptFromRight, h - kButtonBottomGap, kButtonWidth, kRowHeight);
    cancel_.setBounds(w - kCancelFromRight, h - kButtonBottomGap, kButtonWidth, kRowHeight);
}

void TextboxDialog::buttonClicked(juce::Button* button) {
    if (button == &accept_) Accept();
    else if (button == &cancel_) Cancel();
}

// Calls the accept callback with the text and closes the window unless the call fails or returns
// false. Without a callback or a state it simply closes.
void TextboxDialog::Accept() {
    const juce::String text = field_.getText();
    bool keepOpen = false;
    if (L_ != nullptr) {
        ScopedLock guard(lock_);
        // L_ is tested again because the state may have been detached while this thread waited for
        // the lock.
        if (acceptCallback_.IsSet() && L_ != nullptr) {
            lua_State* L = L_;
            const int top = lua_gettop(L);
            acceptCallback_.Push();
            PushText(L, text);
            std::string error;
            // Two results are always asked for, and Lua fills missing ones with nil. A callback
            // that returns nothing therefore closes the dialog; `return false, "Too short"` keeps
            // it open and shows that text.
            if (!lua::PCallWithTraceback(L, 1, 2, &error)) {
                // The script's fault: reported, and the dialog stays for another try or Cancel.
                ReportCallbackError("showTextboxDialog callback", error);
                keepOpen = true;
            } else if (lua_isboolean(L, top + 1) && !lua_toboolean(L, top + 1)) {
                keepOpen = true;
                // The exact type is tested because lua_isstring would also accept a number.
                if (lua_type(L, top + 2) == LUA_TSTRING) {
                    size_t length = 0;
                    const char* s = lua_tolstring(L, top + 2, &length);
                    // Lua guarantees the characters only while the string is on the stack, so they
                    // are converted before the stack is cut back.
                    const juce::String title = JuceText(std::string_view(s, length));
                    lua_settop(L, top);
                    juce::NativeMessageBox::showMessageBox(juce::MessageBoxIconType::WarningIcon, title,
                                                           juce::String(), findParentComponentOfClass<juce::DialogWindow>());
                }
            }
            // Drops the results or whatever a failed call left; after the message branch the stack
            // is already at this height.
            lua_settop(L, top);
        }
    }
    if (!keepOpen) CloseWindow();
}

// Unlike Accept, this closes the window whatever the callback does: it takes no result, and an
// error is only reported.
void TextboxDialog::Cancel() {
    if (L_ != nullptr) {
        ScopedLock guard(lock_);
        if (cancelCallback_.IsSet() && L_ != nullptr) {
            lua_State* L = L_;
            const int top = lua_gettop(L);
            cancelCallback_.Push();
            std::string error;
            if (!lua::PCallWithTraceback(L, 0, 0, &error)) ReportCallbackError("showTextboxDialog cancelCallback", error);
            lua_settop(L, top);
        }
    }
    CloseWindow();
}

void TextboxDialog::CloseWindow() {
    // Ending the modal state lets the framework delete the window later from its message loop, so
    // a button handler inside the window can still return normally.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>()) window->exitModalState(0);
}

juce::Array<TextboxDialog*> TextboxDialog::OpenDialogs() {
    juce::Array<TextboxDialog*> out;
    for (TextboxDialog* d : Dialogs()) out.add(d);
    return out;
}

void TextboxDialog::CloseDialogsOf(lua_State* L) {
    // Works on a copy, since a dialog that is destroyed removes itself from the shared list.
    const std::vector<TextboxDialog*> dialogs = Dialogs();
    for (TextboxDialog* d : dialogs) {
        // `L` must be the main thread, as that is what L_ holds. Dialogs already detached have
        // null here and are passed over.
        if (d->L_ != L) continue;
        // Detaching happens now, on the calling thread, because a posted close may run after the
        // state is gone.
        d->DetachFromLua();
        // The dialog may be destroyed before a posted close runs; the safe pointer is then null
        // and the close does nothing.
        juce::Component::SafePointer<TextboxDialog> safe(d);
        auto close = [safe] {
            if (safe != nullptr) safe->CloseWindow();
        };
        if (juce::MessageManager::existsAndIsCurrentThread()) close();
        else juce::MessageManager::callAsync(close);
    }
}

juce::DialogWindow* TextboxDialog::Open(lua_State* L, int options) {
    CheckOptionsTable(L, options);
    const std::string title = TextOption(L, options, "title", kDefaultTitle);
    // The unique pointer owns the content until the window takes it, so a C++ exception in between
    // does not leak it.
    auto content = std::make_unique<TextboxDialog>(L, options);
    EnsureSentinel(L);
    auto* window = new TextboxDialogWindow(JuceText(title), content.release());
    LuaComponent* editor = GetTopLuaComponent(GetCurrentLuaComponent(L, false));
    window->SetEditor(editor);
    gui::CentreOn(*window, editor, window->getWidth(), window->getHeight());
    gui::MarkTransientFor(*window, editor);
    window->setVisible(true);
    // The last argument has the framework delete the window when its modal state ends, so the
    // returned pointer is good only while the dialog is open. The call does not wait for the user.
    window->enterModalState(true, nullptr, true);
    if (auto* dialog = dynamic_cast<TextboxDialog*>(window->getContentComponent()))
        if (dialog->Field().isShowing()) dialog->Field().grabKeyboardFocus();
    return window;
}

int TextboxDialog::Show(lua_State* L) {
    // Components and the dialog list belong to the message thread, so a call from elsewhere is
    // refused before anything is made.
    if (!juce::MessageManager::existsAndIsCurrentThread())
        throw std::runtime_error("showTextboxDialog: call it from the GUI thread");
    Open(L, 1);
    // The script gets no results here; the user's answer comes later through the callbacks.
    return 0;
}

}  // namespace kiv::ui
