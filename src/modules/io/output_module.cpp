/*
 * Enters StereoAudioOutWithMixer in the catalogue under the shorter name "StereoAudioOut".
 */
#include "modules/io/output_module.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("StereoAudioOut", QuorvelanderModules::StereoAudioOutWithMixer);
