// The standalone tests run on the message thread of their own process, as the program does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/kiv_gui_thread.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    kiv::gui::AdoptApplicationMessageThread();
    const int result = RUN_ALL_TESTS();
    // The folders the tests made (settings files, a copy of the program).
    juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("qv-standalone-tests-" + juce::String(juce::int64(::getpid())))
        .deleteRecursively();
    return result;
}
