// The plug-in base classes driven in-process through their AEffect, as a host would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vst2/audio_effect.h"
#include "support/test_support.h"

namespace {

// A host callback that records every request and answers from a small table.
struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};

struct FakeHost {
    std::vector<HostCall> calls;
    // Returned for every opcode alike, so a test that needs a particular reply sets it before
    // making the call.
    VstIntPtr answer = 0;
    const char* text = nullptr;      // written for the string requests
    size_t textBytes = 0;            // bytes of text written, without adding a terminator
};

// The callback receives no user data that leads back to a test, so it finds the current record
// through this pointer. Being per thread, it is null on a thread that has not opened a ScopedHost,
// and calls from there go unrecorded.
thread_local FakeHost* g_host = nullptr;

VstIntPtr FakeHostCallback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    // Lets an effect be built with this callback while no ScopedHost is alive, as the
    // failing-constructor test does: the request is answered with 0 and not recorded.
    if (!g_host) return 0;
    g_host->calls.push_back({opcode, index, value, ptr, opt});
    // Copies exactly textBytes, so a test decides whether a terminator arrives. The copy happens
    // even when answer is 0, which lets a test combine written text with a refusal.
    if ((opcode == audioMasterGetProductString || opcode == audioMasterGetVendorString) && g_host->text)
        std::memcpy(ptr, g_host->text, g_host->textBytes);
    return g_host->answer;
}

// Declare it before the effect under test: locals are destroyed in reverse order, so the record is
// still registered while the effect goes away. The destructor resets the pointer to null and not
// to an earlier value, so two scopes must not overlap on one thread.
class ScopedHost {
public:
    ScopedHost() { g_host = &host; }
    ~ScopedHost() { g_host = nullptr; }
    FakeHost host;
};

// Records which operations were reached and with what.
class RecordingEffect : public AudioEffectX {
public:
    // Two programs and three parameters, so valid programs are 0 to 1 and valid parameters 0 to 2.
    // The range cases below use 2 and 3 as the first values outside.
    explicit RecordingEffect(audioMasterCallback host = &FakeHostCallback, bool* destroyed = nullptr)
        : AudioEffectX(host, 2, 3), destroyed_(destroyed) {
        // Two pins each way make pin index 2 the first one out of range.
        setNumInputs(2);
        setNumOutputs(2);
    }
    ~RecordingEffect() override {
        if (destroyed_) *destroyed_ = true;
    }

    void processReplacing(float**, float**, VstInt32) override { reached.push_back("processReplacing"); }
    // The log entry holds the index alone; the value is kept in lastValue, whose start of -1 lies
    // outside the values the tests send.
    void setParameter(VstInt32 index, float value) override {
        reached.push_back("setParameter " + std::to_string(index));
        lastValue = value;
    }
    float getParameter(VstInt32 index) override {
        reached.push_back("getParameter " + std::to_string(index));
        // Deliberately not 0, so that the 0.0 answered for a bad index can be told from a call
        // that arrived here.
        return 0.5f;
    }
    void getParameterName(VstInt32 index, char* text) override {
        reached.push_back("getParameterName " + std::to_string(index));
        std::strcpy(text, "Name");
    }
    void getParameterDisplay(VstInt32 index, char* text) override {
        reached.push_back("getParameterDisplay " + std::to_string(index));
        std::strcpy(text, "1.0");
    }
    void getParameterLabel(VstInt32 index, char* text) override {
        reached.push_back("getParameterLabel " + std::to_string(index));
        std::strcpy(text, "dB");
    }
    bool canParameterBeAutomated(VstInt32 index) override {
        reached.push_back("canParameterBeAutomated " + std::to_string(index));
        return true;
    }
    bool getParameterProperties(VstInt32 index, VstParameterProperties*) override {
        reached.push_back("getParameterProperties " + std::to_string(index));
        return true;
    }
    void setSampleRate(float rate) override {
        reached.push_back("setSampleRate");
        // Forwarding keeps the base class state current; without it getSampleRate() would not show
        // the 48000 that the first test sends.
        AudioEffectX::setSampleRate(rate);
    }
    void setBlockSize(VstInt32 size) override {
        reached.push_back("setBlockSize");
        AudioEffectX::setBlockSize(size);
    }
    VstInt32 setChunk(void*, VstInt32 size, bool) override {
        reached.push_back("setChunk " + std::to_string(size));
        // Echoing the size makes the dispatcher's return value show that the size came through and
        // that the answer went back unchanged.
        return size;
    }
    // Hands out the address of a member, so the bytes belong to the effect and the caller must
    // neither free them nor use them after the effect is gone. The size is 3, the length of the
    // array.
    VstInt32 getChunk(void** data, bool preset) override {
        reached.push_back(preset ? "getChunk preset" : "getChunk bank");
        *data = chunk;
        return sizeof(chunk);
    }
    void setProgram(VstInt32 program) override {
        reached.push_back("setProgram " + std::to_string(program));
        // The base class has to store the number, since effGetProgram is later expected to report
        // it.
        AudioEffectX::setProgram(program);
    }
    bool getInputProperties(VstInt32 index, VstPinProperties*) override {
        reached.push_back("getInputProperties " + std::to_string(index));
        return true;
    }
    bool getOutputProperties(VstInt32 index, VstPinProperties*) override {
        reached.push_back("getOutputProperties " + std::to_string(index));
        return true;
    }
    bool getEffectName(char* text) override {
        reached.push_back("getEffectName");
        std::strcpy(text, "Rec");
        return true;
    }
    // Leaves no entry in reached, and strcmp needs a real string, so a null capability has to be
    // stopped before it gets here. Other capabilities answer 0 whatever midiAnswer holds.
    VstInt32 canDo(const char* text) override { return std::strcmp(text, "receiveVstMidiEvent") == 0 ? midiAnswer : 0; }

    std::vector<std::string> reached;
    float lastValue = -1.0f;
    char chunk[3] = {1, 2, 3};
    VstInt32 midiAnswer = 0;

private:
    bool* destroyed_;
};

// Goes through the function pointer in the AEffect, the same way a host does, and not through a
// member call, so the range checks and exception handling at the entry point are part of what is
// tested.
VstIntPtr Dispatch(AudioEffect& effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                   void* ptr = nullptr, float opt = 0.0f) {
    AEffect* e = effect.getAeffect();
    return e->dispatcher(e, opcode, index, value, ptr, opt);
}

// ---------------------------------------------------------------------------------------------

TEST(AudioEffect, RequestsInvalidOnTheirFaceNeverReachTheOperations) {
    ScopedHost scope;
    RecordingEffect effect;
    AEffect* e = effect.getAeffect();
    char text[256];
    VstPinProperties pin{};
    VstParameterProperties properties{};
    char data[4] = {};
    void* chunkOut = nullptr;
    // 2147483648, one more than a VstInt32 can hold. The sum needs a VstIntPtr wider than 32 bits.
    const VstIntPtr tooBig = static_cast<VstIntPtr>(std::numeric_limits<VstInt32>::max()) + 1;

    struct Case {
        const char* what;
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr value;
        void* ptr;
        float opt;
    };
    // Sample rates travel in opt, while block sizes, chunk sizes and programs travel in value;
    // parameters and pins use index. NaN has its own row because it compares false with
    // everything, so a plain "rate <= 0" test would let it through.
    const Case cases[] = {
        {"name below range", effGetParamName, -1, 0, text, 0},
        {"name at count", effGetParamName, 3, 0, text, 0},
        {"display far out", effGetParamDisplay, std::numeric_limits<VstInt32>::max(), 0, text, 0},
        {"label at count", effGetParamLabel, 3, 0, text, 0},
        {"name into null", effGetParamName, 0, 0, nullptr, 0},
        {"automatable at count", effCanBeAutomated, 3, 0, nullptr, 0},
        {"properties below range", effGetParameterProperties, -1, 0, &properties, 0},
        {"properties into null", effGetParameterProperties, 0, 0, nullptr, 0},
        {"zero sample rate", effSetSampleRate, 0, 0, nullptr, 0.0f},
        {"negative sample rate", effSetSampleRate, 0, 0, nullptr, -48000.0f},
        {"NaN sample rate", effSetSampleRate, 0, 0, nullptr, std::nanf("")},
        {"infinite sample rate", effSetSampleRate, 0, 0, nullptr, INFINITY},
        {"zero block size", effSetBlockSize, 0, 0, nullptr, 0},
        {"negative block size", effSetBlockSize, 0, -512, nullptr, 0},
        {"block size beyond 32 bits", effSetBlockSize, 0, tooBig, nullptr, 0},
        {"chunk of size 0", effSetChunk, 0, 0, data, 0},
        {"chunk of negative size", effSetChunk, 0, -4, data, 0},
        {"chunk size beyond 32 bits", effSetChunk, 0, tooBig + 4, data, 0},
        {"chunk from null", effSetChunk, 0, 4, nullptr, 0},
        {"chunk into null", effGetChunk, 0, 0, nullptr, 0},
        {"program at count", effSetProgram, 0, 2, nullptr, 0},
        {"negative program", effSetProgram, 0, -1, nullptr, 0},
        {"input pin at count", effGetInputProperties, 2, 0, &pin, 0},
        {"output pin below range", effGetOutputProperties, -1, 0, &pin, 0},
        {"input pin into null", effGetInputProperties, 0, 0, nullptr, 0},
        {"effect name into null", effGetEffectName, 0, 0, nullptr, 0},
        {"capability null", effCanDo, 0, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        effect.reached.clear();
        // Non-empty text is put back before each case, so an empty result afterwards proves the
        // dispatcher cleared the buffer instead of leaving it alone.
        std::strcpy(text, "stale");
        EXPECT_EQ(e->dispatcher(e, c.opcode, c.index, c.value, c.ptr, c.opt), 0) << c.what;
        // front() on an empty vector would be undefined, but the message is evaluated only when
        // the check fails, and then there is at least one entry.
        EXPECT_TRUE(effect.reached.empty()) << c.what << " reached " << effect.reached.front();
        // Picks the text requests by their buffer address, which leaves out the row that passes
        // null.
        if (c.ptr == text) {
            EXPECT_STREQ(text, "") << c.what << ": an out-of-range text request answers an empty text";
        }
    }
    // The refused rates and block sizes must also leave the stored values at their defaults.
    EXPECT_EQ(effect.getSampleRate(), 44100.0f);
    EXPECT_EQ(effect.getBlockSize(), 1024);

    // These two entry points have their own function pointers and bypass the dispatcher, so they
    // need their own range check. The override would answer 0.5, so 0.0 shows it was not asked.
    for (VstInt32 index : {-1, 3, std::numeric_limits<VstInt32>::min()}) {
        effect.reached.clear();
        e->setParameter(e, index, 0.25f);
        EXPECT_EQ(e->getParameter(e, index), 0.0f);
        EXPECT_TRUE(effect.reached.empty()) << "parameter index " << index;
    }

    // The same requests inside the declared ranges do arrive.
    effect.reached.clear();
    // For chunks, index selects the scope: 1 means a preset, 0 a bank. The setChunk override
    // ignores that flag, while the getChunk call below records it as "getChunk preset".
    EXPECT_EQ(e->dispatcher(e, effSetChunk, 1, 3, data, 0), 3);
    e->dispatcher(e, effGetParamName, 2, 0, text, 0);
    e->setParameter(e, 2, 0.25f);
    e->dispatcher(e, effSetProgram, 0, 1, nullptr, 0);
    EXPECT_EQ(e->dispatcher(e, effGetChunk, 1, 0, &chunkOut, 0), 3);
    EXPECT_EQ(chunkOut, effect.chunk);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, effGetOutputProperties, 1, 0, &pin, 0);
    // Compares the whole log, so an additional, missing or reordered call fails as well as a wrong
    // index.
    EXPECT_EQ(effect.reached, (std::vector<std::string>{"setChunk 3", "getParameterName 2", "setParameter 2",
                                                         "setProgram 1", "getChunk preset", "setSampleRate",
                                                         "getOutputProperties 1"}));
    EXPECT_EQ(effect.getSampleRate(), 48000.0f);
    EXPECT_EQ(e->dispatcher(e, effGetProgram, 0, 0, nullptr, 0), 1);
}

// Every operation throws; the host must see ordinary answers.
class ThrowingEffect : public AudioEffectX {
public:
    // The pointer must not be null, because the destructor writes through it without a check. The
    // flag has to outlive the effect, as it is read after effClose has deleted the object.
    ThrowingEffect(bool* destroyed) : AudioEffectX(&FakeHostCallback, 1, 1), destroyed_(destroyed) {
        setNumInputs(2);
        setNumOutputs(2);
    }
    ~ThrowingEffect() override { *destroyed_ = true; }
    void open() override { throw std::runtime_error("open failed"); }
    void close() override { throw std::runtime_error("close failed"); }
    // An int is not a std::exception, so a handler that caught only that type would let this one
    // escape.
    void resume() override { throw 42; }
    void processReplacing(float**, float** outputs, VstInt32 frames) override {
        // Loud samples are written before the throw, so the silence the test expects can only come
        // from the entry point clearing the outputs afterwards.
        for (VstInt32 i = 0; i < frames; ++i) outputs[0][i] = outputs[1][i] = 1e30f;
        throw std::runtime_error("process failed");
    }
    void processDoubleReplacing(double**, double** outputs, VstInt32 frames) override {
        for (VstInt32 i = 0; i < frames; ++i) outputs[0][i] = 1e300;
        throw std::runtime_error("double process failed");
    }
    void setParameter(VstInt32, float) override { throw std::bad_alloc(); }
    float getParameter(VstInt32) override { throw std::runtime_error("get failed"); }
    VstInt32 getChunk(void** data, bool) override {
        *data = this;
        throw std::runtime_error("chunk failed");
    }
    VstInt32 canDo(const char*) override { throw std::logic_error("canDo failed"); }
    VstIntPtr vendorSpecific(VstInt32, VstIntPtr, void*, float) override { throw std::runtime_error("vendor"); }

private:
    bool* destroyed_;
};

TEST(AudioEffect, NoExceptionLeavesThroughTheEntryPoints) {
    ScopedHost scope;
    bool destroyed = false;
    testsupport::StderrCapture capture;
    // Created with new because effClose deletes it. Neither effect nor e may be used after that
    // call, and a local object would be destroyed twice.
    auto* effect = new ThrowingEffect(&destroyed);
    AEffect* e = effect->getAeffect();

    EXPECT_EQ(e->dispatcher(e, effOpen, 0, 0, nullptr, 0), 0);
    // A value of 1 switches the effect on and leads to resume(), which throws the int.
    EXPECT_EQ(e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0), 0);
    char capability[] = "bypass";
    EXPECT_EQ(e->dispatcher(e, effCanDo, 0, 0, capability, 0), 0);
    EXPECT_EQ(e->dispatcher(e, effVendorSpecific, 0x6000, 0, nullptr, 0), 0);
    void* chunk = reinterpret_cast<void*>(1);
    EXPECT_EQ(e->dispatcher(e, effGetChunk, 0, 0, &chunk, 0), 0);
    e->setParameter(e, 0, 0.5f);
    EXPECT_EQ(e->getParameter(e, 0), 0.0f);

    float left[8], right[8], inL[8] = {}, inR[8] = {};
    float* outputs[] = {left, right};
    float* inputs[] = {inL, inR};
    e->processReplacing(e, inputs, outputs, 8);
    // If the 1e30 samples were left in place the sum would be 2e30, so one comparison covers both
    // channels of a frame.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(left[i] + right[i], 0.0f) << "frame " << i;
    double dLeft[4], dRight[4], dIn[4] = {};
    double* dOutputs[] = {dLeft, dRight};
    double* dInputs[] = {dIn, dIn};
    e->processDoubleReplacing(e, dInputs, dOutputs, 4);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(dLeft[i], 0.0);

    // The nine are open, resume, canDo, vendorSpecific, getChunk, setParameter, getParameter and
    // the two process calls. It has to be read before effClose, which frees the object.
    EXPECT_EQ(effect->getCaughtExceptionCount(), 9u);
    // effClose frees the object even though close() throws.
    EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0), 1);
    EXPECT_TRUE(destroyed);

    // One report per instance, not one per failing call: the audio thread must not flood stderr.
    const std::string text = capture.Text();
    // Only the first failure, from open(), is reported, although later calls threw as well.
    EXPECT_EQ(text, "VST2 plug-in: exception stopped at dispatcher: open failed\n");
}

// An exception on the audio thread is said by the host's next dispatcher call, never from
// processing itself.
TEST(AudioEffect, AnExceptionInProcessingIsSaidByTheNextDispatcherCall) {
    struct Case {
        bool isDouble;
        const char* text;
    } const cases[] = {
        {false, "VST2 plug-in: exception stopped at processReplacing: process failed\n"},
        {true, "VST2 plug-in: exception stopped at processDoubleReplacing: double process failed\n"},
    };
    // A report is made once per instance, so each case needs a new effect; a shared one would have
    // used up its report in the first case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScopedHost scope;
        bool destroyed = false;
        auto* effect = new ThrowingEffect(&destroyed);
        AEffect* e = effect->getAeffect();
        float left[8], right[8], in[8] = {};
        float* outputs[] = {left, right};
        float* inputs[] = {in, in};
        double dLeft[8], dRight[8], dIn[8] = {};
        double* dOutputs[] = {dLeft, dRight};
        double* dInputs[] = {dIn, dIn};
        testsupport::StderrCapture audioSide;
        // Three failing blocks followed by one expected line show that repeated failures in
        // processing are not queued up one by one.
        for (int block = 0; block < 3; ++block) {
            if (c.isDouble)
                e->processDoubleReplacing(e, dInputs, dOutputs, 8);
            else
                e->processReplacing(e, inputs, outputs, 8);
        }
        // Read before the next dispatcher call, as that call is what prints the report.
        EXPECT_EQ(audioSide.Text(), "");
        testsupport::StderrCapture hostSide;
        // A request that has nothing to do with processing is enough to bring the report out. The
        // second call checks that it is not repeated.
        e->dispatcher(e, effGetVendorVersion, 0, 0, nullptr, 0);
        e->dispatcher(e, effGetVendorVersion, 0, 0, nullptr, 0);
        EXPECT_EQ(hostSide.Text(), c.text) << "said once";
        // close() throws too, so closing gets a capture of its own, after the text of the two
        // requests has been compared.
        testsupport::StderrCapture closing;
        EXPECT_EQ(e->dispatcher(e, effClose, 0, 0, nullptr, 0), 1);
        EXPECT_TRUE(destroyed);
    }
}

TEST(AudioEffect, DefaultsAsAHostSeesThem) {
    ScopedHost scope;
    RecordingEffect effect;
    AEffect* e = effect.getAeffect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->object, &effect);
    EXPECT_EQ(e->numPrograms, 2);
    EXPECT_EQ(e->numParams, 3);
    EXPECT_EQ(e->resvd1, 0);
    EXPECT_EQ(AudioEffect::fromAeffect(e), &effect);

    struct Case {
        VstInt32 opcode;
        VstIntPtr answer;
    };
    // Sent with index 0, value 0 and a null pointer. effEditOpen answers 0 because no editor has
    // been set, and effGetCurrentMidiProgram answers -1 where the other unsupported requests
    // answer 0.
    const Case cases[] = {
        {effGetVstVersion, 2400},  {effGetPlugCategory, kPlugCategUnknown},
        {effGetTailSize, 0},       {effGetNumMidiOutputChannels, 0},
        {effGetNumMidiInputChannels, 0}, {effGetProgram, 0},
        {effSetSpeakerArrangement, 0},   {effGetSpeakerArrangement, 0},
        {effSetProcessPrecision, 0},     {effSetBypass, 0},
        {effGetVendorVersion, 0},        {effEditOpen, 0},
        {effGetCurrentMidiProgram, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Dispatch(effect, c.opcode), c.answer) << "opcode " << c.opcode;

    // Called without an argument it turns the synth state on, and both the category answer and the
    // flag in the AEffect have to follow.
    effect.isSynth();
    EXPECT_EQ(Dispatch(effect, effGetPlugCategory), kPlugCategSynth);
    EXPECT_EQ(e->flags & effFlagsIsSynth, effFlagsIsSynth);

    // Programs are counted from the declaration.
    Dispatch(effect, effSetProgram, 0, 1);
    EXPECT_EQ(Dispatch(effect, effGetProgram), 1);

    // Carries the right magic and points at a real effect, but is not the structure that effect
    // owns. fromAeffect must refuse it, so matching those two fields is not enough.
    AEffect foreign{};
    foreign.magic = kEffectMagic;
    foreign.object = &effect;
    EXPECT_EQ(AudioEffect::fromAeffect(&foreign), nullptr);
    EXPECT_EQ(AudioEffect::fromAeffect(nullptr), nullptr);
}

TEST(AudioEffect, ResumeAsksTheHostForMidiOnlyWhenThePluginTakesIt) {
    struct Case {
        bool synth;
        VstInt32 receivesMidi;
        bool asks;
    };
    // A synth asks even when canDo says 0. For other effects the answer has to be positive: -1 is
    // non-zero but means no, so testing it as a plain truth value would be wrong.
    for (const Case c : {Case{true, 0, true}, Case{false, 1, true}, Case{false, 0, false}, Case{false, -1, false}}) {
        ScopedHost scope;
        RecordingEffect effect;
        effect.isSynth(c.synth);
        effect.midiAnswer = c.receivesMidi;
        Dispatch(effect, effMainsChanged, 0, 1);
        // Searches the calls instead of expecting exactly one, so other requests made to the host
        // do not disturb the result. The value 1 is part of the match.
        const bool asked = std::any_of(scope.host.calls.begin(), scope.host.calls.end(), [](const HostCall& call) {
            return call.opcode == audioMasterWantMidi && call.value == 1;
        });
        EXPECT_EQ(asked, c.asks) << "synth " << c.synth << ", receiveVstMidiEvent " << c.receivesMidi;
    }
}

class TestEditor : public AEffEditor {
public:
    // The counter is raised here and lowered in the destructor, so the test can see deletions made
    // by the effect. It must outlive every editor that points at it.
    TestEditor(AudioEffect* effect, int* alive) : AEffEditor(effect), alive_(alive) {
        ++*alive_;
        // The order is top, left, bottom, right, which gives a height of 300 and a width of 400.
        rect_ = {0, 0, 300, 400};
    }
    ~TestEditor() override { --*alive_; }
    bool getRect(ERect** rect) override {
        *rect = &rect_;
        return true;
    }
    bool open(void* window) override {
        // The base class records the window, which is what isOpen() is later expected to reflect.
        AEffEditor::open(window);
        return true;
    }
    // Returns whether the key was used: true for '-' alone, which the dispatcher passes on to the
    // host as 1.
    bool onKeyDown(VstKeyCode& key) override {
        lastKey = key;
        return key.character == '-';
    }
    VstKeyCode lastKey{};

private:
    ERect rect_;
    int* alive_;
};

TEST(AudioEffect, EditorIsOwnedAndReachedThroughItsOpcodes) {
    ScopedHost scope;
    int alive = 0;
    {
        // The inner block ends the effect's life before the last check on alive, so that check
        // sees what its destructor did.
        RecordingEffect effect;
        AEffect* e = effect.getAeffect();
        ERect* rect = nullptr;
        EXPECT_EQ(Dispatch(effect, effEditGetRect, 0, 0, &rect), 0);
        EXPECT_EQ(Dispatch(effect, effEditKeyDown, '-', 0, nullptr, 0), 0) << "no editor, key not used";

        // Ownership passes to the effect with setEditor, so the test must not delete first, nor
        // use it once another editor has been set.
        auto* first = new TestEditor(&effect, &alive);
        effect.setEditor(first);
        EXPECT_TRUE(e->flags & effFlagsHasEditor);
        EXPECT_EQ(Dispatch(effect, effEditGetRect, 0, 0, &rect), 1);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->bottom, 300);
        EXPECT_EQ(rect->right, 400);
        int window = 0;
        EXPECT_EQ(Dispatch(effect, effEditOpen, 0, 0, &window), 1);
        EXPECT_TRUE(first->isOpen());
        // The key is spread over three arguments: character in index, virtual key in value and
        // modifier in opt, which is a float and has to be turned back into an integer.
        EXPECT_EQ(Dispatch(effect, effEditKeyDown, '-', VKEY_SUBTRACT, nullptr, MODIFIER_SHIFT), 1);
        EXPECT_EQ(first->lastKey.character, '-');
        EXPECT_EQ(first->lastKey.virt, VKEY_SUBTRACT);
        EXPECT_EQ(first->lastKey.modifier, MODIFIER_SHIFT);
        EXPECT_EQ(Dispatch(effect, effEditClose), 1);
        EXPECT_FALSE(first->isOpen());

        // Two editors exist for a moment, as the new one is built before setEditor runs; the count
        // returns to 1 when the old one is deleted.
        effect.setEditor(new TestEditor(&effect, &alive));
        EXPECT_EQ(alive, 1) << "replacing the editor deletes the previous one";
        effect.setEditor(nullptr);
        EXPECT_EQ(alive, 0);
        EXPECT_FALSE(e->flags & effFlagsHasEditor);
        // Left in place on purpose, to be deleted by the effect's destructor at the end of the
        // block.
        effect.setEditor(new TestEditor(&effect, &alive));
    }
    EXPECT_EQ(alive, 0) << "the object deletes its editor";
}

TEST(AudioEffect, HostHelpersSendTheirRequests) {
    ScopedHost scope;
    FakeHost& host = scope.host;
    RecordingEffect effect;
    char capability[] = "sizeWindow";
    VstEvents events{};
    int payload = 0;

    // Pairs a helper with the exact request it must send. The lambdas bring the different return
    // types to VstIntPtr, so one loop can check them all.
    struct Case {
        const char* what;
        std::function<VstIntPtr()> call;
        HostCall expected;
    };
    const Case cases[] = {
        {"getTimeInfo", [&] { return reinterpret_cast<VstIntPtr>(effect.getTimeInfo(0x602)); },
         {audioMasterGetTime, 0, 0x602, nullptr, 0}},
        {"sendVstEventsToHost", [&] { return VstIntPtr{effect.sendVstEventsToHost(&events)}; },
         {audioMasterProcessEvents, 0, 0, &events, 0}},
        {"ioChanged", [&] { return VstIntPtr{effect.ioChanged()}; }, {audioMasterIOChanged, 0, 0, nullptr, 0}},
        {"beginEdit", [&] { return VstIntPtr{effect.beginEdit(7)}; }, {audioMasterBeginEdit, 7, 0, nullptr, 0}},
        {"endEdit", [&] { return VstIntPtr{effect.endEdit(7)}; }, {audioMasterEndEdit, 7, 0, nullptr, 0}},
        {"updateDisplay", [&] { return VstIntPtr{effect.updateDisplay()}; },
         {audioMasterUpdateDisplay, 0, 0, nullptr, 0}},
        {"sizeWindow", [&] { return VstIntPtr{effect.sizeWindow(640, 480)}; },
         {audioMasterSizeWindow, 640, 480, nullptr, 0}},
        {"canHostDo", [&] { return VstIntPtr{effect.canHostDo(capability)}; },
         {audioMasterCanDo, 0, 0, capability, 0}},
        {"getCurrentProcessLevel", [&] { return VstIntPtr{effect.getCurrentProcessLevel()}; },
         {audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0}},
        {"hostVendorSpecific", [&] { return effect.hostVendorSpecific(VstFourCC('K', 'I', 'V', '?'), 5, &payload, 1.5f); },
         {audioMasterVendorSpecific, VstFourCC('K', 'I', 'V', '?'), 5, &payload, 1.5f}},
    };
    // Any non-zero answer counts as yes, and the host's value comes back unchanged.
    host.answer = -1;
    for (const Case& c : cases) {
        // Drops whatever was recorded earlier, including anything sent while the effect was
        // constructed, so that exactly one call can be demanded.
        host.calls.clear();
        const VstIntPtr result = c.call();
        ASSERT_EQ(host.calls.size(), 1u) << c.what;
        const HostCall& got = host.calls[0];
        EXPECT_EQ(got.opcode, c.expected.opcode) << c.what;
        EXPECT_EQ(got.index, c.expected.index) << c.what;
        EXPECT_EQ(got.value, c.expected.value) << c.what;
        EXPECT_EQ(got.ptr, c.expected.ptr) << c.what;
        EXPECT_EQ(got.opt, c.expected.opt) << c.what;
        // With the answer at -1, getTimeInfo yields a meaningless non-null pointer; it is compared
        // with 0 here and must not be dereferenced.
        EXPECT_NE(result, 0) << c.what;
    }

    host.calls.clear();
    host.answer = 0;
    // Has two effects: the plug-in's own setParameter runs and the host is told with the same
    // index and value. Both halves are checked below.
    effect.setParameterAutomated(2, 0.75f);
    EXPECT_EQ(effect.reached, (std::vector<std::string>{"setParameter 2"}));
    EXPECT_EQ(effect.lastValue, 0.75f);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, audioMasterAutomate);
    EXPECT_EQ(host.calls[0].index, 2);
    EXPECT_EQ(host.calls[0].opt, 0.75f);
    EXPECT_FALSE(effect.canHostDo(capability)) << "a 0 answer is no";
    EXPECT_EQ(effect.getTimeInfo(0x602), nullptr);
    EXPECT_EQ(effect.getMasterVersion(), 1) << "a host that does not answer counts as version 1";
}

TEST(AudioEffect, HostTextsAreCutAndTerminatedWhateverTheHostWrites) {
    struct Case {
        std::string written;   // written without a terminator when it fills the host's room
        VstIntPtr answer;
        bool product;
        std::string expected;
    };
    // Longer than both the product and the vendor limit, so each of those texts has to be cut to
    // its own length.
    const std::string longText(300, 'x');
    // The short texts add their own '\0' because the fake host copies size() bytes and no more:
    // the first row sends 18 characters and the terminator, 19 bytes. The last row writes text but
    // answers 0, so the text must be discarded.
    const Case cases[] = {
        {std::string("KIV Universal Host") + '\0', 1, true, "KIV Universal Host"},
        {longText, 1, true, std::string(kVstMaxProductStrLen, 'x')},
        {longText, 1, false, std::string(kVstMaxVendorStrLen, 'x')},
        {std::string("Ignored") + '\0', 0, true, ""},
    };
    for (const Case& c : cases) {
        ScopedHost scope;
        // Points into the cases array, which outlives the effect built in this round.
        scope.host.text = c.written.data();
        scope.host.textBytes = c.written.size();
        scope.host.answer = c.answer;
        RecordingEffect effect;
        // Room for the longest product text and its terminator, plus 16 guard bytes. All are set
        // to '#', so a write that reached the last guard byte would show.
        char text[kVstMaxProductStrLen + 1 + 16];
        std::memset(text, '#', sizeof(text));
        const bool answered = c.product ? effect.getHostProductString(text) : effect.getHostVendorString(text);
        EXPECT_EQ(answered, c.answer != 0);
        // Building the string stops at the first terminator, so a helper that left it out would
        // bring '#' characters into the comparison.
        EXPECT_EQ(std::string(text), c.expected);
        EXPECT_EQ(text[sizeof(text) - 1], '#') << "nothing written past the documented room";
    }
}

TEST(AudioEffect, WithoutAHostEveryHelperAnswersNothing) {
    // An explicit null replaces the default callback, so the helpers have to test for it before
    // they call.
    RecordingEffect effect(nullptr);
    char text[kVstMaxProductStrLen + 1] = "stale";
    EXPECT_EQ(effect.getTimeInfo(0xFFFF), nullptr);
    EXPECT_FALSE(effect.getHostProductString(text));
    // Even without a host the caller's buffer is emptied, so old text cannot be mistaken for an
    // answer.
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(effect.canHostDo("sizeWindow"));
    EXPECT_EQ(effect.hostVendorSpecific(1, 2, nullptr, 0), 0);
    // The local half of the operation must still happen when there is nobody to notify.
    effect.setParameterAutomated(0, 0.5f);
    EXPECT_EQ(effect.lastValue, 0.5f);
    // Nothing is compared here: the check is that switching on, which may ask the host for MIDI,
    // gets through without calling a null callback.
    Dispatch(effect, effMainsChanged, 0, 1);
}

struct FailingConstruction : AudioEffectX {
    explicit FailingConstruction(audioMasterCallback host) : AudioEffectX(host, 1, 0) {
        // Thrown after the base class has been fully built, so the base destructor runs during
        // unwinding while the object as a whole never comes into being.
        throw std::runtime_error("Failed to create plug-in kernel.");
    }
    void processReplacing(float**, float**, VstInt32) override {}
};

TEST(AudioEffect, AFailingConstructorGivesTheHostNoEffect) {
    testsupport::StderrCapture capture;
    // No ScopedHost is open, so the callback answers 0 to anything construction asks. The
    // exception has to end inside CreateEffect, and null is how the host learns of the failure.
    EXPECT_EQ(kiv::vst2::CreateEffect<FailingConstruction>(&FakeHostCallback), nullptr);
    EXPECT_EQ(capture.Text(), "VST2 plug-in: could not create the instance: Failed to create plug-in kernel.\n");
}

}  // namespace
