// SampleRing<T>: a single-writer ring of a power-of-two size with a published write position.
// The writer pushes; every reader loads the write position and keeps its own read position.
//
// Threads: Push, Clear and the slot setters belong to one writer (the audio thread for the
// spectrum capture). Resize allocates and frees: call it only where the writer is not running
// (the engine changes sample rates while it holds the engine), never on the audio thread. Readers
// on another thread copy through CopyNewest or ReadNewest, which hold the storage lock for the copy,
// so a Resize waits until no reader is inside the old storage, and a reader never sees a freed
// one. Numeric slots are relaxed atomics, so a reader that falls nearly a whole ring behind reads
// values being overwritten (which a display accepts) without a data race.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

namespace qc4 {

template <class T>
class SampleRing {
    static constexpr bool kAtomicSlots = std::is_arithmetic_v<T>;
    using Slot = std::conditional_t<kAtomicSlots, std::atomic<T>, T>;

public:
    /// An empty ring: size 0, write index 1, no storage (every read yields nothing).
    SampleRing() = default;
    /// A ring of `size` slots (a power of two) holding T{}, write index 1.
    explicit SampleRing(int32_t size) { Resize(size); }
    /// Not copyable: readers hold its address.
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    /// Number of slots.
    int32_t Size() const { return sizeSeen_.load(std::memory_order_acquire); }
    /// Size - 1.
    int32_t Mask() const { return mask_; }
    /// Slot the next value goes to; the newest value sits one behind it. Any thread.
    int32_t WriteIndex() const { return writeIndex_.load(std::memory_order_acquire); }

    /// Writer: stores the value, then publishes the next write position.
    void Push(const T& value) {
        const int32_t w = writeIndex_.load(std::memory_order_relaxed);
        Store(data_[w], value);
        writeIndex_.store((w + 1) & mask_, std::memory_order_release);
    }
    /// Writer: pushes count values, each published as it is written (as Push does), with the
    /// ring's fields held in registers for the whole run. produce(i) gives value i.
    template <class Produce>
    void PushEach(size_t count, Produce&& produce) {
        Slot* const data = data_;
        const int32_t mask = mask_;
        int32_t w = writeIndex_.load(std::memory_order_relaxed);
        for (size_t i = 0; i < count; ++i) {
            Store(data[w], produce(i));
            w = (w + 1) & mask;
            writeIndex_.store(w, std::memory_order_release);
        }
    }
    /// Writer: pushes `size` copies of the value (a full turn: the write index ends where it began).
    void Fill(const T& value) {
        const int32_t n = size_;
        for (int32_t i = 0; i < n; ++i) Push(value);
    }
    /// Writer-side read of one slot (index masked).
    T Get(int32_t index) const { return Load(data_[index & mask_]); }
    /// Writer-side store into one slot (index masked), without publishing.
    void Set(int32_t index, const T& value) { Store(data_[index & mask_], value); }

    /// Not on the audio thread, never while the writer runs: `size` slots of T{} (a power of two,
    /// or 0 for an empty ring). The write position is kept, wrapped into the new size. Waits for a
    /// reader copying out of the old storage, which is freed only after the swap.
    void Resize(int32_t size) {
        std::vector<Slot> fresh(size_t(size > 0 ? size : 0));
        for (Slot& s : fresh) Store(s, T{});
        {
            std::lock_guard<std::mutex> lock(storageLock_);
            storage_.swap(fresh);
            size_ = size > 0 ? size : 0;
            sizeSeen_.store(size_, std::memory_order_release);
            mask_ = size_ > 0 ? size_ - 1 : 0;
            data_ = storage_.empty() ? nullptr : storage_.data();
            const int32_t w = writeIndex_.load(std::memory_order_relaxed);
            writeIndex_.store(size_ > 0 ? (w & mask_) : 1, std::memory_order_release);
        }
    }

    /// Reader: copies the `count` newest values into out, oldest first, and returns the write
    /// position the copy ends at; -1 (nothing copied) when the ring holds fewer than count slots.
    int32_t CopyNewest(T* out, int32_t count) const {
        std::lock_guard<std::mutex> lock(storageLock_);
        if (count <= 0 || count > size_) return -1;
        const int32_t w = writeIndex_.load(std::memory_order_acquire);
        int32_t from = (w - count) & mask_;
        for (int32_t i = 0; i < count; ++i) out[i] = Load(data_[(from + i) & mask_]);
        return w;
    }
    /// Reader: copies the `count` values written before position `end` into out, oldest first;
    /// false (nothing copied) when the ring holds fewer than count slots.
    bool CopyEnding(T* out, int32_t count, int32_t end) const {
        std::lock_guard<std::mutex> lock(storageLock_);
        if (count <= 0 || count > size_) return false;
        const int32_t from = (end - count) & mask_;
        for (int32_t i = 0; i < count; ++i) out[i] = Load(data_[(from + i) & mask_]);
        return true;
    }
    /// Reader: calls visit(value) for every value written from position `since` up to the
    /// current write position, oldest first, and returns that position; when visit returns false
    /// the scan stops and the position after that value is returned. A `since` from before a
    /// resize is wrapped into the current size.
    template <class Visit>
    int32_t ReadSince(int32_t since, Visit&& visit) const {
        std::lock_guard<std::mutex> lock(storageLock_);
        if (size_ == 0) return WriteIndex();
        const int32_t w = writeIndex_.load(std::memory_order_acquire);
        const int32_t n = (w - since) & mask_;
        for (int32_t i = 0; i < n; ++i)
            if (!visit(Load(data_[(since + i) & mask_]))) return (since + i + 1) & mask_;
        return w;
    }
    /// Bytes of slot storage.
    size_t StorageBytes() const { return storage_.capacity() * sizeof(Slot); }

private:
    static void Store(Slot& slot, const T& value) {
        if constexpr (kAtomicSlots)
            slot.store(value, std::memory_order_relaxed);
        else
            slot = value;
    }
    static T Load(const Slot& slot) {
        if constexpr (kAtomicSlots)
            return slot.load(std::memory_order_relaxed);
        else
            return slot;
    }

    int32_t size_ = 0;                     // under the storage lock, or by the writer
    std::atomic<int32_t> sizeSeen_{0};     // the same, for any thread
    int32_t mask_ = 0;
    std::atomic<int32_t> writeIndex_{1};
    std::vector<Slot> storage_;
    Slot* data_ = nullptr;
    mutable std::mutex storageLock_;
};

}  // namespace qc4
