// The X server goes away under a host: the host's connection and the plug-in's are lost at the
// same moment, each on a thread of its own. Each reaches its own end: the host's connection the
// host's I/O error handler (never Xlib's default one, which would end the process), the
// plug-in's the plug-in's own handling, and the process's handler is the host's afterwards.
// On an Xlib whose order is not known the plug-in's connection gets the documented exit handler
// alone, which it says once, and nothing of Xlib's inside is touched.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>

#include <atomic>
#include <string>
#include <thread>

#include "gui/kiv_x_connection_loss.h"
#include "support/private_x_server.h"
#include "support/test_support.h"

namespace kiv::test {
namespace {

// The host's connection, and what reached the host's handlers.
std::atomic<::Display*> gHostDisplay{nullptr};
std::atomic<int> gHostHandlerSawHost{0};
std::atomic<int> gHostHandlerSawOther{0};
std::atomic<int> gHostExitSawHost{0};

int HostIOHandler(::Display* display) {
    (display == gHostDisplay.load() ? gHostHandlerSawHost : gHostHandlerSawOther).fetch_add(1);
    return 0;
}

// The host's own exit handler for its connection: it goes on without it.
void HostExit(::Display* display, void*) {
    if (display == gHostDisplay.load()) gHostExitSawHost.fetch_add(1);
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

constexpr const char* kLostLine = "The plug-in's connection to the X server";
constexpr const char* kUnknownLine = "does not know this X library";

class XConnectionLoss : public ::testing::Test {
protected:
    void SetUp() override {
        gHostHandlerSawHost = 0;
        gHostHandlerSawOther = 0;
        gHostExitSawHost = 0;
        processHandler_ = XSetIOErrorHandler(&HostIOHandler);
    }
    void TearDown() override {
        gui::ForgetXConnection();
        gui::TakeXlibAsUnknownForTests(false);
        XSetIOErrorHandler(processHandler_);
        gHostDisplay = nullptr;
    }

    // Both connections on the server; the plug-in's watched. Lost connections are not closed: a
    // host goes on without them, and Xlib may hold their locks for an exit that never came.
    bool Connect(const testsupport::PrivateXServer& server) {
        host_ = XOpenDisplay(server.Display().c_str());
        ours_ = XOpenDisplay(server.Display().c_str());
        if (host_ == nullptr || ours_ == nullptr) return false;
        gHostDisplay = host_;
        XSetIOErrorExitHandler(host_, &HostExit, nullptr);
        return gui::WatchXConnection(ours_);
    }

    // Each connection meets the loss on a thread of its own, as close to the same moment as the
    // two threads can start.
    void MeetTheLossOnTwoThreads() {
        std::atomic<int> waiting{2};
        auto meet = [&waiting](::Display* display) {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            XSync(display, False);
        };
        std::thread host(meet, host_);
        std::thread ours(meet, ours_);
        host.join();
        ours.join();
    }

    XIOErrorHandler processHandler_ = nullptr;
    ::Display* host_ = nullptr;
    ::Display* ours_ = nullptr;
};

TEST_F(XConnectionLoss, TheHostsConnectionAndOursLostAtOnceEachReachTheirOwnHandling) {
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        gHostHandlerSawHost = 0;
        gHostHandlerSawOther = 0;
        gHostExitSawHost = 0;
        testsupport::PrivateXServer server;
        ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(Connect(server)) << "not watched on this Xlib";
        testsupport::StderrCapture err;
        server.Kill();
        MeetTheLossOnTwoThreads();
        const std::string text = err.Text();
        EXPECT_EQ(1, gHostHandlerSawHost.load()) << text;
        EXPECT_EQ(1, gHostExitSawHost.load());
        EXPECT_EQ(0, gHostHandlerSawOther.load()) << "the plug-in's connection reached the host's handler";
        EXPECT_TRUE(gui::XConnectionLost());
        EXPECT_EQ(ConnectionNumber(ours_), gui::TakeLostXConnectionDescriptor());
        EXPECT_EQ(1u, Occurrences(text, kLostLine)) << text;
        EXPECT_EQ(0u, Occurrences(text, kUnknownLine)) << text;
        EXPECT_EQ(&HostIOHandler, XSetIOErrorHandler(&HostIOHandler)) << "the process's handler is not the host's";
        gui::ForgetXConnection();
    }
}

TEST_F(XConnectionLoss, OnAnXlibOfUnknownOrderTheDocumentedExitHandlerAloneNotesTheLossSaidOnce) {
    testsupport::StderrCapture err;
    gui::TakeXlibAsUnknownForTests(true);
    // An earlier start's connection: the notice comes with the first only.
    testsupport::PrivateXServer earlier;
    ASSERT_FALSE(earlier.Display().empty()) << "Xvfb did not start";
    ::Display* first = XOpenDisplay(earlier.Display().c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(gui::WatchXConnection(first));
    gui::ForgetXConnection();
    XCloseDisplay(first);

    testsupport::PrivateXServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    host_ = XOpenDisplay(server.Display().c_str());
    ours_ = XOpenDisplay(server.Display().c_str());
    ASSERT_TRUE(host_ != nullptr && ours_ != nullptr);
    gHostDisplay = host_;
    XSetIOErrorExitHandler(host_, &HostExit, nullptr);
    const auto unlock = ours_->lock_fns != nullptr ? ours_->lock_fns->unlock_display : nullptr;
    ASSERT_TRUE(gui::WatchXConnection(ours_));
    EXPECT_EQ(unlock, ours_->lock_fns != nullptr ? ours_->lock_fns->unlock_display : nullptr)
        << "Xlib's lock functions were replaced";
    server.Kill();
    MeetTheLossOnTwoThreads();
    const std::string text = err.Text();
    // No stand-in: the process's handler, the host's, sees both connections go.
    EXPECT_EQ(1, gHostHandlerSawHost.load());
    EXPECT_EQ(1, gHostExitSawHost.load());
    EXPECT_EQ(1, gHostHandlerSawOther.load());
    EXPECT_TRUE(gui::XConnectionLost());
    EXPECT_EQ(ConnectionNumber(ours_), gui::TakeLostXConnectionDescriptor());
    EXPECT_EQ(1u, Occurrences(text, kUnknownLine)) << text;
    EXPECT_EQ(1u, Occurrences(text, kLostLine)) << text;
    EXPECT_EQ(&HostIOHandler, XSetIOErrorHandler(&HostIOHandler));
}

}  // namespace
}  // namespace kiv::test
