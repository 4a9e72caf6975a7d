// The engine interface together with the parameter controller of the plug-in side.
#pragma once

#include "core/kiv_dsp_interface.h"
#include "product_common/params/kiv_parameter_controller.h"
