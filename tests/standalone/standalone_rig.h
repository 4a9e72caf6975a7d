// A main component hosting the logging plug-in over the fake device type, in a window when a
// display exists, with its settings file in a folder of its own.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "standalone/main_content_component.h"
#include "support/message_loop.h"
#include "tests/standalone/standalone_fakes.h"

namespace standalonetest {

inline bool HasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// A fresh folder under the test's temporary folder, of this process alone (CTest runs the tests
// of one program in processes side by side).
inline juce::File FreshFolder(const std::string& name) {
    const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("qv-standalone-tests-" + juce::String(juce::int64(::getpid())))
                                  .getChildFile(name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

inline void AddFakeTypes(juce::AudioDeviceManager& manager) { manager.addAudioDeviceType(std::make_unique<FakeDeviceType>()); }

struct Rig {
    LoggingPlugin plugin;
    juce::File folder;
    std::string settingsPath;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<MainContentComponent> component;

    explicit Rig(const std::string& name, std::function<void(juce::AudioDeviceManager&)> types = AddFakeTypes)
        : folder(FreshFolder(name)),
          settingsPath(folder.getChildFile("Settings").getChildFile("Standalone Settings.json").getFullPathName().toStdString()) {
        LoggingPlugin::Current() = &plugin;
        MainContentComponent::Options options;
        options.entry = &LoggingPlugin::Main;
        options.settingsPath = settingsPath;
        options.addDeviceTypes = std::move(types);
        component = std::make_unique<MainContentComponent>(std::move(options));
    }

    // Opens the plug-in as the program does: inside a window on the desktop when there is a display.
    bool Open() {
        if (HasDisplay()) {
            window = std::make_unique<juce::DocumentWindow>("Rig", juce::Colours::black, juce::DocumentWindow::closeButton, true);
            window->setUsingNativeTitleBar(true);
            window->setContentNonOwned(component.get(), true);
        }
        const bool opened = component->openHostedPlugIn();
        testsupport::PumpPendingMessages();
        return opened;
    }

    // Tears down as the program does at quit; the plug-in's log stays readable.
    void Close() {
        if (window) window->clearContentComponent();
        component.reset();
        window.reset();
        testsupport::PumpPendingMessages();
    }

    ~Rig() {
        Close();
        LoggingPlugin::Current() = nullptr;
    }

    FakeDevice* Device() { return CurrentFakeDevice(component->GetDeviceManager()); }
};

}  // namespace standalonetest
