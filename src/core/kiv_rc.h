// Intrusive atomic reference count shared by modules and synth states.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace kiv {

class RC {
public:
    RC() : refCount_(1) {}
    virtual ~RC() = default;
    RC(const RC&) = delete;
    RC& operator=(const RC&) = delete;

    void AddRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference and deletes the object when it was the last. Returns true on delete.
    bool Release() {
        if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
            return true;
        }
        return false;
    }
    int64_t GetRefCount() const { return refCount_.load(std::memory_order_acquire); }

private:
    std::atomic<int64_t> refCount_;
};

/** For std::unique_ptr: gives the held reference back instead of deleting the object. */
struct ReleaseReference {
    /** Drops one reference of `object` (none when null). */
    void operator()(RC* object) const {
        if (object) object->Release();
    }
};

/** One counted reference owned by its holder, given back when the holder goes: also when the
 *  constructor of the object that holds it throws after it was made. */
template <class T>
using OwnedReference = std::unique_ptr<T, ReleaseReference>;

}  // namespace kiv
