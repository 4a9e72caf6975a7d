/*
 * Builds the text editor widget that a script places on its current component, and exposes it to
 * Lua. Create validates the options table, styles a new editor, stores the focus-lost function and
 * then attaches the editor to the component. Scrolling runs through a private overlay bar: user
 * input on the bar moves the framework's viewport, and movement of the viewport or its text comes
 * back through OverlayListener to UpdateOverlayBar, which adjusts the bar silently. The listeners
 * and the look-and-feel are members, so the destructor detaches them before the base class is torn
 * down.
 */
#include "gui/kiv_lua_text_editor.h"

#include <memory>

#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_bind.h"

namespace kiv::ui {

namespace {

constexpr int kOptions = 1;
constexpr int kLeftIndent = 5;
constexpr int kTopIndent = 3;
constexpr float kThumbCorner = 2.5f;
constexpr float kThumbHoverBrighter = 0.25f;
constexpr float kMaxCornerRadius = 100.0f;
const char* const kGeometryRequired = "x, y, width and height are required.";

// Leaves the Lua stack as it found it on both paths: the pushed option is popped after a
// successful conversion and also before a conversion error is passed on.
int NumberField(lua_State* L, const char* key, bool extent) {
    PushOption(L, kOptions, key);
    try {
        const int v = extent ? ExtentAt(L, -1, kOptions) : CoordinateAt(L, -1, kOptions);
        lua_pop(L, 1);
        return v;
    } catch (...) {
        lua_pop(L, 1);
        throw;
    }
}

}  // namespace

void TextEditor::LookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int, int width, int,
                                            bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                            bool isMouseOver, bool) {
    if (!isScrollbarVertical) return;
    juce::Colour colour = bar.findColour(juce::ScrollBar::thumbColourId);
    if (isMouseOver) colour = colour.brighter(kThumbHoverBrighter);
    g.setColour(colour);
    // The thumb is inset by 3 pixels at both ends: a start of 10 and a size of 30 are painted from
    // 13 to 37. A thumb shorter than 6 pixels would give a negative height, hence the floor of 0.
    g.fillRoundedRectangle(static_cast<float>(x + 1), static_cast<float>(thumbStartPosition + 3),
                           static_cast<float>(width - 1), static_cast<float>(juce::jmax(0, thumbSize - 6)),
                           kThumbCorner);
}

void TextEditor::LookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height,
                                                       juce::TextEditor& editor) {
    // The square fill comes first and the rounded one covers it, which leaves squareBackground
    // visible just in the corners.
    g.setColour(squareBackground);
    g.fillRect(0, 0, width, height);
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), cornerRadius + 1.0f);
}

void TextEditor::LookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height,
                                                    juce::TextEditor& editor) {
    if (!editor.isEnabled()) return;
    // A read-only editor keeps the ordinary outline colour even with the keyboard focus.
    const bool focused = editor.hasKeyboardFocus(true) && !editor.isReadOnly();
    g.setColour(editor.findColour(focused ? juce::TextEditor::focusedOutlineColourId
                                          : juce::TextEditor::outlineColourId));
    // A stroke one pixel wide is centred on its path, so the path is moved in by half a pixel. For
    // a width of 100 it runs from 0.5 to 99.5 and the stroke fills 0 to 100 without being clipped.
    g.drawRoundedRectangle(0.5f, 0.5f, static_cast<float>(width) - 1.0f, static_cast<float>(height) - 1.0f,
                           cornerRadius, 1.0f);
}

TextEditor::TextEditor() : juce::TextEditor(juce::String()) {
    setLookAndFeel(&look_);
    setMultiLine(true, true);
    setReturnKeyStartsNewLine(true);
    setTabKeyUsedAsCharacter(true);
    // Shown, but as the bar over the text below: the framework's own bars would narrow the text.
    setScrollbarsShown(false);
    setPopupMenuEnabled(false);
    setIndents(kLeftIndent, kTopIndent);
    addListener(this);
    // With auto-hide off, the bar's visibility is decided by UpdateOverlayBar alone.
    overlayBar_.setAutoHide(false);
    overlayBar_.addListener(&overlayListener_);
    addChildComponent(overlayBar_);
    if (juce::Viewport* view = View()) {
        // Both are watched because the bar depends on both: the viewport gives its bounds and page
        // size, the text its length and scroll position.
        view->addComponentListener(&overlayListener_);
        if (juce::Component* text = view->getViewedComponent()) text->addComponentListener(&overlayListener_);
    }
    UpdateOverlayBar();
}

// The viewport and its text belong to the base class and outlive this class's members. They must
// forget overlayListener_ here, and the editor must let go of look_, or the base destructor would
// work with destroyed objects.
TextEditor::~TextEditor() {
    if (juce::Viewport* view = View()) {
        view->removeComponentListener(&overlayListener_);
        if (juce::Component* text = view->getViewedComponent()) text->removeComponentListener(&overlayListener_);
    }
    overlayBar_.removeListener(&overlayListener_);
    setLookAndFeel(nullptr);
    focusLost_.ReleaseUnlocked();
}

// The base class's viewport is found among the child components by its type. The result is null
// when there is none, and callers test for that.
juce::Viewport* TextEditor::View() const {
    for (int i = 0; i < getNumChildComponents(); ++i)
        if (auto* view = dynamic_cast<juce::Viewport*>(getChildComponent(i))) return view;
    return nullptr;
}

// Copies the viewport's state to the bar. With text 500 pixels tall in a view of 200, scrolled
// down by 120, the text's y is -120: the limits become 0 to 500 and the current range 120 to 320.
// No notifications are sent, because scrollBarMoved would otherwise move the viewport again.
void TextEditor::UpdateOverlayBar() {
    juce::Viewport* view = View();
    const juce::Component* text = view != nullptr ? view->getViewedComponent() : nullptr;
    if (text == nullptr) return;
    const juce::Rectangle<int> area = view->getBounds();
    const int thickness = view->getScrollBarThickness();
    overlayBar_.setBounds(area.getRight() - thickness, area.getY(), thickness, area.getHeight());
    overlayBar_.setRangeLimits(0.0, text->getHeight(), juce::dontSendNotification);
    // From the text's place: the viewport may hear of a move only after this editor does.
    overlayBar_.setCurrentRange(-text->getY(), view->getHeight(), juce::dontSendNotification);
    overlayBar_.setSingleStepSize(view->getVerticalScrollBar().getSingleStepSize());
    overlayBar_.setVisible(text->getHeight() > view->getHeight() && area.getWidth() > thickness);
}

// Moving the view also moves the text, which leads back to UpdateOverlayBar. That one updates the
// bar without notifying, so the cycle ends there.
void TextEditor::OverlayListener::scrollBarMoved(juce::ScrollBar*, double newRangeStart) {
    if (juce::Viewport* view = editor.View()) view->setViewPosition(view->getViewPositionX(), juce::roundToInt(newRangeStart));
}

void TextEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    if (overlayBar_.isVisible() && wheel.deltaY != 0.0f) {
        overlayBar_.mouseWheelMove(e, wheel);
        return;
    }
    juce::TextEditor::mouseWheelMove(e, wheel);
}

void TextEditor::ApplyStyle(lua_State* L, int options) {
    setFont(FontOption(L, options, "font"));
    // setFont governs text inserted from now on; text already present needs this second call.
    applyFontToAllText(getFont(), true);
    setColour(backgroundColourId, ColourOption(L, options, "backgroundColor", juce::Colour(0xff2b2b2a)));
    const juce::Colour border = ColourOption(L, options, "borderColor", juce::Colour(0xff777777));
    // Focused and unfocused outlines share one colour, so gaining the focus does not change the
    // border.
    setColour(focusedOutlineColourId, border);
    setColour(outlineColourId, border);
    const juce::Colour text = ColourOption(L, options, "textColor", juce::Colour(0xffffffff));
    setColour(textColourId, text);
    setColour(highlightedTextColourId, text);
    setColour(juce::CaretComponent::caretColourId, ColourOption(L, options, "caretColor", juce::Colour(0xffaaaaaa)));
    setColour(highlightColourId, ColourOption(L, options, "highlightColor", juce::Colour(0x88aaaaaa)));
    // Set on the look rather than on the editor: the bar has no thumb colour of its own, so its
    // findColour in drawScrollbar falls back to the look-and-feel it inherits from the editor.
    look_.setColour(juce::ScrollBar::thumbColourId,
                    ColourOption(L, options, "scrollbarColor", juce::Colour(0xff7d7c7c)));
    look_.squareBackground = ColourOption(L, options, "squareBackgroundColor",
                                          juce::Colour(LookAndFeel::kDefaultSquareBackground));
    look_.cornerRadius = juce::jlimit(0.0f, kMaxCornerRadius,
                                      static_cast<float>(NumberOption(L, options, "cornerRadius",
                                                                      LookAndFeel::kDefaultCornerRadius)));
}

// The editor stops listening to itself before the Lua function is released. The widget stays on
// its component with its text.
void TextEditor::CleanUp() {
    removeListener(this);
    focusLost_.Release();
}

void TextEditor::SetCursorAtPoint(int x, int y) {
    // The view position is added back and the indents and border taken off by the lookup.
    const int index = getTextIndexAt(x, y);
    setCaretPosition(index);
}

void TextEditor::textEditorFocusLost(juce::TextEditor&) { focusLost_.Call("createTextEditor focusLostCallback"); }

// The steps that can reject the call, from the options to the style, come before
// addChildComponent, so a rejected call leaves nothing on the component.
int TextEditor::Create(lua_State* L) {
    // With the class table gone, the options table moves down to index 1, the value of kOptions.
    lua_remove(L, 1);   // the class table
    CheckOptionsTable(L, kOptions);
    for (const char* key : {"x", "y", "width", "height"})
        if (!HasOption(L, kOptions, key)) throw std::runtime_error(kGeometryRequired);
    const int x = NumberField(L, "x", false);
    const int y = NumberField(L, "y", false);
    const int width = NumberField(L, "width", true);
    const int height = NumberField(L, "height", true);
    // Components are made on the message thread only; waiting for it from a thread that holds
    // the Lua lock could wait for ever on a message thread that waits for that lock.
    if (!juce::MessageManager::existsAndIsCurrentThread())
        throw std::runtime_error("createTextEditor: call it from the GUI thread");
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    auto editor = MakeWidget<TextEditor>();
    editor->ApplyStyle(L, kOptions);   // throws before the editor joins the component
    PushOption(L, kOptions, "focusLostCallback");
    // The callback option was just pushed, so lua_gettop is its absolute index.
    editor->SetFocusLostCallback(L, lua_gettop(L), component->GetLock());
    lua_pop(L, 1);
    editor->setSize(width, height);
    // Added without being shown, then placed and made visible, so the editor does not appear at a
    // wrong position first.
    component->addChildComponent(editor.get(), -1);
    editor->setTopLeftPosition(x, y);
    editor->setVisible(true);
    // JUCE gives the keyboard focus to components that are on screen, so an editor on a hidden
    // component does not ask for it.
    if (editor->isShowing()) editor->grabKeyboardFocus();
    // The script receives a shared pointer, while the component was given just a raw one.
    lua::Stack<std::shared_ptr<TextEditor>>::Push(L, editor);
    return 1;
}

void RegisterTextEditorLua(lua_State* L) {
    {
        lua::Binding binding(L);
        // In the methods below, stack index 1 is the editor itself, so script arguments start at
        // 2.
        binding.beginModule("platformGUI")
            .beginClass<TextEditor>("createTextEditor")
            .addMethod("SetText", [](TextEditor* e, lua_State* S) { e->setText(TextAt(S, 2, 2), true); })
            .addMethod("GetText",
                       [](TextEditor* e, lua_State* S) {
                           PushText(S, e->getText());
                           return lua::Pushed{1};
                       })
            .addMethod("SetCursorAtMousePosition",
                       [](TextEditor* e, lua_State* S) { e->SetCursorAtPoint(CoordinateAt(S, 2, 2), CoordinateAt(S, 3, 3)); })
            .addMethod("GetScrollPosition",
                       [](TextEditor* e) {
                           juce::Viewport* view = nullptr;
                           for (int i = 0; i < e->getNumChildComponents() && view == nullptr; ++i)
                               view = dynamic_cast<juce::Viewport*>(e->getChildComponent(i));
                           // Without a viewport the position reads as 0.
                           return view != nullptr ? view->getViewPositionY() : 0;
                       })
            .addMethod("SetScrollPosition",
                       [](TextEditor* e, lua_State* S) {
                           const int y = CoordinateAt(S, 2, 2);
                           for (int i = 0; i < e->getNumChildComponents(); ++i)
                               if (auto* view = dynamic_cast<juce::Viewport*>(e->getChildComponent(i)))
                                   view->setViewPosition(0, y);
                       })
            .addMethod("Hide", [](TextEditor* e) { e->setVisible(false); })
            .addMethod("CleanUp", [](TextEditor* e) { e->CleanUp(); })
            .endClass()
            .endModule();
    }
    // Calling the class table runs Create, with that table as the first argument.
    lua::SetClassCall(L, "platformGUI", "createTextEditor", lua::Guarded<TextEditor::Create>);
}

}  // namespace kiv::ui
