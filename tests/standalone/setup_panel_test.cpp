// The set-up panel over a fake four-output device: its layout, its lists, and what a click on an
// output pair or a box does to the device.
#include <gtest/gtest.h>

#include "standalone/kiv_setup_menu.h"
#include "support/test_support.h"
#include "tests/standalone/standalone_rig.h"

namespace standalonetest {
namespace {

using kiv::MultiSelectionList;
using kiv::AudioMidiSetup;
using kiv::SetupMenu;

// Clicks a row as the mouse would: down and up on the row's own component.
void ClickRow(MultiSelectionList& list, int row) {
    // The list's own row component under the row's middle (the list hands out only custom ones).
    const juce::Rectangle<int> area = list.getRowPosition(row, true);
    juce::Component* rowComponent = list.getComponentAt(area.getCentre());
    ASSERT_NE(rowComponent, nullptr);
    const juce::Point<float> at(5.0f, 5.0f);
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time now = juce::Time::getCurrentTime();
    const juce::MouseEvent down(source, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, rowComponent, rowComponent,
                                now, at, now, 1, false);
    rowComponent->mouseDown(down);
    const juce::MouseEvent up(source, at, juce::ModifierKeys(), juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f,
                              0.0f, rowComponent, rowComponent, now, at, now, 1, false);
    rowComponent->mouseUp(up);
    testsupport::PumpPendingMessages();
}

class StandaloneSetupPanel : public ::testing::Test {
protected:
    void SetUp() override {
        rig_ = std::make_unique<Rig>("setup-panel");
        ASSERT_TRUE(rig_->Open());
        ASSERT_NE(rig_->Device(), nullptr);
        ASSERT_EQ(rig_->Device()->getName(), "Fake 4");
        panel_ = std::make_unique<SetupMenu>(rig_->component->GetAudioMidiSetup());
    }
    void TearDown() override {
        panel_.reset();
        rig_.reset();
    }
    std::unique_ptr<Rig> rig_;
    std::unique_ptr<SetupMenu> panel_;
};

TEST_F(StandaloneSetupPanel, LaysItsRowsOutWhereTheyBelong) {
    EXPECT_EQ(panel_->getWidth(), 280);
    EXPECT_EQ(panel_->getHeight(), 490);
    struct Row {
        const char* what;
        juce::Component* control;
        int y;
        int height;
    };
    SetupMenu& p = *panel_;
    const Row rows[] = {
        {"device type box", &p.DeviceTypeBox(), 28, 20},    {"output device box", &p.OutputDeviceBox(), 76, 20},
        {"output channel list", &p.OutputChannelList(), 124, 100}, {"sample rate box", &p.SampleRateBox(), 252, 20},
        {"buffer size box", &p.BufferSizeBox(), 300, 20},   {"MIDI input list", &p.MidiInputList(), 348, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.control->getBounds(), juce::Rectangle<int>(20, row.y, 240, row.height));
    }
    // The labels sit 18 pixels above their controls.
    std::vector<int> labelRows;
    for (juce::Component* child : p.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child)) labelRows.push_back(label->getY());
    EXPECT_EQ(labelRows, (std::vector<int>{10, 58, 106, 234, 282, 330}));
    EXPECT_EQ(p.CloseButton().getBounds(), juce::Rectangle<int>(230, 460, 40, 20));
    EXPECT_EQ(p.EditButton().getBounds(), juce::Rectangle<int>(230, 10, 30, 15));
    EXPECT_FALSE(p.EditButton().isVisible()) << "the fake device has no control panel";
}

TEST_F(StandaloneSetupPanel, ShowsTheDeviceAsItIs) {
    SetupMenu& p = *panel_;
    EXPECT_EQ(p.DeviceTypeBox().getText(), "Fake");
    EXPECT_EQ(p.OutputDeviceBox().getText(), "Fake 4");
    EXPECT_EQ(p.OutputChannelList().Names(), (std::vector<std::string>{"1/2", "3/4"}));
    EXPECT_TRUE(p.OutputChannelList().isRowSelected(0));
    EXPECT_FALSE(p.OutputChannelList().isRowSelected(1));
    EXPECT_EQ(p.SampleRateBox().getNumItems(), 3);
    EXPECT_EQ(p.SampleRateBox().getItemText(2), "88200");
    EXPECT_EQ(p.SampleRateBox().getText(), "44100");
    EXPECT_EQ(p.BufferSizeBox().getText(), "256");
}

TEST_F(StandaloneSetupPanel, ClickingAnotherPairMakesItTheOnlyActiveOutput) {
    if (!HasDisplay()) GTEST_SKIP() << "mouse events need a display";
    SetupMenu& p = *panel_;
    p.addToDesktop(0);
    p.setVisible(true);
    testsupport::PumpPendingMessages();
    ClickRow(p.OutputChannelList(), 1);
    ASSERT_NE(rig_->Device(), nullptr);
    EXPECT_EQ(rig_->Device()->getActiveOutputChannels().toString(2), "1100");
    testsupport::PumpPendingMessages();   // the device's change comes back to the panel
    EXPECT_FALSE(p.OutputChannelList().isRowSelected(0));
    EXPECT_TRUE(p.OutputChannelList().isRowSelected(1));

    // Clicking the only selected pair keeps it, and the device is left alone.
    ClickRow(p.OutputChannelList(), 1);
    EXPECT_TRUE(p.OutputChannelList().isRowSelected(1));
    EXPECT_EQ(rig_->Device()->getActiveOutputChannels().toString(2), "1100");
}

TEST_F(StandaloneSetupPanel, ChoosingARateOrADeviceInTheBoxesReachesTheDevice) {
    SetupMenu& p = *panel_;
    p.SampleRateBox().setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(rig_->Device()->getCurrentSampleRate(), 48000.0);
    p.OutputDeviceBox().setSelectedItemIndex(1, juce::sendNotificationSync);
    ASSERT_NE(rig_->Device(), nullptr);
    EXPECT_EQ(rig_->Device()->getName(), "Fake 5");
    testsupport::PumpPendingMessages();
    EXPECT_EQ(p.OutputChannelList().Names(), (std::vector<std::string>{"1/2", "3/4"}));
    EXPECT_EQ(p.OutputDeviceBox().getText(), "Fake 5");
}

// A device type whose devices are those its server offered at the last scan: a sound server
// started after the program ("server up") lists its device only once the type scans again.
class LateServerDeviceType : public juce::AudioIODeviceType {
public:
    explicit LateServerDeviceType(const bool& serverUp) : juce::AudioIODeviceType("Late"), serverUp_(serverUp) {}
    void scanForDevices() override {
        listed_.clear();
        if (serverUp_) listed_.add("Late 4");
    }
    juce::StringArray getDeviceNames(bool wantInputNames) const override {
        return wantInputNames ? juce::StringArray() : listed_;
    }
    int getDefaultDeviceIndex(bool) const override { return listed_.isEmpty() ? -1 : 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override {
        return device ? getDeviceNames(asInput).indexOf(device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override {
        return serverUp_ && output == "Late 4" ? new FakeDevice(output, 4, "Late") : nullptr;
    }

private:
    const bool& serverUp_;
    juce::StringArray listed_;
};

// The server comes up while the program runs: opening the panel, choosing the type in it, or
// opening the type or the output list of a panel that was open all along (a server restarted
// while the user looks: picking the type already chosen is no change a box reports) lists its
// device without a restart.
TEST(StandaloneSetupPanelScan, ADeviceOfAServerStartedLaterIsListedWhenThePanelOrAListOpensOrItsTypeIsChosen) {
    enum class Way { kPanelOpened, kTypeChosen, kTypeListOpened, kOutputListOpened };
    const std::pair<Way, const char*> ways[] = {{Way::kPanelOpened, "panel-open"},
                                                {Way::kTypeChosen, "choose"},
                                                {Way::kTypeListOpened, "type-list"},
                                                {Way::kOutputListOpened, "output-list"}};
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        bool serverUp = false;
        Rig rig(std::string("setup-panel-scan-") + name, [&](juce::AudioDeviceManager& manager) {
            manager.addAudioDeviceType(std::make_unique<FakeDeviceType>());
            manager.addAudioDeviceType(std::make_unique<LateServerDeviceType>(serverUp));
        });
        ASSERT_TRUE(rig.Open());
        AudioMidiSetup& setup = rig.component->GetAudioMidiSetup();
        if (way != Way::kTypeChosen) setup.SetAudioDeviceType("Late");
        // The program's own Setup dialog, which opens when no device plays, lists the devices
        // while the server is still down.
        testsupport::PumpPendingMessages();
        auto before = std::make_unique<SetupMenu>(setup);
        if (way != Way::kTypeChosen) EXPECT_EQ(before->OutputDeviceBox().getNumItems(), 0);
        serverUp = true;
        std::unique_ptr<SetupMenu> panel;
        if (way == Way::kTypeListOpened || way == Way::kOutputListOpened) {
            panel = std::move(before);
            juce::ComboBox& box = way == Way::kTypeListOpened ? panel->DeviceTypeBox() : panel->OutputDeviceBox();
            box.showPopup();
            box.hidePopup();
        } else {
            before.reset();
            panel = std::make_unique<SetupMenu>(setup);
        }
        if (way == Way::kTypeChosen) {
            const int late = panel->DeviceTypeBox().getNumItems() - 1;
            ASSERT_EQ(panel->DeviceTypeBox().getItemText(late), "Late");
            panel->DeviceTypeBox().setSelectedItemIndex(late, juce::sendNotificationSync);
        }
        // The panel refills from the device layer's change messages.
        const bool listed = testsupport::PollUntil([&] {
            testsupport::PumpPendingMessages();
            return panel->OutputDeviceBox().getNumItems() == 1;
        });
        ASSERT_TRUE(listed) << panel->OutputDeviceBox().getNumItems() << " devices listed, type "
                            << setup.DeviceManager().getCurrentAudioDeviceType().toStdString();
        EXPECT_EQ(panel->OutputDeviceBox().getItemText(0), "Late 4");
    }
}

TEST_F(StandaloneSetupPanel, DrawsChecksOnlyForSelectedRowsAndTrimsLongNames) {
    MultiSelectionList list;
    list.setBounds(0, 0, 240, 100);
    list.AddItem("A MIDI input whose name is far too long to fit on one row of the list", true);
    list.AddItem("Pads", false);
    juce::Image row(juce::Image::RGB, 240, 22, true);
    for (int r : {0, 1, 5}) {
        juce::Graphics g(row);
        g.fillAll(juce::Colours::red);
        list.paintListBoxItem(r, g, 240, 22, list.isRowSelected(r));
        SCOPED_TRACE(r);
        if (r == 5) {
            EXPECT_EQ(row.getPixelAt(100, 11), juce::Colours::red) << "rows past the names paint nothing";
            continue;
        }
        EXPECT_EQ(row.getPixelAt(235, 2), juce::Colour(245, 245, 245));
        // The check mark's stroke crosses the box's middle only when selected.
        const juce::Colour tick = row.getPixelAt(9, 12);
        EXPECT_EQ(tick.getBrightness() < 0.5f, r == 0) << tick.toDisplayString(false).toStdString();
    }
}

TEST_F(StandaloneSetupPanel, LooksRight) {
    // A picture to open and look at: build/tests/standalone/setup-panel.png.
    panel_->setSize(SetupMenu::kWidth, SetupMenu::kHeight);
    const juce::Image shot = panel_->createComponentSnapshot(panel_->getLocalBounds());
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile("setup-panel.png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(shot, out));
    EXPECT_EQ(shot.getPixelAt(5, 480), juce::Colour(245, 245, 245));
}

}  // namespace
}  // namespace standalonetest
