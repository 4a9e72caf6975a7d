#include "gui/kiv_standalone_interface.h"

namespace kiv {

StandaloneInterface& StandaloneInterface::GetHolder() {
    static StandaloneInterface* holder = new StandaloneInterface();   // outlives static destruction
    return *holder;
}

}  // namespace kiv
