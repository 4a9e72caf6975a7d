// X protocol errors never end the process. A host may destroy its window, and the editor's
// window inside it, before it removes the editor: the framework's drawing and its own clean-up
// then name a window the server no longer knows. The handler lets each error pass, says so
// once, and hides the framework's window that is gone so nothing draws into it again.
// (Without the handler, Xlib's default one ends this test binary at the first error.)
//
// Each engine library carries its own copy of the handler. Two copies built into two small
// libraries, loaded side by side as a host loads the synth and the effect, are opened and closed
// in any order: an error on a connection of the host's own reaches the host's handler exactly
// once, and a copy taken out can be unloaded without leaving the chain pointing into it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/kiv_x_error_handler.h"
#include "scripted_gui_fixture.h"
#include "support/test_support.h"

namespace kiv::test {
namespace {

class XErrorHandlerTest : public ScriptedGuiFixture {
protected:
    void SetUp() override {
        ScriptedGuiFixture::SetUp();
        expectsXErrors_ = true;
        gui::InstallXErrorHandler();
    }
    void TearDown() override {
        gui::RemoveXErrorHandler();
        ScriptedGuiFixture::TearDown();
    }

    // Waits until the server has handled every request of the framework's connection; errors
    // reach the handler on the way.
    static void SyncWithServer() {
        ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        juce::X11Symbols::getInstance()->xSync(display, False);
    }
};

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST_F(XErrorHandlerTest, AWindowDestroyedUnderTheEditorIsHiddenAndItsErrorsPassWithOneNotice) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_EQ(0, gui::IgnoredXErrorCount()) << "the one notice was given before this test";
    juce::Component editor;
    editor.setOpaque(true);
    editor.setSize(300, 200);
    editor.addToDesktop(0);
    editor.setVisible(true);
    ASSERT_NE(nullptr, editor.getPeer());
    editor.getPeer()->performAnyPendingRepaintsNow();
    SyncWithServer();
    PumpPending();

    testsupport::StderrCapture notices;
    const auto window = reinterpret_cast<::Window>(editor.getPeer()->getNativeHandle());
    ::Display* display = juce::XWindowSystem::getInstance()->getDisplay();
    {
        // As the server does when a host destroys its window with the editor's inside.
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        juce::X11Symbols::getInstance()->xDestroyWindow(display, window);
    }
    SyncWithServer();
    {
        // The editor's next request about its window (drawing, showing) names a window that is gone.
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        juce::X11Symbols::getInstance()->xMapWindow(display, window);
    }
    SyncWithServer();
    EXPECT_EQ(1, gui::IgnoredXErrorCount());
    EXPECT_TRUE(PumpUntil([&] { return !editor.isVisible(); })) << "the editor still draws into a window that is gone";

    // The host's removal destroys the window once more: refused, and passed over in silence.
    SyncWithServer();
    const int beforeRemoval = gui::IgnoredXErrorCount();
    editor.removeFromDesktop();
    SyncWithServer();
    EXPECT_GT(gui::IgnoredXErrorCount(), beforeRemoval) << "the second destruction was not refused";

    const std::string text = notices.Text();
    EXPECT_EQ(1u, Occurrences(text, "X error ignored: ")) << text;
    EXPECT_NE(std::string::npos, text.find("later X errors are not reported")) << text;
}

// ---- two copies of the handler in one process ----------------------------------------------

// One library holding a copy of the handler, loaded as a host loads an engine.
class HandlerCopy {
public:
    explicit HandlerCopy(std::string path) : path_(std::move(path)) {
        library_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) return;
        install_ = reinterpret_cast<void (*)()>(dlsym(library_, "qvCopyInstall"));
        remove_ = reinterpret_cast<bool (*)()>(dlsym(library_, "qvCopyRemove"));
        canBeUnmapped_ = reinterpret_cast<bool (*)()>(dlsym(library_, "qvCopyCanBeUnmapped"));
        ignored_ = reinterpret_cast<int (*)()>(dlsym(library_, "qvCopyIgnored"));
    }
    ~HandlerCopy() { Unload(); }
    HandlerCopy(const HandlerCopy&) = delete;
    HandlerCopy& operator=(const HandlerCopy&) = delete;

    bool Loaded() const {
        return library_ != nullptr && install_ != nullptr && remove_ != nullptr && canBeUnmapped_ != nullptr &&
               ignored_ != nullptr;
    }
    void Install() { install_(); }
    bool Remove() { return remove_(); }
    bool CanBeUnmapped() { return canBeUnmapped_(); }
    int Ignored() { return ignored_(); }

    void Unload() {
        if (library_ != nullptr) dlclose(library_);
        library_ = nullptr;
    }
    // True while any part of the library's file is mapped into the process.
    bool Mapped() const {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.size() >= path_.size() && line.compare(line.size() - path_.size(), path_.size(), path_) == 0)
                return true;
        return false;
    }

private:
    std::string path_;
    void* library_ = nullptr;
    void (*install_)() = nullptr;
    bool (*remove_)() = nullptr;
    bool (*canBeUnmapped_)() = nullptr;
    int (*ignored_)() = nullptr;
};

// The host's handler: counts what reaches it.
std::atomic<int> gHostSaw{0};
int HostHandler(Display*, XErrorEvent*) {
    gHostSaw.fetch_add(1);
    return 0;
}

// A handler of someone else (another plug-in, the host for a while) installed after ours: it
// passes every error to the one it replaced and puts that one back when it goes.
XErrorHandler gForeignPrevious = nullptr;
int ForeignHandler(Display* display, XErrorEvent* event) {
    return gForeignPrevious != nullptr ? gForeignPrevious(display, event) : 0;
}

// The host: its own connection, its own handler, and the two engine libraries.
class XErrorChainTest : public ::testing::Test {
protected:
    // One connection for the whole suite: the server starts over when its last client leaves, and
    // refuses connections while it does.
    static void SetUpTestSuite() {
        const char* name = std::getenv("DISPLAY");
        if (name != nullptr && *name != '\0') display_ = XOpenDisplay(nullptr);
    }
    static void TearDownTestSuite() {
        if (display_ != nullptr) XCloseDisplay(display_);
        display_ = nullptr;
    }

    void SetUp() override {
        if (display_ == nullptr) GTEST_SKIP() << "no display";
        original_ = XSetErrorHandler(&HostHandler);
        ASSERT_TRUE(LoadCopies()) << dlerror();
    }
    void TearDown() override {
        if (display_ == nullptr) return;
        UnloadCopies();
        XSetErrorHandler(original_);
    }

    // The host starts over with its own handler and two engine libraries loaded afresh.
    bool LoadCopies() {
        gHostSaw = 0;
        copies_[0] = std::make_unique<HandlerCopy>(QV_X_ERROR_COPY_A);
        copies_[1] = std::make_unique<HandlerCopy>(QV_X_ERROR_COPY_B);
        return copies_[0]->Loaded() && copies_[1]->Loaded();
    }
    void UnloadCopies() {
        // The chain may still hold a copy (a pass-through below a foreign handler): the host's
        // handler goes back first, so nothing points into them when they go.
        XSetErrorHandler(&HostHandler);
        for (auto& copy : copies_) copy.reset();
    }

    HandlerCopy& Copy(char name) { return *copies_[name == 'A' ? 0 : 1]; }

    // One request the server refuses on the host's own connection: a window that was never made.
    // Handled (through the chain) before XSync returns.
    void ProvokeError() {
        XMapWindow(display_, XAllocID(display_));
        XSync(display_, False);
    }

    // Whose handler Xlib calls first: 'H' the host's, 'F' the foreign one, 'A' or 'B' a copy's.
    char Top() {
        const XErrorHandler top = XSetErrorHandler(&HostHandler);
        XSetErrorHandler(top);
        if (top == &HostHandler) return 'H';
        if (top == &ForeignHandler) return 'F';
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(top), &info) == 0 || info.dli_fname == nullptr) return '?';
        if (std::string(info.dli_fname) == QV_X_ERROR_COPY_A) return 'A';
        if (std::string(info.dli_fname) == QV_X_ERROR_COPY_B) return 'B';
        if (std::string(info.dli_fname) == QV_X_ERROR_COPY_PLAIN) return 'P';
        return '?';
    }

    // The number of times the host's handler saw one error.
    int HostSeesOneError() {
        const int before = gHostSaw.load();
        ProvokeError();
        return gHostSaw.load() - before;
    }

    static inline Display* display_ = nullptr;
    XErrorHandler original_ = nullptr;
    std::array<std::unique_ptr<HandlerCopy>, 2> copies_;
};

// Steps, in the order a host would bring them about: "+A" the first instance of library A starts
// (its handler goes in), "-A" its last one goes, "+F"/"-F" someone else's handler goes in on top
// and, later, puts back the one it replaced, "=H" the host puts its own handler in place of
// everything above it, passing nothing on.
struct ChainOrder {
    const char* steps;
    const char* held;   // the copies still in the chain at the end: their libraries stay mapped
    char top;           // whose handler Xlib calls first at the end
};

TEST_F(XErrorChainTest, AnErrorOnTheHostsConnectionReachesItsHandlerOnceWhateverTheOrderOfInstances) {
    const ChainOrder orders[] = {
        {"+A +B -B -A", "", 'H'},
        {"+A +B -A", "B", 'B'},
        {"+A +B -A +A", "AB", 'A'},
        {"+A +B -A -B", "", 'H'},
        {"+A +B -B +B -A", "B", 'B'},
        {"+A +B -A +A -B +B -A", "B", 'B'},
        {"+A -A +B +A -A", "B", 'B'},
        // Someone else's handler above ours holds ours as the one to pass to: ours stays as a
        // pass-through. Coming back goes on top in a place of its own, without closing a loop
        // through the one held, or takes up the one held when nothing is above it any more.
        {"+A +F -A", "A", 'F'},
        {"+A +F -A +A", "A", 'A'},
        {"+A +F -A -F -A", "", 'H'},
        {"+A +F -A -F +A", "A", 'A'},
        {"+A +F -A +A -A -F -A", "", 'H'},
        {"+A +F +B -A", "AB", 'B'},
        {"+A +F +B -B", "A", 'F'},
        {"+A +B +F -A", "AB", 'F'},
        // A host that dropped ours: coming back goes on top again. The place dropped cannot be
        // told from one held by a handler above, so it stays.
        {"+A =H -A +A", "A", 'A'},
        {"+A =H -A +A -A", "A", 'H'},
        {"+A +B =H -A -B +B", "AB", 'B'},
        // A trap of the host's around the first instance puts back what it replaced, and ours
        // with it goes: installing again (as an editor attaches) puts ours on top once more.
        {"+F +A -F +A", "A", 'A'},
        {"+F +A -F +A -A", "A", 'H'},
        {"+F +A +B -F +A +B -B -A", "AB", 'H'},
    };
    for (const ChainOrder& order : orders) {
        SCOPED_TRACE(order.steps);
        UnloadCopies();
        ASSERT_TRUE(LoadCopies()) << dlerror();
        ASSERT_EQ(1, HostSeesOneError());
        const std::string steps = order.steps;
        for (size_t at = 0; at + 1 < steps.size(); at += 3) {
            const bool in = steps[at] == '+';
            const char who = steps[at + 1];
            SCOPED_TRACE(steps.substr(0, at + 2));
            if (who == 'H') {
                XSetErrorHandler(&HostHandler);
            } else if (who == 'F') {
                if (in) {
                    gForeignPrevious = XSetErrorHandler(&ForeignHandler);
                } else {
                    XSetErrorHandler(gForeignPrevious);
                }
            } else if (in) {
                Copy(who).Install();
            } else {
                Copy(who).Remove();
            }
            EXPECT_EQ(1, HostSeesOneError());
        }
        EXPECT_EQ(order.top, Top());
        for (char who : {'A', 'B'}) {
            const bool held = std::string(order.held).find(who) != std::string::npos;
            EXPECT_EQ(0, Copy(who).Ignored()) << who << " kept an error of the host's";
            EXPECT_NE(held, Copy(who).CanBeUnmapped()) << who;
            // What can be unloaded is: nothing in the chain points into it any more.
            if (held) continue;
            Copy(who).Unload();
            EXPECT_FALSE(Copy(who).Mapped()) << who << " stays mapped after its unload";
        }
        EXPECT_EQ(1, HostSeesOneError()) << "after the unload";
    }
}

// The two libraries' message threads start and stop on their own threads: their changes to the
// chain never interleave, so every error of the host's, made while they churn, reaches its
// handler once, and the chain ends as it began.
TEST_F(XErrorChainTest, CopiesInstalledAndRemovedOnTwoThreadsAtOnceLeaveOneChain) {
    constexpr int kRounds = 300;
    constexpr int kErrors = 200;
    std::atomic<int> running{2};
    auto churn = [&running](HandlerCopy* copy) {
        for (int i = 0; i < kRounds; ++i) {
            copy->Install();
            copy->Remove();
        }
        running.fetch_sub(1);
    };
    std::thread a(churn, &Copy('A'));
    std::thread b(churn, &Copy('B'));
    int errors = 0;
    for (; errors < kErrors || running.load() > 0; ++errors) ProvokeError();
    a.join();
    b.join();
    EXPECT_EQ(errors, gHostSaw.load());
    EXPECT_EQ(0, Copy('A').Ignored());
    EXPECT_EQ(0, Copy('B').Ignored());
    EXPECT_TRUE(Copy('A').CanBeUnmapped() && Copy('B').CanBeUnmapped());
    EXPECT_EQ(&HostHandler, XSetErrorHandler(&HostHandler)) << "the chain no longer ends at the host's handler";
    EXPECT_EQ(1, HostSeesOneError());
}

// Without Xlib's variables a copy goes on top with the handler it replaced as the one to pass
// to, and stays in the chain as a pass-through when its last user goes: taking it off would set
// the handler twice, and a handler someone set between the two would be lost. A handler set over
// it keeps it below, and putting that one's back makes it the top again, passing on as before.
TEST_F(XErrorChainTest, WithoutXlibsVariablesACopyStaysAsAPassThroughAndNoHandlerIsLost) {
    HandlerCopy plain(QV_X_ERROR_COPY_PLAIN);
    ASSERT_TRUE(plain.Loaded()) << dlerror();
    plain.Install();
    EXPECT_EQ('P', Top());
    EXPECT_EQ(1, HostSeesOneError()) << "installed";
    gForeignPrevious = XSetErrorHandler(&ForeignHandler);
    EXPECT_FALSE(plain.Remove());
    EXPECT_EQ('F', Top()) << "the handler set over ours was taken off";
    EXPECT_EQ(1, HostSeesOneError()) << "removed below someone else's handler";
    XSetErrorHandler(gForeignPrevious);
    EXPECT_EQ('P', Top());
    EXPECT_EQ(1, HostSeesOneError()) << "as a pass-through on top";
    plain.Install();
    EXPECT_EQ('P', Top());
    EXPECT_EQ(1, HostSeesOneError()) << "taken up again";
    EXPECT_FALSE(plain.Remove());
    EXPECT_EQ(1, HostSeesOneError()) << "removed on top";
    EXPECT_EQ(0, plain.Ignored());
    EXPECT_FALSE(plain.CanBeUnmapped());
    // Nothing points into it once the host's handler is back.
    XSetErrorHandler(&HostHandler);
}

}  // namespace
}  // namespace kiv::test
