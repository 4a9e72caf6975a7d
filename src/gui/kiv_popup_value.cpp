/*
 * Opens value bubbles, plain or editable, as small desktop windows placed relative to the current
 * scripted component. A call reads the options table, fetches the component's screen position and
 * scale, narrows the width to the window bound, and only then builds the widget, whose shape is
 * fixed at construction; Show sizes, places and opens it. The content works in unscaled units and
 * a transform scales it. Lua receives the window as a shared_ptr, and the editor's events reach
 * the script through callback_.
 */
#include "gui/kiv_popup_value.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_bind.h"

namespace kiv::ui {

namespace {

using lua::ArgumentError;

constexpr int kOptions = 1;
constexpr float kArrowY = 12.5f;
constexpr float kArrowBaseWidth = 5.0f;
constexpr float kTextTopNudge = 0.2f;
constexpr float kMaxBorderWidth = 12.0f;
constexpr float kMaxCornerRadius = 100.0f;
const char* const kXYRequired = "x, y are required.";

using PopupValueWindow = ScalerWrapper<PopupValue>;
using PopupValueEditorWindow = ScalerWrapper<PopupValueEditor>;

// The body of the bubble: right of the arrow, inside the border.
juce::Rectangle<float> BodyArea(const PopupValueStyle& s) {
    // The border comes off the top, bottom and right, while the left edge starts at the arrow
    // width without it: a width of 60 and a border of 2 leave 58 less the arrow width.
    const float b = s.borderWidth;
    return {kPopupArrowWidth, b, static_cast<float>(s.width) - kPopupArrowWidth - b, kPopupValueHeight - 2 * b};
}

double OptionalWidth(lua_State* L, const char* key, double fallback, bool* given) {
    *given = HasOption(L, kOptions, key);
    const double v = NumberOption(L, kOptions, key, fallback);
    if (v < 0.0 || v > kMaxWidgetExtent)
        throw ArgumentError(kOptions, std::string("field '") + key + "': size out of range (0 to " +
                                          std::to_string(kMaxWidgetExtent) + ")");
    return v;
}

int PointOption(lua_State* L, const char* key) {
    PushOption(L, kOptions, key);
    try {
        const double v = FiniteNumberAt(L, -1, kOptions);
        lua_pop(L, 1);
        if (std::fabs(v) > kMaxWidgetCoordinate)
            throw ArgumentError(kOptions, std::string("field '") + key + "': position out of range");
        // The bound is tested before this, as converting a number too large for an int is
        // undefined. Fractions drop towards zero: 10.9 gives 10 and -10.9 gives -10.
        return static_cast<int>(static_cast<float>(v));
    } catch (const ArgumentError& e) {
        // A failed read leaves the option on the stack, while the range error comes after the pop;
        // the depth tells the two apart.
        if (lua_gettop(L) > kOptions) lua_pop(L, 1);
        // The range error is thrown inside the same try and already starts with "field", so it
        // passes unchanged; other messages get the field name put in front.
        throw ArgumentError(kOptions, std::string(e.what()).find("field") == 0
                                          ? e.what()
                                          : std::string("field '") + key + "': " + e.what());
    }
}

struct Placement {
    PopupValueStyle style;
    int x = 0;
    int y = 0;
};

// Steps 1 to 3 of reading the options, in their order (which fixes the first error reported).
Placement ReadCommonOptions(lua_State* L) {
    CheckOptionsTable(L, kOptions);
    // Presence is checked first but the values are read last: with x = "a" and textWidth = -1 the
    // script hears about textWidth.
    if (!HasOption(L, kOptions, "x") || !HasOption(L, kOptions, "y")) throw std::runtime_error(kXYRequired);
    Placement p;
    p.style.font = FontOption(L, kOptions, "font");
    p.style.background = ColourOption(L, kOptions, "backgroundColor", p.style.background);
    p.style.text = ColourOption(L, kOptions, "textColor", p.style.text);
    p.style.border = ColourOption(L, kOptions, "borderColor", p.style.border);
    // Border width and corner radius are clamped, not refused: a border of 20 becomes 12.
    p.style.borderWidth =
        juce::jlimit(0.0f, kMaxBorderWidth, static_cast<float>(NumberOption(L, kOptions, "borderWidth", 1.0)));
    p.style.cornerRadius =
        juce::jlimit(0.0f, kMaxCornerRadius, static_cast<float>(NumberOption(L, kOptions, "cornerRadius", 5.0)));
    bool textWidthGiven = false, widthGiven = false;
    const double textWidth = OptionalWidth(L, "textWidth", 0.0, &textWidthGiven);
    const double width = OptionalWidth(L, "width", 0.0, &widthGiven);
    p.style.width = PopupValueWidth(textWidth, width, widthGiven);
    p.x = PointOption(L, "x");
    p.y = PointOption(L, "y");
    return p;
}

struct Screen {
    juce::Point<int> origin;
    float scale = 1.0f;
};

Screen ComponentScreen(lua_State* L) {
    LuaComponent* component = GetCurrentLuaComponent(L, true);
    Screen s;
    s.origin = component->getScreenPosition();
    s.scale = BoundedScale(component->GetScale());
    return s;
}

// The bubble's width, times the scale, is its window's: a wide bubble at a large scale narrows
// to the window bound rather than being cut off at the right.
void FitWindowBound(Placement& p, const Screen& screen) {
    p.style.width = std::min(p.style.width, LargestWindowExtent(screen.scale));
}

template <class T>
void Show(ScalerWrapper<T>& window, const Placement& p, const Screen& screen) {
    const float s = screen.scale;
    // Bounded in floating point, before anything becomes an int.
    auto edge = [s](double unscaled) { return static_cast<int>(std::clamp(unscaled * s, 1.0, double(kMaxWindowExtent))); };
    // The window takes the scaled size while the content keeps its own: a width of 60 at scale 1.5
    // makes a window of 90, and the transform spreads the content's 60 units across it.
    const int w = edge(p.style.width);
    const int h = edge(kPopupValueHeight);
    window.content.setBounds(0, 0, p.style.width, kPopupValueHeight);
    window.content.setTransform(juce::AffineTransform::scale(s));
    const juce::Point<int> at = PopupValuePosition(screen.origin, p.x, p.y, s, h);
    window.setBounds(at.x, at.y, w, h);
    // Lets what is behind show around the bubble. Set before addToDesktop, so the native window is
    // created with transparency from the start.
    window.setOpaque(false);
    window.addToDesktop(juce::ComponentPeer::windowIsTemporary, nullptr);
    window.setVisible(true);
    window.setAlwaysOnTop(true);
}

int NewPopupValue(lua_State* L) {
    lua_remove(L, 1);   // the class table
    Placement p = ReadCommonOptions(L);
    const Screen screen = ComponentScreen(L);
    // Must come before the window is made, because the constructor builds the bubble path from
    // this width.
    FitWindowBound(p, screen);
    auto window = MakeWidget<PopupValueWindow>(p.style);
    Show(*window, p, screen);
    lua::Stack<std::shared_ptr<PopupValueWindow>>::Push(L, window);
    return 1;
}

int NewPopupValueEditor(lua_State* L) {
    lua_remove(L, 1);
    Placement p = ReadCommonOptions(L);
    const juce::Colour cursor = ColourOption(L, kOptions, "cursorColor", juce::Colour(0xffff0000));
    const juce::Colour highlight = ColourOption(L, kOptions, "highlightColor", juce::Colour(0x33888888));
    PushOption(L, kOptions, "callback");
    const int callback = lua_gettop(L);
    const Screen screen = ComponentScreen(L);
    FitWindowBound(p, screen);
    auto window = MakeWidget<PopupValueEditorWindow>(p.style, cursor, highlight);
    // The callback is in place before the window shows and the editor takes the focus, as
    // DeliverEvent drops events while none is set.
    window->content.SetCallback(L, callback, GetCurrentLuaComponent(L, true)->GetLock());
    Show(*window, p, screen);
    window->setWantsKeyboardFocus(false);
    window->setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    if (window->isShowing()) window->content.Editor().grabKeyboardFocus();
    lua::Stack<std::shared_ptr<PopupValueEditorWindow>>::Push(L, window);
    return 1;
}

void InstallCall(lua_State* L, const char* name, lua_CFunction f) { lua::SetClassCall(L, "platformGUI", name, f); }

// Hides the window without destroying the object, which Lua may still hold; a second call finds
// nothing left to take off the desktop.
void Close(juce::Component& window) {
    window.setVisible(false);
    if (window.isOnDesktop()) window.removeFromDesktop();
}

}  // namespace

int PopupValueWidth(double textWidth, double width, bool widthGiven) {
    // With no widths given the default stands in. A textWidth of 40 alone gives 40 plus the
    // padding; with width = 100 as well, the larger of the two wins. A width below the padding is
    // raised to it, since a missing textWidth counts as 0.
    if (!widthGiven) width = textWidth == 0.0 ? kPopupDefaultWidth : 0.0;
    const int fromText = static_cast<int>(static_cast<float>(textWidth) + kPopupTextPadding);
    return std::max(fromText, static_cast<int>(width));
}

// The point (x, y) marks the middle of the window's left edge. With the component at (100, 200), x
// = 10, y = 20, scale 1.5 and a window height of 30, the result is 100 + 15 = 115 and 200 - 15 +
// 30 = 215.
juce::Point<int> PopupValuePosition(juce::Point<int> screen, int x, int y, float s, int wrapperHeight) {
    const float xs = static_cast<float>(x) * s;
    const float ys = static_cast<float>(y) * s;
    return {screen.x + static_cast<int>(xs),
            screen.y + static_cast<int>(static_cast<double>(wrapperHeight) * -0.5 + static_cast<double>(ys))};
}

juce::Path MakePopupBubble(const PopupValueStyle& style) {
    juce::Path path;
    // The tip at x = 0 lies left of the body, so the arrow comes out on the left side.
    path.addBubble(BodyArea(style), {0.0f, 0.0f, static_cast<float>(style.width), float(kPopupValueHeight)},
                   {0.0f, kArrowY}, style.cornerRadius, kArrowBaseWidth);
    return path;
}

PopupValue::PopupValue(const PopupValueStyle& style) : style_(style), bubble_(MakePopupBubble(style)) {
    const juce::Rectangle<float> body = BodyArea(style_);
    textArea_ = body.withY(style_.borderWidth + kTextTopNudge);
    setInterceptsMouseClicks(false, false);
}

// The bubble keeps the width it was built with; text too long for it is cut with an ellipsis in
// paint.
void PopupValue::SetText(const juce::String& text) {
    text_ = text;
    repaint();
}

void PopupValue::paint(juce::Graphics& g) {
    g.setColour(style_.background);
    g.fillPath(bubble_);
    g.setColour(style_.border);
    g.strokePath(bubble_, juce::PathStrokeType(style_.borderWidth, juce::PathStrokeType::mitered,
                                               juce::PathStrokeType::butt));
    g.setColour(style_.text);
    g.setFont(style_.font);
    g.drawText(text_, textArea_, juce::Justification::centred, true);
}

PopupValueEditor::PopupValueEditor(const PopupValueStyle& style, juce::Colour cursor, juce::Colour highlight)
    : style_(style), bubble_(MakePopupBubble(style)) {
    editor_.setMultiLine(false);
    editor_.setReturnKeyStartsNewLine(false);
    editor_.setEscapeAndReturnKeysConsumed(true);
    editor_.setScrollbarsShown(false);
    editor_.setSelectAllWhenFocused(true);
    editor_.setPopupMenuEnabled(false);
    for (int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                   juce::TextEditor::focusedOutlineColourId})
        editor_.setColour(id, juce::Colours::transparentBlack);
    editor_.setColour(juce::TextEditor::textColourId, style_.text);
    editor_.setColour(juce::CaretComponent::caretColourId, cursor);
    editor_.setColour(juce::TextEditor::highlightColourId, highlight);
    editor_.setBorder(juce::BorderSize<int>(static_cast<int>(style_.borderWidth)));
    // In JUCE the font and text colour set this way apply to text inserted afterwards, so both are
    // set while the editor is still empty.
    editor_.setFont(style_.font);
    editor_.setBounds(BodyArea(style_).getSmallestIntegerContainer());
    editor_.addListener(this);
    addAndMakeVisible(editor_);
}

void PopupValueEditor::SetText(const juce::String& text) {
    editor_.setText(text, true);
    // The end lies past the text and is cut back to its length, so everything is selected and the
    // next character typed replaces it.
    editor_.setHighlightedRegion({0, 0x7fffffff});
}

void PopupValueEditor::DeliverEvent(const char* name) {
    // Only the event's name is passed on; the script fetches the text itself with GetText.
    if (!callback_.IsSet()) return;
    callback_.Call("popup value editor callback", name);
}

void PopupValueEditor::paint(juce::Graphics& g) {
    g.setColour(style_.background);
    g.fillPath(bubble_);
    g.setColour(style_.border);
    g.strokePath(bubble_, juce::PathStrokeType(style_.borderWidth, juce::PathStrokeType::mitered,
                                               juce::PathStrokeType::butt));
}

void RegisterPopupValueLua(lua_State* L) {
    {
        lua::Binding binding(L);
        binding.beginModule("platformGUI")
            .beginClass<PopupValueWindow>("createPopupValue")
            .addMethod("SetText",
                       [](PopupValueWindow* w, lua_State* S) { w->content.SetText(TextAt(S, 2, 2)); })
            .addMethod("Close", [](PopupValueWindow* w) { Close(*w); })
            .endClass()
            .beginClass<PopupValueEditorWindow>("createPopupValueEditor")
            .addMethod("SetText",
                       [](PopupValueEditorWindow* w, lua_State* S) { w->content.SetText(TextAt(S, 2, 2)); })
            .addMethod("GetText",
                       [](PopupValueEditorWindow* w, lua_State* S) {
                           PushText(S, w->content.GetText());
                           return lua::Pushed{1};
                       })
            .addMethod("Close",
                       [](PopupValueEditorWindow* w) {
                           // Let go first, so that an event raised by hiding the window, such as a
                           // loss of focus, does not reach the script.
                           w->content.ReleaseCallback();
                           Close(*w);
                       })
            .endClass()
            .endModule();
    }
    // Done once the binding's scope has closed, since the call is attached to class tables that
    // the binding creates.
    InstallCall(L, "createPopupValue", lua::Guarded<NewPopupValue>);
    InstallCall(L, "createPopupValueEditor", lua::Guarded<NewPopupValueEditor>);
}

}  // namespace kiv::ui
