/*
 * Describes the bundle's one class to the host and creates instances of it. The three class-info
 * methods start from FillClassBasics, which clears the record and writes the shared fields, and
 * then add what their own record type has. The ID they report and the ID createInstance compares
 * against both come from ThisBuild(), so a host can pass back what it was given.
 */
#include "adapters/vst3/kiv_vst3_plugin_factory.h"

#include <cstring>

#include "adapters/vst3/kiv_generic_vst3_processor.h"
#include "adapters/vst3/kiv_generic_vst3_parameter.h"
#include "adapters/vst3/kiv_vst3_build.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "platform/kiv_entry_guard.h"

using namespace Steinberg;

namespace kiv {
namespace {

constexpr char kVendorUrl[] = "https://velkor-audio.example/quorvelander";
constexpr char kVendorEmail[] = "support@velkor-audio.example";
constexpr char kCategory[] = kVstAudioEffectClass;
constexpr int32 kManyInstances = PClassInfo::kManyInstances;

// N is deduced from the destination field, so the limit follows the record. strncpy writes no
// terminator when the text fills its limit, hence the last line: in an 8-byte field a 10-character
// text becomes 7 characters and a zero.
template <size_t N>
void CopyText(char (&out)[N], const char* text) {
    std::strncpy(out, text, N - 1);
    out[N - 1] = 0;
}

// What the three class descriptions share: the build's class ID, many instances, the category.
template <class Info>
void FillClassBasics(Info* info) {
    *info = Info();   // every field zero, padding of the text fields included
    // The ID is raw bytes, not text, so its full length is copied; a string copy would stop at a
    // zero byte.
    std::memcpy(info->cid, ThisBuild().classId, sizeof(TUID));
    info->cardinality = kManyInstances;
    CopyText(info->category, kCategory);
}

}  // namespace

tresult PLUGIN_API Vst3PluginFactory::getFactoryInfo(PFactoryInfo* info) try {
    if (!info) return kInvalidArgument;
    *info = PFactoryInfo();
    CopyText(info->vendor, kVst3Vendor);
    CopyText(info->url, kVendorUrl);
    CopyText(info->email, kVendorEmail);
    // Tells the host that Unicode class descriptions are available, which getClassInfoUnicode
    // fills.
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getFactoryInfo", kInternalError);
}

int32 PLUGIN_API Vst3PluginFactory::countClasses() { return 1; }

tresult PLUGIN_API Vst3PluginFactory::getClassInfo(int32 index, PClassInfo* info) try {
    // Index 0 is the only valid one, in step with countClasses.
    if (!info || index != 0) return kInvalidArgument;
    FillClassBasics(info);
    CopyText(info->name, ThisBuild().className);
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getClassInfo", kInternalError);
}

tresult PLUGIN_API Vst3PluginFactory::getClassInfo2(int32 index, PClassInfo2* info) try {
    if (!info || index != 0) return kInvalidArgument;
    FillClassBasics(info);
    CopyText(info->name, ThisBuild().className);
    // The record's vendor field stays empty, as FillClassBasics left it.
    info->classFlags = 0;
    CopyText(info->subCategories, ThisBuild().subCategories);
    CopyText(info->version, kVst3ClassVersion);
    CopyText(info->sdkVersion, kVst3SdkVersion);
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getClassInfo2", kInternalError);
}

tresult PLUGIN_API Vst3PluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) try {
    if (!info || index != 0) return kInvalidArgument;
    FillClassBasics(info);
    // The name and the versions are 16-bit text in this record and have to be widened; the
    // category fields are 8-bit and go through CopyText.
    WidenBytes(ThisBuild().className, info->name, PClassInfo::kNameSize);
    info->classFlags = 0;
    CopyText(info->subCategories, ThisBuild().subCategories);
    WidenBytes(kVst3ClassVersion, info->version, PClassInfo2::kVersionSize);
    WidenBytes(kVst3SdkVersion, info->sdkVersion, PClassInfo2::kVersionSize);
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getClassInfoUnicode", kInternalError);
}

tresult PLUGIN_API Vst3PluginFactory::setHostContext(FUnknown*) { return kResultOk; }

tresult PLUGIN_API Vst3PluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) try {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // cid is typed as a string but holds raw bytes, so it is compared over its fixed length. On a
    // mismatch the caller's pointer is already null.
    if (!cid || !iid || std::memcmp(cid, ThisBuild().classId, sizeof(TUID)) != 0) return kNoInterface;
    auto* processor = new GenericVst3Processor();
    // The count is 1 after new and 2 after a successful query, so the release leaves 1 for the
    // caller. After a failed query it falls from 1 to 0, which deletes the object.
    const tresult result = processor->queryInterface(iid, obj);
    processor->release();   // the interface holds the one reference, or the object is gone
    return result == kResultOk ? kResultOk : kNoInterface;
} catch (...) {
    return kiv::RefuseEntry("VST3 createInstance", kInternalError);
}

}  // namespace kiv
