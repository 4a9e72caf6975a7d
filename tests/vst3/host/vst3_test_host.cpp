/*
 * Loads a plug-in library with dlopen, creates the factory's class 0 and drives it block by block,
 * while host-side objects record or supply the data exchanged. A Vst3Bundle owns the library and
 * factory; a Vst3Instance takes its interfaces from that factory but does not keep the bundle
 * alive, so the instance must be destroyed first. Calls run in the order construct, Activate,
 * Process, Deactivate. Parameter changes and events are filled by the test, handed to Process as
 * pointers and read back by the plug-in through the interface methods here.
 */
#include "tests/vst3/host/vst3_test_host.h"

#include <dlfcn.h>

#include <cstring>

#include "public.sdk/source/common/memorystream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace vst3test {
namespace {

// Shared queryInterface body of the host objects. It hands out the pointer without addRef, which
// is enough because their addRef and release do no counting: the test owns their lifetime.
template <class Interface>
tresult AnswerOwn(Interface* self, const TUID iid, void** obj) {
    if (FUnknownPrivate::iidEqual(iid, Interface::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// Copies at most capacity - 1 characters and always terminates, so capacity must be at least 1: a
// 200-character name in a String128 keeps its first 127. The unsigned char cast stops bytes above
// 0x7F from being sign-extended.
void Widen(const std::string& text, TChar* out, size_t capacity) {
    size_t i = 0;
    for (; i < text.size() && i + 1 < capacity; ++i) out[i] = TChar(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

// On success the caller owns one reference and must release it. A null object or an interface that
// isn't supported gives nullptr, so callers need only test the result.
template <class Interface>
Interface* Query(FUnknown* object) {
    void* result = nullptr;
    if (!object || object->queryInterface(Interface::iid, &result) != kResultOk) return nullptr;
    return static_cast<Interface*>(result);
}

}  // namespace

std::string Narrow(const TChar* text) {
    std::string out;
    // Works per UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
    // Null text gives an empty string.
    for (size_t i = 0; text && text[i]; ++i) out += char(text[i] < 0x80 ? text[i] : '?');
    return out;
}

tresult PLUGIN_API HostApplication::getName(String128 name) {
    Widen(name_, name, 128);
    return kResultOk;
}
tresult PLUGIN_API HostApplication::createInstance(TUID, TUID, void** obj) {
    *obj = nullptr;
    return kNotImplemented;
}
tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** obj) { return AnswerOwn<IHostApplication>(this, iid, obj); }

tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id) {
    edits.push_back({'b', id, 0.0});
    return kResultOk;
}
tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue value) {
    edits.push_back({'p', id, value});
    return kResultOk;
}
tresult PLUGIN_API ComponentHandler::endEdit(ParamID id) {
    edits.push_back({'e', id, 0.0});
    return kResultOk;
}
tresult PLUGIN_API ComponentHandler::restartComponent(int32 flags) {
    // The restart flags travel in the id field, so one list keeps restarts and edits in the order
    // they arrived.
    edits.push_back({'r', ParamID(flags), 0.0});
    return kResultOk;
}
tresult PLUGIN_API ComponentHandler::queryInterface(const TUID iid, void** obj) { return AnswerOwn<IComponentHandler>(this, iid, obj); }

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& offset, ParamValue& value) {
    // Out of range leaves offset and value as the caller had them.
    if (index < 0 || index >= int32(points_.size())) return kResultFalse;
    offset = points_[size_t(index)].offset;
    value = points_[size_t(index)].value;
    return kResultOk;
}
tresult PLUGIN_API ParamValueQueue::addPoint(int32 offset, ParamValue value, int32& index) {
    // Read before Add, so it is the position of the new point. Points stay in the order added;
    // nothing sorts them by offset.
    index = int32(points_.size());
    Add(offset, value);
    return kResultOk;
}
tresult PLUGIN_API ParamValueQueue::queryInterface(const TUID iid, void** obj) { return AnswerOwn<IParamValueQueue>(this, iid, obj); }

ParamValueQueue& ParameterChanges::Queue(ParamID id) {
    // Held by unique_ptr so that a reference returned earlier stays valid when the vector grows.
    queues_.push_back(std::make_unique<ParamValueQueue>(id));
    return *queues_.back();
}
IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
    return index >= 0 && index < int32(queues_.size()) ? queues_[size_t(index)].get() : nullptr;
}
IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    // Taken before Queue appends, so it is the new queue's index. The id is not looked up: asking
    // twice for one id makes two queues.
    index = int32(queues_.size());
    return &Queue(id);
}
tresult PLUGIN_API ParameterChanges::queryInterface(const TUID iid, void** obj) { return AnswerOwn<IParameterChanges>(this, iid, obj); }

void EventList::NoteOn(int32 offset, int16 channel, int16 pitch, float velocity) {
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = offset;
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    // -1 means the note has no ID, so a note off is matched by channel and pitch.
    e.noteOn.noteId = -1;
    events.push_back(e);
}
void EventList::NoteOff(int32 offset, int16 channel, int16 pitch, float velocity) {
    Event e{};
    e.type = Event::kNoteOffEvent;
    e.sampleOffset = offset;
    e.noteOff.channel = channel;
    e.noteOff.pitch = pitch;
    e.noteOff.velocity = velocity;
    e.noteOff.noteId = -1;
    events.push_back(e);
}
tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
    if (index < 0 || index >= int32(events.size())) return kResultFalse;
    e = events[size_t(index)];
    return kResultOk;
}
tresult PLUGIN_API EventList::addEvent(Event& e) {
    events.push_back(e);
    return kResultOk;
}
tresult PLUGIN_API EventList::queryInterface(const TUID iid, void** obj) { return AnswerOwn<IEventList>(this, iid, obj); }

tresult PLUGIN_API PlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    // Recorded before the decision, so a refused request shows up in the list too.
    requests.push_back(*newSize);
    // onSize runs inside the plug-in's own resizeView call, so the view is re-entered before that
    // call returns.
    return agree && view ? view->onSize(newSize) : kResultFalse;
}
tresult PLUGIN_API PlugFrame::queryInterface(const TUID iid, void** obj) { return AnswerOwn<IPlugFrame>(this, iid, obj); }

// ---- bundle and instance ------------------------------------------------------------------------

Vst3Bundle::Vst3Bundle(const std::string& libraryPath) {
    // RTLD_NOW makes an unresolved symbol fail here, with a dlerror text, rather than at a first
    // call later. RTLD_LOCAL keeps this library's symbols from resolving those of libraries loaded
    // afterwards.
    handle_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ = dlerror();
        return;
    }
    using Entry = bool (*)(void*);
    using GetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle_, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactory>(dlsym(handle_, "GetPluginFactory"));
    // ModuleExit is looked up now only to prove it exists; the destructor fetches it again to call
    // it.
    if (!entry || !getFactory || !dlsym(handle_, "ModuleExit")) {
        error_ = "missing entry points";
        return;
    }
    if (!entry(handle_)) {
        error_ = "ModuleEntry failed";
        return;
    }
    factory_ = getFactory();
    if (!factory_) error_ = "no factory";
}

Vst3Bundle::~Vst3Bundle() {
    // The factory's code lives in the library, so it is released before ModuleExit and dlclose.
    if (factory_) factory_->release();
    if (handle_) {
        using Exit = bool (*)();
        if (auto exit = reinterpret_cast<Exit>(dlsym(handle_, "ModuleExit")); exit && factory_) exit();
        dlclose(handle_);
    }
}

PClassInfo2 Vst3Bundle::ClassInfo() const {
    PClassInfo2 info{};
    // Without IPluginFactory2, or without a factory, the zeroed info is returned.
    if (auto* factory2 = Query<IPluginFactory2>(factory_)) {
        factory2->getClassInfo2(0, &info);
        factory2->release();
    }
    return info;
}

Vst3Instance::Vst3Instance(Vst3Bundle& bundle, FUnknown* hostContext) {
    // Each early return leaves component null and InitResult() at kResultFalse.
    if (!bundle.Factory()) return;
    PClassInfo info{};
    if (bundle.Factory()->getClassInfo(0, &info) != kResultOk) return;
    void* object = nullptr;
    if (bundle.Factory()->createInstance(info.cid, IComponent::iid, &object) != kResultOk || !object) return;
    component = static_cast<IComponent*>(object);
    initResult_ = component->initialize(hostContext);
    // Every interface is asked of the component object itself, so one it does not implement stays
    // null. This happens even when initialize failed; check InitResult().
    processor = Query<IAudioProcessor>(component);
    controller = Query<IEditController>(component);
    midiMapping = Query<IMidiMapping>(component);
    units = Query<IUnitInfo>(component);
}

Vst3Instance::~Vst3Instance() {
    // terminate comes while all interfaces are still held; the component's own reference goes
    // last.
    if (component) component->terminate();
    for (FUnknown* i : std::initializer_list<FUnknown*>{processor, controller, midiMapping, units})
        if (i) i->release();
    if (component) component->release();
}

bool Vst3Instance::Activate(double rate, int32 maxBlock) {
    ProcessSetup setup{kRealtime, kSample32, maxBlock, rate};
    // setupProcessing must come before activation, and the && chain skips setActive if it fails. A
    // non-null processor implies a non-null component.
    return processor && processor->setupProcessing(setup) == kResultOk && component->setActive(true) == kResultOk;
}

void Vst3Instance::Deactivate() {
    if (component) component->setActive(false);
}

tresult Vst3Instance::Process(int32 frames, std::vector<std::vector<std::vector<float>>>& inputs,
                              std::vector<std::vector<std::vector<float>>>& outputs, EventList* events,
                              ParameterChanges* changes, ProcessContext* context) {
    std::vector<std::vector<float*>> inPointers(inputs.size()), outPointers(outputs.size());
    std::vector<AudioBusBuffers> in(inputs.size()), out(outputs.size());
    for (size_t b = 0; b < inputs.size(); ++b) {
        for (auto& channel : inputs[b]) {
            // Alters the caller's buffer: with 64 frames, a 10-sample channel gains 54 zeros and a
            // 100-sample one is cut to 64.
            channel.resize(size_t(frames));
            inPointers[b].push_back(channel.data());
        }
        in[b].numChannels = int32(inPointers[b].size());
        // Taken after the channel loop, since push_back may move the pointer array.
        in[b].channelBuffers32 = inPointers[b].data();
    }
    for (size_t b = 0; b < outputs.size(); ++b) {
        for (auto& channel : outputs[b]) {
            channel.assign(size_t(frames), -7.0f);   // anything the plug-in leaves is visible
            outPointers[b].push_back(channel.data());
        }
        out[b].numChannels = int32(outPointers[b].size());
        out[b].channelBuffers32 = outPointers[b].data();
    }
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = int32(in.size());
    data.numOutputs = int32(out.size());
    data.inputs = in.empty() ? nullptr : in.data();
    data.outputs = out.empty() ? nullptr : out.data();
    data.inputEvents = events;
    data.inputParameterChanges = changes;
    data.processContext = context;
    return processor ? processor->process(data) : kResultFalse;
}

std::vector<char> Vst3Instance::GetState() {
    MemoryStream stream;
    if (!component || component->getState(&stream) != kResultOk) return {};
    // Copied out because the stream's memory goes with it on return.
    return std::vector<char>(stream.getData(), stream.getData() + stream.getSize());
}

tresult Vst3Instance::SetState(const std::vector<char>& bytes, size_t from) {
    MemoryStream stream;
    int32 written = 0;
    stream.write(const_cast<char*>(bytes.data()), int32(bytes.size()), &written);
    // write leaves the position at the end, so the seek is needed even for 0. With 10 bytes and
    // from = 4, the plug-in starts reading at byte 4.
    stream.seek(int64(from), IBStream::kIBSeekSet, nullptr);
    return component ? component->setState(&stream) : kResultFalse;
}

std::string Vst3Instance::ParameterTitle(int32 index) {
    ParameterInfo info{};
    if (!controller || controller->getParameterInfo(index, info) != kResultOk) return {};
    return Narrow(info.title);
}

}  // namespace vst3test
