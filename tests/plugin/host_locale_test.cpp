// A host that runs in a locale with a decimal comma (de_DE.UTF-8, made by the test) loads the
// synth library, restores a patch, plays, reads its parameter texts, saves, and opens and closes
// the editor: its locale is the same afterwards, every host thread prints 0.5 as "0,5" after
// each step and inside the host callbacks the plug-in makes (while its scripts run), and what the
// plug-in hands the host (the saved patch, the parameter texts) is what a host in "C" gets.
// Each host runs in a forked child, as a process of its own would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/comma_locale.h"
#include "support/test_support.h"
#include "tools/vst2_host/editor_window.h"
#include "tools/vst2_host/vst2_host.h"

namespace {

using kiv::vst2host::CallbackRecord;
using kiv::vst2host::EditorWindow;
using kiv::vst2host::MidiMessage;
using kiv::vst2host::Vst2Host;

// How a thread formats 0.5, and the process's locale as it sees it.
std::string LocaleView() { return testsupport::HalfText() + " in " + testsupport::ProcessLocale(); }

// A thread of the host that reports LocaleView when asked and waits for nothing else: a
// handshake, so each answer belongs to the moment it was asked (the caller waits for it).
class HostThread {
public:
    HostThread() : thread_([this] { Run(); }) {}
    ~HostThread() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    std::string Ask() {
        std::unique_lock<std::mutex> guard(mutex_);
        const long long question = ++asked_;
        changed_.notify_all();
        changed_.wait(guard, [&] { return answered_ >= question; });
        return answer_;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> guard(mutex_);
        for (;;) {
            changed_.wait(guard, [&] { return stop_ || asked_ > answered_; });
            if (stop_) return;
            answer_ = LocaleView();
            answered_ = asked_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    long long asked_ = 0, answered_ = 0;
    bool stop_ = false;
    std::string answer_;
    std::thread thread_;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line where two texts differ, both ways; empty when they are the same.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream ia(a), ib(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool moreA = bool(std::getline(ia, la)), moreB = bool(std::getline(ib, lb));
        if (!moreA && !moreB) return {};
        if (moreA != moreB || la != lb)
            return "line " + std::to_string(line) + ": \"" + (moreA ? la : "(end)") + "\" against \"" +
                   (moreB ? lb : "(end)") + "\"";
    }
}

// One host's life with the synth and `patch`; what the plug-in handed it goes to `resultPath`,
// the patch it first saved to `savedPath` when given. In the comma locale when `comma`, else in
// "C" (the process's start-up locale).
void RunHost(bool comma, const std::string& patch, const std::string& resultPath, const std::string& savedPath = {}) {
    if (comma) {
        ASSERT_NE(::setlocale(LC_ALL, testsupport::kCommaLocale), nullptr);
    }
    const std::string expected = comma ? std::string("0,5 in ") + testsupport::kCommaLocale : "0.5 in C";
    HostThread other;
    auto check = [&](const std::string& step) {
        EXPECT_EQ(LocaleView(), expected) << step << ", on the thread that called";
        EXPECT_EQ(other.Ask(), expected) << step << ", on another host thread";
    };
    check("before loading");

    EditorWindow window;
    std::string error;
    ASSERT_TRUE(window.Connect(&error)) << error;   // before the library: its toolkit looks once

    Vst2Host host;
    int callbacks = 0;
    host.SetCallbackObserver([&](const CallbackRecord& record) {
        ++callbacks;
        check("in the host callback " + std::to_string(int(record.kind)));
    });
    ASSERT_TRUE(host.Load(QV_SYNTH_LIBRARY)) << host.LastError();
    check("loaded");
    ASSERT_TRUE(host.Open(44100.0, 256)) << host.LastError();
    check("opened");
    ASSERT_EQ(host.SetChunk(std::vector<uint8_t>(patch.begin(), patch.end())), VstIntPtr(patch.size()));
    check("restored");

    kiv::vst2host::AudioBuffer out;
    ASSERT_TRUE(host.Render({}, 44100, 256, {MidiMessage::NoteOn(0, 0, 57, 100), MidiMessage::NoteOff(30000, 0, 57)},
                            &out));
    float peak = 0.0f;
    for (const auto& channel : out)
        for (float s : channel) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.01f) << "the note plays";
    check("played");

    std::string result;
    const int params = std::min(host.Info().numParams, 64);
    for (int i = 0; i < params; ++i) {
        result += host.ParamName(i) + " = " + host.ParamDisplay(i) + " " + host.ParamLabel(i) + "\n";
        check("parameter text " + std::to_string(i));
    }
    const std::vector<uint8_t> saved = host.GetChunk();
    EXPECT_FALSE(saved.empty());
    check("saved");
    if (!savedPath.empty()) std::ofstream(savedPath, std::ios::binary).write(reinterpret_cast<const char*>(saved.data()), std::streamsize(saved.size()));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(host.SetChunk(saved), VstIntPtr(saved.size()));
        check("restored again, " + std::to_string(i));
        EXPECT_EQ(host.GetChunk(), saved);
        check("saved again, " + std::to_string(i));
    }

    ERect* rect = nullptr;
    ASSERT_EQ(host.Dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    ASSERT_TRUE(window.Create(rect->right, rect->bottom, &error)) << error;
    ASSERT_EQ(host.Dispatch(effEditOpen, 0, 0, window.NativeHandle()), 1);
    // The app script's drawing covers the root's black: the scripts ran on the editor's thread.
    unsigned rgb = 0;
    EXPECT_TRUE(testsupport::PollUntil([&] {
        window.Pump();
        host.Dispatch(effEditIdle);
        return window.Pixel(5, 5, &rgb) && rgb != 0;
    })) << std::hex << rgb;
    check("editor open");
    const std::vector<uint8_t> savedWhileOpen = host.GetChunk();
    check("saved with the editor open");
    host.Dispatch(effEditClose);
    window.Pump();
    check("editor closed");
    const std::vector<uint8_t> savedAfter = host.GetChunk();
    host.Unload();
    check("unloaded");
    EXPECT_GT(callbacks, 0) << "the plug-in called its host";
    EXPECT_TRUE(host.Errors().empty()) << host.LastError();

    result += "saved:\n" + std::string(saved.begin(), saved.end()) + "\n";
    result += "saved with the editor open:\n" + std::string(savedWhileOpen.begin(), savedWhileOpen.end()) + "\n";
    result += "saved after:\n" + std::string(savedAfter.begin(), savedAfter.end()) + "\n";
    std::ofstream(resultPath, std::ios::binary) << result;
}

TEST(HostLocale, AHostInACommaLocaleKeepsItAndGetsWhatAHostInCGets) {
    if (!kiv::vst2host::HasDisplay()) GTEST_SKIP() << "no display";
    ASSERT_EQ(testsupport::MakeCommaLocaleAvailable(), "") << "the test needs a locale with a decimal comma";
    std::string folder = (std::filesystem::temp_directory_path() / "qv-host-locale-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string demo = ReadFile(std::string(QV_RESOURCES_DIR) + "/patches/visualizers-demo.qvpatch");
    ASSERT_FALSE(demo.empty());
    auto run = [&](bool comma, const std::string& patch, const std::string& result, const std::string& saved) {
        SCOPED_TRACE(comma ? "host in de_DE.UTF-8" : "host in C");
        const testsupport::ChildEnd end = testsupport::RunInChild([&] { RunHost(comma, patch, result, saved); });
        EXPECT_TRUE(end.exited) << "signal " << end.signal;
        EXPECT_EQ(end.status, 0);
    };
    // The demo patch leaves the fixed modules out, and a restore gives those new random ids: the
    // compared hosts restore the patch as a first host saved it, with every id in it.
    run(false, demo, folder + "/first.txt", folder + "/patch.txt");
    const std::string patch = ReadFile(folder + "/patch.txt");
    ASSERT_FALSE(patch.empty());
    run(false, patch, folder + "/c.txt", {});
    run(true, patch, folder + "/comma.txt", {});
    const std::string c = ReadFile(folder + "/c.txt"), withComma = ReadFile(folder + "/comma.txt");
    EXPECT_NE(c.find("saved:\n"), std::string::npos);
    EXPECT_EQ(FirstDifference(withComma, c), "") << "what the plug-in handed the host in de_DE.UTF-8, against C";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
