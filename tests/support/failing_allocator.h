// An allocator that fails one chosen allocation of the process: linked into a test program, its
// malloc, calloc, realloc, aligned allocations and operator new take the place of the C library's
// and the C++ library's (or a sanitizer's) for the program and every library it loads, count each
// allocation of every thread once armed, and make the Nth fail as an exhausted heap would (a null
// pointer with ENOMEM, or std::bad_alloc from operator new). Everything else passes through.
// C++ allocations alone may be chosen: the GUI framework's heap blocks take a null pointer from
// malloc as memory to write to, which no code around them can answer for.
#pragma once

namespace testsupport {

/** Which allocations are counted and may fail. */
enum class FailedAllocations {
    kOperatorNew,   ///< C++ allocations only (operator new, so every container and string)
    kEvery,         ///< the C library's too (malloc, calloc, realloc, the aligned ones)
};

/** Counts allocations from now on and fails the `nth` (1 = the next) and the `run` - 1 after it;
    0 counts without failing. A plug-in library tries a failed allocation once more after giving
    back the reserve it keeps: a run of two makes the failure reach the call it was made for. */
void ArmAllocationFailure(long nth, FailedAllocations kinds = FailedAllocations::kOperatorNew, long run = 1);

/** Stops counting; true when the chosen allocation was reached (and failed). */
bool DisarmAllocationFailure();

/** Allocations counted since the last arming. */
long CountedAllocations();

/** Of CountedAllocations, those made on the thread that armed the failure (a host's own calls). */
long CountedOnArmingThread();

/** From now on, the counted allocations whose stack passes through a function of the loaded
 * libraries whose file names contain `library`, and whose symbol name contains `symbolPart`, are
 * also counted apart (CountedWithin); false when no such function was found (a stripped library). */
bool CountApartWithin(const char* library, const char* symbolPart);

/** Of CountedAllocations, those whose stack passed through the functions of CountApartWithin. */
long CountedWithin();

/** The spared libraries' own C allocations made since the last arming (see SpareLibraries). */
long SparedAllocations();

/** From now on, the C allocations that the code of the loaded libraries whose file names contain
 * one of `names` makes itself are neither counted nor failed. */
void SpareLibraries(const char* const* names, int count);

}  // namespace testsupport
