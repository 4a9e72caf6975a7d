// The last traced initialiser of the test plug-in whose static set-up can fail.
#include "tests/vst2/plugins/static_set_up_plugin.h"

namespace {

struct Traced {
    explicit Traced(const char* name) { NoteInitialiser(name); }
};

const Traced gLast("last");

}  // namespace
