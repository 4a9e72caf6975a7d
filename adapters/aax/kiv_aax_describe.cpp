// The plug-in's description for the host's registration, made from a temporary engine instance:
// names, IDs, configurations (the effect adds a mono one) and the creation procedures.
#include <cstring>
#include <string>

#include "adapters/aax/kiv_aax_build.h"
#include "adapters/aax/kiv_aax_ids.h"
#include "adapters/aax/kiv_aax_module.h"
#include "adapters/aax/kiv_aax_trace.h"
#include "adapters/aax/kiv_aax_wrapper.h"
#include "adapters/aax/kiv_aax_wrapper_gui.h"
#include "product_common/vst2/kiv_wrapper_protocol.h"

namespace protocol = kiv::protocol;

namespace kiv {
namespace {

constexpr uint32_t kAllMidiChannels = 0xFFFF;
constexpr uint32_t kPackageVersion = 1;

// Reads one text from the engine. The buffer starts zeroed, so an engine that writes nothing gives
// an empty string, and the last byte is reset so that a text filling the buffer still ends.
std::string EngineText(AEffect* engine, VstInt32 opcode) {
    char text[kVstMaxProductStrLen + 1] = {};
    engine->dispatcher(engine, opcode, 0, 0, text, 0.0f);
    text[kVstMaxProductStrLen] = 0;
    return text;
}

}  // namespace

// The function-local static is built on the first call; descriptions, instances and the last
// shutdown all work on that same record.
SharedEngineLibrary& AaxEngineLibrary() {
    // Its destructor leaves the library loaded: the last ACFShutdown releases it.
    static SharedEngineLibrary library(AaxEngineFileName(), kAaxProductFolderName);
    return library;
}

// Opens a throwaway engine, reads its flags and texts, fills the effect and the collection from
// them, and closes it. No wrapper is stored in resvd1 here, so the engine's requests meanwhile
// reach no instance.
AAX_Result GetEffectDescriptions(AAX_CCollection* collection) {
    AEffect* engine = AaxEngineLibrary().createEngineInstance(&aaxWrapperHostCallback);
    if (!engine) return AAX_ERROR_NULL_OBJECT;
    engine->dispatcher(engine, effOpen, 0, 0, nullptr, 0.0f);
    const bool isSynth = (engine->flags & effFlagsIsSynth) != 0;
    const bool hasEditor = (engine->flags & effFlagsHasEditor) != 0;
    const bool receivesMidi =
        engine->dispatcher(engine, effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent"), 0.0f) != 0;
    const std::string vendor = EngineText(engine, effGetVendorString);
    const std::string product = EngineText(engine, effGetProductString);
    AaxTrace("Info: %s\n", product.c_str());

    const std::string bundleID = std::string(aaxids::kBundlePrefix) + product + " AAX";
    AaxTrace("Bundle id is %s\n", bundleID.c_str());

    AAX_Result result = AAX_SUCCESS;
    // Keeps the first failure and ignores later ones. The calls passed to it still run after a
    // failure, so control goes on to effClose at the end.
    auto check = [&result](AAX_Result r) {
        if (result == AAX_SUCCESS) result = r;
    };
    AAX_CEffectDescriptor effect;
    check(effect.AddName(product));
    check(effect.AddCategory(AAX_ePlugInCategory_Effect));

    AAX_SInstrumentSetupInfo setup;
    setup.mInputStemFormat = AAX_eStemFormat_Stereo;
    setup.mOutputStemFormat = AAX_eStemFormat_Stereo;
    setup.mManufacturerID = aaxids::kManufacturerID;
    // The same engine ID that GetChunk writes into the chunk header's product field.
    setup.mProductID = AAX_CTypeID(engine->uniqueID);
    setup.mPluginID = aaxids::kStereoPlugInID;
    setup.mCanBypass = true;
    setup.mNeedsTransport = true;
    setup.mNeedsGlobalMIDI = false;
    if (receivesMidi) {
        setup.mNeedsInputMIDI = true;
        setup.mInputMIDINodeName = product + " MIDI In";
        setup.mInputMIDIChannelMask = kAllMidiChannels;
    }
    // An engine without an editor gets the host's generated controls, and no GUI procedure is
    // registered for it below.
    setup.mUseHostGeneratedGUI = !hasEditor;
    check(AAX_DescribeInstrument(effect, setup));
    if (!isSynth) {
        // The same setup is described again, so the MIDI, bypass and GUI settings carry over to
        // the mono configuration.
        setup.mInputStemFormat = AAX_eStemFormat_Mono;
        setup.mOutputStemFormat = AAX_eStemFormat_Mono;
        setup.mPluginID = aaxids::kMonoPlugInID;
        check(AAX_DescribeInstrument(effect, setup));
    }
    check(effect.AddEffectParametersProc(&VSTAAXWrapper::Create));
    if (hasEditor) check(effect.AddEffectGUIProc(&VSTAAXWrapperGUI::Create));
    // Only a fully described effect enters the collection.
    if (result == AAX_SUCCESS) check(collection->AddEffect(bundleID, std::move(effect)));

    check(collection->SetManufacturerName(vendor));
    check(collection->AddPackageName(product));
    char shortName[protocol::kShortNameLength + 1] = {};
    // An engine that answers zero to the private query gets its product name instead, cut to the
    // same length. strnlen bounds the read if the answer fills the buffer.
    std::string shortText = engine->dispatcher(engine, effVendorSpecific, protocol::kShortNameQuery, 0, shortName, 0.0f)
                                ? std::string(shortName, strnlen(shortName, protocol::kShortNameLength))
                                : product;
    if (shortText.size() > protocol::kShortNameLength) shortText.resize(protocol::kShortNameLength);
    AaxTrace("Short name %s\n", shortText.c_str());
    check(collection->AddPackageName(shortText));
    check(collection->SetPackageVersion(kPackageVersion));

    engine->dispatcher(engine, effClose, 0, 0, nullptr, 0.0f);
    return result;
}

}  // namespace kiv
