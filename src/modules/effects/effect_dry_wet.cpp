/*
 * Registers the dry/wet blender, whose port binding is inline in its header.
 */
#include "modules/effects/effect_dry_wet.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("InternalEffectDryWet", QuorvelanderModules::InternalEffectDryWet);
