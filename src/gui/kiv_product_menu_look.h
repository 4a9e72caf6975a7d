// The product's own popup-menu look: its font and colours over the shared menu look, made by
// every new plug-in kernel and installed as the process-wide current look.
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

/// Makes a new product look, installs it as the shared menu look and returns it (the kernel
/// keeps a share). Message thread or the kernel's creating thread.
std::shared_ptr<kiv::ui::ContextMenuLook> InstallProductMenuLook();

}  // namespace QuorvelanderGUI
