/*
 * Enters both internal audio modules in the catalogue under their class names.
 */
#include "modules/io/host_audio_io.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("InternalStereoAudioOut", QuorvelanderModules::InternalStereoAudioOut);
QV_MODULE_CLASS("InternalStereoAudioIn", QuorvelanderModules::InternalStereoAudioIn);
