// What a plug-in library tells a host at registration: a collection of effects, each with its
// names, category, configurations (components) and the procedures that make its instances and
// GUI objects. Plain data the library fills and the host reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "adapters/aax/model/aax_effect_gui.h"
#include "adapters/aax/model/aax_effect_parameters.h"
#include "adapters/aax/model/aax_types.h"

/** Makes one effect instance (the host owns and deletes it). */
using AAX_CreateEffectParametersProc = AAX_IEffectParameters* (*)();
/** Makes one GUI object (the host owns and deletes it). */
using AAX_CreateEffectGUIProc = AAX_IEffectGUI* (*)();

/** One configuration of an instrument or effect that renders in its data model. */
struct AAX_SInstrumentSetupInfo {
    AAX_EStemFormat mInputStemFormat = AAX_eStemFormat_None;   ///< input channels
    AAX_EStemFormat mOutputStemFormat = AAX_eStemFormat_None;  ///< output channels
    AAX_CTypeID mManufacturerID = 0;      ///< maker
    AAX_CTypeID mProductID = 0;           ///< product
    AAX_CTypeID mPluginID = 0;            ///< this configuration
    bool mCanBypass = false;              ///< the host may bypass it
    bool mNeedsTransport = false;         ///< render calls carry the transport
    bool mNeedsGlobalMIDI = false;        ///< takes the host's global MIDI
    bool mNeedsInputMIDI = false;         ///< has a local MIDI input node
    std::string mInputMIDINodeName;       ///< that node's name
    uint32_t mInputMIDIChannelMask = 0;   ///< its channels, one bit each
    bool mUseHostGeneratedGUI = false;    ///< the host draws a generic GUI
};

/** The creation procedures of an effect. */
struct AAX_SComponentProcs {
    AAX_CreateEffectParametersProc createEffectParameters = nullptr;   ///< instances
    AAX_CreateEffectGUIProc createEffectGUI = nullptr;                 ///< GUI objects, or null
};

/** One effect: names, category, configurations and procedures. */
class AAX_CEffectDescriptor {
public:
    /** Adds a name (the first is the main one). */
    AAX_Result AddName(std::string name) {
        names.push_back(std::move(name));
        return AAX_SUCCESS;
    }
    /** Adds category bits. */
    AAX_Result AddCategory(uint32_t category) {
        categories |= category;
        return AAX_SUCCESS;
    }
    /** Describes one configuration. */
    AAX_Result AddComponent(const AAX_SInstrumentSetupInfo& setup) {
        components.push_back(setup);
        return AAX_SUCCESS;
    }
    /** Registers the instance-creation procedure. */
    AAX_Result AddEffectParametersProc(AAX_CreateEffectParametersProc proc) {
        procs.createEffectParameters = proc;
        return proc ? AAX_SUCCESS : AAX_ERROR_NULL_OBJECT;
    }
    /** Registers the GUI-creation procedure. */
    AAX_Result AddEffectGUIProc(AAX_CreateEffectGUIProc proc) {
        procs.createEffectGUI = proc;
        return proc ? AAX_SUCCESS : AAX_ERROR_NULL_OBJECT;
    }

    std::vector<std::string> names;                      ///< names, main first
    uint32_t categories = AAX_ePlugInCategory_None;      ///< category bits
    std::vector<AAX_SInstrumentSetupInfo> components;    ///< configurations
    AAX_SComponentProcs procs;                           ///< creation procedures
};

/** Describes one configuration of an instrument-parameters effect. */
inline AAX_Result AAX_DescribeInstrument(AAX_CEffectDescriptor& effect, const AAX_SInstrumentSetupInfo& setup) {
    return effect.AddComponent(setup);
}

/** Everything a library registers. */
class AAX_CCollection {
public:
    /** Adds an effect under its bundle ID. */
    AAX_Result AddEffect(std::string bundleID, AAX_CEffectDescriptor effect) {
        effects.emplace_back(std::move(bundleID), std::move(effect));
        return AAX_SUCCESS;
    }
    /** The maker's name. */
    AAX_Result SetManufacturerName(std::string name) {
        manufacturerName = std::move(name);
        return AAX_SUCCESS;
    }
    /** Adds a package name (longest first). */
    AAX_Result AddPackageName(std::string name) {
        packageNames.push_back(std::move(name));
        return AAX_SUCCESS;
    }
    /** The package version. */
    AAX_Result SetPackageVersion(uint32_t version) {
        packageVersion = version;
        return AAX_SUCCESS;
    }

    std::vector<std::pair<std::string, AAX_CEffectDescriptor>> effects;   ///< bundle ID and effect
    std::string manufacturerName;                                          ///< maker
    std::vector<std::string> packageNames;                                 ///< package names
    uint32_t packageVersion = 0;                                           ///< version
};
