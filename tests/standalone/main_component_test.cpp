// The main component as a VST2 host: what its host callback answers, the editor's size, the
// order of the plug-in's calls at start and quit, and the run without any audio device.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "gui/kiv_window_owner.h"
#include "standalone/kiv_setup_menu.h"
#include "standalone/kiv_standalone_settings.h"
#include "support/test_support.h"
#include "tests/standalone/standalone_rig.h"

namespace standalonetest {
namespace {

size_t IndexOf(const std::vector<std::string>& calls, const std::string& call) {
    return size_t(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

TEST(StandaloneHostCallback, AnswersOnlyWhatTheStandaloneOffers) {
    Rig rig("host-callback");
    ASSERT_TRUE(rig.Open());
    AEffect* effect = rig.component->Effect();
    ASSERT_NE(effect, nullptr);
    // Asked while the plug-in was being made, before its resvd1 named the listener.
    EXPECT_EQ(rig.plugin.hostProduct, "KIV Universal Host");

    struct Row {
        const char* what;
        VstInt32 opcode;
        const char* text;
        VstIntPtr expected;
    };
    const Row rows[] = {
        {"version", audioMasterVersion, nullptr, 2400},
        {"canDo sizeWindow", audioMasterCanDo, "sizeWindow", 1},
        {"canDo in other letter case", audioMasterCanDo, "SizeWindow", 0},
        {"canDo with a trailing blank", audioMasterCanDo, "sizeWindow ", 0},
        {"canDo anything else", audioMasterCanDo, "receiveVstEvents", 0},
        {"vendor string", audioMasterGetVendorString, nullptr, 0},
        {"time", audioMasterGetTime, nullptr, 0},
        {"vendor specific", audioMasterVendorSpecific, nullptr, 0},
        {"process level", audioMasterGetCurrentProcessLevel, nullptr, 0},
        {"automate", audioMasterAutomate, nullptr, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        char text[64] = {};
        if (row.text) std::strcpy(text, row.text);
        EXPECT_EQ(rig.plugin.host(effect, row.opcode, 0, 0, row.text ? text : nullptr, 0.0f), row.expected);
    }
    char product[64] = {};
    EXPECT_EQ(rig.plugin.host(effect, audioMasterGetProductString, 0, 0, product, 0.0f), 1);
    EXPECT_STREQ(product, "KIV Universal Host");
    EXPECT_EQ(rig.plugin.host(effect, audioMasterGetProductString, 0, 0, nullptr, 0.0f), 0);

    // A size request of the editor: the component (and its window) take the new size.
    EXPECT_EQ(rig.plugin.host(effect, audioMasterSizeWindow, 700, 520, nullptr, 0.0f), 1);
    EXPECT_EQ(rig.component->getWidth(), 700);
    EXPECT_EQ(rig.component->getHeight(), 520);
    if (rig.window) {
        EXPECT_EQ(rig.window->getContentComponent()->getBounds().getWidth(), 700);
    }
}

TEST(StandaloneMainComponent, TakesTheEditorSizeAndQuitsInOrder) {
    Rig rig("lifecycle");
    ASSERT_TRUE(rig.Open());
    EXPECT_EQ(rig.component->getWidth(), LoggingPlugin::kEditorWidth);
    EXPECT_EQ(rig.component->getHeight(), LoggingPlugin::kEditorHeight);
    if (rig.window) {
        EXPECT_NE(rig.plugin.editorParent, nullptr);
        EXPECT_EQ(rig.plugin.editorParent, rig.window->getPeer()->getNativeHandle());
    }
    ASSERT_NE(rig.Device(), nullptr);
    EXPECT_TRUE(rig.Device()->isPlaying());

    const std::string settings = rig.settingsPath;
    rig.Close();
    const std::vector<std::string> calls = rig.plugin.Lifecycle();
    SCOPED_TRACE(::testing::PrintToString(calls));
    // Opened, its editor opened, and only then the device started it.
    EXPECT_LT(IndexOf(calls, "open"), IndexOf(calls, "rate 44100"));
    EXPECT_LT(IndexOf(calls, "rate 44100"), IndexOf(calls, "mains 1"));
    if (HasDisplay()) {
        EXPECT_LT(IndexOf(calls, "edit open"), IndexOf(calls, "mains 1"));
    }
    // At quit: suspended, then its editor closed, then the plug-in itself.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ((std::vector<std::string>(calls.end() - 3, calls.end())),
              (std::vector<std::string>{"mains 0", "edit close", "close"}));
    EXPECT_TRUE(juce::File(settings).existsAsFile());
}

TEST(StandaloneMainComponent, ADeviceRestartSuspendsThenResumesAtTheNewRate) {
    Rig rig("restart");
    ASSERT_TRUE(rig.Open());
    const size_t before = rig.plugin.Lifecycle().size();
    rig.component->GetAudioMidiSetup().SetSampleRate(48000.0);
    const std::vector<std::string> calls = rig.plugin.Lifecycle();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + long(before), calls.end()),
              (std::vector<std::string>{"mains 0", "rate 48000", "mains 1"}));
}

// A device type that offers its device only once it has been "plugged in".
class PluggableDeviceType : public FakeDeviceType {
public:
    static bool& Present() {
        static bool present = false;
        return present;
    }
    juce::StringArray getDeviceNames(bool inputs) const override {
        return Present() ? FakeDeviceType::getDeviceNames(inputs) : juce::StringArray();
    }
    int getDefaultDeviceIndex(bool) const override { return Present() ? 0 : -1; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String& input) override {
        return Present() ? FakeDeviceType::createDevice(output, input) : nullptr;
    }
};

TEST(StandaloneMainComponent, RunsWithoutAnyDeviceAndPlaysOnceOneIsChosen) {
    PluggableDeviceType::Present() = false;
    Rig rig("no-device", [](juce::AudioDeviceManager& m) { m.addAudioDeviceType(std::make_unique<PluggableDeviceType>()); });
    ASSERT_TRUE(rig.Open());
    MainContentComponent& component = *rig.component;
    EXPECT_EQ(component.GetDeviceManager().getCurrentAudioDevice(), nullptr);
    // The silence is explained where the user looks: the set-up dialog opens by itself.
    if (HasDisplay()) {
        testsupport::PumpPendingMessages();
        EXPECT_GT(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    }
    {
        // The panel still offers the device types, none chosen, so choosing one is a change.
        kiv::SetupMenu panel(component.GetAudioMidiSetup());
        EXPECT_EQ(panel.DeviceTypeBox().getNumItems(), 1);
        EXPECT_EQ(panel.DeviceTypeBox().getSelectedId(), 0);
        EXPECT_EQ(panel.OutputDeviceBox().getNumItems(), 0);
        EXPECT_EQ(panel.OutputChannelList().getNumRows(), 0);
    }
    // MIDI without a playing device is dropped, not kept for later.
    component.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 60, juce::uint8(100)));
    auto calls = rig.plugin.Lifecycle();
    EXPECT_EQ(IndexOf(calls, "mains 1"), calls.size());

    // The device appears; the user chooses it.
    PluggableDeviceType::Present() = true;
    component.GetDeviceManager().getAvailableDeviceTypes()[0]->scanForDevices();
    component.GetAudioMidiSetup().SetOutputDeviceName("Fake 4");
    ASSERT_NE(rig.Device(), nullptr);
    calls = rig.plugin.Lifecycle();
    EXPECT_LT(IndexOf(calls, "mains 1"), calls.size());
    ASSERT_TRUE(rig.Device()->Run(64));
    EXPECT_EQ(rig.plugin.eventCounts, std::vector<int>{0});   // the early note never arrives
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    testsupport::PumpPendingMessages();
}

TEST(StandaloneMainComponent, ShowsTheSetupPanelOnceMorePerAsk) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    Rig rig("two-dialogs");
    ASSERT_TRUE(rig.Open());
    auto* modal = juce::ModalComponentManager::getInstance();
    const int before = modal->getNumModalComponents();
    rig.component->showSetupPanel();
    rig.component->showSetupPanel();
    testsupport::PumpPendingMessages();
    EXPECT_EQ(modal->getNumModalComponents(), before + 2);
    modal->cancelAllModalComponents();
    testsupport::PumpPendingMessages();
}

// Settings that cannot be saved (a file stands where their folder should be, as a read-only home
// refuses it) are said at start in the window, over it and as its own, not only on stderr at
// quit; where they can be saved nothing is said.
TEST(StandaloneMainComponent, SettingsThatCannotBeSavedAreSaidInTheWindowAtStart) {
    if (!HasDisplay()) GTEST_SKIP() << "the window needs a display";
    struct Case {
        const char* what;
        bool blocked;
    };
    for (const Case& c : {Case{"a folder that takes no file", true}, Case{"a writable folder", false}}) {
        SCOPED_TRACE(c.what);
        Rig rig(c.blocked ? "settings-unsaved" : "settings-saved");
        const std::string folder = juce::File(rig.settingsPath).getParentDirectory().getFullPathName().toStdString();
        if (c.blocked) {
            std::ofstream(folder) << "not a folder";
        }
        std::string why;
        EXPECT_EQ(kiv::standalone::SettingsFileWritable(rig.settingsPath, &why), !c.blocked) << why;
        testsupport::StderrCapture said;
        ASSERT_TRUE(rig.Open());
        rig.window->setVisible(true);
        juce::Component* box = nullptr;
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (juce::Time::getMillisecondCounter() < deadline) {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            box = juce::Component::getCurrentlyModalComponent();
            if (box != nullptr && box->getName() == "Settings") break;
            box = nullptr;
            if (!c.blocked) break;   // nothing posted: the one pass above ran what start posted
        }
        if (c.blocked) {
            ASSERT_NE(box, nullptr) << "no word in the window";
            EXPECT_NE(dynamic_cast<juce::AlertWindow*>(box), nullptr);
            EXPECT_EQ(kiv::gui::TransientForOf(*box), kiv::gui::OwnerWindowOf(*rig.component));
            EXPECT_NE(said.Text().find("settings cannot be saved: nothing can be written in " + folder), std::string::npos)
                << said.Text();
        } else {
            EXPECT_EQ(box, nullptr);
            EXPECT_EQ(said.Text().find("cannot be saved"), std::string::npos) << said.Text();
        }
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        testsupport::PumpPendingMessages();
    }
}

}  // namespace
}  // namespace standalonetest
