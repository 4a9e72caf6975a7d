// The engine as the scripts see it, in a state made the way a plug-in instance makes its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/kiv_dsp_requests.h"
#include "core/patch_module_limit.h"
#include "core/synth.h"
#include "lua/kiv_lua_runtime.h"
#include "lua/quorvelander_lua_bindings.h"
#include "modules/catalogue.h"
#include "product_common/lua_modules/kiv_lua_platform_modules.h"
#include "support/patch_of_modules.h"
#include "support/test_support.h"

namespace {

using namespace Quorvelander;

// Runs short Lua chunks against a live engine and compares what they return with the state of the
// native synth. GoogleTest builds a fresh fixture for each test, so each one gets its own lock,
// synth and Lua state, while the registrations in SetUpTestSuite are shared by the suite. SetUp
// hands the Lua state to the synth, and from then on a test can change something through Run and
// check it through synth, or the other way round. TearDown takes the pieces apart in the order
// their links demand.
struct EngineBindings : ::testing::Test {
    static void SetUpTestSuite() {
        RegisterModuleCatalogue();
        kiv::lua::InstallPlatformLuaModules();
        InstallEngineLuaHandOver();
    }
    std::unique_ptr<Synth> synth;
    lua_State* L = nullptr;
    kiv::Lock lock = kiv::CriticalSectionNew();

    void SetUp() override {
        testsupport::StderrCapture quiet;
        synth.reset(new Synth);
        synth->Initialize(44100.0f);
        L = NewLuaState(this);
        // The state gets its lock before libraries or bindings go in; Run later pairs the same
        // lock with the same state.
        LuaSetLock(L, lock);
        OpenLuaLibraries(L);
        synth->DoSpecialRequest(kSpecialRequestAdoptLuaState, L, nullptr);
        LuaBindUndoRedo(L);
        LuaBindLook(L);
    }
    void TearDown() override {
        // The synth was handed L in SetUp, so it is shut down and destroyed while that state is
        // still open. The lock goes last, because the state was given it.
        synth->Shutdown();
        synth.reset();
        CloseLuaState(L);
        kiv::CriticalSectionDelete(lock);
    }
    // Runs a chunk and returns its first result as text ("error: ..." when it fails).
    std::string Run(const std::string& chunk) {
        LockedLuaState locked{L, lock};
        testsupport::StderrCapture quiet;
        LuaChunkResult r = LuaRunChunkLocked(locked, chunk);
        // A failure comes back as the bare word, without the message, so tests compare with
        // "error" exactly. A script returning that string itself would look the same.
        if (r.failed) return "error";
        if (r.values.empty()) return "";
        const LuaValue& v = r.values[0];
        // The kinds follow Lua's own type numbers: 3 is a number, 1 a boolean. Fourteen
        // significant digits is how Lua 5.1 prints numbers, so 0.5 gives "0.5" and 1.0 gives "1".
        if (v.kind == 3) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.14g", v.number);
            return buf;
        }
        if (v.kind == 1) return v.flag ? "true" : "false";
        return v.text;
    }
};

TEST_F(EngineBindings, ChunkResultsKeepTheirKindsAndTheStack) {
    const int top = lua_gettop(L);
    LuaChunkResult r = LuaRunChunkLocked(LockedLuaState{L, lock}, "return 1,'s',nil,{}");
    ASSERT_FALSE(r.failed);
    // The nil in third place still counts as a result, so positions are kept. A table is not
    // carried over: it arrives as kind -1, not as Lua's own number for tables.
    ASSERT_EQ(r.values.size(), 4u);
    EXPECT_EQ(r.values[0].kind, 3);
    EXPECT_EQ(r.values[0].number, 1.0);
    EXPECT_EQ(r.values[1].kind, 4);
    EXPECT_EQ(r.values[1].text, "s");
    EXPECT_EQ(r.values[2].kind, 0);
    EXPECT_EQ(r.values[3].kind, -1);
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(EngineBindings, CatalogueAndConstants) {
    EXPECT_EQ(Run("return quorvelanderSynth.kInitialWireAlpha"), "0.5");
    // Constants can be read but not assigned; the assignment raises an error instead of being
    // ignored.
    EXPECT_EQ(Run("quorvelanderSynth.kInitialWireAlpha = 1"), "error");
    EXPECT_EQ(Run("return string.format('%X', look.colors.darkSelection)"), "3D78ACFF");
    EXPECT_EQ(Run("return look.fonts.tooltipBubble"), "Roboto-Bold.ttf");
    EXPECT_EQ(Run("return quorvelanderSynth.moduleFactory.getNiceNameForTypeName('VCA2Ch')"), "VCA");
    // The category lists type names, not the nice names: the entry is VCA2Ch, though its nice name
    // is VCA.
    EXPECT_EQ(Run("local t = quorvelanderSynth.moduleFactory.getTypeNamesForCategory('VCAs') "
                  "return table.concat(t, ',')"),
              "LPG,VCA2Ch");
    EXPECT_EQ(Run("for _, c in ipairs(quorvelanderSynth.moduleFactory.getCategories()) do "
                  "if c:sub(1,1) == '_' then return 'hidden' end end return 'ok'"),
              "ok");
    // Bindings are made once per state.
    InitLuaBindings(L, synth.get());
    EXPECT_EQ(Run("return quorvelanderSynth.userWantsReload()"), "false");
}

// The Synth Mode switch set to poly in a one-voice patch, as a click on its panel does (one
// step): the scripts see the mismatch, and the rebuild they ask for runs the patch with 8 voices,
// with its modules and steps; it waits while a step is being recorded. Undoing the flip brings
// the one voice back.
TEST_F(EngineBindings, TheModeSwitchRebuildsThePatchWithItsVoicesAndKeepsItsSteps) {
    ASSERT_EQ(Run("return (quorvelanderSynth.getRunningDocument():CreateNewModule('VCA2Ch'))"), "true");
    // Asks for the running document at each call, so no pointer to it is kept across the rebuild
    // or the undo.
    const auto voices = [&] { return synth->GetRunningDocument()->GetVoiceCount(); };
    ASSERT_EQ(voices(), 1u);
    // Counted after the module was added, so the later comparison covers only what the flip and
    // the rebuild add.
    const size_t steps = synth->GetUndoItemList().size();
    synth->BeginFullPatchCommand("Button Push");
    synth->GetRunningDocument()->FindTopRackModule("SynthMode")->SetInputValue("inMonoPoly", 1.0f);
    synth->FinalizeFullPatchCommand("", "");
    EXPECT_EQ(Run("return quorvelanderSynth.userWantsReload()"), "true");

    // Left open on purpose: while this command is recording, the rebuild must answer false and
    // leave the single voice alone. Cancelling it adds no step.
    synth->BeginFullPatchCommand("Knob Change");
    EXPECT_EQ(Run("return quorvelanderSynth.rebuildRunningPatch()"), "false") << "rebuilt under a step being recorded";
    synth->CancelFullPatchCommand();
    EXPECT_EQ(voices(), 1u);

    EXPECT_EQ(Run("return quorvelanderSynth.rebuildRunningPatch()"), "true");
    EXPECT_EQ(voices(), 8u);
    EXPECT_EQ(Run("return quorvelanderSynth.userWantsReload()"), "false");
    EXPECT_NE(synth->GetRunningDocument()->SerializeToString().find("VCA2Ch"), std::string::npos);
    // The one extra step is the flip. Neither the cancelled command nor the rebuild may leave a
    // step of its own.
    EXPECT_EQ(synth->GetUndoItemList().size(), steps + 1);

    synth->Undo();
    EXPECT_EQ(voices(), 1u);
    EXPECT_EQ(Run("return quorvelanderSynth.userWantsReload()"), "false");
}

TEST_F(EngineBindings, SettingsFunctions) {
    // The setter returns the setting that was in force before the call: the first call finds it
    // on, the second finds the false just set.
    EXPECT_EQ(Run("return quorvelanderSynth.setUserParameterLoadingEnabled(false)"), "true");
    EXPECT_EQ(Run("return quorvelanderSynth.setUserParameterLoadingEnabled(true)"), "false");
    EXPECT_EQ(Run("quorvelanderSynth.setCpuTimeSaverMode('ON')"), "error");
    Run("quorvelanderSynth.setCpuTimeSaverMode('off')");
    EXPECT_EQ(synth->GetCpuTimeSaverMode(), 0);
    EXPECT_EQ(Run("quorvelanderSynth.setGlobalMidiSettings(5)"), "error");
    Run("quorvelanderSynth.setGlobalMidiSettings({ReferencePitch = 432, MidiMode = 3, ReleaseVelocityCurve = {1, 2, 3}})");
    const qc4::MidiSettings& s = synth->GetGlobalMidiSettings();
    EXPECT_EQ(s.referencePitch, 432.0f);
    EXPECT_EQ(s.midiMode, 3u);
    // The table names no modulation sources, yet the third one still reads 74: a key left out does
    // not clear its setting.
    EXPECT_EQ(s.modulationSources[2], 74);
    // The curve is not stored in script order: of {1, 2, 3}, the third value lands at index 1 and
    // the second at index 2.
    EXPECT_EQ(s.releaseVelocityCurve[1], 3);
    EXPECT_EQ(s.releaseVelocityCurve[2], 2);
}

TEST_F(EngineBindings, DocumentAndUndoFromScripts) {
    EXPECT_EQ(Run("local ok, code, msg = quorvelanderSynth.getRunningDocument():CreateNewModule('NoSuchType') "
                  "return tostring(ok) .. '|' .. code .. '|' .. msg"),
              "false|kUnknownError|Could not create module of type NoSuchType");
    // The failed creation above must leave no undo step behind.
    EXPECT_EQ(Run("return tostring(quorvelanderSynth.undoRedoManager:HasUndoItems())"), "false");
    EXPECT_EQ(Run("local ok, code, msg = quorvelanderSynth.getRunningDocument():CreateNewModule('VCA2Ch') "
                  "return tostring(ok) .. '|' .. code .. '|' .. msg"),
              "true|kLoadGood|");
    EXPECT_EQ(Run("return quorvelanderSynth.undoRedoManager:GetUndoItemList()[1]"), "Add VCA");
    // Undo calls the listener once. Passing nil removes it before Redo, so the count stays at 1.
    // Redo also puts the module back, which the search of the serialized text below relies on.
    EXPECT_EQ(Run("local calls = 0 "
                  "quorvelanderSynth.undoRedoManager:SetUndoRedoStackListener(function() calls = calls + 1 end) "
                  "quorvelanderSynth.undoRedoManager:Undo() "
                  "quorvelanderSynth.undoRedoManager:SetUndoRedoStackListener(nil) "
                  "quorvelanderSynth.undoRedoManager:Redo() "
                  "return calls"),
              "1");
    EXPECT_EQ(Run("quorvelanderSynth.undoRedoManager:SetUndoRedoStackListener(5)"), "error");
    const std::string text = Run("return quorvelanderSynth.getRunningDocument():Serialize()");
    EXPECT_NE(text.find("\"VCA2Ch\""), std::string::npos);
    EXPECT_EQ(Run("return tostring(quorvelanderSynth.getRunningDocument():CheckIfControlChanged())"), "false");
}

// The editor adds modules until the patch holds the most a patch can hold (besides its fixed
// modules), then says so.
TEST_F(EngineBindings, AddingAModuleToAFullPatchNamesTheLimit) {
    struct Case {
        size_t modules;
        const char* answer;
    };
    for (const Case& c : {Case{999, "true|kLoadGood|"},
                          Case{1000, "false|kNoSpaceLeft|The patch already holds 1000 modules, the most a patch can hold."}}) {
        SCOPED_TRACE(c.modules);
        // The frame modules are added on top because the limit leaves them out. With 999 others
        // there is room for one more; with 1000 the next is refused.
        std::string patch = testsupport::PatchOfModules(c.modules + Quorvelander::FrameModuleTypes(false).size(), false),
                    message;
        {
            testsupport::StderrCapture quiet;
            ASSERT_EQ(synth->DoSpecialRequest(2400, &patch, &message), 1) << message;
        }
        EXPECT_EQ(Run("local ok, code, msg = quorvelanderSynth.getRunningDocument():CreateNewModule('VCA2Ch') "
                      "return tostring(ok) .. '|' .. code .. '|' .. msg"),
                  c.answer);
    }
}

TEST_F(EngineBindings, AFailingUndoListenerIsReportedAndTheStackChangeGoesThrough) {
    ASSERT_EQ(Run("local ok = quorvelanderSynth.getRunningDocument():CreateNewModule('VCA2Ch') return tostring(ok)"),
              "true");
    ASSERT_EQ(Run("quorvelanderSynth.undoRedoManager:SetUndoRedoStackListener(function() error('listener broke') end)"),
              "");
    // Capturing starts once the listener is in place, so the text holds only what the stack
    // changes below print.
    testsupport::StdoutCapture out;
    // From a script: the undo is done and the script goes on.
    EXPECT_EQ(Run("quorvelanderSynth.undoRedoManager:Undo() "
                  "return tostring(quorvelanderSynth.undoRedoManager:HasRedoItems())"),
              "true");
    // From native code that changes the stacks: nothing is thrown at it.
    EXPECT_NO_THROW(static_cast<UndoRedoManager*>(synth.get())->ClearUndoStack());
    const std::string text = out.Text();
    EXPECT_NE(text.find("Error calling the undo stack listener: "), std::string::npos) << text;
    EXPECT_NE(text.find("listener broke"), std::string::npos) << text;
}

TEST_F(EngineBindings, NoRunningDocumentGivesNil) {
    // The Lua state outlives the shutdown, so scripts can still run and must get nil. TearDown
    // then calls Shutdown again on the same synth, which therefore has to accept a second call.
    synth->Shutdown();
    EXPECT_EQ(Run("return tostring(quorvelanderSynth.getRunningDocument())"), "nil");
}

}  // namespace
