/*
 * Registers the two-channel limiter wrapper under its module name; its setup is inline.
 */
#include "modules/effects/output_level_limiter.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("InternalOutputLevelLimiter", QuorvelanderModules::InternalOutputLevelLimiter);
