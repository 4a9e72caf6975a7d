// What the rack-editor tests share: the test's own thread as JUCE's message thread, the product's
// Bitmaps and Fonts folders of the build, the module catalogue, and a small patch (a synth state
// that is not running, so every graph edit applies at once) with an undo manager that records
// step names.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/kiv_llon.h"
#include "core/module_factory.h"
#include "core/synth_state.h"
#include "core/undo_redo_manager.h"
#include "gui/kiv_font_factory.h"
#include "gui/kiv_image_factory.h"
#include "gui/kiv_x11_atoms.h"
#include "modules/catalogue.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "support/message_loop.h"

namespace QuorvelanderGUI::test {

#ifdef QV_GUI_DATA_DIR
constexpr const char* kGuiDataDir = QV_GUI_DATA_DIR;
#else
constexpr const char* kGuiDataDir = "";
#endif

// The build's picture folder (drawn by qv-gui-images).
inline std::string BitmapsDir() { return std::string(kGuiDataDir) + "/Bitmaps"; }
// The build's font folder (the product's file names).
inline std::string FontsDir() { return std::string(kGuiDataDir) + "/Fonts"; }

// The test thread runs JUCE's message loop; the process-wide image and font folders point at the
// build's data.
class RackEditorEnvironment {
public:
    static void SetUp() {
        kiv::gui::EnsureWindowManagerAtoms();
        juce::initialiseJuce_GUI();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        kiv::ImageFactory::SetImagePath(BitmapsDir());
        kiv::FontFactory::SetFontPath(FontsDir());
        Quorvelander::RegisterModuleCatalogue();
    }
    static void TearDown() { juce::shutdownJuce_GUI(); }

    // True when windows can be put on a screen (CTest runs the suite under xvfb-run).
    static bool HasDisplay() {
        const char* display = std::getenv("DISPLAY");
        return display != nullptr && *display != '\0';
    }

    // Runs the message loop until the condition holds; false when it never does.
    static bool PumpUntil(const std::function<bool()>& condition) { return testsupport::PumpMessagesUntil(condition); }

    // Runs the loop until everything posted before this call has been handled.
    static void PumpPending() { testsupport::PumpPendingMessages(); }

    // A picture of the build's Bitmaps folder (null when it has none of that name).
    static juce::Image LoadImage(const std::string& name, int index = kiv::ImageFactory::kNoIndex) {
        return kiv::ImageFactory::GetImage(BitmapsDir(), name, index, {});
    }

    // Paints the component (and its children) into an ARGB image of its size times scale,
    // cleared to transparent first.
    static juce::Image Render(juce::Component& component, float scale = 1.0f) {
        const int w = juce::roundToInt(component.getWidth() * scale);
        const int h = juce::roundToInt(component.getHeight() * scale);
        juce::Image image(juce::Image::ARGB, juce::jmax(1, w), juce::jmax(1, h), true);
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        component.paintEntireComponent(g, true);
        return image;
    }
};

// An undo manager whose steps hold empty snapshots: it records the steps' names and order
// (undo and redo restore nothing).
class NameRecordingUndoManager : public Quorvelander::UndoRedoManager {
public:
    Snapshot TakeSnapshot() override { return std::make_shared<kiv::Llon>(); }
    /** True between a begin and its finalize or cancel. */
    bool IsPending() const { return GetPendingSnapshot() != nullptr; }
};

// A patch of modules from the catalogue on a synth state that is not running, and an undo
// manager that records the steps' names.
class RackEditorPatch {
public:
    RackEditorPatch(float sampleRate = 48000.0f, uint64_t blockSize = 32)
        : state_(new Quorvelander::SynthState(sampleRate, blockSize, false)) {}
    ~RackEditorPatch() { state_->Release(); }
    RackEditorPatch(const RackEditorPatch&) = delete;
    RackEditorPatch& operator=(const RackEditorPatch&) = delete;

    // A new module of that type (voice 0), inserted into the state. As in a document, only the
    // state (and the panel pages) hold it: it lives until it is removed from the state and purged.
    Quorvelander::Module* Add(const std::string& typeName, uint64_t voices = 1) {
        Quorvelander::Module* m = Quorvelander::ModuleFactory::GetInstance().CreateModule(typeName, state_, voices);
        EXPECT_NE(m, nullptr) << typeName;
        if (m) m->Release();
        return m;
    }

    Quorvelander::SynthState& State() { return *state_; }
    NameRecordingUndoManager& Undo() { return undo_; }
    // The undo list's names, oldest first.
    std::vector<std::string> UndoNames() const { return undo_.GetUndoItemList(); }

private:
    Quorvelander::SynthState* state_;
    NameRecordingUndoManager undo_;
};

// Base of the rack-editor test suites: the environment once per suite, a fresh patch per test.
// Points the panel-definition folder at folder while it lives; the folder before comes back after.
class ScopedDefinitionFolder {
public:
    explicit ScopedDefinitionFolder(const std::string& folder) : previous_(GUIDefinitionLoader::GetDefinitionFolder()) {
        GUIDefinitionLoader::SetDefinitionFolder(folder);
    }
    ~ScopedDefinitionFolder() { GUIDefinitionLoader::SetDefinitionFolder(previous_); }
    ScopedDefinitionFolder(const ScopedDefinitionFolder&) = delete;
    ScopedDefinitionFolder& operator=(const ScopedDefinitionFolder&) = delete;

private:
    const std::string previous_;
};

/// The installed module panels' definition folder.
inline std::string InstalledDefinitionFolder() { return std::string(QV_RESOURCES_DIR) + "/Modules"; }

class RackEditorFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RackEditorEnvironment::SetUp(); }
    static void TearDownTestSuite() { RackEditorEnvironment::TearDown(); }

    void TearDown() override { RackEditorEnvironment::PumpPending(); }

public:
    static bool HasDisplay() { return RackEditorEnvironment::HasDisplay(); }
    static bool PumpUntil(const std::function<bool()>& condition) { return RackEditorEnvironment::PumpUntil(condition); }
    static void PumpPending() { RackEditorEnvironment::PumpPending(); }
    static juce::Image LoadImage(const std::string& name, int index = kiv::ImageFactory::kNoIndex) {
        return RackEditorEnvironment::LoadImage(name, index);
    }
    static juce::Image Render(juce::Component& component, float scale = 1.0f) {
        return RackEditorEnvironment::Render(component, scale);
    }

protected:
    RackEditorPatch patch;
};

}  // namespace QuorvelanderGUI::test
