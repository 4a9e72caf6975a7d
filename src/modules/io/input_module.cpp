/*
 * Enters the effect topology's input module in the catalogue by name.
 */
#include "modules/io/input_module.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("StereoAudioIn", QuorvelanderModules::StereoAudioIn);
