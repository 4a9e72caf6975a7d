// The MIDI inputs by name: what the settings file remembers, devices that come and go while the
// program runs, and what the next save writes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/standalone/standalone_rig.h"

namespace standalonetest {
namespace {

// The system's MIDI inputs as a test sets them; the state outlives the setup that owns the ports.
struct MidiSystem {
    std::vector<std::string> present;
    std::map<std::string, bool> enabled;      // by name, for present inputs
    std::map<std::string, bool> connected;    // the callback connected
};

class FakePorts : public kiv::MidiInputPorts {
public:
    explicit FakePorts(MidiSystem& system) : system_(system) {}
    std::vector<std::string> Present() override { return system_.present; }
    bool IsEnabled(const std::string& name) override { return Has(name) && system_.enabled[name]; }
    void SetEnabled(const std::string& name, bool enabled, juce::MidiInputCallback&) override {
        if (!Has(name)) return;
        system_.enabled[name] = enabled;
        system_.connected[name] = enabled;
    }

private:
    bool Has(const std::string& name) const {
        return std::find(system_.present.begin(), system_.present.end(), name) != system_.present.end();
    }
    MidiSystem& system_;
};

struct NoMidi : juce::MidiInputCallback {
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override {}
};

// Counts the change broadcasts that reach the message thread.
struct Changes : juce::ChangeListener {
    int count = 0;
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
};

class StandaloneMidiInputs : public ::testing::Test {
protected:
    std::unique_ptr<kiv::AudioMidiSetup> Make(const std::string& midiMembers) {
        path_ = FreshFolder("midi-inputs").getChildFile("Standalone Settings.json").getFullPathName().toStdString();
        std::ofstream(path_) << R"({"version": "0.0.1", "audio": {"audio_device": "", "audio_output": "", )"
                                R"("sampling_rate": 0, "buffer_size": 0}, "midi": )"
                             << midiMembers << "}";
        return std::make_unique<kiv::AudioMidiSetup>(manager_, midi_, path_, std::make_unique<FakePorts>(system_));
    }
    std::string Saved() {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    MidiSystem system_;
    juce::AudioDeviceManager manager_;
    NoMidi midi_;
    std::string path_;
};

TEST_F(StandaloneMidiInputs, RememberedInputsKeepTheirStateAndOthersAreEnabled) {
    system_.present = {"Keys", "Pads", "New"};
    auto setup = Make(R"({"Keys": false, "Pads": true, "Gone": true})");
    EXPECT_FALSE(setup->IsMidiInputEnabled("Keys"));
    EXPECT_TRUE(setup->IsMidiInputEnabled("Pads"));
    EXPECT_TRUE(setup->IsMidiInputEnabled("New")) << "an input the file does not name is enabled";
    EXPECT_TRUE(system_.connected["Pads"]);
    EXPECT_FALSE(system_.connected["Keys"]);

    Changes changes;
    setup->addChangeListener(&changes);
    // Nothing came or went: no broadcast.
    setup->WatchMidiInputs();
    testsupport::PumpPendingMessages();
    EXPECT_EQ(changes.count, 0);

    // A remembered input plugged in takes its remembered state; an unknown one is enabled.
    system_.present = {"Keys", "Pads", "New", "Gone", "Later"};
    system_.enabled["Gone"] = false;
    system_.enabled["Later"] = false;
    setup->WatchMidiInputs();
    EXPECT_TRUE(setup->IsMidiInputEnabled("Gone"));
    EXPECT_TRUE(setup->IsMidiInputEnabled("Later"));
    testsupport::PumpPendingMessages();
    EXPECT_EQ(changes.count, 1);

    // An input going away is a change too.
    system_.present = {"Keys", "New", "Gone", "Later"};
    setup->WatchMidiInputs();
    testsupport::PumpPendingMessages();
    EXPECT_EQ(changes.count, 2);

    // The user's choices: remembered inputs remember them, others only follow them.
    setup->SetMidiInputEnabled("Keys", true);
    setup->SetMidiInputEnabled("Later", false);
    EXPECT_TRUE(setup->IsMidiInputEnabled("Keys"));
    EXPECT_FALSE(setup->IsMidiInputEnabled("Later"));
    setup->removeChangeListener(&changes);

    // The save: present inputs with their state, the absent remembered one as remembered.
    setup->SaveSettings();
    const std::string saved = Saved();
    for (const char* member : {"\"Gone\": true", "\"Keys\": true", "\"Later\": false", "\"New\": true", "\"Pads\": true"})
        EXPECT_NE(saved.find(member), std::string::npos) << member << " in " << saved;
}

TEST_F(StandaloneMidiInputs, MembersAfterAWrongOneCountAsNotRemembered) {
    system_.present = {"A", "B", "C"};
    ::testing::internal::CaptureStderr();
    auto setup = Make(R"({"A": false, "B": 3, "C": false})");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error in standalone settings : Wrong midi settings."),
              std::string::npos);
    EXPECT_FALSE(setup->IsMidiInputEnabled("A"));
    EXPECT_TRUE(setup->IsMidiInputEnabled("B"));
    EXPECT_TRUE(setup->IsMidiInputEnabled("C"));
}

}  // namespace
}  // namespace standalonetest
