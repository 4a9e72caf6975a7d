// Memory that the audio thread may still be reading is unpublished first and freed later, on
// another thread, once the audio thread has left every processing call that could have seen it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kiv {

// The audio thread brackets each processing call; the count is odd while it is inside one.
class AudioEpoch {
public:
    void Enter() { count_.fetch_add(1); }
    void Leave() { count_.fetch_add(1); }
    // Taken after the memory was unpublished.
    uint64_t Mark() const { return count_.load(); }
    // True once no processing call that was running at the mark can still be running.
    bool HasPassed(uint64_t mark) const { return (mark & 1) == 0 || count_.load() > mark; }

private:
    std::atomic<uint64_t> count_{0};
};

// Deleters waiting for the audio thread. Never used on the audio thread.
class AudioRetireList {
public:
    explicit AudioRetireList(const AudioEpoch& epoch) : epoch_(epoch) {}
    ~AudioRetireList() { FreeAll(); }
    AudioRetireList(const AudioRetireList&) = delete;
    AudioRetireList& operator=(const AudioRetireList&) = delete;

    // Call after the memory can no longer be reached by a processing call that starts now.
    void Retire(std::function<void()> deleter) {
        const uint64_t mark = epoch_.Mark();
        if (epoch_.HasPassed(mark)) {
            deleter();
            return;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        pending_.emplace_back(mark, std::move(deleter));
    }
    // Frees what the audio thread has let go of.
    void Collect() {
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            size_t kept = 0;
            for (size_t i = 0; i < pending_.size(); ++i) {
                if (epoch_.HasPassed(pending_[i].first)) ready.push_back(std::move(pending_[i].second));
                else if (kept++ != i) pending_[kept - 1] = std::move(pending_[i]);
            }
            pending_.erase(pending_.begin() + std::ptrdiff_t(kept), pending_.end());
        }
        for (auto& d : ready) d();
    }
    // Only once the audio thread has stopped for good.
    void FreeAll() {
        std::vector<std::pair<uint64_t, std::function<void()>>> all;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            all.swap(pending_);
        }
        for (auto& p : all) p.second();
    }
    size_t PendingCount() {
        std::lock_guard<std::mutex> guard(mutex_);
        return pending_.size();
    }

private:
    const AudioEpoch& epoch_;
    std::mutex mutex_;
    std::vector<std::pair<uint64_t, std::function<void()>>> pending_;
};

// One object the audio thread reads through an atomic pointer, owned by the holder: publishing a
// new one retires the old one through a retire list; the holder's destruction frees the current
// one. Declare it after the retire list it uses, so that it goes first.
template <typename T>
class PublishedObject {
public:
    PublishedObject() = default;
    // T must be complete where the holder goes: deleting an incomplete T would skip its destructor.
    ~PublishedObject() {
        static_assert(sizeof(T) > 0, "PublishedObject<T> destroyed where T is incomplete");
        delete object_.exchange(nullptr);
    }
    PublishedObject(const PublishedObject&) = delete;
    PublishedObject& operator=(const PublishedObject&) = delete;

    // Any thread, the audio thread too: the object now published, or null.
    T* Get(std::memory_order order = std::memory_order_acquire) const { return object_.load(order); }
    // Not the audio thread: publishes object; the one it replaces is freed once the audio thread
    // can no longer hold it.
    void Publish(std::unique_ptr<T> object, AudioRetireList& retire) {
        if (T* old = object_.exchange(object.release(), std::memory_order_acq_rel))
            retire.Retire([old] { delete old; });
    }

private:
    std::atomic<T*> object_{nullptr};
};

}  // namespace kiv
