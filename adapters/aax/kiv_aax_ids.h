// The fixed IDs the AAX libraries describe themselves with.
#pragma once

#include "adapters/aax/model/aax_types.h"

namespace kiv::aaxids {

/** The maker's manufacturer ID. */
constexpr AAX_CTypeID kManufacturerID = AAX_FourCC("KIV ");
/** Plug-in ID of the stereo configuration (both builds). */
constexpr AAX_CTypeID kStereoPlugInID = AAX_FourCC("KIVN");
/** Plug-in ID of the effect's mono configuration. */
constexpr AAX_CTypeID kMonoPlugInID = AAX_FourCC("KIVT");
/** Reverse-domain prefix of the bundle IDs. */
constexpr const char* kBundlePrefix = "com.velkoraudioworks.";
/** ID of the master bypass parameter. */
constexpr const char* kMasterBypassID = "MasterBypassID";
/** Its name. */
constexpr const char* kMasterBypassName = "Master Bypass";

}  // namespace kiv::aaxids
