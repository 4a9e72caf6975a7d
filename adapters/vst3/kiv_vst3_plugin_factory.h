// The bundle's plug-in factory (the SDK subset has none): one class, the adapter, described by
// the build's description.
#pragma once

#include "base/source/fobject.h"
#include "pluginterfaces/base/ipluginbase.h"

namespace kiv {

class Vst3PluginFactory : public Steinberg::FObject, public Steinberg::IPluginFactory3 {
public:
    Vst3PluginFactory() = default;

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    /** A new adapter instance (one reference) for the build's class ID and any interface it answers. */
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString cid, Steinberg::FIDString iid, void** obj) override;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

    OBJ_METHODS(Vst3PluginFactory, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::IPluginFactory)
        DEF_INTERFACE(Steinberg::IPluginFactory2)
        DEF_INTERFACE(Steinberg::IPluginFactory3)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)
};

/** The vendor as hosts show it. */
constexpr const char* kVst3Vendor = "Velkor Audio Works";
/** The class version every build reports. */
constexpr const char* kVst3ClassVersion = "3";
/** The SDK version the classes declare. */
constexpr const char* kVst3SdkVersion = "VST 3.7.8";

}  // namespace kiv
