// The editor as hosts use it: its size from the scripts, opening into a host's X11 window,
// closing and reopening, two instances at once, opening while audio runs and while a preset is
// restored, and host keys reaching the scripts. Tests that need a screen skip themselves
// without one (CTest runs them under xvfb-run).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/kiv_gui_imp.h"
#include "platform/kiv_printable_text.h"
#include "gui/kiv_gui_thread.h"
#include "gui/kiv_lua_component.h"
#include "lua/kiv_lua_runtime.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/kernel/kiv_product_build.h"
#include "product_common/vst2/platform2_vst_plugin.h"
#include "product_common/vst2/platform2_vst_plugin_editor.h"
#include "core/document.h"
#include "core/synth.h"
#include "rack_editor/rack/connection_handler.h"
#include "rack_editor/rack/jack_links.h"
#include "rack_editor/rack/module_gui.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/rack/rack_system.h"
#include "rack_editor/panels/on_screen_keyboard_panel.h"
#include "rack_editor/panels/visualizer_panels.h"
#include "rack_editor/panels/voltage_source_panels.h"
#include "rack_editor/widgets/led_widget.h"
#include "rack_editor/widgets/sketch_controls.h"
#include "rack_editor/widgets/text_widget.h"
#include "modules/midi/onscreen_keyboard.h"
#include "quillcore4/midi/qc4_onscreen_keyboard.h"
#include "support/test_support.h"
#include "tests/plugin/editor_test_instance.h"
#include "tools/vst2_host/editor_window.h"
#include "tools/vst2_host/vst2_host.h"

namespace {

using namespace editortest;

TEST(Editor, TheWindowSizeIsTheScriptsSizeTimesTheirScale) {
    struct Row {
        const char* what;
        const char* size;    // body of callbacks.getInitialWindowSize
        const char* scale;   // body of callbacks.getScaleFactor
        VstInt16 right, bottom;
    };
    const Row rows[] = {
        {"800 by 600 at 1.0", "return 800, 600", "return 1.0", 800, 600},
        {"500 by 400 at 1.5", "return 500, 400", "return 1.5", 750, 600},
        {"a failing size", "error('no size')", "return 2.0", 200, 200},
        {"a size that is not a number", "return 'wide', 300", "return 1.0", 200, 300},
        {"a failing scale", "return 640, 480", "error('no scale')", 640, 480},
        // The host's window is bounded after scaling, as the editor's own window is.
        {"8000 by 3000 at 4.0", "return 8000, 3000", "return 4.0", 8192, 8192},
        {"the largest edge at 1.0", "return 32767, 100", "return 1.0", 8192, 100},
        {"a scale past the largest", "return 800, 600", "return 1e300", 8192, 8192},
        {"a scale past 2^31", "return 100, 50", "return 2^31 + 5", 1600, 800},
        {"a scale that is not a number", "return 800, 600", "return 0/0", 800, 600},
        {"an infinite scale", "return 800, 600", "return 1/0", 800, 600},
        {"a negative scale", "return 800, 600", "return -2", 800, 600},
        {"a size past 2^31", "return 2^31 + 5, 300", "return 1.0", 200, 300},
    };
    Instance instance;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(instance.Lua(std::string("callbacks.getInitialWindowSize = function() ") + row.size +
                                 " end; callbacks.getScaleFactor = function() " + row.scale + " end"));
        const ERect rect = instance.Rect();
        EXPECT_EQ(rect.top, 0);
        EXPECT_EQ(rect.left, 0);
        EXPECT_EQ(rect.right, row.right);
        EXPECT_EQ(rect.bottom, row.bottom);
    }
}

TEST(Editor, OpenCloseOpenKeepsOneRootAndLoadsTheAppOnce) {
    if (!Screen::Available()) GTEST_SKIP() << "no display";
    Instance instance;
    ASSERT_TRUE(instance.Lua("appLoads = 0; made = 0\n"
                             "package.loaded.app = nil\n"
                             "package.preload.app = function() appLoads = appLoads + 1; return {} end\n"
                             "callbacks.onComponentCreated = function() made = made + 1 end"));
    EditorWindow first, second;
    ASSERT_TRUE(first.Create(300, 200, nullptr));
    ASSERT_TRUE(second.Create(300, 200, nullptr));

    ASSERT_EQ(instance.Dispatch(effEditOpen, 0, 0, first.NativeHandle()), 1);
    KivGUIImp* root = instance.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(instance.Showing());
    instance.Dispatch(effEditClose);
    EXPECT_FALSE(instance.Showing()) << "closing detaches the window";
    EXPECT_EQ(instance.Root(), root) << "closing keeps the root";

    ASSERT_EQ(instance.Dispatch(effEditOpen, 0, 0, first.NativeHandle()), 1);
    EXPECT_EQ(instance.Root(), root);
    EXPECT_TRUE(instance.Showing());
    // Into another window while still attached to the first: detached there, attached here.
    ASSERT_EQ(instance.Dispatch(effEditOpen, 0, 0, second.NativeHandle()), 1);
    EXPECT_EQ(instance.Root(), root);
    void* parent = nullptr;
    kiv::gui::CallOnMessageThread([&] { parent = root->ParentWindow(); });
    EXPECT_EQ(parent, second.NativeHandle());
    instance.Dispatch(effEditClose);

    EXPECT_EQ(instance.LuaText("appLoads"), "1");
    EXPECT_EQ(instance.LuaText("made"), "1");
}

TEST(Editor, AfterTheFirstOpeningTheRectangleNoLongerFollowsTheScripts) {
    if (!Screen::Available()) GTEST_SKIP() << "no display";
    Instance instance;
    ASSERT_TRUE(instance.Lua("callbacks.getInitialWindowSize = function() return 400, 300 end"));
    EXPECT_EQ(instance.Rect().right, 400);
    EditorWindow window;
    ASSERT_TRUE(window.Create(400, 300, nullptr));
    ASSERT_EQ(instance.Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
    ASSERT_TRUE(instance.Lua("callbacks.getInitialWindowSize = function() return 900, 700 end"));
    EXPECT_EQ(instance.Rect().right, 400);
    EXPECT_EQ(instance.Rect().bottom, 300);
    instance.Dispatch(effEditClose);
}

TEST(Editor, TheEditorsOfTwoInstancesAreOpenAtOnce) {
    if (!Screen::Available()) GTEST_SKIP() << "no display";
    Instance a, b;
    // Each instance's window paints in a colour of its own.
    for (auto [instance, colour] : {std::pair{&a, "0xFF0000FF"}, std::pair{&b, "0x0000FFFF"}}) {
        ASSERT_TRUE(instance->Lua(std::string("package.loaded.app = nil\n"
                                              "package.preload.app = function()\n"
                                              "  callbacks.onPaint = function() return {n = 6, 1250, 0, 0, 100, 100, ") +
                                  colour + "} end\n  return {}\nend"));
    }
    EditorWindow wa, wb;
    ASSERT_TRUE(wa.Create(400, 300, nullptr, 0, 0));
    ASSERT_TRUE(wb.Create(400, 300, nullptr, 420, 0));
    auto shows = [](EditorWindow& window, unsigned expected) {
        unsigned rgb = 0;
        const bool seen = WaitFor([&] {
            window.Pump();
            return window.Pixel(5, 5, &rgb) && rgb == expected;
        });
        EXPECT_TRUE(seen) << std::hex << "0x" << rgb << " instead of 0x" << expected;
    };
    ASSERT_EQ(a.Dispatch(effEditOpen, 0, 0, wa.NativeHandle()), 1);
    shows(wa, 0xFF0000u);
    ASSERT_EQ(b.Dispatch(effEditOpen, 0, 0, wb.NativeHandle()), 1);
    shows(wb, 0x0000FFu);
    EXPECT_NE(a.Root(), b.Root());
    EXPECT_TRUE(a.Showing());
    EXPECT_TRUE(b.Showing());
    shows(wa, 0xFF0000u);
    a.Dispatch(effEditClose);
    b.Dispatch(effEditClose);
}

TEST(Editor, FiftyOpenCloseCyclesWhileAudioRunsNeverHoldTheAudioThread) {
    if (!Screen::Available()) GTEST_SKIP() << "no display";
    Instance instance;
    EditorWindow window;
    ASSERT_TRUE(window.Create(800, 520, nullptr));
    AudioThread audio(instance.effect);
    ASSERT_TRUE(WaitFor([&] { return audio.Blocks() > 10; }));
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(instance.Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
        if (cycle % 10 == 0) {
            // The scripts hold the instance's Lua lock as long as they like: audio goes on.
            kiv::ScopedLock lua(instance.Kernel()->GetLuaLock());
            const long long start = audio.Blocks();
            EXPECT_TRUE(WaitFor([&] { return audio.Blocks() >= start + 20; }));
        }
        instance.Dispatch(effEditClose);
    }
    const long long start = audio.Blocks();
    EXPECT_TRUE(WaitFor([&] { return audio.Blocks() >= start + 20; }));
}

TEST(Editor, HostKeysReachTheScripts) {
    if (!Screen::Available()) GTEST_SKIP() << "no display";
    Instance instance;
    EditorWindow window;
    ASSERT_TRUE(window.Create(800, 520, nullptr));
    EXPECT_EQ(instance.Dispatch(effEditKeyDown, 'x', 0), 0) << "no editor yet";
    ASSERT_EQ(instance.Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
    // After the app script, which has key handling of its own.
    ASSERT_TRUE(instance.Lua("keys = ''\n"
                             "callbacks.onKeyPressed = function(text, name) keys = keys .. '[' .. tostring(text) .. "
                             "'|' .. tostring(name) .. ']'; return name == 'escape' end"));
    struct Row {
        const char* what;
        VstInt32 character;
        VstIntPtr virtualKey;
        VstIntPtr used;
        std::string seen;
    };
    const Row rows[] = {
        {"escape", 0, VKEY_ESCAPE, 1, "[nil|escape]"},
        // Only the virtual key makes a key code: a bare character comes with the code 0.
        {"a character", 'q', 0, 0, std::string("[q|\0]", 5)},
        {"F5", 0, VKEY_F5, 0, "[nil|F5]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(instance.Lua("keys = ''"));
        EXPECT_EQ(instance.Dispatch(effEditKeyDown, row.character, row.virtualKey), row.used);
        EXPECT_EQ(instance.LuaText("keys"), row.seen);
    }
    // Neither character nor key, and no key held down: nothing reaches the scripts.
    ASSERT_TRUE(instance.Lua("keys = ''"));
    EXPECT_EQ(instance.Dispatch(effEditKeyDown, 0, 0), 0);
    EXPECT_EQ(instance.LuaText("keys"), "");
    instance.Dispatch(effEditClose);
}

TEST(Editor, FailingScriptsDoNotKeepTheEditorFromOpening) {
    if (!Screen::Available()) GTEST_SKIP() << "no display";
    Instance instance;
    EditorWindow window;
    ASSERT_TRUE(window.Create(800, 520, nullptr));
    ASSERT_TRUE(instance.Lua("callbacks.getDataPath = function(kind) error('no folder for ' .. kind) end\n"
                             "callbacks.onComponentCreated = function() error('broken script') end"));
    testsupport::StdoutCapture out;
    EXPECT_EQ(instance.Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
    EXPECT_TRUE(instance.Showing());
    EXPECT_NE(out.Text().find("Error calling callbacks.getDataPath: "), std::string::npos);
    instance.Dispatch(effEditClose);
}

// A copy of the engine library's data folder in a folder of its own: every entry a link to the
// build's, except the folders a test damages, which are copies it may change. Removed with
// everything in it.
class DataFolderCopy {
public:
    explicit DataFolderCopy(const std::vector<std::string>& copied) {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/qv_damaged_data_XXXXXX";
        root_ = ::mkdtemp(pattern);
        const std::string library = QV_SYNTH_LIBRARY;
        const fs::path built = library.substr(0, library.size() - 3) + " Data";
        for (const fs::directory_entry& entry : fs::directory_iterator(built)) {
            const std::string name = entry.path().filename();
            const fs::path target = fs::path(root_) / name;
            if (std::find(copied.begin(), copied.end(), name) != copied.end())
                fs::copy(fs::canonical(entry.path()), target, fs::copy_options::recursive);
            else
                fs::create_symlink(fs::canonical(entry.path()), target);
        }
    }
    ~DataFolderCopy() { std::filesystem::remove_all(root_); }
    const std::string& Root() const { return root_; }
    std::string Support() const { return root_ + "/support.lua"; }

private:
    std::string root_;
};

// The fonts the editor's scripts and panels take from the data folder: the window's and the
// rack's, and those of the panels of kEditorFontPanels.
const char* const kEditorFonts[] = {"Roboto-Droid-Regular.ttf", "Roboto-Droid-Medium.ttf", "Roboto-Medium.ttf",
                                    "Roboto-Bold.ttf", "RobotoDroidBold.ttf"};
const char* const kEditorFontPanels[] = {"SpectrumAnalyzer", "RMS", "PitchDetector"};

// A damaged data folder (a font, picture or panel definition cut short or replaced by other
// bytes, or a FIFO in its place) never ends the host: the editor opens with the rack demo's modules and the
// panels that draw text with the other fonts, paints and closes, each unusable font named in a line on stderr while the default font stands in for
// it, as for a missing font file.
TEST(Editor, ADamagedDataFolderGivesAWorkingEditorThatNamesTheFile) {
    if (!Screen::Available()) GTEST_SKIP() << "no display";
    const std::string demo = std::string(QV_RESOURCES_DIR) + "/patches/rack-demo.qvpatch";
    std::ifstream demoFile(demo, std::ios::binary);
    const std::string patch((std::istreambuf_iterator<char>(demoFile)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(patch.empty());
    enum class Damage { kCutShort, kGarbage, kFifo };
    struct Case {
        std::string what;
        std::vector<std::string> files;   // under the data folder
        Damage damage;
        const char* said;                 // the start of the line naming each file; null: not checked
        std::vector<std::string> modules;  // added once the editor shows
    };
    const std::vector<std::string> fontPanels(std::begin(kEditorFontPanels), std::end(kEditorFontPanels));
    std::vector<std::string> allFonts;
    for (const char* font : kEditorFonts) allFonts.push_back(std::string("Fonts/") + font);
    // Fonts and pictures are kept for the process once read: every font is damaged before any
    // case reads it whole, and each picture or panel definition case adds a module of its own.
    std::vector<Case> cases = {
        {"every font cut to 3000 bytes", allFonts, Damage::kCutShort, "font file not usable ", fontPanels},
        {"every font garbage", allFonts, Damage::kGarbage, "font file not usable ", fontPanels},
        {"every font a FIFO", allFonts, Damage::kFifo, "font file not usable ", fontPanels},
        {"a panel picture a FIFO", {"Bitmaps/bias@2x.png"}, Damage::kFifo, "ImageFactory::GetImage: failed to load",
         {"Bias"}},
        {"a panel picture garbage", {"Bitmaps/scale@2x.png"}, Damage::kGarbage, "ImageFactory::GetImage: failed to load",
         {"Scale"}},
        {"a panel definition a FIFO", {"Modules/panner.kiv-gui"}, Damage::kFifo, "Could not find GUI definition panner",
         {"Panner"}},
        {"a panel definition garbage", {"Modules/compare.kiv-gui"}, Damage::kGarbage, "Could not load GUI definition ",
         {"Compare"}},
    };
    for (const char* font : kEditorFonts) {
        cases.push_back({std::string(font) + " cut short", {std::string("Fonts/") + font}, Damage::kCutShort, nullptr,
                         fontPanels});
        cases.push_back({std::string(font) + " garbage", {std::string("Fonts/") + font}, Damage::kGarbage, nullptr,
                         fontPanels});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataFolderCopy data({"Fonts", "Bitmaps", "Modules"});
        for (const std::string& file : c.files) {
            const std::string path = data.Root() + "/" + file;
            if (c.damage == Damage::kFifo) {
                std::filesystem::remove(path);
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } else if (c.damage == Damage::kCutShort) {
                ASSERT_EQ(::truncate(path.c_str(), 3000), 0);
            } else {
                std::string garbage(3000, '\0');
                for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 131 + 7) & 0xff);
                std::ofstream(path, std::ios::binary | std::ios::trunc) << garbage;
            }
        }
        testsupport::StderrCapture said;
        {
            Instance instance(data.Support());
            ASSERT_EQ(instance.Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), const_cast<char*>(patch.data())),
                      VstIntPtr(patch.size()));
            EditorWindow window;
            const ERect rect = instance.Rect();
            ASSERT_TRUE(window.Create(rect.right, rect.bottom, nullptr));
            ASSERT_EQ(instance.Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
            ASSERT_TRUE(WaitFor([&] {
                window.Pump();
                return instance.Showing();
            }));
            for (const std::string& type : c.modules) {
                std::string added;
                kiv::gui::CallOnMessageThread(
                    [&] { added = instance.LuaText("(package.loaded.app.addModule('" + type + "'))"); });
                EXPECT_EQ(added, "true") << type;
            }
            // A paint of the whole window, rack panels and all.
            int painted = 0;
            kiv::gui::CallOnMessageThread([&] {
                juce::Component* wrapper = instance.Root()->Wrapper();
                const juce::Image shot = wrapper->createComponentSnapshot(wrapper->getLocalBounds());
                painted = shot.getWidth() * shot.getHeight();
            });
            EXPECT_GT(painted, 0);
            instance.Dispatch(effEditClose);
        }
        const std::string text = said.Text();
        if (c.said) {
            EXPECT_NE(text.find(c.said), std::string::npos) << text;
            for (const std::string& file : c.files) {
                // A panel definition that is not a file is named by its file name, the others by path.
                const std::string named = c.damage == Damage::kFifo && file.rfind("Modules/", 0) == 0
                                              ? file.substr(8)
                                              : data.Root() + "/" + file;
                EXPECT_NE(text.find(named), std::string::npos) << "no line names " << file << ":\n" << text;
            }
        }
    }
}

// A script keeps a viewport with contents on the main component until the host closes the
// instance (from its own thread, while the library's message thread runs): the viewport and its
// contents go as the instance's state closes, while the lock they call into is still there; the
// close neither hangs nor crashes.
TEST(Editor, AViewportTheScriptsKeepUntilTheInstanceClosesGoesWithItsState) {
    if (!Screen::Available()) GTEST_SKIP() << "no display";
    auto instance = std::make_unique<Instance>();
    EditorWindow window;
    ASSERT_TRUE(window.Create(800, 520, nullptr));
    ASSERT_EQ(instance->Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
    ASSERT_TRUE(WaitFor([&] { return instance->Showing(); }));
    bool ran = false;
    const void* contents = nullptr;
    ASSERT_TRUE(kiv::gui::CallOnMessageThread([&] {
        ran = instance->Lua("v = platformGUI.Viewport(); v:SetParentUnsafe(platformGUI.getMainComponentRef())\n"
                            "c = platformGUI.createRawLuaComponent(0, 0, 50, 50); v:SetLuaComponentContents(c)");
        kiv::ScopedLock lua(instance->Kernel()->GetLuaLock());
        lua_State* L = instance->Kernel()->GetLuaState();
        lua_getglobal(L, "c");
        contents = lua_touserdata(L, -1);
        lua_pop(L, 1);
    }));
    ASSERT_TRUE(ran);
    ASSERT_NE(nullptr, contents);
    instance->Dispatch(effEditClose);
    instance.reset();   // the host's close, on this thread
    bool contentsLive = true;
    if (!kiv::gui::CallOnMessageThread([&] { contentsLive = kiv::FindLiveLuaComponent(contents) != nullptr; }))
        contentsLive = kiv::FindLiveLuaComponent(contents) != nullptr;   // the library has stopped
    EXPECT_FALSE(contentsLive) << "the viewport's contents outlived the instance's state";
}

// An instance of the synth library with the library's own data folder (its panels take their
// sizes from the build's pictures), its editor open in a window of the scripts' size. Skips
// without a screen; the editor closes at the end.
class SynthEditor : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Screen::Available()) GTEST_SKIP() << "no display";
    }
    void TearDown() override {
        if (opened_) instance->Dispatch(effEditClose);
    }
    // Makes the instance, restores patch into it first when there is one, and opens the editor.
    // Call through ASSERT_NO_FATAL_FAILURE.
    void Open(std::string patch = {}) {
        const std::string library = QV_SYNTH_LIBRARY;
        instance.emplace(library.substr(0, library.size() - 3) + " Data/support.lua");
        if (!patch.empty())
            ASSERT_EQ(instance->Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), patch.data()),
                      VstIntPtr(patch.size()));
        const ERect rect = instance->Rect();
        ASSERT_TRUE(window.Create(rect.right, rect.bottom, nullptr));
        ASSERT_EQ(instance->Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
        opened_ = true;
        synth = dynamic_cast<Quorvelander::Synth*>(instance->Kernel()->GetEngine());
        ASSERT_NE(synth, nullptr);
    }

    std::optional<Instance> instance;
    EditorWindow window;
    Quorvelander::Synth* synth = nullptr;

private:
    bool opened_ = false;
};
using RackViewInEditor = SynthEditor;
using EditorRacks = SynthEditor;
using KeyboardBarInEditor = SynthEditor;
using EditorInHostTool = SynthEditor;
using EditorPatchTexts = SynthEditor;

// ---- the engine library in our own host tool ------------------------------------------------

TEST_F(EditorInHostTool, OpensWhileAudioRunsAndWhileAPresetIsRestored) {
    kiv::vst2host::Vst2Host host;
    ASSERT_TRUE(host.Load(QV_SYNTH_LIBRARY)) << host.LastError();
    ASSERT_TRUE(host.Open(44100.0, 256)) << host.LastError();
    const std::vector<std::uint8_t> preset = host.GetChunk();
    ASSERT_FALSE(preset.empty());
    ERect* rect = nullptr;
    ASSERT_EQ(host.Dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EditorWindow window;
    ASSERT_TRUE(window.Create(rect->right, rect->bottom, nullptr));

    std::atomic<bool> stop{false};
    std::atomic<long long> blocks{0}, restores{0};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        const std::vector<float*> outputs = {left.data(), right.data()};
        while (!stop) {
            host.ProcessBlock({}, outputs, 256, {});
            ++blocks;
        }
    });
    std::thread restoring([&] {
        while (!stop) {
            EXPECT_EQ(host.SetChunk(preset), VstIntPtr(preset.size()));
            ++restores;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return blocks > 0 && restores > 0; }));
    EXPECT_EQ(host.Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
    // The app's drawing covers the root's black.
    unsigned rgb = 0;
    EXPECT_TRUE(WaitFor([&] {
        window.Pump();
        return window.Pixel(5, 5, &rgb) && rgb != 0;
    })) << std::hex << rgb;
    const long long restoresWhileOpen = restores;
    EXPECT_TRUE(WaitFor([&] { return restores > restoresWhileOpen + 2; }));
    host.Dispatch(effEditClose);
    stop = true;
    audio.join();
    restoring.join();
    host.Unload();
    EXPECT_TRUE(host.Errors().empty()) << host.LastError();
    EXPECT_EQ(host.ExceptionsCaught(), 0);
}


// The demo patch a user would load: modules in two racks, cables within and across them.
std::string DemoPatch() {
    std::ifstream file(std::string(QV_RESOURCES_DIR) + "/patches/rack-demo.qvpatch", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The rack system of the running document once it shows the whole demo patch (five panels in
// racks 1 and 2, seven cables), else null. Message thread.
QuorvelanderGUI::RackSystem* DemoRacksShown(Quorvelander::Synth* synth) {
    auto* racks = dynamic_cast<QuorvelanderGUI::RackSystem*>(&synth->GetRunningDocument()->GetRackSystem());
    if (!racks || !racks->isShowing()) return nullptr;
    size_t panels = 0;
    for (int r = 1; r < int(racks->GetRackCount()); ++r) panels += racks->GetRackPanels(r).size();
    return panels == 5 && racks->GetConnectionHandler()->GetCables().size() == 7 ? racks : nullptr;
}

// The demo patch's racks once they show (pumping the window meanwhile), null when they never do.
QuorvelanderGUI::RackSystem* WaitForDemoRacks(Quorvelander::Synth* synth, EditorWindow& window) {
    QuorvelanderGUI::RackSystem* racks = nullptr;
    WaitFor([&] {
        window.Pump();
        kiv::gui::CallOnMessageThread([&] { racks = DemoRacksShown(synth); });
        return racks != nullptr;
    });
    return racks;
}

// A patch a user loads (modules in two racks, cables within and across them) opens in the editor:
// every module's panel stands in the rack view and shows at least in part without scrolling (the
// window is shorter than two full racks), and every connection is a cable between two shown jacks.
// Runs in the plain suite only: the sanitizer build's unoptimised panels and pictures do not
// show within the wait's deadline.
TEST_F(RackViewInEditor, ALoadedPatchShowsEveryModuleAndCableInTheRackView) {
    const std::string patch = DemoPatch();
    ASSERT_FALSE(patch.empty());
    ASSERT_NO_FATAL_FAILURE(Open(patch));

    std::string problems;
    size_t panels = 0, cables = 0;
    const bool shown = WaitFor([&] {
        window.Pump();
        bool done = false;
        kiv::gui::CallOnMessageThread([&] {
            auto* racks = dynamic_cast<QuorvelanderGUI::RackSystem*>(&synth->GetRunningDocument()->GetRackSystem());
            if (!racks || !racks->isShowing()) return;
            auto* viewport = racks->findParentComponentOfClass<juce::Viewport>();
            if (!viewport) return;
            const juce::Rectangle<int> visible = viewport->getScreenBounds();
            problems.clear();
            panels = 0;
            for (int r = 1; r < int(racks->GetRackCount()); ++r) {
                for (QuorvelanderGUI::ModuleGUIPanel* panel : racks->GetRackPanels(r)) {
                    ++panels;
                    if (!panel->isShowing() || !visible.intersects(panel->getScreenBounds()))
                        problems += panel->GetPanelModule()->GetTypeName() + " at " +
                                    panel->getScreenBounds().toString().toStdString() + " not in view; ";
                }
            }
            cables = racks->GetConnectionHandler()->GetCables().size();
            for (const auto& cable : racks->GetConnectionHandler()->GetCables()) {
                for (auto* jack : {cable.first, cable.second}) {
                    juce::Component* c = jack ? jack->GetComponent() : nullptr;
                    if (!c || !c->isShowing() || !racks->getScreenBounds().contains(c->getScreenBounds().getCentre()))
                        problems += "a cable end " + (c ? c->getName().toStdString() + (c->isShowing() ? " outside" : " hidden") : std::string("without component")) + "; ";
                }
            }
            // The window lays the rack area out at its first paint: wait for the state, not a time.
            done = problems.empty() && panels == 5 && cables == 7;
        });
        return done;
    });
    EXPECT_TRUE(shown) << "the rack view never showed the whole patch";
    EXPECT_EQ(panels, 5u) << "the patch's five modules of racks 1 and 2";
    EXPECT_EQ(cables, 7u) << "every connection of the patch is a cable";
    EXPECT_EQ(problems, "");
}

// The document behind the rack view goes (the host restores a patch from its own thread) while its
// cables are drawn and a module menu is open: the menu closes with its page, nothing freed is
// touched (the sanitizer stage runs this suite), and the new document shows the whole patch.
TEST_F(EditorRacks, ADocumentDiesWithCablesDrawnAndAModuleMenuOpen) {
    const std::string patch = DemoPatch();
    ASSERT_FALSE(patch.empty());
    ASSERT_NO_FATAL_FAILURE(Open(patch));

    QuorvelanderGUI::RackSystem* shown = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        window.Pump();
        kiv::gui::CallOnMessageThread([&] { shown = DemoRacksShown(synth); });
        return shown != nullptr;
    })) << "the rack view never showed the patch";
    bool menuOpen = false;
    juce::Component::SafePointer<QuorvelanderGUI::RackSystem> firstRacks;   // message thread only
    kiv::gui::CallOnMessageThread([&] {
        firstRacks = shown;
        QuorvelanderGUI::ModuleGUI* page = shown->GetRackPanels(1).front()->GetCurrentPage();
        const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {20.0f, 40.0f},
                                     juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier),
                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, page, page,
                                     juce::Time::getCurrentTime(), {20.0f, 40.0f}, juce::Time::getCurrentTime(), 1,
                                     false);
        page->ShowModuleMenu(click);
        menuOpen = juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    });
    ASSERT_TRUE(menuOpen);

    ASSERT_EQ(instance->Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), (void*)patch.data()), VstIntPtr(patch.size()));
    bool menuClosed = false, firstGone = false, nextShown = false;
    EXPECT_TRUE(WaitFor([&] {
        window.Pump();
        kiv::gui::CallOnMessageThread([&] {
            firstGone = firstRacks == nullptr;
            nextShown = DemoRacksShown(synth) != nullptr;
            menuClosed = juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0;
        });
        return firstGone && nextShown && menuClosed && synth->RetiredDocumentCount() == 0;
    })) << "first racks gone " << firstGone << ", next shown " << nextShown << ", menu closed " << menuClosed
        << ", retired " << synth->RetiredDocumentCount();
}

// The on-screen keyboard stands in a bar across the window: its keys centred in the window, a
// press of one with the mouse sets its key (the note goes into the MIDI chain at the next block),
// an octave LED picks the octave; a patch the host restores brings its own keyboard into the bar,
// and the old one leaves it.
TEST_F(KeyboardBarInEditor, AKeyPlayedWithTheMouseAndTheBarFollowsARestoredPatch) {
    ASSERT_NO_FATAL_FAILURE(Open());

    // The running patch's keyboard page once its frame is shown in the bar (message thread).
    auto shownKeyboard = [&]() -> QuorvelanderGUI::OnScreenSmallKeyboardGUI* {
        auto* bar = static_cast<juce::Viewport*>(synth->GetSpecialPanelContainer("Keyboard/Small"));
        auto* frame = bar ? dynamic_cast<QuorvelanderGUI::ModuleGUIPanel*>(bar->getViewedComponent()) : nullptr;
        if (!frame || !frame->isShowing()) return nullptr;
        if (frame != synth->GetRunningDocument()->GetSpecialModuleGUI("Keyboard/Small")) return nullptr;
        return dynamic_cast<QuorvelanderGUI::OnScreenSmallKeyboardGUI*>(frame->GetCurrentPage());
    };
    QuorvelanderGUI::OnScreenSmallKeyboardGUI* keyboard = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        window.Pump();
        kiv::gui::CallOnMessageThread([&] { keyboard = shownKeyboard(); });
        return keyboard != nullptr;
    })) << "the keyboard never showed in its bar";

    kiv::gui::CallOnMessageThread([&] {
        auto* bar = static_cast<juce::Component*>(synth->GetSpecialPanelContainer("Keyboard/Small"));
        juce::Component* top = bar->getTopLevelComponent();
        const juce::Rectangle<int> inWindow = top->getLocalArea(bar, bar->getLocalBounds());
        EXPECT_EQ(inWindow.getWidth(), top->getWidth()) << "the bar spans the window";
        EXPECT_EQ(inWindow.getBottom() + 26, top->getHeight()) << "the bar stands on the status line";
        juce::Component* notes = keyboard->GetNotes();
        ASSERT_NE(notes, nullptr);
        const juce::Rectangle<int> keys = top->getLocalArea(notes, notes->getLocalBounds());
        EXPECT_LE(std::abs(keys.getCentreX() - top->getWidth() / 2), 1) << keys.toString();
        EXPECT_TRUE(inWindow.contains(keys)) << keys.toString() << " in " << inWindow.toString();

        // A press on the first key holds its key input until the release.
        auto* key = dynamic_cast<QuorvelanderGUI::SketchMomentaryButton*>(keyboard->GetNoteButtons().front());
        ASSERT_NE(key, nullptr);
        const juce::Point<float> centre = key->getLocalBounds().getCentre().toFloat();
        const juce::MouseEvent press(juce::Desktop::getInstance().getMainMouseSource(), centre, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, key, key,
                                     juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 1, false);
        key->mouseDown(press);
        EXPECT_GE(key->GetValueWord().Load(), 2.0f);
        key->mouseUp(press.withNewPosition(centre));
        // An octave LED picks its octave.
        auto* led = dynamic_cast<QuorvelanderGUI::Led*>(keyboard->GetControl("outOctaveLed6"));
        ASSERT_NE(led, nullptr);
        led->mouseDown(press.getEventRelativeTo(led));
        auto* module = dynamic_cast<QuorvelanderModules::OnScreenSmallKeyboard*>(
            synth->GetRunningDocument()->GetInternalModule("OnScreenSmallKeyboard"));
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(static_cast<qc4::OnScreenSmallKeyboard*>(module->GetDSP())->GetOctaveShift(), 2);
    });

    // The host restores a patch: the new patch's keyboard takes the bar, alone.
    const std::string patch = DemoPatch();
    ASSERT_EQ(instance->Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), (void*)patch.data()), VstIntPtr(patch.size()));
    QuorvelanderGUI::OnScreenSmallKeyboardGUI* next = nullptr;
    int framesInBar = 0;
    EXPECT_TRUE(WaitFor([&] {
        window.Pump();
        kiv::gui::CallOnMessageThread([&] {
            next = shownKeyboard();
            auto* bar = static_cast<juce::Viewport*>(synth->GetSpecialPanelContainer("Keyboard/Small"));
            framesInBar = bar->getViewedComponent() ? 1 : 0;
            framesInBar += bar->getViewedComponent() ? bar->getViewedComponent()->getParentComponent()->getNumChildComponents() - 1 : 0;
        });
        return next != nullptr && next != keyboard;
    })) << "the restored patch's keyboard never took the bar";
    EXPECT_EQ(framesInBar, 1);
}

// The rack view stays where the user scrolled it: a module added from the list is brought into
// view with the least movement (not at all when it is in view already), and its undo leaves the
// view where it was.
TEST_F(RackViewInEditor, KeepsItsScrollPositionAcrossAnAddAndAnUndo) {
    ASSERT_NO_FATAL_FAILURE(Open(DemoPatch()));
    QuorvelanderGUI::RackSystem* racks = WaitForDemoRacks(synth, window);
    ASSERT_NE(racks, nullptr);
    auto viewport = [&] { return static_cast<juce::Viewport*>(synth->GetRackContainer()); };
    // Scrolled down to the empty racks, somewhat to the right.
    const juce::Point<int> scrolled(120, 300);
    juce::Point<int> at;
    kiv::gui::CallOnMessageThread([&] {
        viewport()->setViewPosition(scrolled);
        at = viewport()->getViewPosition();
    });
    ASSERT_EQ(at, scrolled);

    // An add (on the message thread, as the window's click runs it).
    std::string added;
    kiv::gui::CallOnMessageThread([&] { added = instance->LuaText("(package.loaded.app.addModule('SampleAndHold'))"); });
    ASSERT_EQ(added, "true");
    // The view moves at the racks' next pass, once the new frame has settled.
    juce::Rectangle<int> view, area;
    EXPECT_TRUE(WaitFor([&] {
        window.Pump();
        kiv::gui::CallOnMessageThread([&] {
            auto* now = dynamic_cast<QuorvelanderGUI::RackSystem*>(&synth->GetRunningDocument()->GetRackSystem());
            for (int r = 0; r < int(now->GetRackCount()); ++r)
                for (QuorvelanderGUI::ModuleGUIPanel* panel : now->GetRackPanels(r))
                    if (panel->GetPanelModule()->GetTypeName() == "SampleAndHold")
                        area = now->getLocalArea(panel, panel->getLocalBounds());
            view = viewport()->getViewArea();
        });
        return !area.isEmpty() && view.contains(area);
    })) << "the new module at " << area.toString() << ", the view " << view.toString();
    // The least movement that shows it: an edge of the module on an edge of the view, or no move.
    if (view.getX() != scrolled.x) {
        EXPECT_TRUE(area.getX() == view.getX() || area.getRight() == view.getRight());
    }
    if (view.getY() != scrolled.y) {
        EXPECT_TRUE(area.getY() == view.getY() || area.getBottom() == view.getBottom());
    }
    at = view.getPosition();

    // The undo takes the module away again; the view stays.
    kiv::gui::CallOnMessageThread([&] { instance->LuaText("package.loaded.app.undo()"); });
    juce::Point<int> after;
    EXPECT_TRUE(WaitFor([&] {
        window.Pump();
        bool gone = false;
        kiv::gui::CallOnMessageThread([&] {
            QuorvelanderGUI::RackSystem* now = DemoRacksShown(synth);
            gone = now != nullptr;
            for (int r = 0; gone && r < int(now->GetRackCount()); ++r)
                for (QuorvelanderGUI::ModuleGUIPanel* panel : now->GetRackPanels(r))
                    if (panel->GetPanelModule()->GetTypeName() == "SampleAndHold") gone = false;
            after = viewport()->getViewPosition();
        });
        return gone;
    }));
    EXPECT_EQ(after, at);
}

// The frames of a type in the racks (message thread).
size_t CountOf(QuorvelanderGUI::RackSystem& racks, const std::string& type) {
    size_t n = 0;
    for (int r = 0; r < int(racks.GetRackCount()); ++r)
        for (QuorvelanderGUI::ModuleGUIPanel* panel : racks.GetRackPanels(r))
            n += panel->GetPanelModule()->GetTypeName() == type;
    return n;
}

// Where the user was looking may hold none of the next patch's modules: after an undo of the step
// that made them (the user had scrolled on to an empty place) or a load, the racks must not look
// empty while the patch sits outside the view.
TEST_F(RackViewInEditor, AnUndoOrALoadThatWouldShowNoModuleBringsTheModulesIntoView) {
    enum class Replace { kUndo, kLoad };
    for (const Replace replace : {Replace::kUndo, Replace::kLoad}) {
        SCOPED_TRACE(replace == Replace::kUndo ? "undo" : "load");
        if (instance) {
            instance->Dispatch(effEditClose);
            instance.reset();
        }
        ASSERT_NO_FATAL_FAILURE(Open(DemoPatch()));
        QuorvelanderGUI::RackSystem* racks = WaitForDemoRacks(synth, window);
        ASSERT_NE(racks, nullptr);
        auto viewport = [&] { return static_cast<juce::Viewport*>(synth->GetRackContainer()); };
        // The view meets a module frame of the running patch (message thread).
        auto viewMeetsAModule = [&] {
            auto* now = dynamic_cast<QuorvelanderGUI::RackSystem*>(&synth->GetRunningDocument()->GetRackSystem());
            const juce::Rectangle<int> view = viewport()->getViewArea();
            for (int r = 0; r < int(now->GetRackCount()); ++r)
                for (QuorvelanderGUI::ModuleGUIPanel* panel : now->GetRackPanels(r))
                    if (now->getLocalArea(panel, panel->getLocalBounds()).intersects(view)) return true;
            return false;
        };
        size_t lfos = 0;
        kiv::gui::CallOnMessageThread([&] { lfos = CountOf(*racks, "LFO"); });
        if (replace == Replace::kUndo) {
            std::string added;
            kiv::gui::CallOnMessageThread([&] { added = instance->LuaText("(package.loaded.app.addModule('LFO'))"); });
            ASSERT_EQ(added, "true");
        }
        // The far corner of the racks, where no module stands.
        bool empty = false;
        kiv::gui::CallOnMessageThread([&] {
            viewport()->setViewPosition(1000000, 1000000);
            empty = !viewMeetsAModule();
        });
        ASSERT_TRUE(empty) << "the demo patch reaches the racks' far corner";
        if (replace == Replace::kUndo) {
            kiv::gui::CallOnMessageThread([&] { instance->LuaText("package.loaded.app.undo()"); });
        } else {
            const std::string patch = DemoPatch();
            ASSERT_EQ(instance->Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), const_cast<char*>(patch.data())),
                      VstIntPtr(patch.size()));
        }
        // A load brings racks of its own; an undo takes the added module out of the racks shown.
        bool shown = false;
        EXPECT_TRUE(WaitFor([&] {
            window.Pump();
            kiv::gui::CallOnMessageThread([&] {
                QuorvelanderGUI::RackSystem* now = DemoRacksShown(synth);
                const bool replaced =
                    now != nullptr && (replace == Replace::kLoad ? now != racks : CountOf(*now, "LFO") == lfos);
                shown = replaced && viewMeetsAModule();
            });
            return shown;
        })) << "the view " << viewport()->getViewArea().toString() << " shows no module of the patch";
    }
}

// A preset the host restores from its own thread while the editor is open: the steps of the patch
// before go (on the message thread, where the stacks live), so no undo swaps the preset out, and
// the title takes the preset's name.
TEST_F(EditorInHostTool, APresetRestoredFromTheHostsThreadStartsItsOwnHistory) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::string added;
    ASSERT_TRUE(WaitFor([&] {
        window.Pump();
        kiv::gui::CallOnMessageThread([&] { added = instance->LuaText("(package.loaded.app.addModule('LFO'))"); });
        return added == "true";
    }));
    kiv::gui::CallOnMessageThread([&] { EXPECT_EQ(synth->GetUndoItemList().size(), 1u); });

    std::string preset = DemoPatch();
    const size_t version = preset.find("  version =");
    ASSERT_NE(version, std::string::npos);
    preset.insert(version, "  name = \"Demo Bass\",\n");
    ASSERT_EQ(instance->Dispatch(effSetChunk, 0, VstIntPtr(preset.size()), preset.data()), VstIntPtr(preset.size()));
    std::string title;
    size_t steps = 1;
    EXPECT_TRUE(WaitFor([&] {
        window.Pump();
        kiv::gui::CallOnMessageThread([&] {
            steps = synth->GetUndoItemList().size() + synth->GetRedoItemList().size();
            title = instance->LuaText("package.loaded.app.title()");
        });
        return steps == 0 && title == "Demo Bass";
    })) << steps << " steps, title " << title;
}


// ---- patch texts that are not UTF-8 ---------------------------------------------------------

// A patch whose every text ends in `bytes`, each after a label of its own: the patch's name, the
// Patch Info's description and sound designer, the four Macros titles, a Voltage Source's first
// title, and the name of a module of a type this version lacks (which the load's messages show).
std::string PatchWithTexts(const std::string& bytes) {
    auto q = [&](const char* label) { return "\"" + std::string(label) + bytes + "\""; };
    return "{\n"
           "  connections = {},\n"
           "  name = " + q("Name:") + ",\n"
           "  racks = {\n"
           "    {\n"
           "      contents = {\n"
           "        {\"Module\", \"MpeMasterMidiToCV\", 2, 100000001, \"Keyboard\", {}, {}, {}},\n"
           "        {\"Module\", \"StereoAudioOut\", 3, 100000002, \"Output\", {}, {}, {}},\n"
           "        {\"Module\", \"Macros4Small\", 1, 100000003, \"Macros 4\", {}, {},\n"
           "         {Title1 = " + q("M1:") + ", Title2 = " + q("M2:") + ", Title3 = " + q("M3:") +
           ", Title4 = " + q("M4:") + "}},\n"
           "      },\n"
           "      size = 0,\n"
           "    },\n"
           "    {\n"
           "      contents = {\n"
           "        {\"Module\", \"PatchInfo\", 1, 100000004, \"Patch Info\", {}, {},\n"
           "         {Description = " + q("Description:") + ", SoundDesigner = " + q("Designer:") + "}},\n"
           "        {\"Module\", \"Voltage4\", 1, 100000005, \"Voltage Source\", {}, {}, {Title1 = " + q("V1:") + "}},\n"
           "        {\"Module\", \"NoSuchModuleType\", 1, 100000006, " + q("Lost:") + ", {}, {}, {}},\n"
           "      },\n"
           "      size = 1,\n"
           "    },\n"
           "  },\n"
           "  version = {1, \"Quorvelander DT-5\", \"3.1.3\"},\n"
           "}\n";
}

// Bytes that are not UTF-8 in every text a patch carries (written in a legacy code page, or cut
// short) used to crash the host as the editor opened. Now the panels and the window show each
// ill-formed part as U+FFFD, the scripts get the bytes as they are, the whole window paints (the
// sanitizer stage runs this suite), and the patch keeps its own bytes: the chunk after the editor
// closed is the chunk before it opened, and it holds each text as loaded.
TEST_F(EditorPatchTexts, TextsThatAreNotUtf8ShowAsReplacementsAndThePatchKeepsItsBytes) {
#define FFFD "\xEF\xBF\xBD"
    const struct {
        const char* what;
        std::string bytes;   // ends every text
        std::string shown;   // what the panels show in their place
    } rows[] = {
        {"lone continuation 80", "\x80!", FFFD "!"},
        {"C0 80", "\xC0\x80!", FFFD FFFD "!"},
        {"overlong E0 80 AF", "\xE0\x80\xAF!", FFFD FFFD FFFD "!"},
        {"FF", "\xFF!", FFFD "!"},
        {"surrogate ED A0 80", "\xED\xA0\x80!", FFFD FFFD FFFD "!"},
        {"E2 82 cut at the text's end", "\xE2\x82", FFFD},
    };
#undef FFFD
    ASSERT_NO_FATAL_FAILURE(Open());
    instance->Dispatch(effEditClose);
    auto chunk = [&] {
        void* data = nullptr;
        const VstIntPtr size = instance->Dispatch(effGetChunk, 0, 0, &data);
        return size > 0 && data ? std::string(static_cast<const char*>(data), size_t(size)) : std::string();
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string patch = PatchWithTexts(row.bytes);
        ASSERT_EQ(instance->Dispatch(effSetChunk, 0, VstIntPtr(patch.size()), (void*)patch.data()),
                  VstIntPtr(patch.size()));
        const std::string before = chunk();
        for (const char* saved : {"name = \"Name:", "Description = \"Description:", "SoundDesigner = \"Designer:",
                                  "Title1 = \"M1:", "Title4 = \"M4:", "Title1 = \"V1:"}) {
            EXPECT_NE(before.find(saved + row.bytes + "\""), std::string::npos) << saved << " kept as loaded";
        }

        ASSERT_EQ(instance->Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
        // The texts as the panels show them: description, sound designer, Macros titles 1-4,
        // the Voltage Source's first title (message thread; empty until every panel is made).
        auto shownTexts = [&] {
            std::vector<std::string> texts;
            Quorvelander::Document* document = synth->GetRunningDocument();
            auto* racks = dynamic_cast<QuorvelanderGUI::RackSystem*>(&document->GetRackSystem());
            if (!racks || !racks->isShowing()) return texts;
            QuorvelanderGUI::PatchInfoGUI* info = nullptr;
            QuorvelanderGUI::Voltage4GUI* voltage = nullptr;
            for (int r = 0; r < int(racks->GetRackCount()); ++r)
                for (QuorvelanderGUI::ModuleGUIPanel* panel : racks->GetRackPanels(r)) {
                    if (auto* page = dynamic_cast<QuorvelanderGUI::PatchInfoGUI*>(panel->GetCurrentPage())) info = page;
                    if (auto* page = dynamic_cast<QuorvelanderGUI::Voltage4GUI*>(panel->GetCurrentPage())) voltage = page;
                }
            auto* macrosPanel = dynamic_cast<QuorvelanderGUI::ModuleGUIPanel*>(document->FindTopRackModulePanel("Macros4Small"));
            auto* macros = macrosPanel ? dynamic_cast<QuorvelanderGUI::Macros4SmallGUI*>(macrosPanel->GetCurrentPage()) : nullptr;
            if (!info || !voltage || !macros || !info->GetDescriptionEditor() || !info->GetSoundDesignerEditor())
                return texts;
            texts.push_back(info->GetDescriptionEditor()->getText().toStdString());
            texts.push_back(info->GetSoundDesignerEditor()->getText().toStdString());
            for (size_t k = 0; k < 4; ++k) texts.push_back(macros->GetLabel(k).getText().toStdString());
            texts.push_back(voltage->GetLabel(0).getText().toStdString());
            return texts;
        };
        const std::vector<std::string> expected = {"Description:" + row.shown, "Designer:" + row.shown,
                                                   "M1:" + row.shown, "M2:" + row.shown, "M3:" + row.shown,
                                                   "M4:" + row.shown, "V1:" + row.shown};
        std::vector<std::string> shown;
        EXPECT_TRUE(WaitFor([&] {
            window.Pump();
            kiv::gui::CallOnMessageThread([&] { shown = shownTexts(); });
            return shown == expected;
        })) << "the panels never showed the patch's texts";
        EXPECT_EQ(shown, expected);

        std::string title, messages;
        juce::Image picture;
        kiv::gui::CallOnMessageThread([&] {
            title = instance->LuaText("package.loaded.app.title()");
            messages = instance->LuaText(
                "(function() local t = {} for _, m in ipairs(package.loaded.app.shownMessages()) do "
                "t[#t + 1] = m.text end return table.concat(t, '|') end)()");
            // Everything the window holds paints now: the scripts' title bar and messages, the panels.
            juce::Component* top = instance->Root()->Wrapper();
            picture = top->createComponentSnapshot(top->getLocalBounds());
        });
        EXPECT_EQ(title, "Name:" + row.bytes) << "the scripts get the patch's own bytes";
        // A message carries the patch's text as it may be printed: bytes that are not UTF-8 are
        // written out as \xNN, so a terminal with 8-bit controls takes none of them as one.
        EXPECT_NE(messages.find("Lost:" + kiv::PrintableText(row.bytes)), std::string::npos) << messages;
        EXPECT_TRUE(picture.isValid());

        instance->Dispatch(effEditClose);
        EXPECT_EQ(chunk(), before) << "opening and closing the editor changed the patch";
    }
}

}  // namespace
