// What a script may do with components it names: hand them to viewports and parents, and size
// them. A component that something else owns is refused with an argument error, sizes stay within
// what a component can hold, and the editor root closes cleanly after each try.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "gui/kiv_gui_extensions.h"
#include "gui/kiv_gui_imp.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_widget_support.h"
#include "lua/kiv_lua_bind.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

// An editor root over a state of its own, as the plug-in makes it (without the product's
// scripts: "app" is an empty module here).
class EditorRootHandOverTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        lock_ = CriticalSectionNew();
        L_ = NewLuaState(nullptr);
        LuaSetLock(L_, lock_);
        OpenLuaLibraries(L_);
        ASSERT_EQ("", Run("package.preload.app = function() end"));
        if (!HasDisplay()) return;
        root_ = KivGUIImp::Create(nullptr, nullptr, L_, lock_, 300, 200, 1.0f, nullptr);
        mainReference_ = root_->MainComponent()->Reference();
    }
    void TearDown() override {
        CloseRoot();
        ScriptedGuiFixture::TearDown();
    }
    // Deletes the root as the plug-in does when the host closes the editor.
    void CloseRoot() {
        if (root_ == nullptr) return;
        KivGUIImp::CloseSafely(root_);
        DeleteGUIImpSafely(root_);
        root_ = nullptr;
        PumpPending();
    }
    // The scripts drop everything they hold, as when the editor's state goes.
    void CollectEverything() {
        ASSERT_EQ("", Run("for k in pairs({v = 1, w = 1, c = 1, d = 1, m = 1}) do _G[k] = nil end "
                          "collectgarbage('collect')"));
        PumpPending();
    }
    // The scripted component a global names, or null.
    LuaComponent* GlobalComponent(const char* global) {
        ScopedLock guard(lock_);
        lua_getglobal(L_, global);
        LuaComponent* component = FindLiveLuaComponent(lua_touserdata(L_, -1));
        lua_pop(L_, 1);
        return component;
    }
    // Ends a try as the plug-in ends an instance: the editor closes, then the state closes and
    // its lock goes. With `collect` the scripts first drop everything they hold.
    void EndTry(bool collect) {
        // Closing a window by a component nested in it leaves the window's own component to
        // whoever made it: here the test.
        LuaComponent* windowContent = GlobalComponent("m");
        if (windowContent != nullptr && windowContent->getParentComponent() == nullptr) delete windowContent;
        if (collect) CollectEverything();
        CloseRoot();
        EXPECT_EQ(nullptr, FindLiveLuaComponent(mainReference_));
        CloseLuaState(L_);
        CriticalSectionDelete(lock_);
        L_ = nullptr;
        lock_ = nullptr;
    }
    std::shared_ptr<CustomViewport> Viewport(const char* global) {
        ScopedLock guard(lock_);
        lua_getglobal(L_, global);
        auto v = lua::Stack<std::shared_ptr<CustomViewport>>::Get(L_, -1);
        lua_pop(L_, 1);
        return v;
    }

    KivGUIImp* root_ = nullptr;
    const void* mainReference_ = nullptr;
};

TEST_F(EditorRootHandOverTest, ComponentsOwnedElsewhereAreRefusedAndTheEditorClosesCleanlyAfterEach) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    struct Case {
        const char* what;
        const char* chunk;
        const char* error;   // a part of the error, empty when the chunk is accepted
    };
    const Case cases[] = {
        {"the main component as viewport contents",
         "v = platformGUI.Viewport(); v:SetLuaComponentContents(platformGUI.getMainComponentRef())",
         "bad argument #1 to 'SetLuaComponentContents' (the main component belongs to the editor"},
        {"the main component's reference taken as the current component",
         "v = platformGUI.Viewport(); v:SetLuaComponentContents(platformGUI.getComponentRef())",
         "bad argument #1 to 'SetLuaComponentContents' (the main component"},
        {"contents another viewport owns",
         "v = platformGUI.Viewport(); w = platformGUI.Viewport(); c = platformGUI.createRawLuaComponent(0, 0, 50, 50)\n"
         "v:SetLuaComponentContents(c); w:SetLuaComponentContents(c)",
         "bad argument #1 to 'SetLuaComponentContents' (the component is already inside another component"},
        {"a modal window's component",
         "m = platformGUI.createModalWindow('t', function() end, 80, 60)\n"
         "v = platformGUI.Viewport(); v:SetLuaComponentContents(m)",
         "bad argument #1 to 'SetLuaComponentContents' (the component is already inside another component"},
        {"contents that hold the viewport",
         "v = platformGUI.Viewport(); c = platformGUI.createRawLuaComponent(0, 0, 50, 50)\n"
         "v:SetParentUnsafe(c); v:SetLuaComponentContents(c)",
         "bad argument #1 to 'SetLuaComponentContents' (a component cannot be placed inside itself"},
        {"a viewport into its own contents",
         "v = platformGUI.Viewport(); c = platformGUI.createRawLuaComponent(0, 0, 50, 50)\n"
         "v:SetLuaComponentContents(c); v:SetParentUnsafe(c)",
         "bad argument #1 to 'SetParentUnsafe' (a component cannot be placed inside itself"},
        {"a viewport as its own parent", "v = platformGUI.Viewport(); v:SetParent(v)",
         "bad argument #1 to 'SetParent' (a component cannot be placed inside itself"},
        {"a viewport into a viewport it shows",
         "v = platformGUI.Viewport(); w = platformGUI.Viewport(); w:SetParent(v); v:SetParent(w)",
         "bad argument #1 to 'SetParent' (a component cannot be placed inside itself"},
        {"free contents, then dropped", "v = platformGUI.Viewport(); c = platformGUI.createRawLuaComponent(0, 0, 50, 50)\n"
                                        "v:SetParentUnsafe(platformGUI.getMainComponentRef()); v:SetLuaComponentContents(c)",
         ""},
        {"contents deleted with their window before the viewport goes",
         "m = platformGUI.createModalWindow('t', function() end, 80, 60)\n"
         "v = platformGUI.Viewport(); v:SetParentUnsafe(m); c = platformGUI.createRawLuaComponent(0, 0, 50, 50)\n"
         "v:SetLuaComponentContents(c); platformGUI.closeModalWindow(c)",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (root_ == nullptr) SetUp();
        const std::string error = Run(c.chunk);
        if (*c.error == '\0') {
            EXPECT_EQ("", error);
        } else {
            EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        }
        EXPECT_NE(nullptr, FindLiveLuaComponent(mainReference_)) << "the main component is still the editor's";
        EndTry(true);
    }
    SetUp();   // for TearDown
}

// The scripts keep a viewport with contents until the editor has closed and the state goes:
// both go as the state closes, while the lock they call into is still there, and nothing of
// theirs is left for later.
TEST_F(EditorRootHandOverTest, AViewportKeptUntilTheStateClosesGoesWithTheState) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_EQ("", Run("v = platformGUI.Viewport(); v:SetParentUnsafe(platformGUI.getMainComponentRef())\n"
                      "c = platformGUI.createRawLuaComponent(0, 0, 50, 50); v:SetLuaComponentContents(c)"));
    const void* contents = GlobalComponent("c")->Reference();
    EndTry(false);
    EXPECT_EQ(nullptr, FindLiveLuaComponent(contents)) << "the viewport's contents outlived the state";
    PumpPending();
    SetUp();   // for TearDown
}

// Sizes a script gives a window or a component stay within what a window or a component may
// take, whatever the number: the window system is never asked for more (its refusal would end
// this process), and the editor closes cleanly after each.
TEST_F(EditorRootHandOverTest, WindowsAndComponentsAScriptSizesStayWithinTheirLimits) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    constexpr int kWindow = ui::kMaxWindowExtent;
    constexpr int kExtent = ui::kMaxWidgetExtent;
    enum class Measured { kModalWindow, kEditorWindow, kRawComponent };
    struct Case {
        const char* chunk;
        Measured measured;
        int width, height;   // of the window, or of the component
        juce::Point<int> rawPosition = {};
    };
    const Case cases[] = {
        {"m = platformGUI.createModalWindow('t', function() end, 70000, 70000)", Measured::kModalWindow, kWindow, kWindow},
        {"m = platformGUI.createModalWindow('t', function() end, 10, 10, 0/0, -1/0)", Measured::kModalWindow, 1, 1},
        {"m = platformGUI.createModalWindow('t', function() end, 1e12, 1e12, 2^31, 120)", Measured::kModalWindow,
         kWindow, 120},
        {"platformGUI.setComponentSize(1e12, 0/0, platformGUI.getMainComponentRef())", Measured::kEditorWindow, kWindow, 1},
        {"platformGUI.setComponentSize(-5, 2^40, platformGUI.getMainComponentRef())", Measured::kEditorWindow, 1, kWindow},
        {"platformGUI.setComponentSize(640, 480, platformGUI.getMainComponentRef())", Measured::kEditorWindow, 640, 480},
        {"c = platformGUI.createRawLuaComponent(0/0, -1e12, 1e12, 0/0)", Measured::kRawComponent, kExtent, 0,
         {0, -ui::kMaxWidgetCoordinate}},
        {"c = platformGUI.createRawLuaComponent(0, 0, 5, 5); platformGUI.setComponentSize(1e12, 30000, c)",
         Measured::kRawComponent, kExtent, kExtent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        if (root_ == nullptr) SetUp();
        ASSERT_EQ("", Run(c.chunk));
        PumpPending();
        juce::Rectangle<int> measured;
        switch (c.measured) {
            case Measured::kModalWindow: {
                LuaComponent* content = GlobalComponent("m");
                ASSERT_NE(nullptr, content);
                auto* window = content->findParentComponentOfClass<juce::DialogWindow>();
                ASSERT_NE(nullptr, window);
                // The framework keeps the window itself within the screen; the content is the
                // script's size, bounded.
                EXPECT_LE(window->getWidth(), kWindow);
                EXPECT_LE(window->getHeight(), kWindow);
                measured = content->getBounds();
                break;
            }
            case Measured::kEditorWindow:
                measured = root_->Wrapper()->getBounds();
                ASSERT_NE(nullptr, root_->Wrapper()->getPeer());
                EXPECT_EQ(measured.getWidth(), root_->Wrapper()->getPeer()->getBounds().getWidth());
                break;
            case Measured::kRawComponent:
                ASSERT_NE(nullptr, GlobalComponent("c"));
                measured = GlobalComponent("c")->getBounds();
                EXPECT_EQ(c.rawPosition, measured.getPosition()) << measured.toString();
                break;
        }
        EXPECT_EQ(c.width, measured.getWidth()) << measured.toString();
        EXPECT_EQ(c.height, measured.getHeight()) << measured.toString();
        // Painted at that size before it goes.
        root_->MainComponent()->repaint();
        if (auto* peer = root_->Wrapper()->getPeer()) peer->performAnyPendingRepaintsNow();
        PumpPending();
        EndTry(true);
    }
    SetUp();   // for TearDown
}

// The editor's window is the main component's size times its scale: it stays within the window
// bound whichever the scripts set first and whatever numbers they give, and the scripts are told
// the size their component ends with. The root starts at 300 by 200, scale 1.
TEST_F(EditorRootHandOverTest, TheEditorsWindowStaysWithinItsBoundWhateverTheOrderOfSizeAndScale) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    constexpr int kWindow = ui::kMaxWindowExtent;
    struct Case {
        const char* chunk;
        float scale;                  // the main component's, at the end
        int width, height;            // the main component's
        int windowWidth, windowHeight;
    };
    const Case cases[] = {
        // The same size and scale in both orders end alike.
        {"size(4000, 3000); platformGUI.setScaling(4)", 4.0f, 2048, 2048, kWindow, kWindow},
        {"platformGUI.setScaling(4); size(4000, 3000)", 4.0f, 2048, 2048, kWindow, kWindow},
        {"size(1000, 500); platformGUI.setScaling(4)", 4.0f, 1000, 500, 4000, 2000},
        {"size(8000, 100); platformGUI.setScaling(1.5)", 1.5f, 5461, 100, 8192, 150},
        // A smaller scale afterwards keeps the size the larger one left.
        {"platformGUI.setScaling(3); size(5000, 5000); platformGUI.setScaling(1.5)", 1.5f, 2730, 2730, 4095, 4095},
        // Scales past any window: the largest scale, then the size gives way.
        {"size(4000, 300); platformGUI.setScaling(1e30)", ui::kMaxScale, 512, 300, kWindow, 4800},
        {"size(4000, 300); platformGUI.setScaling(2^31 + 5)", ui::kMaxScale, 512, 300, kWindow, 4800},
        {"size(320, 200); platformGUI.setScaling(1e-30)", ui::kMinScale, 320, 200, 20, 13},
        // Scales that are no scale are 1.
        {"size(8000, 100); platformGUI.setScaling(0/0)", 1.0f, 8000, 100, 8000, 100},
        {"size(8000, 100); platformGUI.setScaling(1/0)", 1.0f, 8000, 100, 8000, 100},
        {"size(8000, 100); platformGUI.setScaling(-1/0)", 1.0f, 8000, 100, 8000, 100},
        {"size(8000, 100); platformGUI.setScaling(-3)", 1.0f, 8000, 100, 8000, 100},
        {"size(8000, 100); platformGUI.setScaling(0)", 1.0f, 8000, 100, 8000, 100},
        // Sizes past 2^31, in both orders.
        {"size(2^31 + 1, 2^40); platformGUI.setScaling(2)", 2.0f, 4096, 4096, kWindow, kWindow},
        {"platformGUI.setScaling(2); size(2^31 + 1, 2^40)", 2.0f, 4096, 4096, kWindow, kWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        if (root_ == nullptr) SetUp();
        ASSERT_EQ("", Run("told = nil; callbacks = callbacks or {}\n"
                          "callbacks.windowSizeChanged = function(w, h) told = w .. 'x' .. h end\n"
                          "function size(w, h) platformGUI.setComponentSize(w, h, platformGUI.getMainComponentRef()) end"));
        ASSERT_EQ("", Run(c.chunk));
        PumpPending();
        LuaComponent* main = root_->MainComponent();
        EXPECT_FLOAT_EQ(c.scale, main->GetScale());
        EXPECT_EQ(c.width, main->getWidth());
        EXPECT_EQ(c.height, main->getHeight());
        EXPECT_EQ(std::to_string(c.width) + "x" + std::to_string(c.height), Eval("told"));
        const juce::Rectangle<int> window = root_->Wrapper()->getBounds();
        EXPECT_EQ(c.windowWidth, window.getWidth()) << window.toString();
        EXPECT_EQ(c.windowHeight, window.getHeight()) << window.toString();
        ASSERT_NE(nullptr, root_->Wrapper()->getPeer());
        EXPECT_EQ(window.getWidth(), root_->Wrapper()->getPeer()->getBounds().getWidth());
        // The component fills the window, drawn at its scale.
        EXPECT_EQ(window.getWidth(), main->GetScaledBounds().getWidth());
        EXPECT_EQ(window.getHeight(), main->GetScaledBounds().getHeight());
        main->repaint();
        if (auto* peer = root_->Wrapper()->getPeer()) peer->performAnyPendingRepaintsNow();
        PumpPending();
        EndTry(true);
    }
    SetUp();   // for TearDown
}

// A root made without a size asks the scripts for it: any number they give ends as a size
// within the window bound at the root's scale, and a scale that is no scale is 1.
TEST_F(EditorRootHandOverTest, TheScriptsInitialSizeIsBoundedAtTheRootsScale) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    CloseRoot();
    struct Case {
        const char* size;     // what callbacks.getInitialWindowSize returns
        float rootScale;      // the scale the root is made with
        float scale;
        int width, height;
        int windowWidth, windowHeight;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"640, 480", 1.0f, 1.0f, 640, 480, 640, 480},
        {"2^31 + 7, 100", 1.0f, 1.0f, ui::kMaxWindowExtent, 100, ui::kMaxWindowExtent, 100},
        {"1e300, -2^40", 1.0f, 1.0f, ui::kMaxWindowExtent, 200, ui::kMaxWindowExtent, 200},
        {"0/0, 1/0", 1.0f, 1.0f, 200, 200, 200, 200},
        {"5000, 300", 4.0f, 4.0f, 2048, 300, ui::kMaxWindowExtent, 1200},
        {"640, 480", nan, 1.0f, 640, 480, 640, 480},
        {"640, 480", 1e30f, ui::kMaxScale, 512, 480, ui::kMaxWindowExtent, 7680},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " at " + std::to_string(c.rootScale));
        ASSERT_EQ("", Run(std::string("callbacks = callbacks or {}; callbacks.getInitialWindowSize = function() return ") + c.size + " end"));
        root_ = KivGUIImp::Create(nullptr, nullptr, L_, lock_, 0, 0, c.rootScale, nullptr);
        LuaComponent* main = root_->MainComponent();
        EXPECT_FLOAT_EQ(c.scale, main->GetScale());
        EXPECT_EQ(c.width, main->getWidth());
        EXPECT_EQ(c.height, main->getHeight());
        EXPECT_EQ(c.windowWidth, root_->Wrapper()->getWidth());
        EXPECT_EQ(c.windowHeight, root_->Wrapper()->getHeight());
        CloseRoot();
    }
}

TEST_F(EditorRootHandOverTest, SizesAndPositionsStayWithinWhatAComponentCanHold) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    constexpr int kExtent = ui::kMaxWidgetExtent;
    constexpr int kFar = ui::kMaxWidgetCoordinate;
    // A viewport on the main component holding a component, as the product's rack view.
    ASSERT_EQ("", Run("v = platformGUI.Viewport(); v:SetParentUnsafe(platformGUI.getMainComponentRef())\n"
                      "v:SetLuaComponentContents(platformGUI.createRawLuaComponent(0, 0, 50, 50))"));
    struct Case {
        const char* call;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        {"v:SetBounds(0/0, 0, 1e12, 1e12)", {0, 0, kExtent, kExtent}},
        {"v:SetBounds(1/0, -1/0, -5, 2^40)", {0, 0, 0, kExtent}},
        {"v:SetBounds(5.7, -6.2, 70.9, 80)", {5, -6, 70, 80}},
        {"v:SetSize(0/0, 1e300)", {5, -6, 0, kExtent}},
        {"v:SetTopLeftPosition(-1e12, 0/0)", {-kFar, 0, 0, kExtent}},
        {"v:SetBounds(1, 2, 3, 4)", {1, 2, 3, 4}},
    };
    auto v = Viewport("v");
    for (const Case& c : cases) {
        ASSERT_EQ("", Run(c.call)) << c.call;
        EXPECT_EQ(c.bounds, v->getBounds()) << c.call;
    }
    EXPECT_NE(std::string::npos, Run("v:SetBounds('left', 0, 1, 1)").find("number expected, got string"));
    EXPECT_NE(std::string::npos, Run("v:SetSize(1)").find("number expected, got no value"));
    root_->MainComponent()->repaint();
    PumpPending();
    v.reset();
    CollectEverything();
    CloseRoot();
}

}  // namespace
}  // namespace kiv::test
