// The library's entry points. Hosts call them on their main thread: ACFStartup first,
// registration and class lookups, ACFShutdown last; the last shutdown is the library's module
// exit and releases the engine library (never static destruction).
#include <memory>

#include "adapters/aax/kiv_aax_module.h"
#include "adapters/aax/kiv_aax_wrapper.h"
#include "adapters/aax/model/aax_acf_exports.h"
#include "platform/kiv_entry_guard.h"

namespace {

// Startups not yet matched by a shutdown: after two startups the first shutdown releases nothing.
int gStartups = 0;
// Owns the descriptors that the registration calls hand out as pointers; resetting it in the last
// shutdown ends their validity.
std::unique_ptr<AAX_CCollection> gCollection;

// The collection of the last successful registration, made now if there is none.
AAX_Result RegisteredCollection(const AAX_CCollection** out) {
    if (kiv::RefuseForFailedStaticSetUp("the plug-in's registration")) return AAX_ERROR_CALL_FAILED;
    if (!gCollection) {
        // Filled on the side and stored only on success, so a failed registration leaves nothing
        // behind and the next call tries again.
        auto collection = std::make_unique<AAX_CCollection>();
        const AAX_Result result = kiv::GetEffectDescriptions(collection.get());
        if (result != AAX_SUCCESS) return result;
        gCollection = std::move(collection);
    }
    if (out) *out = gCollection.get();
    return AAX_SUCCESS;
}

}  // namespace

// C linkage keeps the names unmangled and default visibility keeps them exported, so the host can
// look them up by name.
#define KIV_ACF_EXPORT extern "C" __attribute__((visibility("default")))

KIV_ACF_EXPORT AAX_Result ACFStartup(void*) {
    if (kiv::RefuseForFailedStaticSetUp("ACFStartup")) return AAX_ERROR_CALL_FAILED;
    ++gStartups;
    return AAX_SUCCESS;
}

// The function try block ends exceptions here, since they must not cross the C interface into the
// host.
KIV_ACF_EXPORT AAX_Result ACFShutdown(void*) try {
    // A shutdown without a startup is refused, so the count never goes negative.
    if (gStartups <= 0) return AAX_ERROR_NULL_OBJECT;
    // Engines of live instances still run on the library: it stays until they are gone.
    if (--gStartups == 0 && kiv::VSTAAXWrapper::LiveObjects() == 0) {
        // A registration after this point builds the collection afresh.
        gCollection.reset();
        kiv::AaxEngineLibrary().unloadSharedEngine();
    }
    return AAX_SUCCESS;
} catch (...) {
    return kiv::RefuseEntry("ACFShutdown", AAX_Result(AAX_ERROR_CALL_FAILED));
}

KIV_ACF_EXPORT AAX_Result ACFGetSDKVersion(uint64_t* version) {
    if (!version) return AAX_ERROR_NULL_OBJECT;
    *version = AAX_MODEL_SDK_VERSION;
    return AAX_SUCCESS;
}

// GUI objects count as live too, so a remaining editor object also answers busy.
KIV_ACF_EXPORT AAX_Result ACFCanUnloadNow(void*) {
    return kiv::VSTAAXWrapper::LiveObjects() == 0 ? AAX_SUCCESS : AAX_RESULT_BUSY;
}

KIV_ACF_EXPORT AAX_Result ACFRegisterPlugin(void*, const AAX_CCollection** collection) try {
    return RegisteredCollection(collection);
} catch (...) {
    return kiv::RefuseEntry("ACFRegisterPlugin", AAX_Result(AAX_ERROR_CALL_FAILED));
}

// The descriptor is borrowed from gCollection, not copied. GetEffectDescriptions adds a single
// effect, so only index 0 succeeds.
KIV_ACF_EXPORT AAX_Result ACFRegisterComponent(void*, uint32_t index, const AAX_CEffectDescriptor** effect) try {
    const AAX_CCollection* collection = nullptr;
    if (const AAX_Result result = RegisteredCollection(&collection); result != AAX_SUCCESS) return result;
    if (!effect || index >= collection->effects.size()) return AAX_ERROR_NULL_OBJECT;
    *effect = &collection->effects[index].second;
    return AAX_SUCCESS;
} catch (...) {
    return kiv::RefuseEntry("ACFRegisterComponent", AAX_Result(AAX_ERROR_CALL_FAILED));
}

// Matches the ID of any configuration of an effect, so in the effect build the stereo and the mono
// ID yield the same procedures.
KIV_ACF_EXPORT AAX_Result ACFGetClassFactory(void*, AAX_CTypeID plugInID, AAX_SComponentProcs* procs) try {
    const AAX_CCollection* collection = nullptr;
    if (const AAX_Result result = RegisteredCollection(&collection); result != AAX_SUCCESS) return result;
    if (!procs) return AAX_ERROR_NULL_OBJECT;
    for (const auto& [bundleID, effect] : collection->effects)
        for (const AAX_SInstrumentSetupInfo& component : effect.components)
            if (component.mPluginID == plugInID) {
                *procs = effect.procs;
                return AAX_SUCCESS;
            }
    return AAX_ERROR_NULL_OBJECT;
} catch (...) {
    return kiv::RefuseEntry("ACFGetClassFactory", AAX_Result(AAX_ERROR_CALL_FAILED));
}
