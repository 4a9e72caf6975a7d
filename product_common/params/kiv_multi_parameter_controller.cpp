/*
 * Presents up to two storages as one run of parameter indices and caches each parameter's
 * normalized value, plain value and definition change count in atomics. Reads and writes first
 * compare the cache with the storage; a difference means someone else changed it, and Refresh then
 * reloads the entry and notifies the listener. On a realtime thread the notification is only
 * flagged, and DeliverPendingNotifications must be called later to send it. SettleFound and
 * AdoptStoredValue take the Found of an earlier lookup and reconcile the cache with a value held
 * elsewhere.
 */
#include "product_common/params/kiv_multi_parameter_controller.h"

#include <optional>
#include <utility>

namespace {

// Returns null for a count of zero. The explicit store gives every element a defined value, and
// relaxed order is enough because no other thread can see the array yet.
template <class T>
std::unique_ptr<std::atomic<T>[]> MakeCache(size_t count) {
    std::unique_ptr<std::atomic<T>[]> cache(count ? new std::atomic<T>[count] : nullptr);
    for (size_t i = 0; i < count; ++i) cache[i].store(T(), std::memory_order_relaxed);
    return cache;
}

}  // namespace

KivMultiParameterController::KivMultiParameterController(MultiParameterStorage* storage, bool notifyHost)
    : KivMultiParameterController(storage, nullptr, notifyHost) {}

// The caches are sized from count_, so count_ must be declared before them in the class. It is
// never recomputed here, so the storages must not grow or shrink afterwards.
KivMultiParameterController::KivMultiParameterController(MultiParameterStorage* first, MultiParameterStorage* second,
                                                         bool notifyHost)
    : first_(first),
      second_(second),
      count_((first ? first->GetRecordCount() : 0) + (second ? second->GetRecordCount() : 0)),
      normalized_(MakeCache<float>(count_)),
      plain_(MakeCache<float>(count_)),
      changeCounts_(MakeCache<uint64_t>(count_)),
      pending_(MakeCache<bool>(count_)),
      notifyHost_(notifyHost) {
    // Seeds the cache from the storages directly, without Refresh, so the starting values are not
    // announced as changes.
    for (size_t i = 0; i < count_; ++i) {
        const Found where = Find(i);
        const ParameterRecord* record = where.record;
        const uint64_t changes = record ? record->GetChangeCount() : 0;
        const float normalized = where.storage ? where.storage->GetValue(where.index) : 0.0f;
        normalized_[i].store(normalized, std::memory_order_relaxed);
        plain_[i].store(record ? record->PlainFromNormalized(normalized) : 0.0f, std::memory_order_relaxed);
        changeCounts_[i].store(changes, std::memory_order_relaxed);
    }
}

// Detaches the listener before the members, ownedListener_ among them, are destroyed.
KivMultiParameterController::~KivMultiParameterController() { SetListener(nullptr); }

// Inline: the library is built position independent, where an out-of-line member is called, never inlined.
inline KivMultiParameterController::Found KivMultiParameterController::Find(size_t index) const {
    // Example: with 3 records in the first storage, index 4 becomes index 1 of the second. There
    // is no range check here, so callers compare with count_ first. A null storage also gives a
    // null record.
    const size_t p = first_ ? first_->GetRecordCount() : 0;
    Found found;
    found.storage = index < p ? first_ : second_;
    found.index = index < p ? index : index - p;
    found.record = found.storage ? found.storage->GetRecord(found.index) : nullptr;
    return found;
}

// Both tests are needed: the value shows a store made by others, while the count shows a changed
// definition that can alter the plain value even when the normalized one stays the same.
inline bool KivMultiParameterController::ChangedBehindBack(size_t index, const Found& where) const {
    const ParameterRecord* record = where.record;
    const uint64_t changes = record ? record->GetChangeCount() : 0;
    const float normalized = where.storage ? where.storage->GetValue(where.index) : 0.0f;
    return changes != changeCounts_[index].load(std::memory_order_relaxed) ||
           normalized != normalized_[index].load(std::memory_order_relaxed);
}

void KivMultiParameterController::Refresh(size_t index) {
    const Found where = Find(index);
    const ParameterRecord* record = where.record;
    // The count first: a definition that changes meanwhile raises it again and is picked up later.
    const uint64_t changes = record ? record->GetChangeCount() : 0;
    const float normalized = where.storage ? where.storage->GetValue(where.index) : 0.0f;
    const float plain = record ? record->PlainFromNormalized(normalized) : 0.0f;
    normalized_[index].store(normalized, std::memory_order_relaxed);
    plain_[index].store(plain, std::memory_order_relaxed);
    changeCounts_[index].store(changes, std::memory_order_relaxed);
    Notify(index, plain);
}

void KivMultiParameterController::Notify(size_t index, float plain) {
    if (KivIsRealtimeThread()) {
        // Whether a listener exists is decided at delivery: the audio side never touches it.
        pending_[index].store(true, std::memory_order_release);
        // Set after the parameter's own flag, so a deliverer that sees this one also sees that
        // one.
        anyPending_.store(true, std::memory_order_release);
        return;
    }
    if (KivParameterListener* listener = GetListener()) listener->ParameterChanged(index, plain);
}

void KivMultiParameterController::DeliverPendingNotifications() {
    // Cleared before the scan: a change flagged during the scan sets it again and is found by the
    // next call at the latest.
    if (!anyPending_.exchange(false, std::memory_order_acq_rel)) return;
    for (size_t i = 0; i < count_; ++i) {
        // Several changes before delivery merge into one call with the latest value: 0.2 followed
        // by 0.7 reports only 0.7.
        if (!pending_[i].exchange(false, std::memory_order_acq_rel)) continue;
        if (KivParameterListener* listener = GetListener())
            listener->ParameterChanged(i, plain_[i].load(std::memory_order_relaxed));
    }
}

// Edit gestures go to the first storage alone, which holds the lowest indices, so the index is
// passed on without translation.
void KivMultiParameterController::BeginParameterChange(size_t index) {
    if (GetAutomationSuppressionDepth() != 0 || !notifyHost_ || !first_) return;
    const ParameterRecord* record = first_->GetRecord(index);
    if (record && record->CanAutomate()) first_->BeginEdit(index);
}

// Applies the same conditions as BeginParameterChange; the suppression depth must be zero at both
// calls for begin and end to pair up.
void KivMultiParameterController::EndParameterChange(size_t index) {
    if (GetAutomationSuppressionDepth() != 0 || !notifyHost_ || !first_) return;
    const ParameterRecord* record = first_->GetRecord(index);
    if (record && record->CanAutomate()) first_->EndEdit(index);
}

// Reading can have side effects: a value changed elsewhere is reloaded, and outside a realtime
// thread the listener is called before this returns.
float KivMultiParameterController::GetParameter(size_t index) {
    Found found;
    return LookUpParameter(index, &found);
}

// Hands the resolved storage and record back through found, so the caller can go on to SettleFound
// or AdoptStoredValue without a second Find. An index out of range gives 0 and an empty Found.
float KivMultiParameterController::LookUpParameter(size_t index, Found* found) {
    *found = Found();
    if (index >= count_) return 0.0f;
    *found = Find(index);
    // Recorded before Refresh, which brings the cache into line and so erases the evidence.
    found->changedBehindBack = ChangedBehindBack(index, *found);
    if (found->changedBehindBack) Refresh(index);
    return plain_[index].load(std::memory_order_relaxed);
}

void KivMultiParameterController::SetParameter(size_t index, float value) {
    if (index >= count_) return;
    const Found where = Find(index);
    // Takes in an outside change first, so the listener hears of it and the comparison below uses
    // the current normalized value.
    if (ChangedBehindBack(index, where)) Refresh(index);
    const ParameterRecord* record = where.record;
    const float normalized = record ? record->NormalizedFromPlain(value) : 0.0f;
    plain_[index].store(value, std::memory_order_relaxed);
    plainWrites_.NoteWrite();   // the plain value alone may have moved
    // A plain value that maps to the same normalized value stays in the cache only; neither
    // storage nor host is told.
    if (normalized == normalized_[index].load(std::memory_order_relaxed)) return;
    // Cached before the storage is written, so a lookup made during that call does not take this
    // value for an outside change.
    normalized_[index].store(normalized, std::memory_order_relaxed);
    if (!where.storage) return;
    if (notifyHost_ && GetAutomationSuppressionDepth() == 0)
        where.storage->SetValueAndNotifyHost(where.index, normalized);
    else
        where.storage->SetValue(where.index, normalized);
}

std::optional<float> KivMultiParameterController::SettleParameter(size_t index, float pushed, float held) {
    if (index >= count_) return std::nullopt;
    return SettleFound(index, Find(index), pushed, held);
}

// Replaces a pushed value with the one actually held, in storage and cache, and returns it on
// success. An empty result means the cache was left alone. The listener is not notified in either
// case.
std::optional<float> KivMultiParameterController::SettleFound(size_t index, const Found& where, float pushed,
                                                              float held) {
    if (index >= count_) return std::nullopt;
    const ParameterRecord* record = where.record;
    // A continuous record keeps the host's value unless the engine moved it to a step.
    if (!record || (!record->IsStepped() && held == pushed)) return std::nullopt;
    // The normalized value first: a writer stores the plain value before it.
    const float before = normalized_[index].load(std::memory_order_relaxed);
    // A different plain value means the parameter was written after the push, so held answers an
    // outdated value.
    if (plain_[index].load(std::memory_order_relaxed) != pushed) return std::nullopt;
    // Example for a stepped, linear record from 0 to 8: pushed 2.3 and held 2 give 0.25, which
    // reads back as exactly 2 and is accepted. The negated range test below also rejects NaN.
    const float after = record->NormalizedFromPlain(held);
    // Hosts exchange 0..1, and a value the record would read back as another plain value would
    // be pushed again every slice.
    if (!(after >= 0.0f && after <= 1.0f) || after == before || record->PlainFromNormalized(after) != held)
        return std::nullopt;
    // Find sets a record only together with its storage, so the pointer needs no check of its own.
    if (!where.storage->ReplaceValue(where.index, before, after)) return std::nullopt;
    normalized_[index].store(after, std::memory_order_relaxed);
    plain_[index].store(held, std::memory_order_relaxed);
    return held;
}

bool KivMultiParameterController::AdoptStoredValue(size_t index, const Found& where, float held) {
    if (index >= count_ || !where.record || !where.storage) return false;
    const float normalized = where.storage->GetValue(where.index);
    // A newer store since the lookup is the host's: it is read, and handed over, next time.
    if (normalized != normalized_[index].load(std::memory_order_relaxed) ||
        where.record->NormalizedFromPlain(held) != normalized)
        return false;
    if (plain_[index].load(std::memory_order_relaxed) != held) {
        plain_[index].store(held, std::memory_order_relaxed);
        plainWrites_.NoteWrite();
    }
    return true;
}

void KivMultiParameterController::SyncParameters() {
    // Without a listener the cache is left stale on purpose of detection: the differences remain
    // and a later call can still report them.
    if (!GetListener()) return;
    for (size_t i = 0; i < count_; ++i)
        if (ChangedBehindBack(i, Find(i))) Refresh(i);
}

void KivMultiParameterController::AdoptListener(std::unique_ptr<KivParameterListener> listener) {
    // The new listener is installed before the assignment below destroys the previous owned one,
    // so the registered pointer does not dangle in between.
    SetListener(listener.get());
    ownedListener_ = std::move(listener);
}
