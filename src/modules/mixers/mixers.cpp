/*
 * Binds five module type names to mixer classes; the templates get aliases first because the
 * preprocessor would take a comma between template arguments as a separator of macro arguments.
 */
#include "modules/catalogue.h"
#include "modules/mixers/mono_mixers.h"
#include "modules/mixers/stereo_mixer.h"

namespace {
using Mixer5 = QuorvelanderModules::Mixer5<false, false>;
using PolarizingMixer5 = QuorvelanderModules::Mixer5<true, true>;
using StereoMix5 = QuorvelanderModules::Mixer5_2Ch<false, false, true>;
}  // namespace

QV_MODULE_CLASS("Mixer5", Mixer5);
QV_MODULE_CLASS("PolarizingMixer5", PolarizingMixer5);
QV_MODULE_CLASS("MiniMixer", QuorvelanderModules::MiniMixer);
QV_MODULE_CLASS("DualMixer", QuorvelanderModules::DualMixer);
QV_MODULE_CLASS("StereoMix5", StereoMix5);
