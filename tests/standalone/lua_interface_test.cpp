// The scripts' standaloneInterface module, reached as the product scripts reach it: the first
// Lua component of a state adds it through the standalone holder.
#include <gtest/gtest.h>

#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_runtime.h"
#include "standalone/kiv_setup_menu.h"
#include "support/lua_eval.h"
#include "support/test_support.h"
#include "tests/standalone/standalone_rig.h"

namespace standalonetest {
namespace {

// Drives the standalone device settings from Lua and checks them from both sides. SetUp opens a
// rig with a fake audio device, then builds a Lua state and its main component around one shared
// lock. A test sends script text through Eval, then compares the text that comes back, or asks
// Devices() what the C++ setup stored. Change notices reach the script through the message loop,
// so tests about them pump messages before they look. Eval holds the lock for one snippet only,
// which leaves it free while messages run.
class StandaloneLua : public ::testing::Test {
protected:
    void SetUp() override {
        // The rig passes its device manager in here, so the names, rates and sizes the tests
        // expect come from the fake type and not from the machine's hardware.
        rig_ = std::make_unique<Rig>("lua", [](juce::AudioDeviceManager& m) {
            m.addAudioDeviceType(std::make_unique<FakeDeviceType>());
        });
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without an
        // open component.
        ASSERT_TRUE(rig_->Open());
        lock_ = kiv::CriticalSectionNew();
        L_ = NewLuaState(nullptr);
        LuaSetLock(L_, lock_);
        OpenLuaLibraries(L_);
        // Made after the rig has opened and the libraries are loaded, because the module this adds
        // to the state works on the setup of the rig's component. It takes the same lock as the
        // state.
        main_ = std::make_unique<kiv::LuaComponent>(nullptr, nullptr, nullptr, 300, 200, 1.0f, L_, false, lock_);
    }
    // The order matters: the rig lets go of its callback while the state and lock still exist,
    // then the component goes, then queued messages run while the state is still open. Left to the
    // fixture's destructor, rig and component would go only after the state was closed and the
    // lock deleted.
    void TearDown() override {
        rig_.reset();   // releases the update callback under the state's lock
        main_.reset();
        testsupport::PumpPendingMessages();
        CloseLuaState(L_);
        kiv::CriticalSectionDelete(lock_);
    }
    // Several return values come back as one text joined by commas. A Lua error is not thrown
    // either: its message is the result, so a failed call shows only if the test looks at the
    // returned text.
    std::string Eval(const std::string& code) {
        kiv::ScopedLock guard(lock_);
        return testsupport::EvalLua(L_, code);
    }
    kiv::AudioMidiSetup& Devices() { return rig_->component->GetAudioMidiSetup(); }

    std::unique_ptr<Rig> rig_;
    // Owned by the fixture: SetUp creates it and TearDown deletes it, while the state and the main
    // component borrow the handle in between.
    kiv::Lock lock_ = nullptr;
    lua_State* L_ = nullptr;
    std::unique_ptr<kiv::LuaComponent> main_;
};

TEST_F(StandaloneLua, TheModuleHoldsItsTwentyTwoFunctions) {
    const char* names[] = {"setUpdateCallback", "getAudioDeviceTypeList", "getCurrentAudioDeviceType",
                           "setCurrentAudioDeviceType", "getAudioDeviceOutputsList", "getCurrentAudioDeviceOutputName",
                           "setCurrentAudioDeviceOutputName", "getAudioOutputChannels", "isAudioOutputChannelEnabled",
                           "setOutputChannelEnabled", "getAudioDeviceSamplingRateList",
                           "getCurrentAudioDeviceSamplingRate", "setCurrentAudioDeviceSamplingRate",
                           "getAudioDeviceBufferSizeList", "getCurrentAudioDeviceBufferSize",
                           "setCurrentAudioDeviceBufferSize", "getMidiChannelList", "getCurrentMidiChannel",
                           "setCurrentMidiChannel", "getMidiInputList", "isMidiInputEnabled", "setMidiInputEnabled"};
    for (const char* name : names) EXPECT_EQ(Eval(std::string("return type(standaloneInterface.") + name + ")"), "function") << name;
    // The loop above would miss an extra member. Counting every key, of any type, makes the list
    // exact, so adding a function means changing both the names and this number.
    EXPECT_EQ(Eval("local n = 0; for _ in pairs(standaloneInterface) do n = n + 1 end; return n"), "22");
}

TEST_F(StandaloneLua, TheScriptsOpenTheSetupPanel) {
    if (!HasDisplay()) GTEST_SKIP() << "dialogs need a display";
    auto* modal = juce::ModalComponentManager::getInstance();
    // Counts are compared with this starting value, so a dialog that is already open does not
    // upset the test.
    const int before = modal->getNumModalComponents();
    EXPECT_EQ(Eval("platformGUI.showAudioAndMidiSetup()"), "");
    testsupport::PumpPendingMessages();
    ASSERT_EQ(modal->getNumModalComponents(), before + 1);
    // JUCE numbers modal components from the front, so index 0 is the one opened last.
    auto* dialog = dynamic_cast<juce::DialogWindow*>(modal->getModalComponent(0));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Setup");
    auto* panel = dynamic_cast<kiv::SetupMenu*>(dialog->getContentComponent());
    ASSERT_NE(panel, nullptr);
    // Its "Close" button ends the dialog.
    panel->CloseButton().triggerClick();
    // triggerClick acts asynchronously, so the dialog closes only while messages are pumped. The
    // dialog and panel pointers must not be used from here on, since closing may delete them.
    testsupport::PumpMessagesUntil([&] { return modal->getNumModalComponents() == before; });
    EXPECT_EQ(modal->getNumModalComponents(), before);
}

TEST_F(StandaloneLua, MidiChannelsCrossAsText) {
    // Lua tables count from 1 and "All" takes the first place, so channel n stands at index n + 1:
    // t[2] is channel 1 and t[17] is channel 16.
    EXPECT_EQ(Eval("local t = standaloneInterface.getMidiChannelList(); return #t, t[1], t[2], t[17]"), "17,All,1,16");
    EXPECT_EQ(Eval("return standaloneInterface.getCurrentMidiChannel()"), "All");
    struct Row {
        const char* given;
        int stored;
        const char* shown;
    };
    // The leading whole number counts, after blanks: ' 7 ' gives 7 and '3.9' gives 3. Text that
    // starts with no number gives 0, shown as "All". There is no upper limit at 16, so 17 is
    // stored and shown as it is.
    const Row rows[] = {
        {"'10'", 10, "10"}, {"'All'", 0, "All"}, {"'all'", 0, "All"}, {"' 7 '", 7, "7"}, {"'17'", 17, "17"},
        {"'3.9'", 3, "3"},  {"''", 0, "All"},    {"12", 12, "12"},    {"'x5'", 0, "All"},
    };
    // The rows share one setup, so each starts from the channel the row before it left. That is
    // why 'x5' after 12 shows that unreadable text sets the channel back to 0 and does not keep
    // the old one.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        EXPECT_EQ(Eval(std::string("standaloneInterface.setCurrentMidiChannel(") + row.given + ")"), "");
        EXPECT_EQ(Devices().GetMidiChannel(), row.stored);
        EXPECT_EQ(Eval("return standaloneInterface.getCurrentMidiChannel()"), row.shown);
    }
}

TEST_F(StandaloneLua, OutputPairsRatesAndSizesOfTheOpenDevice) {
    EXPECT_EQ(Eval("return standaloneInterface.getCurrentAudioDeviceType()"), "Fake");
    EXPECT_EQ(Eval("return table.concat(standaloneInterface.getAudioDeviceOutputsList(), ',')"), "Fake 4,Fake 5,Fake Mono");
    EXPECT_EQ(Eval("standaloneInterface.setCurrentAudioDeviceOutputName('Fake 5')"), "");
    EXPECT_EQ(Eval("return standaloneInterface.getCurrentAudioDeviceOutputName()"), "Fake 5");
    // Five outputs make two whole pairs.
    EXPECT_EQ(Eval("return table.concat(standaloneInterface.getAudioOutputChannels(), ',')"), "1/2,3/4");
    EXPECT_EQ(Eval("standaloneInterface.setOutputChannelEnabled(1, false)"), "");
    // Asked for only after the output was chosen, because JUCE may replace the device object when
    // the setup changes.
    auto* device = rig_->component->GetDeviceManager().getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    // toString(2) writes the highest bit first, so "1100" means bits 2 and 3, which are outputs 3
    // and 4, the pair listed as "3/4".
    EXPECT_EQ(device->getActiveOutputChannels().toString(2), "1100");
    // Pairs are counted from 0 here, unlike the positions in the Lua lists: 0 is "1/2" and 1 is
    // "3/4".
    EXPECT_EQ(Eval("return standaloneInterface.isAudioOutputChannelEnabled(0), "
                   "standaloneInterface.isAudioOutputChannelEnabled(1)"),
              "false,true");
    // Rates lose their fraction part as text; a fractional rate is still the current one.
    EXPECT_EQ(Eval("return table.concat(standaloneInterface.getAudioDeviceSamplingRateList(), ',')"), "44100,48000,88200");
    EXPECT_EQ(Eval("standaloneInterface.setCurrentAudioDeviceSamplingRate('88200.5')"), "");
    // An exact comparison is fine, since 88200.5 has an exact binary form. It shows that the
    // fraction is lost only in the text given to scripts, not in the stored rate.
    EXPECT_EQ(Devices().GetSampleRate(), 88200.5);
    EXPECT_EQ(Eval("return standaloneInterface.getCurrentAudioDeviceSamplingRate()"), "88200");
    EXPECT_EQ(Eval("standaloneInterface.setCurrentAudioDeviceSamplingRate('')"), "");
    EXPECT_EQ(Devices().GetSampleRate(), 44100.0);
    EXPECT_EQ(Eval("return table.concat(standaloneInterface.getAudioDeviceBufferSizeList(), ',')"), "128,256,512");
    // Only the leading number is read, so a size can be given together with its unit.
    EXPECT_EQ(Eval("standaloneInterface.setCurrentAudioDeviceBufferSize('128 samples')"), "");
    EXPECT_EQ(Eval("return standaloneInterface.getCurrentAudioDeviceBufferSize()"), "128");
    // Names no device type offers change nothing; a number is taken as its text.
    EXPECT_EQ(Eval("standaloneInterface.setCurrentAudioDeviceType(42)"), "");
    EXPECT_EQ(Eval("return standaloneInterface.getCurrentAudioDeviceType()"), "Fake");
}

TEST_F(StandaloneLua, WrongArgumentsAreLuaErrorsAndChangeNothing) {
    struct Row {
        const char* call;
        const char* message;
    };
    // Lua turns numbers into strings by itself, which is why 42 and 12 are accepted in the tests
    // above. A table or nil has no such conversion, and 'one' does not read as a number.
    const Row rows[] = {
        {"standaloneInterface.setCurrentAudioDeviceType({})", "string expected"},
        {"standaloneInterface.isAudioOutputChannelEnabled('one')", "number expected"},
        {"standaloneInterface.setCurrentMidiChannel(nil)", "string expected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        const std::string result = Eval(row.call);
        // Only a fragment is looked for, as Lua puts the position and function name around it.
        EXPECT_NE(result.find(row.message), std::string::npos) << result;
    }
    EXPECT_EQ(Devices().GetMidiChannel(), 0);
}

TEST_F(StandaloneLua, TheUpdateCallbackHearsOfDeviceChangesUntilCleared) {
    // calls has to be a global: each Eval runs its own chunk, and a local would be out of reach of
    // the later snippets.
    ASSERT_EQ(Eval("calls = 0; standaloneInterface.setUpdateCallback(function() calls = calls + 1 end)"), "");
    Devices().SetOutputDeviceName("Fake 5");
    // The change arrives through the message loop. The condition takes the lock anew at each
    // check, so the callback can run in between.
    testsupport::PumpMessagesUntil([&] { return Eval("return calls") != "0"; });
    // Not compared with "1", because one device change may be announced more than once.
    EXPECT_NE(Eval("return calls"), "0");

    // An error in the callback is said and the program goes on.
    ASSERT_EQ(Eval("standaloneInterface.setUpdateCallback(function() error('broken script') end)"), "");
    ::testing::internal::CaptureStderr();
    Devices().SetOutputDeviceName("Fake 4");
    // This callback leaves no counter to wait for. The second round gives messages posted during
    // the first one their turn.
    testsupport::PumpPendingMessages();
    testsupport::PumpPendingMessages();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("broken script"), std::string::npos);

    ASSERT_EQ(Eval("calls = 0; standaloneInterface.setUpdateCallback(nil)"), "");
    Devices().SetOutputDeviceName("Fake 5");
    testsupport::PumpPendingMessages();
    testsupport::PumpPendingMessages();
    EXPECT_EQ(Eval("return calls"), "0");
}

// The user's quit asks the scripts first (their callbacks.quitRequested); only a plain false keeps
// the program running, and a failing or missing callback never traps the user in it.
TEST_F(StandaloneLua, AQuitOnTheUsersBehalfAsksTheScriptsFirst) {
    struct Case {
        const char* callback;
        bool mayQuit;
        bool saysWhy;
    } cases[] = {
        {"nil", true, false},
        {"function() return true end", true, false},
        {"function() return false end", false, false},
        {"function() return nil end", true, false},
        {"function() error('no dialog here') end", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callback);
        Eval(std::string("callbacks = callbacks or {}; callbacks.quitRequested = ") + c.callback);
        // Made anew for each case and after the Eval, so it holds only what MayQuit itself writes.
        testsupport::StderrCapture capture;
        EXPECT_EQ(rig_->component->MayQuit(), c.mayQuit);
        const std::string said = capture.Text();
        // Checked both ways: a case that fails must name the callback, and the others must not
        // print this line.
        EXPECT_EQ(said.find("Error in callbacks.quitRequested: ") != std::string::npos, c.saysWhy) << said;
        if (c.saysWhy) EXPECT_NE(said.find("no dialog here"), std::string::npos) << said;
    }
}

TEST_F(StandaloneLua, AStateWithoutAMainComponentCannotSetTheCallback) {
    lua_State* other = NewLuaState(nullptr);
    OpenLuaLibraries(other);
    // Adds the module directly, without making a LuaComponent, so the state has the functions but
    // no main component.
    rig_->component->declareExtraLua(other);
    const std::string result = testsupport::EvalLua(other, "standaloneInterface.setUpdateCallback(function() end)");
    EXPECT_NE(result.find("No main component is associated to this Lua state."), std::string::npos) << result;
    // Only the callback needs a main component; reading a setting works in this state too and
    // reaches the same rig.
    EXPECT_EQ(testsupport::EvalLua(other, "return standaloneInterface.getCurrentMidiChannel()"), "All");
    CloseLuaState(other);
}

}  // namespace
}  // namespace standalonetest
