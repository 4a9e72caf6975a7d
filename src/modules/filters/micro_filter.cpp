/*
 * Registers five two-channel filters built from one template; they differ only in the response
 * constant passed to it.
 */
#include "modules/filters/micro_filter.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("MicroLP2Ch", QuorvelanderModules::MicroLowPass);
QV_MODULE_CLASS("MicroAP2Ch", QuorvelanderModules::MicroAllPass);
QV_MODULE_CLASS("MicroHP2Ch", QuorvelanderModules::MicroHighPass);
QV_MODULE_CLASS("MicroBP2Ch", QuorvelanderModules::MicroBandPass);
QV_MODULE_CLASS("MicroNotch2Ch", QuorvelanderModules::MicroNotch);
