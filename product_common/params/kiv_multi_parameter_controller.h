// Parameter controller over one storage, or over the host storage followed by a private one,
// so that one index space covers every engine parameter. It caches each parameter's normalized
// and plain value and definition change count, notices changes made behind its back and tells
// its listener about them.
//
// Threads: the caches are atomics; GetParameter may run on the audio thread. On a thread marked
// real-time (KivRealtimeThreadScope) listeners are never called: the notification waits in a
// per-parameter flag until DeliverPendingNotifications, which the idle pass calls while it holds
// the scripts' Lua lock. The listener link changes only under that lock as well.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "product_common/params/kiv_parameter_controller.h"
#include "product_common/params/kiv_parameter_storage.h"

class KivMultiParameterController : public KivParameterControllerInterface {
public:
    KivMultiParameterController(MultiParameterStorage* storage, bool notifyHost);
    KivMultiParameterController(MultiParameterStorage* first, MultiParameterStorage* second, bool notifyHost);
    ~KivMultiParameterController() override;

    // Gestures reach the first storage's host for automatable parameters, unless suppressed.
    void BeginParameterChange(size_t index) override;
    void EndParameterChange(size_t index) override;
    // Stores the plain value; the storage gets its normalized value (as host automation when
    // notifying and not suppressed). The listener does not hear of the caller's own change.
    void SetParameter(size_t index, float value) override;
    float GetParameter(size_t index) override;
    void SyncParameters() override;
    // The engine was handed pushed (plain) for index and holds held: the step of a stepped
    // record, or the step its own control snapped to. The storage takes held's normalized value,
    // so that the host reads the value a saved state gives back. Only while the cache still
    // describes pushed and the storage still holds its value (a newer value wins), and only where
    // the record holds held exactly. Neither the host nor the listener hears of it. Lock-free,
    // for the audio thread too; the plain value now stored, or nullopt when nothing changed.
    std::optional<float> SettleParameter(size_t index, float pushed, float held);

    // Where one parameter lives, looked up once so that a push reads and settles it with one lookup.
    struct Found {
        MultiParameterStorage* storage = nullptr;   ///< null outside
        size_t index = 0;                           ///< index within storage
        const ParameterRecord* record = nullptr;    ///< null outside
        bool changedBehindBack = false;             ///< the lookup read a store another writer made
    };
    // GetParameter that also gives where index lives (nothing found outside).
    float LookUpParameter(size_t index, Found* found);
    // SettleParameter with the lookup LookUpParameter gave for the same index.
    std::optional<float> SettleFound(size_t index, const Found& found, float pushed, float held);
    // The engine holds plain value held for index, and the lookup found a store another writer
    // made (the engine's own controller publishing a loaded patch): when the storage holds
    // exactly held's normalized value, held becomes this controller's plain value too (a stepped
    // record would read it back as its nearest step) and the answer is true. Lock-free.
    bool AdoptStoredValue(size_t index, const Found& found, float held);

    // Links a listener that this controller owns: it lives until another one is adopted or the
    // controller goes.
    void AdoptListener(std::unique_ptr<KivParameterListener> listener);

    // Calls the listener for every notification queued on a real-time thread. Call it with the
    // listener's Lua lock held, never on the audio thread.
    void DeliverPendingNotifications();
    bool HasPendingNotifications() const { return anyPending_.load(std::memory_order_acquire); }

    MultiParameterStorage* GetFirstStorage() const { return first_; }
    MultiParameterStorage* GetSecondStorage() const { return second_; }
    size_t GetParameterCount() const { return count_; }
    // Any thread: how many stores were counted so far in what this controller reads (its
    // storages and its own plain values). A reader that finds it as it was before its last look
    // at the values finds them as it left them.
    uint64_t GetWriteCount() const {
        return plainWrites_.Read() + (first_ ? first_->GetWriteCount() : 0) + (second_ ? second_->GetWriteCount() : 0);
    }
    bool NotifiesHost() const { return notifyHost_; }

private:
    Found Find(size_t index) const;
    bool ChangedBehindBack(size_t index, const Found& where) const;
    void Refresh(size_t index);
    void Notify(size_t index, float plain);

    MultiParameterStorage* first_;
    MultiParameterStorage* second_;
    size_t count_;
    std::unique_ptr<std::atomic<float>[]> normalized_;
    std::unique_ptr<std::atomic<float>[]> plain_;
    std::unique_ptr<std::atomic<uint64_t>[]> changeCounts_;
    std::unique_ptr<std::atomic<bool>[]> pending_;
    std::atomic<bool> anyPending_{false};
    ParameterWriteCount plainWrites_;   // stores into plain_ that no storage counts
    bool notifyHost_;
    std::unique_ptr<KivParameterListener> ownedListener_;
};
