// The instrument browser's interface IDs.
#include "adapters/vst3/kiv_nks.h"

namespace nks {
DEF_CLASS_IID(INKS1Plugin)
DEF_CLASS_IID(INKS1Host)
}  // namespace nks
