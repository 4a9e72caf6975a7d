// The standalone program: one window whose content is the main component with the synth's
// editor, playing through the audio device chosen in its settings.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>

// The window-system object says whether the X server could be reached.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/kiv_gui_thread.h"
#include "gui/kiv_juce_text.h"
#include "standalone/kiv_x_connection_loss.h"
#include "standalone/main_content_component.h"

extern "C" AEffect* VSTPluginMain(audioMasterCallback host);

namespace {

// The running executable's file name without its extension (renaming the file renames the
// window).
juce::String ExecutableBaseName() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "Quorvelander DT-5";
    return juce::File(kiv::JuceText(std::string_view(path, n))).getFileNameWithoutExtension();
}

// A quit asked by a signal (Ctrl+C in a terminal, a session ending, a script's kill) reaches the
// message loop through a pipe, so the program ends as when its window is closed: the settings
// are saved and the plug-in is closed in order.
int gQuitPipe[2] = {-1, -1};

void OnQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gQuitPipe[1], &byte, 1);
    errno = saved;
}

void InstallQuitSignals(const std::function<void()>& quit) {
    if (::pipe2(gQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    juce::LinuxEventLoop::registerFdCallback(gQuitPipe[0], [quit](int fd) {
        char bytes[16];
        while (::read(fd, bytes, sizeof bytes) > 0) {
        }
        quit();
    });
    struct sigaction action {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// Whether the window system can be reached. Without DISPLAY there is none, whatever server may
// listen on a default one.
bool HasXDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    return juce::XWindowSystem::getInstance()->isX11Available();
}

std::string NoDisplayMessage() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return "There is no X display: DISPLAY is not set. Start the program from a graphical desktop session, "
               "or set DISPLAY to a running X server.";
    return std::string("There is no X display: the X server at DISPLAY=") + display +
           " cannot be reached. Start the program from a graphical desktop session, or set DISPLAY to a "
           "running X server.";
}

}  // namespace

class AudioAppExampleApplication : public juce::JUCEApplication {
public:
    ~AudioAppExampleApplication() override { mainWindow.reset(); }

    const juce::String getApplicationName() override { return ExecutableBaseName(); }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override {
        kiv::gui::AdoptApplicationMessageThread();
        if (!HasXDisplay()) {
            std::cerr << NoDisplayMessage() << std::endl;
            setApplicationReturnValue(1);
            quit();
            return;
        }
        // A signal quits without asking: nobody may be there to answer.
        InstallQuitSignals([this] { QuitNow(); });
        // A window manager's kill can come as soon as the window exists, and building the window
        // talks to the X server before the window can save anything: the program still ends with
        // a quit's status then (nothing to save yet, as for a quit at that moment). The window
        // makes the kill save its settings once it has them.
        kiv::standalone::InstallXConnectionLossHandler({});
        mainWindow = std::make_unique<MainWindow>(getApplicationName());
        if (!mainWindow->Opened()) {
            std::cerr << "The synthesizer could not be created; the program ends." << std::endl;
            mainWindow.reset();
            setApplicationReturnValue(1);
            quit();
        }
    }

    void shutdown() override {
        if (mainWindow) mainWindow->removeFromDesktop();
        mainWindow.reset();
    }

    void anotherInstanceStarted(const juce::String&) override {}

    // The user's quit (the window closed, the desktop session ending): edits not saved are asked
    // about first, and the program stays when the user says so.
    void systemRequestedQuit() override {
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && mainWindow && !mainWindow->MayQuit())
            return;
        QuitNow();
    }

    // Ends the program whatever the patch holds (the settings are still saved on the way out).
    void QuitNow() {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) {
            quit();
            return;
        }
        juce::MessageManager::callAsync([] { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); });
        juce::MessageManager::callAsync([] { quit(); });
    }

    class MainWindow : public juce::DocumentWindow {
    public:
        explicit MainWindow(const juce::String& name)
            : juce::DocumentWindow(name, juce::Colours::black,
                                   juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false) {
            // Nobody is there to answer either when a window manager's kill took the windows away:
            // the settings are saved as soon as the component holding them exists.
            kiv::standalone::InstallXConnectionLossHandler([this] { SaveSettingsNow(); });
            // The window goes on the desktop only once its content exists (the framework shows a
            // window at once when its title bar changes on the desktop): nobody sees, or kills,
            // an empty window whose settings are not read yet.
            setUsingNativeTitleBar(true);
            setResizable(false, false);
            MainContentComponent::Options options;
            options.entry = &VSTPluginMain;
            // A running JACK server comes first (it usually holds the sound card), then ALSA.
            options.addDeviceTypes = [](juce::AudioDeviceManager& manager) {
                using Type = juce::AudioIODeviceType;
                manager.addAudioDeviceType(std::unique_ptr<Type>(Type::createAudioIODeviceType_JACK()));
                manager.addAudioDeviceType(std::unique_ptr<Type>(Type::createAudioIODeviceType_ALSA()));
            };
            component_ = std::make_unique<MainContentComponent>(std::move(options));
            setContentNonOwned(component_.get(), true);
            // The plug-in's editor opens inside the window's native one.
            addToDesktop();
            opened_ = component_->openHostedPlugIn();
            centreWithSize(getWidth(), getHeight());
            setVisible(true);
            component_->repaint();
        }

        ~MainWindow() override {
            clearContentComponent();
            component_.reset();
        }

        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }

        /** Whether the user lets the program quit now (see MainContentComponent::MayQuit). */
        bool MayQuit() { return !opened_ || component_->MayQuit(); }

        /** Whether the plug-in could be created. */
        bool Opened() const { return opened_; }

        /** See MainContentComponent::SaveSettingsNow. */
        void SaveSettingsNow() {
            if (component_) component_->SaveSettingsNow();
        }

    private:
        std::unique_ptr<MainContentComponent> component_;
        bool opened_ = false;
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};

int main(int argc, char* argv[]) {
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new AudioAppExampleApplication(); };
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
