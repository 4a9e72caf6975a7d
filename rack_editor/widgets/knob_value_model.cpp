/*
 * Keeps the knob's state as a position and computes the value from it on demand, so range, taper
 * and list changes take effect without a stored value to update. SetValue and Drag both end in a
 * new position, then KnobPositionChanged, then the listeners, who therefore see the new state.
 * Setup calls tell nobody. Steps given in value units are divided by the current span, so the
 * range must be set before them. Knobs and listeners point at each other, and either side's
 * destructor clears the links.
 */
#include "rack_editor/widgets/knob_value_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace QuorvelanderGUI {

namespace {

template <class T>
void AddOnce(std::vector<T*>& list, T* item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

template <class T>
void Erase(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// The flag stops RemoveListener from editing knobs_ of an object that is already going.
KnobListener::~KnobListener() {
    beingDestroyed_ = true;
    const std::vector<KnobBase*> knobs = knobs_;
    for (KnobBase* knob : knobs) knob->RemoveListener(this);
}

// Registering here, before anyone else can, makes the knob the first to be told.
KnobBase::KnobBase() { AddListener(this); }

KnobBase::~KnobBase() {
    // The knob also leaves its own knobs_ here; otherwise ~KnobListener, which runs next, would
    // call RemoveListener on a knob already destroyed.
    for (KnobListener* listener : listeners_) Erase(listener->knobs_, static_cast<KnobBase*>(this));
    listeners_.clear();
}

void KnobBase::AddListener(KnobListener* listener) {
    if (listener == nullptr) return;
    AddOnce(listeners_, listener);
    // Both directions are recorded, so whichever object dies first can find the other.
    AddOnce(listener->knobs_, this);
}

void KnobBase::RemoveListener(KnobListener* listener) {
    if (listener == nullptr) return;
    Erase(listeners_, listener);
    if (!listener->beingDestroyed_) Erase(listener->knobs_, this);
}

void KnobBase::SetRange(double a, double b) {
    min_ = std::min(a, b);
    max_ = std::max(a, b);
    // The ends are stored in order and the reversal apart: SetRange(10, 0) at linear position 0.25
    // reads as 0.75 of 0..10, so 7.5.
    inverted_ = a > b;
}

void KnobBase::SetTaper(int kind) {
    const KnobTaper taper = KnobTaperFromKind(kind);
    if (taper == taper_) return;
    // The value must be read under the old taper. On 0..1, going from linear to square at value
    // 0.25 moves the position from 0.25 to 0.5.
    const double value = PositionToValue(position_);
    taper_ = taper;
    position_ = ValueToPosition(value);
}

void KnobBase::SetDefaultValue(double value) {
    defaultValue_ = value;
    hasDefault_ = true;
}

void KnobBase::SetKnobIncrement(double normal, double fine) {
    // Written as a negation so that NaN fails too, along with 0 and 1.
    if (!(normal > 0.0 && normal < 1.0)) {
        std::fprintf(stderr, "KnobBase::SetKnobIncrement called with invalid value: %f\n", normal);
        normal = kDefaultNormalIncrement;
    }
    if (fine == 0.0) {
        // Zero asks for the default share: a normal step of 0.01 gets a fine one of 0.0005.
        fine = kDefaultFineShare * normal;
    } else if (fine < 0.0 || std::isnan(fine)) {
        std::fprintf(stderr, "KnobBase::SetKnobIncrement called with invalid fine-tune value: %f\n", fine);
        fine = kDefaultFineShare * normal;
    } else if (fine > normal) {
        std::fprintf(stderr, "KnobBase::SetKnobIncrement called with fine-tune larger than normal: %f vs %f\n", fine,
                     normal);
        fine = kDefaultFineShare * normal;
    }
    // The drag length of a full sweep stays: a larger step needs a longer movement.
    pixelsPerStep_ = pixelsPerStep_ * normal / normalIncrement_;
    // Stored only after the ratio above has used the old step: going from 0.01 to 0.05 turns 3
    // points per step into 15, still 300 for a sweep.
    normalIncrement_ = normal;
    fineIncrement_ = fine;
}

void KnobBase::SetValueIncrement(double normal, double fine) {
    const double span = max_ - min_;
    // On a range of 0..10, a step of 0.5 becomes 0.05 of the travel.
    SetKnobIncrement(normal / span, fine / span);
}

void KnobBase::SetKnobDragLength(int points) {
    if (points <= 0) {
        std::fprintf(stderr, "KnobBase::SetKnobDragLength: invalid length (%d points)\n", points);
        points = kDefaultDragLength;
    }
    pixelsPerStep_ = points * normalIncrement_;
}

void KnobBase::SetKnobQuantizationStep(double step) {
    if (!(step >= 0.0)) {
        std::fprintf(stderr, "KnobBase::SetKnobQuantizationStep called with a negative step length: %f\n", step);
        quantizationStep_ = 0.0;
        return;
    }
    quantizationStep_ = step;
    if (step > 0.0) {
        const double share = step / (max_ - min_);
        // Equal steps are also the sign by which Drag knows to slow the movement in fine mode.
        SetKnobIncrement(share, share);
    }
}

void KnobBase::SetKnobCustomValues(const std::vector<double>& values) {
    if (values.empty()) {
        std::fputs("KnobBase::SetKnobCustomValues called with empty value list.\n", stderr);
        return;
    }
    taper_ = KnobTaper::kList;
    quantizationStep_ = 0.0;
    // The old default need not be in the new list, so it is dropped.
    hasDefault_ = false;
    customValues_ = values;
    // Entries are spread evenly over the travel: five values lie 0.25 apart.
    const double step = 1.0 / static_cast<double>(values.size() - 1);
    SetKnobIncrement(step, step);
}

void KnobBase::SetKnobCustomValues(const std::vector<double>& values, double defaultValue) {
    SetKnobCustomValues(values);
    // Compared exactly, against the list the knob now holds; after an empty argument that is the
    // earlier one.
    const bool listed = std::find(customValues_.begin(), customValues_.end(), defaultValue) != customValues_.end();
    if (taper_ == KnobTaper::kList && listed) {
        SetDefaultValue(defaultValue);
    } else {
        std::fprintf(stderr, "KnobBase::SetKnobCustomValues called with defaultValue missing from values list: %f\n",
                     defaultValue);
    }
}

double KnobBase::PositionToValue(double p) const {
    if (inverted_) p = 1.0 - p;
    if (taper_ == KnobTaper::kList) {
        if (customValues_.empty()) return min_;
        const double last = static_cast<double>(customValues_.size() - 1);
        // The clamp keeps the index inside the list. With five values, p = 0.3 gives 1.2, which
        // rounds to the second entry.
        const double index = std::round(std::clamp(p, 0.0, 1.0) * last);
        return customValues_[static_cast<std::size_t>(index)];
    }
    const double share = TaperPositionToShare(taper_, p, IsBipolar());
    return std::clamp(min_ + (max_ - min_) * share, min_, max_);
}

double KnobBase::ValueToPosition(double v) const {
    double p = 0.0;
    if (taper_ == KnobTaper::kList) {
        // With fewer than two entries the division below would have no usable divisor.
        if (customValues_.size() < 2) return 0.0;
        std::size_t nearest = 0;
        for (std::size_t i = 1; i < customValues_.size(); ++i) {
            // The strict comparison lets the earlier entry win a tie: 0.5 in {0, 1} picks 0.
            if (std::fabs(customValues_[i] - v) < std::fabs(customValues_[nearest] - v)) nearest = i;
        }
        p = static_cast<double>(nearest) / static_cast<double>(customValues_.size() - 1);
    } else {
        const double span = max_ - min_;
        // A range without width has no shares; its start stands for them.
        const double share = span != 0.0 ? (v - min_) / span : 0.0;
        p = std::clamp(TaperShareToPosition(taper_, share, IsBipolar()), 0.0, 1.0);
    }
    return inverted_ ? 1.0 - p : p;
}

double KnobBase::GetValue() const {
    double value = PositionToValue(position_);
    if (quantizationStep_ > 0.0) {
        // Multiples count from 0, not from min_, and the clamp then keeps the ends reachable: on
        // 1..10 with step 4, 10 rounds to 12 and comes back as 10.
        value = std::round(value / quantizationStep_) * quantizationStep_;
        value = std::clamp(value, min_, max_);
    }
    return value;
}

void KnobBase::SetValue(double value, bool notify) {
    // Compared with the unrounded value; an equal one skips the conversion, which could shift the
    // position by a rounding error.
    if (value == PositionToValue(position_)) return;
    const double p = ValueToPosition(value);
    // A value that is no number has no place on the travel; the knob keeps its own.
    if (p == position_ || std::isnan(p)) return;
    position_ = p;
    KnobPositionChanged();
    if (notify) NotifyValueChanged(GetValue());
}

void KnobBase::ResetToDefault() {
    if (!hasDefault_) return;
    SetValue(defaultValue_, true);
    // Runs even when the knob already stood at its default and SetValue told nobody.
    PropagateValue(defaultValue_);
}

void KnobBase::StartDrag(int x, int y) {
    // Set by the first Drag, so a plain click sends no drag start or end.
    dragging_ = false;
    fineMode_ = false;
    dragAccumulator_ = 0.0;
    lastDragX_ = x;
    lastDragY_ = y;
    NotifyStartContinuous();
}

void KnobBase::Drag(double x, double y, bool fine) {
    if (!dragging_) {
        dragging_ = true;
        NotifyDragStarted();
    }
    const double dx = x - lastDragX_;
    const double dy = y - lastDragY_;
    // Updated before the early return and on small moves too, so each call adds just its own
    // distance.
    lastDragX_ = x;
    lastDragY_ = y;
    if (dx == 0.0 && dy == 0.0) return;
    // Upward and rightward movements raise the value; on equal magnitudes the vertical one counts.
    double movement = std::fabs(dx) > std::fabs(dy) ? dx : -dy;
    if (fine != fineMode_) {
        // Movement gathered in one mode must not complete a step of the other mode's size.
        dragAccumulator_ = 0.0;
        fineMode_ = fine;
    }
    // List and quantized knobs have one step size; their fine mode moves five times slower.
    if (fine && fineIncrement_ == normalIncrement_) movement *= kFineMovementScale;
    dragAccumulator_ += movement;
    if (std::fabs(dragAccumulator_) < pixelsPerStep_) return;

    const double sign = dragAccumulator_ < 0.0 ? -1.0 : 1.0;
    // Whole steps are taken and the rest is kept with its sign: at 3 points per step, -7.5 gives
    // two steps down and leaves -1.5.
    const double steps = std::floor(std::fabs(dragAccumulator_) / pixelsPerStep_);
    dragAccumulator_ = sign * (std::fabs(dragAccumulator_) - steps * pixelsPerStep_);
    const double increment = fine ? fineIncrement_ : normalIncrement_;
    const double p = std::clamp(position_ + sign * steps * increment, 0.0, 1.0);
    if (p != position_) {
        position_ = p;
        KnobPositionChanged();
        NotifyValueChanged(GetValue());
    }
    // Sent for each completed step, even at an end of the travel where the position no longer
    // changes.
    NotifyUpdateContinuous(GetValue());
}

void KnobBase::EndDrag() {
    // The flag stays set until the next StartDrag, so a second call would report the end again.
    if (dragging_) NotifyDragEnded();
}

// A listener may unregister itself or others while it is told: walk a copy, skipping the ones
// that left meanwhile.
template <class Call>
void KnobBase::TellListeners(const Call& call) {
    const std::vector<KnobListener*> listeners = listeners_;
    for (KnobListener* listener : listeners) {
        // A listener deleted during the round has left listeners_, so its copied pointer is
        // compared but not followed. The knob itself must outlive the round.
        if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) call(listener);
    }
}

void KnobBase::NotifyValueChanged(double value) {
    TellListeners([&](KnobListener* listener) { listener->OnKnobValueChanged(this, value); });
}

void KnobBase::NotifyDragStarted() {
    TellListeners([&](KnobListener* listener) { listener->OnKnobDragStarted(this); });
}

void KnobBase::NotifyDragEnded() {
    TellListeners([&](KnobListener* listener) { listener->OnKnobDragEnded(this); });
}

}  // namespace QuorvelanderGUI
