/*
 * Keeps parameter definitions and normalized values, and converts between these values, plain
 * units and display text. ParameterRecord handles inversion and steps itself and leaves continuous
 * ranges to the curve of SkewedRange. The range numbers and values are atomics that can be read
 * without a lock, while names and formatters are guarded by textLock_. Counts raised after a
 * change tell readers with caches to look again. The host storage also reports a value to its
 * host; the private one just keeps it.
 */
#include "product_common/params/kiv_parameter_storage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// --- SkewedRange -----------------------------------------------------------------------------------

void SkewedRange::Define(float minimum, float maximum, float defaultValueIn) {
    // A new definition drops the mirrored mode, so SetSymmetric has to follow a SetRecord that
    // changes the range.
    symmetric = 0;
    min = minimum;
    max = maximum;
    defaultValue = defaultValueIn;
    span = maximum - minimum;
    const float h = (defaultValueIn - minimum) / span;
    // A default on the edge of the range (or outside it, or an empty range) has no curve
    // through it: such ranges stay linear.
    if (std::fabs(0.5f - h) > 0.0001f && h > 0.0f && h < 1.0f) {
        // Picks the exponential that passes through the default at normalized 0.5. For 0 to 100
        // with default 20, h is 0.2, l is ln 4 and expm1K is 15; halfway, expm1(ln 4) / 15 = 3 /
        // 15 leads back to 20. A default at the centre would make l zero and the division by it
        // impossible, hence the tolerance above.
        const double l = std::log(1.0 / h - 1.0);
        skew = 1.0f;
        k = static_cast<float>(2.0 * l);
        expK = static_cast<float>(std::exp(2.0 * l));
        expm1K = static_cast<float>(std::expm1(2.0 * l));
        invK = static_cast<float>(0.5 / l);
    } else {
        skew = 0.0f;
    }
}

float SkewedRange::FromNormalized(float normalized) const {
    auto plain = [this](double d) {
        if (skew != 0.0f) return min + span * std::expm1(static_cast<double>(k) * d) / expm1K;
        return min + static_cast<double>(span) * d;
    };
    if (!symmetric) return static_cast<float>(plain(normalized));
    // In mirrored mode the curve serves the upper half and its negative the lower. For 0 to 100
    // with default 20, 0.75 reads the curve at 0.5 and gives 20, while 0.25 gives -20.
    if (normalized >= 0.5f) return static_cast<float>(plain(2.0 * normalized - 1.0));
    return static_cast<float>(-plain(1.0 - 2.0 * normalized));
}

float SkewedRange::ToNormalized(float plainValue) const {
    auto fraction = [this](double offset) {
        // An empty range has no span to divide by, so any value lands on 0, or on 0.5 in mirrored
        // mode. Results are not clamped: in a linear range of 0 to 10, 15 gives 1.5.
        if (span == 0.0f) return 0.0;
        double r = offset / span;
        if (skew != 0.0f) {
            // Below the bottom of a skewed curve the logarithm has no value: the bottom it is.
            const double x = r * expm1K;
            // Undoes FromNormalized: for 20 in 0 to 100 with default 20, x is 0.2 * 15 = 3, and
            // log1p(3) * 0.5 / ln 4 is 0.5.
            r = x > -1.0 ? std::log1p(x) * invK : 0.0;
        }
        return r;
    };
    if (!symmetric) return static_cast<float>(fraction(static_cast<double>(plainValue) - min));
    if (plainValue >= 0.0f) return static_cast<float>(0.5 + fraction(static_cast<double>(plainValue) - min) / 2.0);
    // The sign is turned first: -20 becomes 20, whose curve position 0.5 is halved and taken off
    // the middle, giving 0.25.
    return static_cast<float>(0.5 - fraction(-(static_cast<double>(plainValue) + min)) / 2.0);
}

// --- ParameterRecord ---------------------------------------------------------------------------------

SkewedRange ParameterRecord::GetRange() const {
    // The fields are loaded one by one, so a copy taken during StoreRange can mix two definitions.
    // The change count raised afterwards tells a caching reader to compute again.
    SkewedRange r;
    r.min = range_.min.load(std::memory_order_relaxed);
    r.max = range_.max.load(std::memory_order_relaxed);
    r.defaultValue = range_.defaultValue.load(std::memory_order_relaxed);
    r.span = range_.span.load(std::memory_order_relaxed);
    r.skew = range_.skew.load(std::memory_order_relaxed);
    r.k = range_.k.load(std::memory_order_relaxed);
    r.expK = range_.expK.load(std::memory_order_relaxed);
    r.expm1K = range_.expm1K.load(std::memory_order_relaxed);
    r.invK = range_.invK.load(std::memory_order_relaxed);
    r.symmetric = range_.symmetric.load(std::memory_order_relaxed);
    return r;
}

void ParameterRecord::StoreRange(const SkewedRange& r) {
    range_.min.store(r.min, std::memory_order_relaxed);
    range_.max.store(r.max, std::memory_order_relaxed);
    range_.defaultValue.store(r.defaultValue, std::memory_order_relaxed);
    range_.span.store(r.span, std::memory_order_relaxed);
    range_.skew.store(r.skew, std::memory_order_relaxed);
    range_.k.store(r.k, std::memory_order_relaxed);
    range_.expK.store(r.expK, std::memory_order_relaxed);
    range_.expm1K.store(r.expm1K, std::memory_order_relaxed);
    range_.invK.store(r.invK, std::memory_order_relaxed);
    range_.symmetric.store(r.symmetric, std::memory_order_relaxed);
}

void ParameterRecord::SetSymmetric(bool symmetric) {
    range_.symmetric.store(symmetric ? 1 : 0, std::memory_order_relaxed);
    // Plain values computed earlier depend on the mode, so switching it counts as a change of
    // definition.
    changeCount_.fetch_add(1, std::memory_order_acq_rel);
    writes_->NoteWrite();
}

float ParameterRecord::PlainFromNormalized(float normalized) const {
    const SkewedRange r = GetRange();
    // Inversion acts on the normalized side: before the steps or curve here, after them in
    // NormalizedFromPlain, so that the two undo each other.
    if (IsInverted()) normalized = 1.0f - normalized;
    if (IsStepped()) {
        const float lo = r.symmetric ? -r.max : r.min;
        // Each step gets an equal share of the travel. For 0 to 3, 0.5 gives floor(4 * 0.5) = 2;
        // 1.0 would give 4, one past the end, so the minimum holds it at 3.
        return std::min(std::floor((r.max - lo + 1.0f) * normalized), r.max - lo) + lo;
    }
    return r.FromNormalized(normalized);
}

float ParameterRecord::NormalizedFromPlain(float plain) const {
    const SkewedRange r = GetRange();
    float n = 0.0f;
    if (IsStepped()) {
        // Spreads the steps evenly from 0 to 1. In 0 to 3, step 2 becomes 2/3, which
        // PlainFromNormalized reads back as floor(4 * 2/3) = 2.
        const float lo = r.symmetric ? -r.max : r.min;
        // A single step has no travel: it sits at the bottom.
        n = r.max != lo ? (plain - lo) / (r.max - lo) : 0.0f;
    } else {
        n = r.ToNormalized(plain);
    }
    return IsInverted() ? 1.0f - n : n;
}

// --- MultiParameterStorage -----------------------------------------------------------------------------

MultiParameterStorage::MultiParameterStorage(size_t maxNameLength, size_t maxValueLength)
    : maxNameLength_(maxNameLength), maxValueLength_(maxValueLength) {}

MultiParameterStorage::~MultiParameterStorage() = default;

void MultiParameterStorage::Resize(size_t count) {
    // Keeps FormatValue and GetName away from records while they are added or removed. Both happen
    // at the end, so the remaining records keep their definitions. New ones get the storage's
    // write counter, through which SetSymmetric reports.
    std::lock_guard<std::mutex> lock(textLock_);
    while (records_.size() > count) records_.pop_back();
    while (records_.size() < count) records_.emplace_back(&writes_);
    CountWrite();
}

void MultiParameterStorage::SetRecord(size_t index, const char* name, float min, float max, float defaultValue,
                                      bool stepped, bool canAutomate, bool inverted, const char* formatterName,
                                      float displayFactor, const std::vector<std::string>& valueNames) {
    if (index >= records_.size()) return;
    ParameterRecord& r = records_[index];
    if (!name) name = "";
    {
        std::lock_guard<std::mutex> lock(textLock_);
        // When these fields all match, the counts stay put and cached values remain valid.
        if (r.name_ == name && r.minCopy_ == min && r.maxCopy_ == max && r.defaultCopy_ == defaultValue &&
            r.IsStepped() == stepped && r.CanAutomate() == canAutomate && r.IsInverted() == inverted)
            return;
        SkewedRange range = r.GetRange();
        range.Define(min, max, defaultValue);
        r.StoreRange(range);
        // FormatValue reads these copies under the text lock, so it sees limits that belong to the
        // names and formatter, which the separate atomics could not promise.
        r.minCopy_ = min;
        r.maxCopy_ = max;
        r.defaultCopy_ = defaultValue;
        r.stepped_.store(stepped, std::memory_order_relaxed);
        r.name_ = name;
        r.canAutomate_.store(canAutomate, std::memory_order_relaxed);
        r.inverted_.store(inverted, std::memory_order_relaxed);
        r.formatter_ = kiv::Formatter::Get(formatterName);
        r.displayFactor_ = displayFactor;
        r.valueNames_ = valueNames;
    }
    // Last, so that a reader that sees the new count also sees the new definition.
    r.changeCount_.fetch_add(1, std::memory_order_acq_rel);
    CountWrite();
}

int MultiParameterStorage::FormatValue(size_t index, float plainValue, char* text, size_t size) const {
    std::lock_guard<std::mutex> lock(textLock_);
    if (index >= records_.size()) return std::snprintf(text, size, "N/A");
    const ParameterRecord& r = records_[index];
    const auto& names = r.valueNames_;
    if (r.IsStepped() && !names.empty()) {
        const double n = static_cast<double>(names.size());
        const double lo = r.minCopy_;
        const double hi = r.maxCopy_;
        const double steps = std::trunc(hi - lo) + 1.0;
        double which = 0.0;
        // With one name per step the value is rounded to the nearest: 1.6 in 0 to 3 with four
        // names gives floor(2.1) = 2. Otherwise the names share the range: with three names over 0
        // to 100, 50 gives floor(1.5) = 1, and 100 is held at the last, 2.
        if (n == steps) which = std::floor(plainValue + 0.5 - lo);
        else which = std::floor(std::min(std::max((plainValue - lo) * n / (hi - lo), 0.0), n - 1.0));
        // Values below the range (or a range without span) name no step.
        if (which >= 0.0 && which < n) return std::snprintf(text, size, "%s", names[static_cast<size_t>(which)].c_str());
    }
    return r.formatter_.format(plainValue * r.displayFactor_, r.minCopy_, r.maxCopy_, r.defaultCopy_, text, size);
}

// The caller's buffer needs room for 8 bytes, the terminator included. An index the host does not
// see gives an empty text, even when a record exists for it.
void MultiParameterStorage::GetDisplayText(size_t index, size_t hostVisibleCount, char* text) const {
    constexpr size_t kDisplaySize = 8;
    if (!text) return;
    text[0] = '\0';
    if (index >= hostVisibleCount) return;
    const ParameterRecord* r = GetRecord(index);
    const float plain = r ? r->PlainFromNormalized(GetValue(index)) : 0.0f;
    FormatValue(index, plain, text, kDisplaySize);
}

// Returns a copy, since SetRecord may replace the name as soon as the lock is released.
std::string MultiParameterStorage::GetName(size_t index) const {
    std::lock_guard<std::mutex> lock(textLock_);
    return index < records_.size() ? records_[index].name_ : std::string();
}

// --- Storages with values ------------------------------------------------------------------------------

void MultiParameterStorageWithValues::Resize(size_t count) {
    MultiParameterStorage::Resize(count);
    if (count == valueCount_) return;
    // Values below both the old and the new count survive, and added ones start at normalized 0.
    // The swap takes no lock, so it needs a moment when no other thread uses the values.
    std::unique_ptr<std::atomic<float>[]> values(count ? new std::atomic<float>[count] : nullptr);
    for (size_t i = 0; i < count; ++i)
        values[i].store(i < valueCount_ ? values_[i].load(std::memory_order_relaxed) : 0.0f, std::memory_order_relaxed);
    values_ = std::move(values);
    valueCount_ = count;
    CountWrite();
}

float MultiParameterStorageWithValues::GetValue(size_t index) const {
    return index < valueCount_ ? values_[index].load(std::memory_order_relaxed) : 0.0f;
}

void MultiParameterStorageWithValues::SetValue(size_t index, float value) {
    if (index >= valueCount_) return;
    values_[index].store(value, std::memory_order_relaxed);
    // Counted after the store: the other way round, a reader could note the new count, read the
    // old value and then miss the new one.
    CountWrite();
}

bool MultiParameterStorageWithValues::ReplaceValue(size_t index, float expected, float value) {
    if (index >= valueCount_) return false;
    // Writes just while the slot still holds the expected value, so a newer one from another
    // thread wins. The comparison is of bits: 0.0 does not match -0.0. A failed attempt is not
    // counted, as nothing changed.
    if (!values_[index].compare_exchange_strong(expected, value, std::memory_order_relaxed)) return false;
    CountWrite();
    return true;
}

MultiParameterStorageVST::MultiParameterStorageVST(MultiParameterStorageHost* host)
    : MultiParameterStorageWithValues(64, 8), host_(host) {
    // The host may be null, in which case the limits of 64 and 8 stand and later calls just store
    // values.
    if (host_ && host_->GetHostVendorString() == "MAGIX") maxNameLength_ = 8;
}

intptr_t MultiParameterStorageVST::SetValueAndNotifyHost(size_t index, float value) {
    // Stored before the host is told, so that a host reading the parameter back during the call
    // finds the new value. The result is the host's answer, or 0 when it was not asked.
    SetValue(index, value);
    // The host hears only of parameters it has.
    if (!host_ || index >= GetValueCount()) return 0;
    return host_->AutomateParameter(index, value);
}

void MultiParameterStorageVST::BeginEdit(size_t index) {
    if (host_) host_->BeginParameterEdit(index);
}

void MultiParameterStorageVST::EndEdit(size_t index) {
    if (host_) host_->EndParameterEdit(index);
}

void MultiParameterStorageVST::UpdateHostDisplay() {
    if (host_) host_->UpdateParameterDisplay();
}

MultiParameterStoragePrivate::MultiParameterStoragePrivate() : MultiParameterStorageWithValues(64, 32) {}

// There is no host to tell, so this is a plain store. The shared signature lets a caller treat
// both storages alike.
intptr_t MultiParameterStoragePrivate::SetValueAndNotifyHost(size_t index, float value) {
    SetValue(index, value);
    return 0;
}
