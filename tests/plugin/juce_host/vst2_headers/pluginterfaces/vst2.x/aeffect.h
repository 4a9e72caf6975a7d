// Test only: the VST2 interface where JUCE's VST2 host includes it, taken from Debian's fst-dev
// description (never from a vendor SDK). Two of fst's declarations do not fit what JUCE expects:
// JUCE declares `struct AEffect` before including this file (fst has a typedef), and fst gives
// VstSpeakerArrangement a flexible speaker array where JUCE reserves room for 8. Both names are
// moved aside while fst is read and declared here with the same layout.
// JUCE includes this file inside its own namespace: no system header may be included from it.
#pragma once

#define FST_DONT_DEPRECATE_UNKNOWN 1
#define AEffect FstEffectTypedef
#define VstSpeakerArrangement FstFlexibleSpeakerArrangement
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement
#undef AEffect

struct AEffect : t_fstEffect {};

struct VstSpeakerArrangement {
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};
