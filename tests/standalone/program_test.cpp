// The standalone with the real synth: started as a user starts it (its window, its title, a quit
// by signal that saves the settings), and playing through a real JACK server that the test
// starts on a private server name, so it never meets a user's server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lua/kiv_lua_runtime.h"
#include "product_common/kernel/kiv_plugin_kernel.h"
#include "product_common/vst2/platform2_vst_plugin.h"
#include "standalone/kiv_setup_menu.h"
#include "tools/vst2_host/editor_window.h"
#include "support/message_loop.h"
#include "support/test_support.h"
#include "support/x11_input_rig.h"
#include "tests/standalone/standalone_rig.h"
#include "tests/standalone/x_windows.h"

extern "C" AEffect* VSTPluginMain(audioMasterCallback host);
extern char** environ;

namespace standalonetest {
namespace {

using Clock = std::chrono::steady_clock;

// A process of the test's own, ended (and waited for) when this goes, whatever failed before.
class Child {
public:
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment = {}) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> environment(extraEnvironment);
        for (char** e = environ; *e; ++e) environment.emplace_back(*e);
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        return ::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0;
    }
    // True while it runs; the exit status once it has ended.
    bool Running(int* status = nullptr) {
        if (pid_ <= 0) return false;
        int s = 0;
        if (::waitpid(pid_, &s, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = s;
        }
        if (status) *status = status_;
        return pid_ > 0;
    }
    // Asks it to end and waits at most `seconds`; then ends it for sure. Its exit status.
    int Stop(int seconds = 10) {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
            killed_ = true;
        }
        return status_;
    }
    bool Killed() const { return killed_; }
    ~Child() { Stop(); }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool killed_ = false;
};

bool WaitUntil(const std::function<bool()>& condition, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    juce::StringArray folders;
    folders.addTokens(path ? path : "/usr/bin:/bin", ":", "");
    for (const juce::String& folder : folders)
        if (juce::File(folder).getChildFile(program).existsAsFile()) return true;
    return false;
}

// ---- the picture tool ----

// Other clients' windows come and go while the tool walks the window tree (the program's passing
// pop-ups did so in CI): a window gone between listing and asking is skipped, not a fatal X error.
TEST(WindowShot, WindowsVanishingWhileItLooksAreSkipped) {
    if (!HasDisplay()) GTEST_SKIP() << "the tool needs a display";
    WindowChurn churn;
    const std::string shot = juce::File::getCurrentWorkingDirectory().getChildFile("window-shot-churn.png").getFullPathName().toStdString();
    juce::File(shot).deleteFile();
    Child shooter;
    ASSERT_TRUE(shooter.Start({QV_WINDOW_SHOT, "qv shot target", shot, "20000", "100"}));
    // The target shows only after the tool has walked the churning tree for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    TitledWindow target("qv shot target", 300, 200);
    ASSERT_TRUE(target.Shown());
    int status = -1;
    const bool ended = WaitUntil([&] { return !shooter.Running(&status); }, 30);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const juce::Image image = juce::ImageFileFormat::loadFrom(juce::File(shot));
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 300);
    EXPECT_EQ(image.getHeight(), 200);
}

// ---- the program ----

TEST(StandaloneProgram, ItsWindowIsNamedAfterItsFileAndASignalQuitSavesTheSettings) {
    if (!HasDisplay()) GTEST_SKIP() << "the program needs a display";
    const juce::File folder = FreshFolder("program");
    const juce::File program = folder.getChildFile("Renamed Synth");
    ASSERT_TRUE(juce::File(QV_STANDALONE_PROGRAM).copyFileTo(program));
    program.setExecutePermission(true);
    // Its data beside it under its own name, as the bootstrap looks for it.
    ASSERT_TRUE(juce::File(QV_STANDALONE_PROGRAM " Data").createSymbolicLink(folder.getChildFile("Renamed Synth Data"), true));
    const juce::File config = folder.getChildFile("config");
    const std::string settings = config.getChildFile("Velkor Audio Works/Quorvelander DT-5/Settings/Standalone Settings.json")
                                     .getFullPathName()
                                     .toStdString();
    const std::string shot = juce::File::getCurrentWorkingDirectory().getChildFile("standalone-window.png").getFullPathName().toStdString();
    juce::File(shot).deleteFile();

    Child child;
    ASSERT_TRUE(child.Start({program.getFullPathName().toStdString()},
                            {"XDG_CONFIG_HOME=" + config.getFullPathName().toStdString(),
                             // A server name nobody runs: the program never meets a user's JACK server.
                             "JACK_DEFAULT_SERVER=qv-none-" + std::to_string(::getpid()), "JACK_NO_START_SERVER=1"}));
    // The picture shows the editor, not an empty window. On a loaded machine the editor may
    // paint well after its window shows, so pictures are taken until one shows it, or time runs out.
    const auto litPoints = [&] {
        const juce::Image image = juce::ImageFileFormat::loadFrom(juce::File(shot));
        int lit = 0;
        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7) lit += image.getPixelAt(x, y).getBrightness() > 0.3f;
        return lit;
    };
    const auto pictureDeadline = Clock::now() + std::chrono::seconds(60);
    int lit = 0;
    do {
        Child shooter;
        ASSERT_TRUE(shooter.Start({QV_WINDOW_SHOT, "Renamed Synth", shot, "30000", "1000"}));
        int shotStatus = -1;
        ASSERT_TRUE(WaitUntil([&] { return !shooter.Running(&shotStatus); }, 40));
        ASSERT_EQ(shotStatus, 0) << "no window titled with the program's file name";
        lit = litPoints();
    } while (lit <= 50 && Clock::now() < pictureDeadline);
    EXPECT_TRUE(child.Running()) << "the program ended before it was asked to";
    // Its class too, which the installed desktop entry names (StartupWMClass) for a dock to tie
    // the window to its launcher.
    EXPECT_EQ(ClassOfWindowNamed("Renamed Synth"), "Renamed Synth");

    const int status = child.Stop(20);
    EXPECT_FALSE(child.Killed());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(settings);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"version\": \"0.0.1\""), std::string::npos) << settings;

    const juce::Image image = juce::ImageFileFormat::loadFrom(juce::File(shot));
    ASSERT_TRUE(image.isValid());
    EXPECT_GT(image.getWidth(), 400);
    EXPECT_GT(lit, 50);
}

// A window manager's kill ends the program's X connection and so its window: the program ends
// as a quit ends it, with status 0 and its settings written, instead of being ended by Xlib
// half-way out.
TEST(StandaloneProgram, AKillOfItsWindowEndsItAsAQuitDoesSavingTheSettings) {
    if (!HasDisplay()) GTEST_SKIP() << "the program needs a display";
    const juce::File folder = FreshFolder("killed");
    const juce::File config = folder.getChildFile("config");
    const juce::File settings = config.getChildFile("Velkor Audio Works/Quorvelander DT-5/Settings/Standalone Settings.json");
    Child child;
    ASSERT_TRUE(child.Start({QV_STANDALONE_PROGRAM},
                            {"XDG_CONFIG_HOME=" + config.getFullPathName().toStdString(),
                             "JACK_DEFAULT_SERVER=qv-none-" + std::to_string(::getpid()), "JACK_NO_START_SERVER=1"}));
    const std::string title = juce::File(QV_STANDALONE_PROGRAM).getFileName().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return KillClientOfWindowNamed(title); }, 60)) << "no window titled " << title;
    int status = -1;
    ASSERT_TRUE(WaitUntil([&] { return !child.Running(&status); }, 30)) << "the program runs on without its window";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(settings.existsAsFile()) << settings.getFullPathName();
}

// Started where there is no X display (DISPLAY unset, or naming a server that is not there),
// the program says so in a sentence that names DISPLAY and ends with status 1.
TEST(StandaloneProgram, WithoutAnXDisplayItSaysSoAndEndsWithStatusOne) {
    struct Case {
        const char* what;
        std::vector<std::string> command;
    };
    const Case cases[] = {
        {"DISPLAY unset", {"env", "-u", "DISPLAY", QV_STANDALONE_PROGRAM}},
        {"DISPLAY naming no server", {"env", "DISPLAY=:9999", QV_STANDALONE_PROGRAM}},
    };
    const juce::File config = FreshFolder("no-display").getChildFile("config");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::StderrCapture said;
        Child child;
        ASSERT_TRUE(child.Start(c.command, {"XDG_CONFIG_HOME=" + config.getFullPathName().toStdString(),
                                            "JACK_DEFAULT_SERVER=qv-none-" + std::to_string(::getpid()),
                                            "JACK_NO_START_SERVER=1"}));
        int status = -1;
        ASSERT_TRUE(WaitUntil([&] { return !child.Running(&status); }, 60)) << "the program is still running";
        const std::string text = said.Text();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << text;
        EXPECT_NE(std::string::npos, text.find("There is no X display")) << text;
        EXPECT_NE(std::string::npos, text.find("DISPLAY")) << text;
    }
}

// ---- the editor in the standalone ----

TEST(StandaloneEditor, ItsSetupButtonOpensTheSetupPanel) {
    if (!HasDisplay()) GTEST_SKIP() << "the editor needs a display";
    const juce::File folder = FreshFolder("editor");
    MainContentComponent::Options options;
    options.entry = &VSTPluginMain;
    options.settingsPath = folder.getChildFile("Standalone Settings.json").getFullPathName().toStdString();
    options.addDeviceTypes = AddFakeTypes;
    auto component = std::make_unique<MainContentComponent>(std::move(options));
    juce::DocumentWindow window("Editor", juce::Colours::black, juce::DocumentWindow::closeButton, true);
    window.setUsingNativeTitleBar(true);
    window.setContentNonOwned(component.get(), true);
    ASSERT_TRUE(component->openHostedPlugIn());
    window.setVisible(true);
    testsupport::PumpPendingMessages();
    // The window took the editor's size.
    ERect* rect = nullptr;
    component->Effect()->dispatcher(component->Effect(), effEditGetRect, 0, 0, &rect, 0.0f);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(window.getContentComponent()->getWidth(), rect->right - rect->left);
    EXPECT_EQ(window.getContentComponent()->getHeight(), rect->bottom - rect->top);

    auto* kernel = static_cast<Platform2VSTPlugIn*>(AudioEffect::fromAeffect(component->Effect()))->GetKernel();
    const LockedLuaState state{kernel->GetLuaState(), kernel->GetLuaLock()};
    auto* modal = juce::ModalComponentManager::getInstance();
    const int before = modal->getNumModalComponents();
    const LuaChunkResult click = LuaRunChunkLocked(
        state,
        "local app = package.loaded.app; local x, y, w, h = app.zoneBounds('setup'); "
        "callbacks.onMouseDown(x + w / 2, y + h / 2, 1, 1, false, false, false, false); "
        "callbacks.onMouseUp(x + w / 2, y + h / 2, 1, 1, false, false, false, false); "
        "return type(standaloneInterface), standaloneInterface.getCurrentAudioDeviceType()");
    ASSERT_FALSE(click.failed);
    ASSERT_EQ(click.values.size(), 2u);
    EXPECT_EQ(click.values[0].text, "table");
    EXPECT_EQ(click.values[1].text, "Fake");
    testsupport::PumpPendingMessages();
    ASSERT_EQ(modal->getNumModalComponents(), before + 1);
    EXPECT_EQ(modal->getModalComponent(0)->getName(), "Setup");
    modal->cancelAllModalComponents();
    testsupport::PumpPendingMessages();
    window.clearContentComponent();
    component.reset();
    testsupport::PumpPendingMessages();
}

// ---- the plug-in without the standalone ----

VstIntPtr PlainHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    if (opcode == audioMasterGetProductString && ptr) {
        std::strcpy(static_cast<char*>(ptr), "Some Host");
        return 1;
    }
    return opcode == audioMasterVersion ? 2400 : 0;
}

TEST(StandalonePlugIn, HasNoStandaloneModuleAndNoSetupPanel) {
    if (!HasDisplay()) GTEST_SKIP() << "the editor needs a display";
    ASSERT_EQ(kiv::StandaloneInterface::GetHolder().standalone.load(), nullptr);
    kiv::vst2host::EditorWindow window;
    ASSERT_TRUE(window.Create(1000, 700, nullptr));
    AEffect* effect = VSTPluginMain(&PlainHost);
    ASSERT_NE(effect, nullptr);
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effEditOpen, 0, 0, window.NativeHandle(), 0.0f);
    testsupport::PumpPendingMessages();
    auto* kernel = static_cast<Platform2VSTPlugIn*>(AudioEffect::fromAeffect(effect))->GetKernel();
    const LockedLuaState state{kernel->GetLuaState(), kernel->GetLuaLock()};
    const LuaChunkResult result = LuaRunChunkLocked(
        state, "platformGUI.showAudioAndMidiSetup(); return type(standaloneInterface), type(platformGUI.showAudioAndMidiSetup)");
    ASSERT_FALSE(result.failed);
    ASSERT_EQ(result.values.size(), 2u);
    EXPECT_EQ(result.values[0].text, "nil");
    EXPECT_EQ(result.values[1].text, "function");
    testsupport::PumpPendingMessages();
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "no set-up dialog in a plug-in";
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    testsupport::PumpPendingMessages();
}

// ---- JACK ----

// A JACK client's socket is /dev/shm/jack_<client name>_<uid>_0 whichever server it joins, so two
// processes that open clients of one name at once, even on two private servers, take each other's
// socket and one of the opens fails. The standalone's client and the device scan's are named by
// the program, so copies of this test (parallel runs, other checkouts) take turns on this lock;
// the test's own clients carry the process id as well. The kernel lets the lock go when its
// holder ends, however it ends.
class JackTestLock {
public:
    JackTestLock() {
        const std::string path = (std::filesystem::temp_directory_path() / "qv-standalone-jack-test.lock").string();
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    ~JackTestLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    JackTestLock(const JackTestLock&) = delete;
    JackTestLock& operator=(const JackTestLock&) = delete;
    // Waits until no other copy holds the lock, at most the given seconds; false when it could not.
    bool Acquire(int seconds) {
        return fd_ >= 0 && WaitUntil([&] { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }, seconds);
    }

private:
    int fd_ = -1;
};

std::string OwnClientName(const char* role) { return std::string(role) + "-" + std::to_string(::getpid()); }

// The JACK server of the test, with the dummy driver.
class JackServer {
public:
    bool Start(std::string* why) {
        name_ = "qv-standalone-test-" + std::to_string(::getpid());
        if (!server_.Start({"jackd", "--no-realtime", "-t", "10000", "-n", name_, "-d", "dummy", "-r", "48000", "-p", "256"},
                           {"JACK_NO_AUDIO_RESERVATION=1"})) {
            *why = "jackd could not be started";
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open(OwnClientName("qv-probe").c_str(),
                                                        jack_options_t(JackNoStartServer | JackServerName), &status,
                                                        name_.c_str())) {
                jack_client_close(probe);
                return true;
            }
            if (!server_.Running()) {
                *why = "jackd ended at start";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        *why = "jackd took no clients within 15 s";
        return false;
    }
    void Stop() { server_.Stop(10); }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    Child server_;
};

// A JACK client of the test that records what the standalone sends to the playback ports.
class Recorder {
public:
    static constexpr size_t kFrames = 48000 * 8;

    bool Open(const std::string& server) {
        jack_status_t status{};
        client_ = jack_client_open(OwnClientName("qv-recorder").c_str(), jack_options_t(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
        if (!client_) return false;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Process, this);
        return port_ && jack_activate(client_) == 0;
    }
    ~Recorder() { Close(); }
    void Close() {
        if (client_) jack_client_close(client_);
        client_ = nullptr;
    }
    jack_client_t* Client() { return client_; }
    // Connects the source to the recorder and waits until the server's cycles carry it. A loaded
    // server whose clients are late takes a new connection into its cycles only after a finished
    // cycle (or its timeout, seconds with this test's server): until then the recorder hears
    // silence, though the connection was made.
    bool Listen(const std::string& source) {
        return jack_connect(client_, source.c_str(), jack_port_name(port_)) == 0 &&
               WaitUntil([&] { return jack_port_connected_to(port_, source.c_str()) > 0; }, 60);
    }
    // Recording starts over from the server's next cycle. The recorder's own thread carries it
    // out: a reset stored from here while a cycle is under way would be written over by that
    // cycle, and what was recorded before (silence, before the note) would be measured.
    void Restart() { asked_.fetch_add(1); }
    // Frames recorded since the last Restart took effect; 0 until it has.
    size_t Frames() const {
        if (taken_.load(std::memory_order_acquire) != asked_.load()) return 0;
        return frames_.load(std::memory_order_acquire);
    }
    const float* Samples() const { return samples_.data(); }
    float SampleRate() const { return float(jack_get_sample_rate(client_)); }

private:
    static int Process(jack_nframes_t n, void* self) {
        auto& r = *static_cast<Recorder*>(self);
        const float* in = static_cast<const float*>(jack_port_get_buffer(r.port_, n));
        const unsigned asked = r.asked_.load();
        size_t at = asked != r.taken_.load(std::memory_order_relaxed) ? 0 : r.frames_.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < n && at < kFrames; ++i) r.samples_[at++] = in[i];
        r.frames_.store(at, std::memory_order_release);
        r.taken_.store(asked, std::memory_order_release);
        return 0;
    }
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<float> samples_ = std::vector<float>(kFrames);
    std::atomic<size_t> frames_{0};
    std::atomic<unsigned> asked_{0};   // restarts asked for
    std::atomic<unsigned> taken_{0};   // the restarts the recorder's thread has carried out
};

std::vector<std::string> Ports(jack_client_t* client, const char* pattern, unsigned long flags) {
    std::vector<std::string> out;
    if (const char** ports = jack_get_ports(client, pattern, nullptr, flags)) {
        for (const char** p = ports; *p; ++p) out.emplace_back(*p);
        jack_free(ports);
    }
    return out;
}

std::vector<std::string> Connections(jack_client_t* client, const std::string& port) {
    std::vector<std::string> out;
    if (const char** list = jack_port_get_all_connections(client, jack_port_by_name(client, port.c_str()))) {
        for (const char** p = list; *p; ++p) out.emplace_back(*p);
        jack_free(list);
    }
    return out;
}

// Keyboard pitch into a saw oscillator whose gate opens a VCA into output 1.
const char* const kSawPatch = R"({
  connections = {
    {100000001, "outPitch", 100000003, "inModularPitch", 0},
    {100000003, "outSaw", 100000004, "inSignal1", 0},
    {100000001, "outGate", 100000004, "inAmplitude1", 0},
    {100000004, "outSignal1", 100000002, "inAudio1", 0},
  },
  racks = {
    { contents = {
        {"Module", "MpeMasterMidiToCV", 2, 100000001, "Keyboard", {}, {}, {}},
        {"Module", "StereoAudioOut", 3, 100000002, "Output", {}, {}, {}},
      }, size = 0 },
    { contents = {
        {"Module", "ClassicVCO", 2, 100000003, "Classic VCO", {}, {}, {}},
        {"Module", "VCA2Ch", 1, 100000004, "VCA", {}, {}, {}},
      }, size = 1 },
  },
  version = {1, "Quorvelander DT-5", "3.1.3"},
})";

// Root mean square and the frequency over the recorded tail. The frequency is that of the median
// period between upward zero crossings: a cycle the loaded server skipped (a block of silence in
// the recording) spoils only the periods around it, never the figure.
void Measure(const Recorder& r, size_t from, size_t to, double* rms, double* hz) {
    double sum = 0.0;
    double mean = 0.0;
    for (size_t i = from; i < to; ++i) mean += r.Samples()[i];
    mean /= double(to - from);
    std::vector<size_t> periods;
    size_t previous = 0;
    for (size_t i = from; i < to; ++i) {
        const double v = r.Samples()[i] - mean;
        sum += v * v;
        if (i > from && r.Samples()[i - 1] - mean < 0.0 && v >= 0.0) {
            if (previous != 0) periods.push_back(i - previous);
            previous = i;
        }
    }
    *rms = std::sqrt(sum / double(to - from));
    *hz = 0.0;
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
        *hz = double(r.SampleRate()) / double(periods[periods.size() / 2]);
    }
}

TEST(StandaloneJack, PlaysANoteFromItsMidiPathThroughTheSystemPorts) {
    if (!OnPath("jackd")) GTEST_SKIP() << "jackd is not installed (Debian package jackd2): the JACK test is skipped";
    JackTestLock lock;
    // Longer than a whole run of this test on a loaded machine, shorter than its time limit.
    ASSERT_TRUE(lock.Acquire(180)) << "another copy of the JACK test held its lock for 180 s";
    JackServer server;
    std::string why;
    ASSERT_TRUE(server.Start(&why)) << why;
    ::setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);

    LoggingPlugin unused;
    const juce::File folder = FreshFolder("jack");
    MainContentComponent::Options options;
    options.entry = &VSTPluginMain;
    options.settingsPath = folder.getChildFile("Standalone Settings.json").getFullPathName().toStdString();
    options.addDeviceTypes = [](juce::AudioDeviceManager& m) {
        m.addAudioDeviceType(std::unique_ptr<juce::AudioIODeviceType>(juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
    };
    auto component = std::make_unique<MainContentComponent>(std::move(options));
    ASSERT_TRUE(component->openHostedPlugIn());
    AEffect* effect = component->Effect();
    const std::string patch = kSawPatch;
    ASSERT_EQ(effect->dispatcher(effect, effSetChunk, 0, VstIntPtr(patch.size()), (void*)patch.data(), 0.0f),
              VstIntPtr(patch.size()));
    ASSERT_NE(component->GetDeviceManager().getCurrentAudioDevice(), nullptr);

    Recorder recorder;
    ASSERT_TRUE(recorder.Open(server.Name()));
    // Its two output ports exist and are connected to the system's playback ports.
    const std::vector<std::string> outputs = Ports(recorder.Client(), "^Quorvelander DT-5:", JackPortIsOutput);
    ASSERT_EQ(outputs.size(), 2u) << ::testing::PrintToString(outputs);
    EXPECT_EQ(Connections(recorder.Client(), outputs[0]), std::vector<std::string>{"system:playback_1"});
    EXPECT_EQ(Connections(recorder.Client(), outputs[1]), std::vector<std::string>{"system:playback_2"});
    ASSERT_TRUE(recorder.Listen(outputs[0]));

    auto playAndMeasure = [&](int note, double* rms, double* hz) {
        component->handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, note, juce::uint8(100)));
        recorder.Restart();
        // Half a second of the note at 48 kHz, waited for by frames, not by time.
        const bool recorded = WaitUntil([&] { return recorder.Frames() >= 24000; }, 20);
        component->handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOff(1, note));
        if (!recorded) return false;
        Measure(recorder, 4800, 24000, rms, hz);
        return true;
    };
    double rms = 0.0, hz = 0.0;
    // The patch is built on the message thread; a note played before it stands gives silence.
    ASSERT_TRUE(WaitUntil([&] { return playAndMeasure(69, &rms, &hz) && rms > 0.01; }, 30)) << "rms " << rms;
    EXPECT_LT(rms, 1.0);
    EXPECT_NEAR(hz, 440.0, 440.0 * 0.02);
    ASSERT_TRUE(playAndMeasure(57, &rms, &hz));
    EXPECT_NEAR(hz, 220.0, 220.0 * 0.02);

    // The server goes away while playing: the program survives it, and plays again once the
    // device is chosen again on a new server.
    recorder.Close();
    server.Stop();
    ASSERT_TRUE(WaitUntil([&] {
        auto* device = component->GetDeviceManager().getCurrentAudioDevice();
        return device == nullptr || !device->isOpen();
    }, 20));
    testsupport::PumpPendingMessages();
    ASSERT_TRUE(server.Start(&why)) << why;
    {
        // In the set-up panel the closed device shows unchosen; choosing it opens it again.
        kiv::SetupMenu panel(component->GetAudioMidiSetup());
        juce::ComboBox& outputs = panel.OutputDeviceBox();
        EXPECT_EQ(outputs.getSelectedId(), 0);
        int system = -1;
        for (int i = 0; i < outputs.getNumItems(); ++i)
            if (outputs.getItemText(i) == "system") system = i;
        ASSERT_GE(system, 0);
        outputs.setSelectedItemIndex(system, juce::sendNotificationSync);
    }
    ASSERT_NE(component->GetDeviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE(component->GetDeviceManager().getCurrentAudioDevice()->isOpen());
    Recorder again;
    ASSERT_TRUE(again.Open(server.Name()));
    const std::vector<std::string> reopened = Ports(again.Client(), "^Quorvelander DT-5:", JackPortIsOutput);
    ASSERT_EQ(reopened.size(), 2u);
    ASSERT_TRUE(again.Listen(reopened[0]));
    component->handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOn(1, 69, juce::uint8(100)));
    again.Restart();
    ASSERT_TRUE(WaitUntil([&] { return again.Frames() >= 24000; }, 20));
    Measure(again, 4800, 24000, &rms, &hz);
    EXPECT_GT(rms, 0.01);
    EXPECT_NEAR(hz, 440.0, 440.0 * 0.02);

    again.Close();
    component.reset();
    server.Stop();
    ::unsetenv("JACK_DEFAULT_SERVER");
}

// ---- the keyboard in the program's window ----

// The program started as a user starts it, playing through JACK (so no Setup dialog opens by
// itself), the pointer in a corner off its window and nothing clicked: Ctrl+O opens the Load
// dialog and Escape closes it, twice; then the program quits as usual.
TEST(StandaloneProgramKeys, StartedWithoutAClickItTakesCtrlOAndEscape) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    if (!OnPath("jackd")) GTEST_SKIP() << "jackd is not installed (Debian package jackd2)";
    testsupport::FakeInput input;
    if (!input.Available()) GTEST_SKIP() << "the X server has no XTest";
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the desktop's own file dialog would stand in for the framework's";
    std::string why;
    auto manager = testsupport::WindowManager::Start(&why);
    if (!manager) GTEST_SKIP() << why;
    JackTestLock lock;
    ASSERT_TRUE(lock.Acquire(180)) << "another copy of the JACK test held its lock for 180 s";
    JackServer server;
    ASSERT_TRUE(server.Start(&why)) << why;

    const juce::File folder = FreshFolder("program-keys");
    const std::string name = juce::File(QV_STANDALONE_PROGRAM).getFileName().toStdString();
    input.MoveTo(0, 0);
    Child program;
    ASSERT_TRUE(program.Start({QV_STANDALONE_PROGRAM},
                              {"XDG_CONFIG_HOME=" + folder.getChildFile("config").getFullPathName().toStdString(),
                               "HOME=" + folder.getFullPathName().toStdString(),
                               "JACK_DEFAULT_SERVER=" + server.Name(), "JACK_NO_START_SERVER=1"}));
    unsigned long window = 0;
    ASSERT_TRUE(WaitUntil([&] {
        window = input.FindWindowNamed(name);
        return window != 0 || !program.Running();
    }, testsupport::kRealInputWaitSeconds) && program.Running()) << "the program's window never showed";
    // The keyboard within the window, on the editor's own window inside it.
    const auto editorHasTheKeyboard = [&] {
        return WaitUntil([&] { return input.FocusIsWithin(window) && input.FocusWindow() != window; },
                         testsupport::kRealInputWaitSeconds);
    };
    ASSERT_TRUE(editorHasTheKeyboard()) << "the window kept the keyboard from the editor";
    int left = 0, top = 0;
    input.ToScreen(window, &left, &top);
    ASSERT_TRUE(left > 0 && top > 0) << "the window covers the pointer's corner";
    ASSERT_EQ(input.FindWindowNamed("Setup"), 0u) << "a device runs: no Setup dialog";

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(editorHasTheKeyboard()) << "the keyboard did not come back to the editor";
        input.Chord({"Control_L", "o"});
        unsigned long dialog = 0;
        ASSERT_TRUE(WaitUntil([&] {
            dialog = input.FindWindowNamed("Load Patch");
            return dialog != 0 && input.FocusIsWithin(dialog);
        }, testsupport::kRealInputWaitSeconds)) << "Ctrl+O did not open the Load dialog";
        input.Chord({"Escape"});
        ASSERT_TRUE(WaitUntil([&] { return input.FindWindowNamed("Load Patch") == 0; }, testsupport::kRealInputWaitSeconds))
            << "Escape left it open";
    }
    const int status = program.Stop(20);
    EXPECT_FALSE(program.Killed());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    server.Stop();
}

// The program started as a user starts it (as above), nothing clicked: the pointer moved onto a
// module type of the list lights its row, and the wheel there scrolls the list, as the pictures
// of the window show. The framework counted the program's window, brought up as it was mapped,
// in front of the editor's window inside it, and gave the editor no pointer until a click.
TEST(StandaloneProgramPointer, StartedWithoutAClickItsEditorTakesHoverAndTheWheel) {
    if (!HasDisplay()) GTEST_SKIP() << "no display";
    if (!OnPath("jackd")) GTEST_SKIP() << "jackd is not installed (Debian package jackd2)";
    testsupport::FakeInput input;
    if (!input.Available()) GTEST_SKIP() << "the X server has no XTest";
    std::string why;
    auto manager = testsupport::WindowManager::Start(&why);
    if (!manager) GTEST_SKIP() << why;
    JackTestLock lock;
    ASSERT_TRUE(lock.Acquire(180)) << "another copy of the JACK test held its lock for 180 s";
    JackServer server;
    ASSERT_TRUE(server.Start(&why)) << why;

    const juce::File folder = FreshFolder("program-pointer");
    const std::string name = juce::File(QV_STANDALONE_PROGRAM).getFileName().toStdString();
    input.MoveTo(0, 0);
    Child program;
    ASSERT_TRUE(program.Start({QV_STANDALONE_PROGRAM},
                              {"XDG_CONFIG_HOME=" + folder.getChildFile("config").getFullPathName().toStdString(),
                               "HOME=" + folder.getFullPathName().toStdString(),
                               "JACK_DEFAULT_SERVER=" + server.Name(), "JACK_NO_START_SERVER=1"}));
    unsigned long window = 0;
    ASSERT_TRUE(WaitUntil([&] {
        window = input.FindWindowNamed(name);
        return (window != 0 && input.FocusIsWithin(window) && input.FocusWindow() != window) || !program.Running();
    }, testsupport::kRealInputWaitSeconds) && program.Running()) << "the program's window never showed with the editor";
    ASSERT_EQ(input.FindWindowNamed("Setup"), 0u) << "a device runs: no Setup dialog";

    // The window's picture as the tool takes it (the window's own area, at the window's scale).
    const std::string shotPath = folder.getChildFile("shot.png").getFullPathName().toStdString();
    const auto shoot = [&]() -> juce::Image {
        Child shooter;
        if (!shooter.Start({QV_WINDOW_SHOT, name, shotPath, "20000", "100"})) return {};
        while (shooter.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return juce::ImageFileFormat::loadFrom(juce::File(shotPath));
    };
    // The module list's second row of types ("Classic VCO"), at the window's own scale: rows of
    // 22 below a 26-point category row, under the 52-point title and the 34-point heading.
    constexpr int kRowY = 52 + 34 + 26 + 22 + 11, kPointerX = 120, kEmptyX = 170;
    constexpr juce::uint32 kHoverFill = 0xFF4A4D4E;
    int left = 0, top = 0;
    input.ToScreen(window, &left, &top);
    juce::Image lit;
    int moves = 0;
    EXPECT_TRUE(WaitUntil([&] {
        input.MoveTo(left + kPointerX + (moves++ & 1), top + kRowY);
        lit = shoot();
        return lit.isValid() && lit.getPixelAt(kEmptyX, kRowY).getARGB() == kHoverFill;
    }, testsupport::kRealInputWaitSeconds)) << "the row under the pointer never lit: "
                                            << (lit.isValid() ? lit.getPixelAt(kEmptyX, kRowY).toString() : "no picture");
    // The wheel: the list moves under the still pointer (its category marks leave their places).
    ASSERT_TRUE(lit.isValid());
    input.Wheel(left + kPointerX, top + kRowY, 3);
    const auto listMoved = [&](const juce::Image& now) {
        if (!now.isValid() || now.getBounds() != lit.getBounds()) return false;
        for (int y = 52 + 34; y < 600; ++y) {
            if (std::abs(y - kRowY) < 16) continue;
            for (int x = 8; x < 32; ++x)
                if (now.getPixelAt(x, y) != lit.getPixelAt(x, y)) return true;
        }
        return false;
    };
    EXPECT_TRUE(WaitUntil([&] { return listMoved(shoot()); }, testsupport::kRealInputWaitSeconds))
        << "the wheel over the module list did not scroll it";
    const int status = program.Stop(20);
    EXPECT_FALSE(program.Killed());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    server.Stop();
}

}  // namespace
}  // namespace standalonetest
