// The end of the library that holds this code. A host may unload a plug-in library (dlclose of its
// last reference) and load it again later, an update perhaps; every process-wide object of the
// library must then be gone with it, its threads joined and its memory and descriptors freed,
// because nothing of the old copy can be reached afterwards. At the process's exit the same objects
// are left alone: instances may still be open and their threads still running.
//
// The dynamic loader tells the two ends apart by order. A dlclose runs the library's destructor
// functions (its .fini_array, last entry first) before its static destructors, which the first
// entry (crtbegin's __do_global_dtors_aux, through __cxa_finalize) runs. exit() runs every static
// destructor of the process first, as exit handlers, and the destructor functions last (_dl_fini).
// So a destructor function that notes the unload has run exactly when a static destructor runs
// for a dlclose.
//
// The engine libraries are still linked to stay mapped (product_common/vst2/CMakeLists.txt says
// why), so in them nothing here is deleted yet; their process-wide objects are held this way so
// that dropping that link option asks nothing more of them.
#pragma once

namespace kiv {

// True from the start of the library's unload by dlclose: a static destructor that sees it may
// free what it holds. False at the process's exit, while any static destructor runs.
bool LibraryUnloading();

// Keeps the library that holds this code mapped until the process ends: for a thread of the
// library that is left running detached, which would otherwise run on in unmapped code after
// the host unloads the library. Once is enough; any thread.
void KeepLibraryMapped();

// A process-wide object made at first use, deleted with the library when it is unloaded and left
// to the process's exit otherwise (see above). Declare it as a function-local static that takes
// the new object: static FreedWithLibrary<T> t(new T).
template <class T>
class FreedWithLibrary {
public:
    explicit FreedWithLibrary(T* object) : object_(object) {}
    ~FreedWithLibrary() {
        if (LibraryUnloading()) delete object_;
    }
    FreedWithLibrary(const FreedWithLibrary&) = delete;
    FreedWithLibrary& operator=(const FreedWithLibrary&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }
    T* get() const { return object_; }

private:
    T* const object_;
};

}  // namespace kiv
