// QuorvelanderGUI::ConnectionHandler: the cables of one rack system. It mirrors the synth state's
// connections as pairs of jacks, turns presses and drags on jacks into connect and disconnect
// edits (each gesture one undo step), spreads one gesture over a multi-channel group, and paints
// the cables, their plugs and the cable being pulled (cable_drawing.cpp).
//
// Threads: message thread only. Every mouse and timer callback catches what it throws, prints
// it and drops the gesture: nothing unwinds into JUCE or the host.
//
// The jack side, ConnectionHandler::IOControl, is in jack_links.h (included at the end here).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rack_editor/rack/cable_colour.h"
#include "rack_editor/rack/screen_resolution_image.h"

namespace Quorvelander {
class Module;
class SynthState;
class UndoRedoManager;
}  // namespace Quorvelander

namespace QuorvelanderGUI {

class RackSystem;

class ConnectionHandler : public juce::MouseListener, public juce::Timer {
public:
    class IOControl;

    /** What the mouse is doing with a cable. */
    enum class PullState : int {
        kIdle = 0,         ///< no cable in the hand
        kFromOutput = 1,   ///< the fixed end is an output jack
        kFromInput = 2,    ///< the fixed end is an input jack
    };

    /** Key of a jack linked to an output: module (voice 0), output name. */
    using OutputKey = std::pair<Quorvelander::Module*, std::string>;
    /** Key of a jack linked to an input: module (voice 0), input name, modulation index. */
    using InputKey = std::tuple<Quorvelander::Module*, std::string, uint64_t>;
    /** A cable or would-be cable: two jacks, the second null when the mouse is over no target. */
    using JackPair = std::pair<IOControl*, IOControl*>;
    /** The two ends of a cable in rack-system coordinates. */
    using PointPair = std::pair<juce::Point<float>, juce::Point<float>>;

    /** One plug to draw: a jack centre with a cable. */
    struct PluggedEnd {
        /** Jack centre in rack-system coordinates. */
        juce::Point<float> centre;
        /** True on an output jack. */
        bool producer = false;
        /** Colour of the first cable met at this jack. */
        const CableColour* colour = nullptr;
    };

    /** Texts of the undo steps a gesture makes. */
    static constexpr const char* kConnectStepName = "Connect Wire";
    static constexpr const char* kDisconnectStepName = "Disconnect Wire";
    static constexpr const char* kDisconnectGroupStepName = "Disconnect Wires";
    /** Tag of modules whose connections never become cables. */
    static constexpr const char* kIgnoredTag = "QuorvelanderGUI::ConnectionHandler.Ignored";
    /** Picture names of the multi-channel hints drawn above a target jack. */
    static constexpr const char* kHintNToNImage = "quorvelander-zo5-multi-channel-connection-hint-n-to-n";
    static constexpr const char* kHint1ToNImage = "quorvelander-zo5-multi-channel-connection-hint-1-to-n";
    /** Poll rate of the Shift key while a cable is pulled. */
    static constexpr int kPullTimerHz = 15;

    /** Empty tables, idle, wire alpha 0.5; loads the hint pictures. */
    explicit ConnectionHandler(RackSystem* rackSystem);
    ~ConnectionHandler() override;

    /** Freezes the tables and empties them: first step of the rack system's destructor. */
    void Shutdown();
    /** True after Shutdown. */
    bool IsFrozen() const { return frozen_; }

    // Edits ------------------------------------------------------------------------------------

    /** Connects an output jack to an input jack (replacing the input's cable); false when the
        jacks are wrong or the synth state refused the pair (then no cable is recorded). */
    bool Connect(IOControl* output, IOControl* input);
    /** Removes the input's cable; the output jack that fed it, or null. */
    IOControl* Disconnect(IOControl* input);
    /** Removes every cable leaving the output jack. */
    void DisconnectAllFrom(IOControl* output);
    /** Rebuilds the cables from the synth state's connection records. */
    void ReloadWiresFromPatch();
    /** Drops the jacks of a module whose panel goes away. */
    void ForgetModule(Quorvelander::Module* module);

    // Pulling a cable --------------------------------------------------------------------------

    /** A press on a jack begins a pull and opens the "Connect Wire" step. */
    void StartPullingWire(IOControl* jack, const juce::MouseEvent& event);
    /** The drop at the end of a pull (event relative to the rack-system component). */
    void FinishPullingWire(const juce::MouseEvent& event);
    /** Ends a pull without connecting; records the unplugging, if any. */
    void CancelCurrentAction();
    /** The pairs the current pull would connect and their end points; true when the mouse is
        over a jack that can take the cable. */
    bool CollectWirePairs(std::vector<PointPair>& points, std::vector<JackPair>& pairs);
    /** With Shift, the rest of an unplugged group follows the held cable; without, it goes back. */
    void ApplyShiftToUnpluggedGroup();
    /** Current pull state. */
    PullState GetState() const { return state_; }

    // Tables -------------------------------------------------------------------------------------

    /** Enters a linked jack (the first jack of a key stays). */
    void RegisterOutput(const OutputKey& key, IOControl* jack);
    /** Enters a linked jack (the first jack of a key stays). */
    void RegisterInput(const InputKey& key, IOControl* jack);
    /** A dying jack leaves every table and every pointer the handler keeps to it. */
    void JackDestroyed(IOControl* jack);
    /** The output jack feeding an input jack, or null. */
    IOControl* GetProducerOf(IOControl* input) const;
    /** Number of cables leaving an output jack. */
    uint64_t GetProducerCount(IOControl* output) const;
    /** The jack linked to that output, or null. */
    IOControl* FindOutputJack(Quorvelander::Module* module, const std::string& output) const;
    /** The jack linked to that input, or null. */
    IOControl* FindInputJack(Quorvelander::Module* module, const std::string& input, uint64_t mod) const;
    /** Every cable, input jack to output jack. */
    const std::unordered_map<IOControl*, IOControl*>& GetCables() const { return cables_; }

    // Owner ----------------------------------------------------------------------------------------

    /** The rack system that owns the handler. */
    RackSystem* GetRackSystem() const { return rackSystem_; }
    /** The synth state the cables edit (may be null). */
    Quorvelander::SynthState* GetSynthState() const;
    /** The undo manager of the rack system (may be null). */
    Quorvelander::UndoRedoManager* GetUndoRedoManager() const;
    /** The rack-system component, whose coordinates the cables use. */
    juce::Component* GetRackComponent() const;

    // Drawing (cable_drawing.cpp) ------------------------------------------------------------------

    /** Opacity of the resting cables, 0..1. */
    float GetWireAlpha() const { return wireAlpha_; }
    /** Sets the opacity; a changed value makes the layer stale and repaints. */
    void SetWireAlpha(float alpha);
    /** The whole cable drawing, called by the rack overlay's paint. */
    void PaintWires(juce::Graphics& g);
    /** One cable from `from` to `to`, sagging towards (never below) lowerLimit - 4. */
    void DrawCable(juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, float lowerLimit,
                   const CableColour& colour, float alpha, bool dashed);
    /** The resting cables (or only the hovered jack's). */
    void DrawConnections(juce::Graphics& g, bool onlyHovered, bool hoveredAtWireAlpha, float alpha);
    /** Redraws the cached double-resolution layer of resting cables. */
    void RebuildWireLayer();
    /** Rebuilds the plug table from the cables. */
    void RebuildPlugs();
    /** Draws the plugs that meet the clip. */
    void PaintPlugs(juce::Graphics& g);
    /** New rack-system size: the layers become stale when it differs. */
    void SetSize(int width, int height);
    /** Both layers stale; repaints the rack system when asked. */
    void Invalidate(bool repaint);
    /** Area the pulled cables (and the hint) cover. */
    juce::Rectangle<int> GetPulledWireBounds();
    /** Repaints the cables of the hovered jack. */
    void RepaintHoveredCables();
    /** The colour of a cable between these jacks. */
    static const CableColour& GetCableColour(IOControl* input, IOControl* output);
    /** The cached layer (null until first drawn); for the bench and tests. */
    const juce::Image& GetWireLayer() const { return wireLayer_; }
    /** The plug table, by position key. */
    const std::map<uint64_t, PluggedEnd>& GetPlugs() const { return plugs_; }
    /** The jack whose cables are highlighted, or null. */
    IOControl* GetHoveredJack() const { return hoveredJack_; }
    /** A jack centre in rack-system coordinates. */
    juce::Point<float> JackCentreInRack(IOControl* jack) const;

    // juce::MouseListener, juce::Timer -------------------------------------------------------------

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void timerCallback() override;

private:
    void HandleMouseDrag(const juce::MouseEvent& event);
    void HandleMouseUp(const juce::MouseEvent& event);
    void HandleMouseEnter(const juce::MouseEvent& event);
    void HandleMouseExit(const juce::MouseEvent& event);
    void HandlePullTimer();
    // Drops the gesture after an exception escaped one of its steps.
    void AbandonAfterError(const char* where, const char* what);
    // The jack under a point of the rack-system component, or null.
    IOControl* JackAt(juce::Point<float> position) const;
    // Whether the target can take the cable the start jack holds.
    bool CanTake(IOControl* target) const;
    void MarkLayersStale();
    // Fetches the plug and hint pictures once the picture folder is known.
    void LoadImages();
    void RepaintRack();
    void RepaintRack(juce::Rectangle<int> area);
    void ExpandGroup(IOControl* p, IOControl* q, bool startIsOutput, std::vector<PointPair>& points,
                     std::vector<JackPair>& pairs);
    // Ends a pull: the step is kept under `name`, or dropped when name is null.
    void EndPull(const char* stepName);

    // Pull.
    PullState state_ = PullState::kIdle;
    bool unplugged_ = false;
    // Whether a cable changed during this pull (an unplug, a replaced cable or a connect).
    bool patchChangedInPull_ = false;
    // The cable the pull took off, to tell a drop back onto the same input (nothing changed).
    JackPair unpluggedCable_{nullptr, nullptr};
    std::vector<JackPair> siblingCables_;
    IOControl* startJack_ = nullptr;
    juce::Point<float> mousePosition_;
    bool shiftHeld_ = false;
    float wireAlpha_ = 0.5f;
    RackSystem* rackSystem_;
    IOControl* hoveredJack_ = nullptr;

    // Tables.
    std::unordered_map<IOControl*, IOControl*> cables_;   // input jack -> output jack
    std::unordered_map<IOControl*, uint64_t> producerCounts_;
    std::map<OutputKey, IOControl*> outputs_;
    std::map<InputKey, IOControl*> inputs_;
    bool frozen_ = false;

    // Drawing.
    juce::Image wireLayer_;
    // The layer at the screen's pixel scale, copied from it once per change.
    ScreenResolutionImage screenWireLayer_;
    juce::Rectangle<int> layerArea_;
    std::map<uint64_t, PluggedEnd> plugs_;
    bool wireLayerStale_ = true;
    bool plugsStale_ = true;
    // Plug pictures, full then hole for each colour (null when missing: drawn by hand).
    std::array<juce::Image, 2 * kCableColourCount> plugImages_;
    bool imagesLoaded_ = false;
    juce::Image hintNToN_;
    juce::Image hint1ToN_;
    int hintWidth_ = 0;
    int hintHeight_ = 0;
};

}  // namespace QuorvelanderGUI

#include "rack_editor/rack/jack_links.h"
