/*
 * Registers the output distortion; its processing and ports are inline in the header.
 */
#include "modules/effects/output_distortion.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("OutputEffectDistortion", QuorvelanderModules::OutputEffectDistortion);
