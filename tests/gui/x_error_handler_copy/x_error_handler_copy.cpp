// A library that carries its own copy of the X error handler, as each engine library does: the
// tests load two of them side by side (RTLD_LOCAL) and open and close "instances" in any order.
#include "gui/kiv_x_error_handler.h"

#define QV_COPY_EXPORT extern "C" __attribute__((visibility("default")))

QV_COPY_EXPORT void qvCopyInstall() { kiv::gui::InstallXErrorHandler(); }
QV_COPY_EXPORT bool qvCopyRemove() { return kiv::gui::RemoveXErrorHandler(); }
QV_COPY_EXPORT bool qvCopyCanBeUnmapped() { return kiv::gui::XErrorHandlerCanBeUnmapped(); }
QV_COPY_EXPORT int qvCopyIgnored() { return kiv::gui::IgnoredXErrorCount(); }
