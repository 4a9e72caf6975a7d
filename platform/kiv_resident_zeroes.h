// Zeroed memory whose pages are all in RAM when it is handed out. A large block the audio thread
// writes all over would otherwise have its pages faulted in one by one: by the zeroing while an
// instance opens, each fault an exception into the kernel (in a forked or virtualised process, a
// copy or a TLB shoot-down besides), or later on the audio thread. Here a large block comes from
// the system zeroed and filled in by one call; a small one comes from the heap. A large block
// that the thread building it need not pay for (an effect's lines, in a patch the host may
// replace at once) is filled by the same call a little later on the housekeeping thread instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace kiv {

// When a large block's pages come into RAM.
enum class ZeroesResidency : uint8_t {
    kNow,    // before it is handed out
    kSoon,   // at the housekeeping thread's next filling of queued blocks (kiv_large_pages.h);
             // a write before then faults its page in
};

// Allocates bytes of zeroes (throws std::bad_alloc); 0 bytes gives null. Call off the audio thread.
void* AllocateResidentZeroes(std::size_t bytes, ZeroesResidency residency = ZeroesResidency::kNow);
// Frees what AllocateResidentZeroes gave for the same bytes and residency; null is ignored. A
// block still queued for filling leaves the queue (waiting while it is being filled).
void FreeResidentZeroes(void* memory, std::size_t bytes, ZeroesResidency residency = ZeroesResidency::kNow);
// What AllocateResidentZeroes(bytes) holds once it has returned, address space and RAM alike:
// whole pages where the block is mapped, else the bytes themselves.
std::size_t ResidentZeroesFootprint(std::size_t bytes);

// A fixed array of n elements that are all zero bits when fresh. The zeroes are the system's own
// (fresh pages or calloc): nothing here writes them again, since on a virtual machine the first
// write to each page still costs about a page fault even when the page is already in RAM.
// Element types must read as zero from zero bits.
template <class T>
class ResidentZeroesArray {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_default_constructible<T>::value,
                  "the elements are taken as they lie in fresh memory");

public:
    ResidentZeroesArray() = default;
    // Allocates (throws std::bad_alloc): call off the audio thread.
    explicit ResidentZeroesArray(std::size_t n, ZeroesResidency residency = ZeroesResidency::kNow)
        : residency_(residency) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        data_ = static_cast<T*>(AllocateResidentZeroes(n * sizeof(T), residency));
        size_ = n;
    }
    ResidentZeroesArray(ResidentZeroesArray&& other) noexcept
        : data_(other.data_), size_(other.size_), residency_(other.residency_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    ResidentZeroesArray& operator=(ResidentZeroesArray&& other) noexcept {
        if (this != &other) {
            Free();
            data_ = other.data_;
            size_ = other.size_;
            residency_ = other.residency_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    ResidentZeroesArray(const ResidentZeroesArray&) = delete;
    ResidentZeroesArray& operator=(const ResidentZeroesArray&) = delete;
    ~ResidentZeroesArray() { Free(); }

    std::size_t size() const { return size_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    void Free() noexcept {
        FreeResidentZeroes(data_, size_ * sizeof(T), residency_);
        data_ = nullptr;
        size_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    ZeroesResidency residency_ = ZeroesResidency::kNow;
};

}  // namespace kiv
