// A file-scope object of a test plug-in library, made while the library loads, whose constructor
// throws when the environment asks for it (static_set_up_fault.h).
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/support/static_set_up_fault.h"

namespace {

struct ThrowsWhenAsked {
    ThrowsWhenAsked() {
        const char* asked = std::getenv(testsupport::kFailStaticSetUpVariable);
        if (asked && std::strcmp(asked, "1") == 0) throw std::bad_alloc();
    }
};

const ThrowsWhenAsked gThrowsWhenAsked;

}  // namespace
