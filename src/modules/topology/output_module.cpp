/*
 * Binds the type name "StereoAudioOut" to the output class that includes a mixer.
 */
#include "modules/topology/output_module.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("StereoAudioOut", QuorvelanderModules::StereoAudioOutWithMixer);
