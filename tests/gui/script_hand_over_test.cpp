// What a script may do with components it names: hand them to viewports and parents, and size
// them. A component that something else owns is refused with an argument error, sizes stay within
// what a component can hold, and the editor root closes cleanly after each try.
#include <gtest/gtest.h>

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
        {
            // Closing a window by a component nested in it leaves the window's own component to
            // whoever made it: here the test.
            ScopedLock guard(lock_);
            lua_getglobal(L_, "m");
            LuaComponent* windowContent = FindLiveLuaComponent(lua_touserdata(L_, -1));
            lua_pop(L_, 1);
            if (windowContent != nullptr && windowContent->getParentComponent() == nullptr) delete windowContent;
        }
        CollectEverything();
        CloseRoot();
        EXPECT_EQ(nullptr, FindLiveLuaComponent(mainReference_));
        CloseLuaState(L_);
        CriticalSectionDelete(lock_);
        L_ = nullptr;
        lock_ = nullptr;
    }
    SetUp();   // for TearDown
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
