// A styled label of a module panel whose text the panel or a binder sets (a value shown through a
// formatter, a name); the drop-down menu derives from it. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/text_style.h"
#include "rack_editor/widgets/undo_redo_manager_user.h"
#include "rack_editor/widgets/update_group.h"

class VoltFormatter;

namespace QuorvelanderGUI {

class Text : public juce::Label, public kiv::UpdateGroupMember, public KnobListener, public UndoRedoManagerUser {
public:
    /// Called with the mouse-down event of a click.
    using ClickCallback = std::function<void(const juce::MouseEvent&)>;

    /// An empty label in the style, of the style's size; text is never squeezed, no border.
    explicit Text(const TextStyle& style);
    ~Text() override;

    /// Takes the style's font from the font factory, its colours and justification; repaints.
    void ApplyStyle();
    /// The style in use (change it through ApplyStyle's callers or SetJustification).
    const TextStyle& GetStyle() const { return style_; }
    /// Replaces the style and applies it.
    void SetStyle(const TextStyle& style);
    /// Sets the justification flags and applies the style again.
    void SetJustification(int justification);
    /// Shows the text without sending a change notification.
    void SetText(const std::string& text);
    /// The last text given to SetText.
    const std::string& GetLastText() const { return lastText_; }
    /// Replaces the click callback (empty: none).
    void SetClickCallback(ClickCallback callback);
    /// The formatter that turns the shown value into text (not owned; may be null).
    const VoltFormatter* GetFormatter() const { return formatter_; }
    /// Sets the formatter that turns the shown value into text (not owned; may be null).
    void AssignFormatter(const VoltFormatter* formatter) { formatter_ = formatter; }

    /// Takes keyboard focus from every component, then calls the click callback.
    void mouseDown(const juce::MouseEvent& event) override;
    /// A linked control changed: repaint.
    void OnValueChanged(kiv::UpdateGroupMember* sender) override;

protected:
    /// Runs the click callback, reporting what it throws (mouse handlers never let it escape).
    void CallClickCallback(const juce::MouseEvent& event);

private:
    TextStyle style_;
    const VoltFormatter* formatter_ = nullptr;
    std::string lastText_;
    ClickCallback clickCallback_;
};

}  // namespace QuorvelanderGUI
