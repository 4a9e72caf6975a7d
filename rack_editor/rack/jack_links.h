// QuorvelanderGUI::ConnectionHandler::IOControl: the mix-in that makes a panel control a jack.
// It links one jack component to one module input (with a modulation index) or output, pulls
// cables through the rack's connection handler, shows the jack menu, steps to the next jack of a
// multi-channel group and keeps the jack's quick-connect rules (a double click on a free input
// connects the nearest module on the left that one of them names).
//
// The class deriving from it must also be a juce::Component (the jack widget is); the mix-in
// finds its component by a dynamic cast. Message thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rack_editor/rack/connection_handler.h"

namespace QuorvelanderGUI {

class ModuleGUIPanel;

class ConnectionHandler::IOControl {
public:
    /** Item of the jack menu that removes the jack's cables. */
    static constexpr int kDeleteCableItem = 1;

    /** One quick-connect rule: a module type (empty for any) and the output to take. */
    struct QuickConnectRule {
        /** Module type name; empty matches every type. */
        std::string moduleType;
        /** Output of that module to connect from. */
        std::string outputName;
    };

    /** What a quick connect would connect: a module (voice 0) and its output; null when none. */
    struct QuickConnectTarget {
        /** The module found, or null. */
        Quorvelander::Module* module = nullptr;
        /** Its output. */
        std::string outputName;
    };

    IOControl();
    IOControl(const IOControl&) = delete;
    IOControl& operator=(const IOControl&) = delete;
    /** Leaves the handler's cable tables (its table keys wait for ForgetModule). */
    virtual ~IOControl();

    /** Jack centre in the component's own coordinates. */
    virtual juce::Point<float> GetJackCentre();
    /** Repaints the jack component. */
    virtual void Repaint();

    /** The jack's component, or null when the deriving class is no component. */
    juce::Component* GetComponent();
    /** Const form of GetComponent. */
    const juce::Component* GetComponent() const;

    /** Gives the jack its handler; the handler then hears the jack's mouse events. */
    void SetConnectionHandler(ConnectionHandler* handler);
    /** The handler, or null. */
    ConnectionHandler* GetConnectionHandler() const { return handler_; }
    /** Sets the module (voice 0) the jack belongs to. */
    void SetModule(Quorvelander::Module* module) { module_ = module; }
    /** The module (voice 0), or null. */
    Quorvelander::Module* GetModule() const { return module_; }
    /** True once handler and module are set. */
    bool IsInitialized() const { return handler_ != nullptr && module_ != nullptr; }

    /** Links the jack to a module input (throws std::runtime_error before initialisation). */
    void LinkToInput(const std::string& inputName, uint64_t modulationIndex);
    /** Links the jack to a module output (throws std::runtime_error before initialisation). */
    void LinkToOutput(const std::string& outputName);
    /** True when linked to an output. */
    bool IsOutput() const { return isOutput_; }
    /** True when linked to an input. */
    bool IsInput() const { return isInput_; }
    /** Key in the handler's outputs table. */
    const OutputKey& GetOutputKey() const { return outputKey_; }
    /** Key in the handler's inputs table. */
    const InputKey& GetInputKey() const { return inputKey_; }
    /** Output name of an output jack. */
    const std::string& GetOutputName() const { return outputKey_.second; }
    /** Input name of an input jack. */
    const std::string& GetInputName() const { return std::get<1>(inputKey_); }
    /** Modulation index of an input jack (0: the input itself). */
    uint64_t GetModulationIndex() const { return std::get<2>(inputKey_); }
    /** The name the panel finds the jack by: the output name, or the input name followed by
        ":" and the modulation index when that is not 0. Kept from its first use. */
    const std::string& GetIOName();

    /** Starts pulling a cable from this jack (throws std::runtime_error before initialisation). */
    void StartPullingWire(const juce::MouseEvent& event);
    /** True for an input with a cable or an output with at least one. */
    bool IsConnected() const;

    /** Shows the jack menu ("Delete Cable") at a screen point, when the jack has cables. */
    void ShowJackMenu(int screenX, int screenY);
    /** What the jack menu calls with the chosen item: it reaches the jack through a safe pointer,
        so a choice made after the panel went away (an undo or a load) does nothing. */
    std::function<void(int)> MakeJackMenuCompletion();
    /** Carries out a jack menu choice (kDeleteCableItem removes the cables as one undo step). */
    void HandleJackMenuOption(int result);

    /** The jack of the module's next channel, or null. */
    IOControl* GetMultiChannelNextInModule();
    /** The jack of the module's previous channel, or null. */
    IOControl* GetMultiChannelPreviousInModule();
    /** The same jack on the next panel of the rack when that module has the same type, or null. */
    IOControl* GetMultiChannelNextInNeighbor();
    /** The same jack on the previous panel of the rack when that module has the same type, or null. */
    IOControl* GetMultiChannelPreviousInNeighbors();

    /** Adds a rule (input jacks only; unknown types are refused with a message). */
    void AddQuickConnectRule(const std::string& moduleType, const std::string& outputName);
    /** Removes every rule. */
    void ClearQuickConnectRules() { rules_.clear(); }
    /** The rules, in the order added. */
    const std::vector<QuickConnectRule>& GetQuickConnectRules() const { return rules_; }
    /** The nearest module on the left (then in rack 0) that a rule names. */
    QuickConnectTarget FindQuickConnectTarget(const std::string& typeFilter);
    /** Connects the target FindQuickConnectTarget finds, as one "Connect Wire" step. */
    void QuickConnect(const std::string& typeFilter);

    /** The panel frame that holds the jack, or null. */
    ModuleGUIPanel* FindPanel() const;

private:
    enum class GroupStep { kNextInModule, kPreviousInModule, kNextInNeighbor, kPreviousInNeighbors };
    IOControl* StepInGroup(GroupStep step);

    ConnectionHandler* handler_ = nullptr;
    Quorvelander::Module* module_ = nullptr;
    bool isOutput_ = false;
    bool isInput_ = false;
    OutputKey outputKey_{nullptr, std::string()};
    InputKey inputKey_{nullptr, std::string(), 0};
    std::string ioName_;
    std::vector<QuickConnectRule> rules_;
};

}  // namespace QuorvelanderGUI
