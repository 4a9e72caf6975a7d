// The C++ side of platform/kiv_allocation_reserve.c: an operator new of a plug-in library's own
// code or of the archives it links that fails frees the reserve and tries once more.
//
// The GUI framework allocates in places no exception may leave: a thread's entry (its
// thread-local holder, before the thread's own handler), destructors that post a message,
// callbacks that the message loop calls inside a noexcept frame. A std::bad_alloc there ends the
// host through std::terminate. Each plug-in library is linked with --wrap for the operator new
// family (cmake/Plugin.cmake); the host's own operator new and the C++ library's are untouched.
#include <cstddef>
#include <new>

#include "platform/kiv_allocation_reserve.h"

extern "C" {
void* __real__Znwm(std::size_t size);
void* __real__Znam(std::size_t size);
void* __real__ZnwmSt11align_val_t(std::size_t size, std::align_val_t alignment);
void* __real__ZnamSt11align_val_t(std::size_t size, std::align_val_t alignment);
void* __real__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;
void* __real__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept;
void* __real__ZnwmSt11align_val_tRKSt9nothrow_t(std::size_t size, std::align_val_t alignment,
                                                 const std::nothrow_t& tag) noexcept;
void* __real__ZnamSt11align_val_tRKSt9nothrow_t(std::size_t size, std::align_val_t alignment,
                                                 const std::nothrow_t& tag) noexcept;
}

namespace {

template <class Allocate>
void* WithOneMoreTry(Allocate allocate) {
    try {
        return allocate();
    } catch (const std::bad_alloc&) {
        kiv_allocation_reserve_release();
    }
    return allocate();
}

template <class Allocate>
void* WithOneMoreTryNoThrow(Allocate allocate) noexcept {
    if (void* block = allocate()) return block;
    kiv_allocation_reserve_release();
    return allocate();
}

}  // namespace

extern "C" {

void* __wrap__Znwm(std::size_t size) {
    return WithOneMoreTry([&] { return __real__Znwm(size); });
}

void* __wrap__Znam(std::size_t size) {
    return WithOneMoreTry([&] { return __real__Znam(size); });
}

void* __wrap__ZnwmSt11align_val_t(std::size_t size, std::align_val_t alignment) {
    return WithOneMoreTry([&] { return __real__ZnwmSt11align_val_t(size, alignment); });
}

void* __wrap__ZnamSt11align_val_t(std::size_t size, std::align_val_t alignment) {
    return WithOneMoreTry([&] { return __real__ZnamSt11align_val_t(size, alignment); });
}

void* __wrap__ZnwmRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
    return WithOneMoreTryNoThrow([&] { return __real__ZnwmRKSt9nothrow_t(size, tag); });
}

void* __wrap__ZnamRKSt9nothrow_t(std::size_t size, const std::nothrow_t& tag) noexcept {
    return WithOneMoreTryNoThrow([&] { return __real__ZnamRKSt9nothrow_t(size, tag); });
}

void* __wrap__ZnwmSt11align_val_tRKSt9nothrow_t(std::size_t size, std::align_val_t alignment,
                                                 const std::nothrow_t& tag) noexcept {
    return WithOneMoreTryNoThrow([&] { return __real__ZnwmSt11align_val_tRKSt9nothrow_t(size, alignment, tag); });
}

void* __wrap__ZnamSt11align_val_tRKSt9nothrow_t(std::size_t size, std::align_val_t alignment,
                                                 const std::nothrow_t& tag) noexcept {
    return WithOneMoreTryNoThrow([&] { return __real__ZnamSt11align_val_tRKSt9nothrow_t(size, alignment, tag); });
}

}  // extern "C"
