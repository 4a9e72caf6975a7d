#include "gui/kiv_gui_imp.h"

#include <algorithm>
#include <cstdio>

#include "gui/kiv_display_flush.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_mouse_gestures.h"
#include "gui/kiv_script_error_view.h"
#include "gui/kiv_text_look.h"
#include "gui/kiv_widget_support.h"
#include "gui/kiv_window_frames.h"
#include "lua/kiv_lua_bootstrap.h"
#include "platform/vst2/kiv_vst2_abi.h"

namespace kiv {
namespace {

constexpr const char* kAppChunk = "require 'app'";
constexpr int kMinWindowEdge = 20;

// A new window shows its first frame at once instead of at the framework's next flush: that
// flush waits a whole frame period from the window's creation, and again from each change of
// its bounds while it is being placed, which made the opening wait for two or three of them.
// The frame is painted by the next message, once the host's open call has returned: hosts make
// that call on their UI thread, which waits for the message thread meanwhile.
void PaintSoon(juce::Component& window) {
    juce::MessageManager::callAsync([shown = juce::Component::SafePointer<juce::Component>(&window)] {
        if (shown && shown->isShowing())
            if (auto* peer = shown->getPeer()) peer->performAnyPendingRepaintsNow();
    });
}

// The main component's scaled size, which the editor's window takes, within the window bound
// whatever the order of the scripts' calls: a size set before a larger scale gives way to the
// scale, as one set after it is bounded by it, and the scripts hear of the new size.
juce::Rectangle<int> WindowSizeOf(LuaComponent& main) {
    const float scale = main.GetScale();
    const int width = ui::BoundedWindowExtent(main.getWidth(), scale);
    const int height = ui::BoundedWindowExtent(main.getHeight(), scale);
    if (width != main.getWidth() || height != main.getHeight()) main.setSize(width, height);
    const juce::Rectangle<int> scaled = main.GetScaledBounds();
    return {std::clamp(scaled.getWidth(), 1, ui::kMaxWindowExtent), std::clamp(scaled.getHeight(), 1, ui::kMaxWindowExtent)};
}

}  // namespace
}  // namespace kiv

// The window system ends a pointer grab when the grabbing window stops being viewable, as the
// editor's window does with a parent hidden or minimised, and tells the editor nothing.
class KivGUIImp::ParentWatch : private juce::ComponentListener {
public:
    ParentWatch(juce::Component& parent, juce::Component& editor) : parent_(&parent), editor_(&editor) {
        parent.addComponentListener(this);
    }
    ~ParentWatch() override {
        if (parent_ != nullptr) parent_->removeComponentListener(this);
    }
    ParentWatch(const ParentWatch&) = delete;
    ParentWatch& operator=(const ParentWatch&) = delete;

    // The framework window whose native window is `handle`, or null.
    static juce::Component* FrameworkWindowOf(void* handle) {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (juce::ComponentPeer* peer = juce::ComponentPeer::getPeer(i); peer && peer->getNativeHandle() == handle)
                return &peer->getComponent();
        return nullptr;
    }

private:
    void componentVisibilityChanged(juce::Component& parent) override {
        if (editor_ != nullptr && !parent.isShowing()) kiv::gui::EndMouseGesturesWithin(*editor_);
    }

    juce::Component::SafePointer<juce::Component> parent_;
    juce::Component::SafePointer<juce::Component> editor_;
};

void KivGUIImp::ScalableWrapperComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colours::black); }

void KivGUIImp::ScalableWrapperComponent::childBoundsChanged(juce::Component* child) {
    if (auto* lua = dynamic_cast<kiv::LuaComponent*>(child)) {
        const auto scaled = kiv::WindowSizeOf(*lua);
        setSize(scaled.getWidth(), scaled.getHeight());
    }
}

// The framework hands a key that reaches the window to the component with the keyboard, and to
// the window's own component while none has it. None has it after a menu, a dialog or a field
// closed, or a panel was removed, under the keyboard; and a window manager focusing the host's
// window as a dialog goes takes it from the editor again. The editor's keys (undo, redo, save)
// then went nowhere until a click into the window: they go to the main component instead, which
// takes the keyboard from here on. A key that comes up from a component of ours with the keyboard
// is not handed down again.
bool KivGUIImp::ScalableWrapperComponent::keyPressed(const juce::KeyPress& key) {
    juce::Component* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && focused != this && isParentOf(focused)) return false;
    for (juce::Component* child : getChildren()) {
        auto* lua = dynamic_cast<kiv::LuaComponent*>(child);
        if (lua == nullptr || !lua->isShowing()) continue;
        juce::Component::SafePointer<kiv::LuaComponent> main(lua);
        if (lua->getWantsKeyboardFocus()) lua->grabKeyboardFocus();
        return main != nullptr && main->keyPressed(key);
    }
    return false;
}

KivGUIImp* KivGUIImp::Create(const char* supportScriptPath, const char* prelude, lua_State* state, kiv::Lock lock,
                             int width, int height, float scale, void* parentWindow) {
    return new KivGUIImp(supportScriptPath, prelude, state, lock, width, height, scale, parentWindow);
}

KivGUIImp::KivGUIImp(const char* supportScriptPath, const char* prelude, lua_State* state, kiv::Lock lock,
                     int width, int height, float scale, void* parentWindow)
    : state_(state), lock_(lock) {
    kiv::gui::UseShapedTextByDefault();
    wrapper_ = std::make_unique<ScalableWrapperComponent>();
    kiv::gui::WindowFrames::WatchRepaints(*wrapper_);
    main_ = std::make_unique<kiv::LuaComponent>(supportScriptPath, prelude, kiv::kAppChunk, width, height, scale, state,
                                                false, lock);
    main_->setOpaque(true);
    main_->setVisible(true);
    wrapper_->addChildComponent(main_.get());
    const auto scaled = kiv::WindowSizeOf(*main_);
    wrapper_->setSize(scaled.getWidth(), scaled.getHeight());
    ShowScriptErrorIfAny();
    wrapper_->setOpaque(true);
    wrapper_->setVisible(false);
    focusKeeper_ = std::make_unique<kiv::gui::ClickedFocusKeeper>(*wrapper_);
    if (parentWindow) {
        AttachToParent(this, parentWindow);
        return;
    }
    kiv::gui::WindowFrames::WindowOpening();
    wrapper_->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(main_->getScreenBounds())) {
        const auto area = display->userArea;
        const int x = std::max(kiv::kMinWindowEdge, (area.getWidth() - width) / 2);
        const int y = std::max(kiv::kMinWindowEdge, (area.getHeight() - height) / 2);
        wrapper_->setTopLeftPosition(x, y);
    }
    wrapper_->setVisible(true);
    kiv::PaintSoon(*wrapper_);
}

void KivGUIImp::ShowScriptErrorIfAny() {
    std::string reason;
    {
        kiv::ScopedLock guard(main_->GetLock());
        // The instance's scripts failing is the cause of the editor's failing too; it was said
        // on standard error when the instance's state was made.
        reason = LuaScriptsError(main_->GetLuaState());
    }
    if (reason.empty()) {
        reason = main_->InitialChunkError();
        if (reason.empty()) return;
        std::fprintf(stderr, "The editor's scripts cannot run: %s\n", reason.c_str());
    }
    errorView_ = std::make_unique<kiv::gui::ScriptErrorView>(reason);
    errorView_->setBounds(wrapper_->getLocalBounds());
    main_->setVisible(false);
    wrapper_->addAndMakeVisible(errorView_.get());
}

KivGUIImp::~KivGUIImp() {
    parentWatch_.reset();
    if (wrapper_) kiv::gui::EndMouseGesturesWithin(*wrapper_);
    focusKeeper_.reset();
    if (wrapper_ && errorView_) wrapper_->removeChildComponent(errorView_.get());
    errorView_.reset();
    if (wrapper_ && main_) wrapper_->removeChildComponent(main_.get());
    main_.reset();
    wrapper_.reset();
}

void KivGUIImp::Close() {
    // Whatever the mouse holds ends before the window goes: its release will never reach it.
    kiv::gui::EndMouseGesturesWithin(*wrapper_);
    if (main_) {
        kiv::ScopedLock guard(main_->GetLock());
        if (lua_State* L = main_->GetLuaState()) {
            const int top = lua_gettop(L);
            LuaCallFunction(L, "cm2CloseModalWindows", "callbacks", 0);
            lua_settop(L, top);
        }
    }
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        if (auto* c = desktop.getComponent(i); c && c->isCurrentlyModal(false)) c->exitModalState(0);
    }
    if (auto* modal = juce::Component::getCurrentlyModalComponent()) modal->exitModalState(0);
    parentWatch_.reset();
    wrapper_->setVisible(false);
    kiv::gui::RemoveFromDesktopAfterDrawing(*wrapper_);
    parent_ = nullptr;
    kiv::gui::WindowFrames::StopIfNothingLeft();
}

void KivGUIImp::CloseSafely(KivGUIImp* root) {
    if (root) root->Close();
}

void KivGUIImp::AttachToParent(KivGUIImp* root, void* parentWindow) {
    if (!root) return;
    if (root->wrapper_->isOnDesktop()) {
        kiv::gui::EndMouseGesturesWithin(*root->wrapper_);
        kiv::gui::RemoveFromDesktopAfterDrawing(*root->wrapper_);
    }
    root->parent_ = parentWindow;
    root->parentWatch_.reset();
    if (juce::Component* parent = ParentWatch::FrameworkWindowOf(parentWindow))
        root->parentWatch_ = std::make_unique<ParentWatch>(*parent, *root->wrapper_);
    root->wrapper_->setTopLeftPosition(0, 0);
    kiv::gui::WindowFrames::WindowOpening();
    root->wrapper_->addToDesktop(0, parentWindow);
    root->wrapper_->setVisible(true);
    kiv::PaintSoon(*root->wrapper_);
}

void KivGUIImp::ResetPosition(KivGUIImp* root) {
    if (root && root->wrapper_ && root->main_) root->wrapper_->setTopLeftPosition(0, 0);
}

int FrameworkKeyCodeOfHostKey(int virtualKey) {
    using K = juce::KeyPress;
    switch (virtualKey) {
        case VKEY_BACK: return K::backspaceKey;
        case VKEY_TAB: return K::tabKey;
        case VKEY_RETURN:
        case VKEY_ENTER: return K::returnKey;
        case VKEY_ESCAPE: return K::escapeKey;
        case VKEY_SPACE: return K::spaceKey;
        case VKEY_END: return K::endKey;
        case VKEY_HOME: return K::homeKey;
        case VKEY_LEFT: return K::leftKey;
        case VKEY_UP: return K::upKey;
        case VKEY_RIGHT: return K::rightKey;
        case VKEY_DOWN: return K::downKey;
        case VKEY_PAGEUP: return K::pageUpKey;
        case VKEY_PAGEDOWN: return K::pageDownKey;
        case VKEY_INSERT: return K::insertKey;
        case VKEY_DELETE: return K::deleteKey;
        case VKEY_MULTIPLY: return K::numberPadMultiply;
        case VKEY_ADD: return K::numberPadAdd;
        case VKEY_SEPARATOR: return K::numberPadSeparator;
        case VKEY_SUBTRACT: return K::numberPadSubtract;
        case VKEY_DECIMAL: return K::numberPadDecimalPoint;
        case VKEY_DIVIDE: return K::numberPadDivide;
        default: break;
    }
    if (virtualKey >= VKEY_NUMPAD0 && virtualKey <= VKEY_NUMPAD9) return K::numberPad0 + (virtualKey - VKEY_NUMPAD0);
    if (virtualKey >= VKEY_F1 && virtualKey <= VKEY_F12) return K::F1Key + (virtualKey - VKEY_F1);
    return 0;
}

bool KivGUIImp::ForwardKey(KivGUIImp* root, const KivHostKey& key) {
    if (!root || !root->main_) return false;
    auto* peer = root->wrapper_->getPeer();
    if (!peer) return false;
    const int code = FrameworkKeyCodeOfHostKey(key.virtualKey);
    // The host keeps the keyboard focus in its own window; while no component of ours has it,
    // the keys go to the main component, as if it had the focus.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused && root->wrapper_->isParentOf(focused)) return peer->handleKeyPress(code, juce::juce_wchar(key.character));
    // The framework's own record of the modifier keys: asking the window system would also put
    // the pointer's buttons as they are now into the framework's state, ahead of their events.
    const juce::KeyPress press(code, juce::ModifierKeys::currentModifiers.withoutMouseButtons(),
                               juce::juce_wchar(key.character));
    return root->main_->keyPressed(press);
}

namespace {
void DeleteRoot(void* root) { delete static_cast<KivGUIImp*>(root); }
}  // namespace

void DeleteGUIImpSafely(KivGUIImp* root) {
    if (!root) return;
    kiv::LuaComponent* main = root->MainComponent();
    if (main && main->GetRunningModalDialog()) {
        main->DeferCall(DeleteRoot, root);
        return;
    }
    delete root;
}
