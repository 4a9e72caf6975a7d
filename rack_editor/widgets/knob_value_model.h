// The value model of every knob and scroll bar of a module panel: a position from 0 to 1 mapped
// to a value in a range through a taper, drags turned into position steps of a normal or a fine
// size, rounding to a quantization step, a list of allowed values, a default, and listeners told
// of value changes and of the start and end of a drag. It holds no pointer to the module: the
// widget deriving from it writes the value where it belongs when told of a change.
// Message thread only.
#pragma once

#include <vector>

#include "rack_editor/rack/linked_changes.h"
#include "rack_editor/widgets/knob_taper.h"

namespace QuorvelanderGUI {

class KnobBase;

/// Receiver of a knob's notifications; unregisters itself from every knob when destroyed.
class KnobListener {
public:
    KnobListener() = default;
    KnobListener(const KnobListener&) = delete;
    KnobListener& operator=(const KnobListener&) = delete;
    /// Leaves every knob it listens to.
    virtual ~KnobListener();

    /// The knob's value changed through a drag, a reset or a notifying SetValue.
    virtual void OnKnobValueChanged(KnobBase* knob, double value) {}
    /// A drag moved for the first time since its press.
    virtual void OnKnobDragStarted(KnobBase* knob) {}
    /// A drag that had started ended.
    virtual void OnKnobDragEnded(KnobBase* knob) {}

private:
    friend class KnobBase;
    std::vector<KnobBase*> knobs_;   // the knobs this listener is registered with
    bool beingDestroyed_ = false;
};

/// Position, taper, drag steps, quantization, value list and default of one knob. The knob is
/// its own first listener, so a subclass hears its own changes through the KnobListener calls.
class KnobBase : public KnobListener, public MMPCControl {
public:
    /// Drag distance in points for a full sweep when nothing else is said.
    static constexpr int kDefaultDragLength = 300;
    /// Position change of one normal drag step when nothing else is said.
    static constexpr double kDefaultNormalIncrement = 0.01;
    /// A fine step as a share of the normal step when nothing else is said.
    static constexpr double kDefaultFineShare = 0.05;
    /// Movement is scaled by this in fine mode when fine and normal steps are equal.
    static constexpr double kFineMovementScale = 0.2;

    KnobBase();
    /// Unregisters every listener before the listener part goes.
    ~KnobBase() override;

    /// Called whenever the position changes (the widget repaints).
    virtual void KnobPositionChanged() = 0;
    /// The value, for linked changes.
    double MMPCGetValue() override { return GetValue(); }
    /// Sets the value with notification, for linked changes.
    void MMPCSetValue(double value) override { SetValue(value, true); }

    /// The range from the smaller to the larger of a and b; reversed (inverted) when a > b.
    /// The position stays.
    void SetRange(double a, double b);
    /// Changes the taper kind (0..7) keeping the value shown.
    void SetTaper(int kind);
    /// The value a reset restores; marks the knob as having a default.
    void SetDefaultValue(double value);
    /// Normal and fine drag steps as shares of the full travel; invalid ones are corrected
    /// after one line on stderr. The drag length in points stays.
    void SetKnobIncrement(double normal, double fine);
    /// Normal and fine drag steps in value units.
    void SetValueIncrement(double normal, double fine);
    /// Drag distance in points for a full sweep (300 when not positive, after one line).
    void SetKnobDragLength(int points);
    /// Rounds values to multiples of step (0: no rounding); one drag step is one quantum.
    void SetKnobQuantizationStep(double step);
    /// Makes a list knob (taper 7) over the values; an empty list changes nothing.
    void SetKnobCustomValues(const std::vector<double>& values);
    /// As above, with a default that must be one of the values.
    void SetKnobCustomValues(const std::vector<double>& values, double defaultValue);

    /// The value at the current position, rounded to the quantization step.
    double GetValue() const;
    /// Moves to the position of value; with notify every listener hears of it.
    void SetValue(double value, bool notify);
    /// Restores the default (notifying, and propagating to linked controls); nothing without one.
    void ResetToDefault();

    /// A press at (x, y): the start of a possible drag.
    void StartDrag(int x, int y);
    /// A mouse move during the press; fine selects the fine step.
    void Drag(double x, double y, bool fine);
    /// The release; listeners hear of it when the drag had started.
    void EndDrag();

    /// Registers a listener (once).
    void AddListener(KnobListener* listener);
    /// Unregisters a listener.
    void RemoveListener(KnobListener* listener);

    /// The value at position p, before quantization.
    double PositionToValue(double p) const;
    /// The position of value v, 0..1.
    double ValueToPosition(double v) const;

    /// Position 0..1.
    double GetPosition() const { return position_; }
    /// Smaller end of the range.
    double GetMin() const { return min_; }
    /// Larger end of the range.
    double GetMax() const { return max_; }
    /// True when the range was given reversed.
    bool IsInverted() const { return inverted_; }
    /// Taper kind 0..7.
    int GetTaper() const { return static_cast<int>(taper_); }
    /// True once a default value is set.
    bool HasDefaultValue() const { return hasDefault_; }
    /// The value a reset restores.
    double GetDefaultValue() const { return defaultValue_; }
    /// Position change of one normal step.
    double GetNormalIncrement() const { return normalIncrement_; }
    /// Position change of one fine step.
    double GetFineIncrement() const { return fineIncrement_; }
    /// Drag distance in points of one step.
    double GetPixelsPerStep() const { return pixelsPerStep_; }
    /// Rounding step, 0 for none.
    double GetQuantizationStep() const { return quantizationStep_; }
    /// Allowed values of a list knob.
    const std::vector<double>& GetCustomValues() const { return customValues_; }
    /// True once a drag moved since the last press.
    bool IsDragging() const { return dragging_; }
    /// Movement not yet turned into steps, in points.
    double GetDragAccumulator() const { return dragAccumulator_; }

private:
    bool IsBipolar() const { return min_ == -max_; }
    template <class Call>
    void TellListeners(const Call& call);
    void NotifyValueChanged(double value);
    void NotifyDragStarted();
    void NotifyDragEnded();

    double position_ = 0.0;
    double pixelsPerStep_ = 3.0;             // 300 points x 0.01
    double normalIncrement_ = kDefaultNormalIncrement;
    double fineIncrement_ = 0.0005;
    double min_ = 0.0;
    double max_ = 1.0;
    double defaultValue_ = 0.0;
    bool inverted_ = false;
    KnobTaper taper_ = KnobTaper::kLinear;
    bool hasDefault_ = false;
    double quantizationStep_ = 0.0;
    std::vector<double> customValues_;
    std::vector<KnobListener*> listeners_;
    bool dragging_ = false;
    double dragAccumulator_ = 0.0;
    double lastDragX_ = 0.0;
    double lastDragY_ = 0.0;
    bool fineMode_ = false;
};

}  // namespace QuorvelanderGUI
