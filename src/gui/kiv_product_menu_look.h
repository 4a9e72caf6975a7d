// The product's own popup-menu look: its font and colours over the shared menu look, made as the
// process-wide current look when the first styled menu needs it.
#pragma once

#include <memory>

#include "gui/kiv_context_menu_look.h"

namespace QuorvelanderGUI {

class QuorvelanderMenuLook : public kiv::ui::ContextMenuLook {
public:
    /// File of the menu font in the font folder.
    static constexpr const char* kFontFile = "Roboto-Droid-Medium.ttf";
    /// Size of the menu font.
    static constexpr float kFontSize = 12.0f;
    /// Menu panel fill (ARGB).
    static constexpr juce::uint32 kBackground = 0xff3b3d3e;
    /// Item text, plain and highlighted (ARGB).
    static constexpr juce::uint32 kText = 0xffdfdfdf;
    /// Highlighted item fill (ARGB).
    static constexpr juce::uint32 kHighlight = 0xff3d78ac;

    QuorvelanderMenuLook();
};

/// Makes the product look the one the shared menu look is made as when a menu first needs it.
/// Any thread.
void InstallProductMenuLookMaker();

}  // namespace QuorvelanderGUI
