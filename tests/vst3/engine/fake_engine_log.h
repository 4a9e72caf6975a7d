// What the fake engine library saw of its VST3 adapter, read by the tests through the library's
// exported qvFakeEngineLog(). Both sides are built by the same compiler and runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vst3test {

/** A chunk that starts with these bytes is refused by the fake engine (effSetChunk answers 0). */
constexpr char kRefusedChunkStart[] = "REFUSE";

/** One MIDI event as it reached effProcessEvents. */
struct FakeMidiEvent {
    int32_t deltaFrames;
    uint8_t bytes[3];
    int32_t flags;
    bool operator==(const FakeMidiEvent& o) const {
        return deltaFrames == o.deltaFrames && bytes[0] == o.bytes[0] && bytes[1] == o.bytes[1] &&
               bytes[2] == o.bytes[2] && flags == o.flags;
    }
};

/** One setParameter call. */
struct FakeParameterSet {
    int32_t index;
    float value;
};

struct FakeEngineLog {
    int instances = 0;                       ///< engines made by VSTPluginMain
    intptr_t handshakeAnswer = 0;            ///< the host's answer to "KIV?"
    std::string adapterKind;                 ///< text the host wrote for "KIWT"
    std::string hostProduct;                 ///< the host's product string
    std::vector<FakeMidiEvent> midi;         ///< every event, in the order received
    std::vector<FakeParameterSet> parameters;///< every setParameter call
    std::vector<int> bypass;                 ///< every effSetBypass value
    std::vector<std::string> chunks;         ///< every effSetChunk's bytes
    std::vector<float> sampleRates;          ///< every effSetSampleRate
    std::vector<int> mains;                  ///< every effMainsChanged value
    int opens = 0;                           ///< effOpen count
    int closes = 0;                          ///< effClose count
    int processCalls = 0;                    ///< processReplacing count
    int lastFrames = -1;                     ///< frames of the last processReplacing
    float lastInput[2] = {0, 0};             ///< first sample of the engine's two inputs in the last call
    double lastPpq = -1;                     ///< ppqPos read through audioMasterGetTime at the last call
    int32_t lastTimeFlags = 0;               ///< its flags
    void* editorParent = nullptr;            ///< the window given to effEditOpen
    bool editorOpen = false;                 ///< between effEditOpen and effEditClose
    int resumesToFail = 0;                   ///< set by a test: that many next resumes fail part-way
};

}  // namespace vst3test

extern "C" {
/** The log of this engine library (one per library). */
vst3test::FakeEngineLog* qvFakeEngineLog();
/** The last engine instance asks its host to record parameter `index` (audioMasterAutomate). */
void qvFakeEngineAutomate(int32_t index, float value);
/** The last engine instance takes the value of `index` and tells its host of it as the user's edit
    (audioMasterBeginEdit, audioMasterAutomate, audioMasterEndEdit). */
void qvFakeEngineUserEdit(int32_t index, float value);
/** The last engine instance takes the value of `index` as a loaded patch's and asks its host to
    read the values again (audioMasterUpdateDisplay). */
void qvFakeEngineLoad(int32_t index, float value);
/** The last engine instance asks its host to resize the editor; the host's answer. */
intptr_t qvFakeEngineSizeWindow(int32_t width, int32_t height);
}
