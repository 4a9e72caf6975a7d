/*
 * Registers the output delay, whose class is defined whole in its header.
 */
#include "modules/effects/output_delay.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("OutputEffectDelay", QuorvelanderModules::OutputEffectDelayModule);
