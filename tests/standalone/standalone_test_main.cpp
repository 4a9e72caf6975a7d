// The standalone tests run on the message thread of their own process, as the program does.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/kiv_gui_thread.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    kiv::gui::AdoptApplicationMessageThread();
    return RUN_ALL_TESTS();
}
