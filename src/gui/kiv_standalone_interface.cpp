#include "gui/kiv_standalone_interface.h"
#include "platform/kiv_library_unload.h"

namespace kiv {

StandaloneInterface& StandaloneInterface::GetHolder() {
    // Outlives static destruction at exit.
    static FreedWithLibrary<StandaloneInterface> holder(new StandaloneInterface());
    return *holder;
}

}  // namespace kiv
