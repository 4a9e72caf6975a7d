#include "gui/kiv_text_look.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/kiv_text_fallback.h"
#include "platform/kiv_library_unload.h"

namespace kiv::gui {
namespace {

class TextLook : public juce::LookAndFeel_V4 {
public:
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override {
        juce::Typeface::Ptr own = juce::LookAndFeel_V4::getTypefaceForFont(font);
        if (!own || ShapingFaceOf(own.get())) return own;
        // The same family and style as the framework's choice, so the look stays as it was.
        juce::Typeface::Ptr shaping = ShapingSystemTypeface(own->getName(), own->getStyle());
        return shaping ? shaping : own;
    }
};

}  // namespace

void UseShapedTextByDefault() {
    jassert(juce::MessageManager::existsAndIsCurrentThread());
    static FreedWithLibrary<TextLook> look(new TextLook());
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == look.get()) return;
    juce::LookAndFeel::setDefaultLookAndFeel(look.get());
    juce::Typeface::clearTypefaceCache();
}

}  // namespace kiv::gui
