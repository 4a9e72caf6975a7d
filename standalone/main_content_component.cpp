#include "standalone/main_content_component.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "gui/kiv_juce_text.h"
#include "gui/kiv_window_owner.h"
#include "standalone/kiv_dialog_keyboard.h"
#include "standalone/kiv_setup_menu.h"

namespace {

constexpr int kInitialSize = 200;
constexpr int kRepaintTimerMilliseconds = 200;
constexpr int kOutputPointers = 16;
// Stand-in output channels for a device with fewer than two: blocks are sliced to this length.
constexpr int kScratchFrames = 4096;
const juce::Colour kBackground(10, 10, 10);
const juce::Colour kSetupBackground(61, 61, 61);

}  // namespace

VstIntPtr StandaloneHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt) {
    if (effect && effect->resvd1) {
        auto* listener = reinterpret_cast<kiv::vst::AudioMasterListener*>(effect->resvd1);
        if (const VstIntPtr answer = listener->handleAudioMaster(effect, opcode, index, value, ptr, opt)) return answer;
    }
    switch (opcode) {
        case audioMasterVersion:
            return kStandaloneHostVstVersion;
        case audioMasterGetProductString:
            if (!ptr) return 0;
            std::memcpy(ptr, kStandaloneHostProductString, std::strlen(kStandaloneHostProductString) + 1);
            return 1;
        default:
            return 0;
    }
}

AEffect* HostStandaloneEngine(VstPluginMainProc entry, kiv::vst::AudioMasterListener* listener) {
    AEffect* effect = entry ? entry(&StandaloneHostCallback) : nullptr;
    if (!effect) return nullptr;
    effect->resvd1 = reinterpret_cast<VstIntPtr>(listener);
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    return effect;
}

MainContentComponent::MainContentComponent(Options options)
    : audioMidiSetup(deviceManager, *this, options.settingsPath),
      entry_(options.entry),
      scratch_(new float[2 * kScratchFrames]()) {
    if (options.addDeviceTypes) options.addDeviceTypes(deviceManager);
    kiv::StandaloneInterface::GetHolder().standalone.store(this);
    setInterceptsMouseClicks(false, true);
    setSize(kInitialSize, kInitialSize);
    audioMidiSetup.addChangeListener(this);
}

MainContentComponent::~MainContentComponent() {
    pointerOrder_.reset();
    keyboardHandOn_.reset();
    // A Setup dialog still open shows the device choices that go with this component: it goes
    // first (a modal dialog deleted here leaves the modal stack and is not deleted again).
    for (auto& dialog : setupDialogs_) delete dialog.getComponent();
    setupDialogs_.clear();
    audioMidiSetup.removeChangeListener(this);
    {
        kiv::ScopedLock guard(updateCallbackLock);
        updateCallback.reset();
    }
    stopTimer();
    audioMidiSetup.SaveSettings();
    for (const std::string& name : audioMidiSetup.GetMidiInputList()) audioMidiSetup.ApplyMidiInputEnabled(name, false);
    shutdownAudio();
    if (effect) {
        Dispatch(effEditClose);
        Dispatch(effClose);
        effect = nullptr;
    }
    auto& holder = kiv::StandaloneInterface::GetHolder();
    kiv::StandaloneInterface::Standalone* self = this;
    holder.standalone.compare_exchange_strong(self, nullptr);
}

VstIntPtr MainContentComponent::Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    return effect ? effect->dispatcher(effect, opcode, index, value, ptr, opt) : 0;
}

bool MainContentComponent::openHostedPlugIn() {
    effect = HostStandaloneEngine(entry_, this);
    if (!effect) return false;
    ERect* rect = nullptr;
    Dispatch(effEditGetRect, 0, 0, &rect);
    if (rect) setSize(std::max(1, rect->right - rect->left), std::max(1, rect->bottom - rect->top));
    if (auto* peer = getTopLevelComponent()->getPeer()) Dispatch(effEditOpen, 0, 0, peer->getNativeHandle());
    keyboardHandOn_ = std::make_unique<kiv::standalone::EditorKeyboardHandOn>(*this);
    pointerOrder_ = std::make_unique<kiv::standalone::EditorPointerOrder>(*this);
    setAudioChannels(0, 2);
    ReportAudioState();
    ReportSettingsProblem();
    repaint();
    startTimer(kRepaintTimerMilliseconds);
    return true;
}

void MainContentComponent::ReportSettingsProblem() {
    // Said at start, in the window, where the user looks while choosing devices: at quit the
    // window is gone and the choices are lost without a word the user sees.
    std::string why;
    if (kiv::standalone::SettingsFileWritable(audioMidiSetup.SettingsPath(), &why)) return;
    const std::string text = "Your audio and MIDI settings cannot be saved: " + why +
                             ".\nWhat you choose holds until the program ends.";
    std::cerr << "Error in standalone settings : " << text.substr(0, text.find('\n')) << std::endl;
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<MainContentComponent>(this), text] {
        if (safe == nullptr || safe->getPeer() == nullptr) return;
        auto* box = new juce::AlertWindow("Settings", kiv::JuceText(text), juce::MessageBoxIconType::WarningIcon,
                                          safe.getComponent());
        box->addButton("OK", 0, juce::KeyPress(juce::KeyPress::returnKey), juce::KeyPress(juce::KeyPress::escapeKey));
        box->enterModalState(true, juce::ModalCallbackFunction::create([safe](int) {
                                 if (safe != nullptr && safe->keyboardHandOn_) safe->keyboardHandOn_->HandOn();
                             }),
                             true);
        kiv::gui::MarkTransientFor(*box, safe.getComponent());
    });
}

bool MainContentComponent::DeviceRuns() {
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->isOpen();
}

void MainContentComponent::ReportAudioState() {
    // Without a device the program still runs: the user picks one in the set-up panel, which
    // opens by itself so the silence is explained where the user looks.
    if (DeviceRuns()) {
        reportedNoDevice_ = false;
        return;
    }
    if (reportedNoDevice_) return;
    reportedNoDevice_ = true;
    std::cerr << (deviceManager.getCurrentAudioDevice() ? "The audio device stopped" : "No audio device could be opened")
              << "; choose one in the Setup window." << std::endl;
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<MainContentComponent>(this)] {
        // Only a component on the screen has a place to show the dialog. A device that stops
        // because the user chose another in an open Setup dialog is shown there: one more
        // dialog over it would take the user's next click on Close.
        if (safe && safe->getPeer() != nullptr && !safe->DeviceRuns() && !safe->SetupPanelOpen()) safe->showSetupPanel();
    });
}

bool MainContentComponent::SetupPanelOpen() {
    setupDialogs_.erase(std::remove_if(setupDialogs_.begin(), setupDialogs_.end(),
                                       [](const auto& dialog) { return dialog == nullptr; }),
                        setupDialogs_.end());
    return std::any_of(setupDialogs_.begin(), setupDialogs_.end(),
                       [](const auto& dialog) { return dialog->isCurrentlyModal(false); });
}

VstIntPtr MainContentComponent::handleAudioMaster(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                                  float) {
    switch (opcode) {
        case audioMasterSizeWindow: {
            setSize(index, int(value));
            if (auto* peer = getTopLevelComponent()->getPeer()) peer->repaint(peer->getComponent().getLocalBounds());
            return 1;
        }
        case audioMasterCanDo:
            return ptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0 ? 1 : 0;
        default:
            return 0;
    }
}

void MainContentComponent::showSetupPanel() {
    juce::DialogWindow::LaunchOptions dialog;
    dialog.dialogTitle = "Setup";
    dialog.content.setOwned(new kiv::SetupMenu(audioMidiSetup));
    dialog.componentToCentreAround = this;
    dialog.dialogBackgroundColour = kSetupBackground;
    dialog.escapeKeyTriggersCloseButton = true;
    dialog.useNativeTitleBar = true;
    dialog.resizable = false;
    dialog.useBottomRightCornerResizer = false;
    juce::DialogWindow* launched = dialog.create();
    // On a window's first paint the framework sends the X server the place it last heard the
    // window had. Heard while the window manager was still taking the window in, that place is the
    // screen's corner, and the dialog jumped there after it showed, under a click aimed at it (a
    // busy machine, about one opening in a hundred). Painted once before it maps, that happens
    // with the place it was given.
    if (juce::ComponentPeer* peer = launched->getPeer()) {
        peer->repaint(launched->getLocalBounds());   // the window is not visible yet: its own repaint does nothing
        peer->performAnyPendingRepaintsNow();
    }
    launched->enterModalState(true, nullptr, true);
    kiv::gui::MarkTransientFor(*launched, this);
    setupDialogs_.emplace_back(launched);
    kiv::standalone::TakeKeyboardOnceShown(*launched, *this);
    // Closed (its Close button, Escape, the window manager): the keyboard goes back to the editor
    // if the window has it by then; else the window hands it on when it gets it.
    juce::ModalComponentManager::getInstance()->attachCallback(
        launched, juce::ModalCallbackFunction::create([safe = juce::Component::SafePointer<MainContentComponent>(this)](int) {
            if (safe != nullptr && safe->keyboardHandOn_) safe->keyboardHandOn_->HandOn();
        }));
}

void MainContentComponent::timerCallback() {
    if (repaintPending) {
        repaintPending = false;
        repaint();
    }
    // The window may get the keyboard before the editor's own window shows inside it (a slow
    // start, a busy machine): no focus change follows, so the hand-on is tried again here. It
    // does nothing unless the program's window itself holds the keyboard.
    if (keyboardHandOn_) keyboardHandOn_->HandOn();
    // Likewise the pointer's order, which a dialog open as the window came up left behind.
    if (pointerOrder_) pointerOrder_->Restore();
    // A device can close under the program (its sound server went away) without a broadcast.
    if (!reportedNoDevice_ && !DeviceRuns()) ReportAudioState();
    const uint32_t drops = midiRing.DroppedCount();
    if (drops != reportedDrops_) {
        std::cerr << "MIDI input: " << (drops - reportedDrops_)
                  << " messages dropped (more arrived between two audio blocks than the queue holds)." << std::endl;
        reportedDrops_ = drops;
    }
}

void MainContentComponent::paint(juce::Graphics& g) { g.fillAll(kBackground); }

void MainContentComponent::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) {
    if (!audioRunning_.load(std::memory_order_acquire)) return;
    const uint8_t* bytes = message.getRawData();
    const int size = message.getRawDataSize();
    if (!kiv::standalone::PassesMidiFilter(bytes, size, audioMidiSetup.GetMidiChannel())) return;
    midiRing.Push(bytes, size);
}

void MainContentComponent::prepareToPlay(int, double sampleRate) {
    Dispatch(effSetSampleRate, 0, 0, nullptr, float(sampleRate));
    Dispatch(effMainsChanged, 0, 1);
    audioRunning_.store(true, std::memory_order_release);
}

void MainContentComponent::releaseResources() {
    audioRunning_.store(false, std::memory_order_release);
    if (effect) Dispatch(effMainsChanged, 0, 0);
}

void MainContentComponent::getNextAudioBlock(const juce::AudioSourceChannelInfo& block) {
    block.clearActiveBufferRegion();
    if (!effect) return;
    midiEvents.Clear();
    midiRing.Drain([this](const kiv::standalone::MidiRingEntry& entry) { midiEvents.Add(entry); });
    effect->dispatcher(effect, effProcessEvents, 0, 0, midiEvents.Events(), 0.0f);

    float* outputs[kOutputPointers] = {};
    juce::AudioBuffer<float>& buffer = *block.buffer;
    const int channels = buffer.getNumChannels();
    if (channels >= 2) {
        outputs[0] = buffer.getWritePointer(0, block.startSample);
        outputs[1] = buffer.getWritePointer(1, block.startSample);
        effect->processReplacing(effect, nullptr, outputs, block.numSamples);
        return;
    }
    // A device with one output (or none): the plug-in's second channel (or both) go to scratch
    // lines, in slices they can hold.
    for (int done = 0; done < block.numSamples;) {
        const int frames = std::min(kScratchFrames, block.numSamples - done);
        outputs[0] = channels >= 1 ? buffer.getWritePointer(0, block.startSample + done) : scratch_.get();
        outputs[1] = scratch_.get() + kScratchFrames;
        effect->processReplacing(effect, nullptr, outputs, frames);
        done += frames;
    }
}

void MainContentComponent::changeListenerCallback(juce::ChangeBroadcaster*) {
    ReportAudioState();
    RunUpdateCallback();
}
