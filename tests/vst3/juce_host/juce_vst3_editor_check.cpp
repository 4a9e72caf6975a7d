#include "tests/vst3/juce_host/juce_vst3_editor_check.h"

#include <memory>

// The host's run-loop descriptors, which the plug-in's registrations join (JUCE's own header).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "tests/support/juce_host_checks.h"
#include "tests/vst3/juce_host/x11_pixel.h"

namespace juce_host_checks {

namespace {

// A colour no editor paints with, behind the editor.
constexpr juce::uint32 kBackdrop = 0xFF00FF;

class Backdrop : public juce::Component {
public:
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF000000u | kBackdrop)); }
};

// Whether the editor's area shows drawing of its own: a point neither the backdrop nor black.
bool EditorHasPainted(juce::Component& window, const juce::Rectangle<int>& area) {
    const auto handle = reinterpret_cast<unsigned long>(window.getWindowHandle());
    for (int y = 1; y < 5; ++y) {
        for (int x = 1; x < 5; ++x) {
            unsigned rgb = 0;
            if (!x11pixel::Read(handle, area.getX() + area.getWidth() * x / 5, area.getY() + area.getHeight() * y / 5, &rgb))
                continue;
            if (rgb != kBackdrop && rgb != 0) return true;
        }
    }
    return false;
}

}  // namespace

void CheckEditorPaints(juce::VST3PluginFormat& format, const juce::String& bundle) {
    auto plugin = Load(format, bundle);
    if (!plugin) return;
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    Check(editor != nullptr, "the synth's editor");
    if (!editor) return;
    Check(editor->getWidth() == 1000 && editor->getHeight() == 700,
          "editor size " + juce::String(editor->getWidth()) + " x " + juce::String(editor->getHeight()));
    Backdrop window;
    window.setSize(editor->getWidth(), editor->getHeight());
    window.addToDesktop(0);
    window.setVisible(true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    // The host's own descriptors, before the plug-in's view is attached.
    const auto hostOnly = juce::LinuxEventLoopInternal::getRegisteredFds().size();
    window.addAndMakeVisible(*editor);
    Check(juce::LinuxEventLoopInternal::getRegisteredFds().size() > hostOnly,
          "the attached view watches no descriptors with the host's run loop");
    // The host's message loop is the plug-in's run loop: running it is what paints the editor.
    bool painted = false;
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (!painted && juce::Time::getMillisecondCounter() < deadline) {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        painted = EditorHasPainted(window, editor->getBounds());
    }
    Check(painted, "the editor never painted in the host's window");
    window.removeChildComponent(editor.get());
    editor.reset();
    Check(juce::LinuxEventLoopInternal::getRegisteredFds().size() == hostOnly,
          "the removed view left descriptors with the host's run loop");
    window.removeFromDesktop();
}

}  // namespace juce_host_checks
