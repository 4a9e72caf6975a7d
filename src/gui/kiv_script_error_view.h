// What the editor's window shows when the product's scripts cannot run: the reason, naming the
// file at fault, as plain readable text, instead of a black window that says nothing.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace kiv::gui {

class ScriptErrorView : public juce::Component {
public:
    // A window this size holds a reason of a few lines; the text wraps to any width.
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 360;

    // The reason as the scripts' error gives it (UTF-8).
    explicit ScriptErrorView(const std::string& reason);

    // The reason shown.
    const juce::String& Reason() const { return reason_; }
    void paint(juce::Graphics& g) override;

private:
    juce::String reason_;
};

}  // namespace kiv::gui
