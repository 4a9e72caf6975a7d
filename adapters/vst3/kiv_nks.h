// The two interfaces of the instrument-browser protocol that a VST3 host and plug-in exchange:
// the plug-in's, which passes the browser's requests to the engine as VST2 vendor calls, and the
// host's, through which the engine's own requests go back. Only their IDs and the place and
// arguments of their one operation are known; the meaning of the calls is the browser's.
#pragma once

#include <cstdint>

#include "pluginterfaces/base/funknown.h"

namespace nks {

// The plug-in side: the browser's requests, in the shape of a VST2 vendor-specific call.
class INKS1Plugin : public Steinberg::FUnknown {
public:
    /** Forwards one request (index, value, pointer, float) and answers the engine's result. */
    virtual std::intptr_t PLUGIN_API vendorSpecific(Steinberg::int32 index, std::intptr_t value, void* ptr,
                                                         float opt) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(INKS1Plugin, 0x4E93AF45, 0xA4904C68, 0xBF41B535, 0x443028AE)

// The host side, queried from the host context at initialisation.
class INKS1Host : public Steinberg::FUnknown {
public:
    /** One of the engine's requests (host-callback opcode, index, pointer, float); non-zero when taken. */
    virtual std::intptr_t PLUGIN_API vendorCallback(Steinberg::int32 opcode, Steinberg::int32 index, void* ptr,
                                                         float opt) = 0;
    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(INKS1Host, 0x66CE0222, 0xEF124867, 0xA29B88E1, 0xF6565E61)

}  // namespace nks
