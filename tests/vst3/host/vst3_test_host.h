// A small VST3 host of our own, on the same SDK subset as the bundles: loads a bundle's library
// (ModuleEntry, GetPluginFactory, ModuleExit), makes instances of its one class and drives them
// through the component, processor and controller interfaces the way hosts do. The host-side
// objects (application, component handler, parameter changes, event list, plug frame) live on
// the test's side and are not reference counted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace vst3test {

/** UTF-16 text of the SDK as UTF-8 (ASCII is all the tests need). */
std::string Narrow(const Steinberg::Vst::TChar* text);

/** The host application: a name, nothing else. */
class HostApplication : public Steinberg::Vst::IHostApplication {
public:
    explicit HostApplication(std::string name = "KIV Test Host") : name_(std::move(name)) {}
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID, Steinberg::TUID, void** obj) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::string name_;
};

/** Records what the plug-in tells its host about parameters. */
class ComponentHandler : public Steinberg::Vst::IComponentHandler {
public:
    struct Edit {
        char kind;                        ///< 'b' begin, 'p' perform, 'e' end, 'r' restart
        Steinberg::Vst::ParamID id;       ///< parameter (restart: the flags)
        double value;                     ///< perform only
    };
    std::vector<Edit> edits;

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

/** One parameter's points in a block. */
class ParamValueQueue : public Steinberg::Vst::IParamValueQueue {
public:
    explicit ParamValueQueue(Steinberg::Vst::ParamID id) : id_(id) {}
    /** Adds a point at `offset`. */
    void Add(Steinberg::int32 offset, double value) { points_.push_back({offset, value}); }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id_; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return Steinberg::int32(points_.size()); }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& offset, Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 offset, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    struct Point {
        Steinberg::int32 offset;
        double value;
    };
    Steinberg::Vst::ParamID id_;
    std::vector<Point> points_;
};

/** The parameter changes of one block, queue by queue. */
class ParameterChanges : public Steinberg::Vst::IParameterChanges {
public:
    /** A new queue for `id` (several for one id are allowed, as hosts send them). */
    ParamValueQueue& Queue(Steinberg::Vst::ParamID id);

    Steinberg::int32 PLUGIN_API getParameterCount() override { return Steinberg::int32(queues_.size()); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<std::unique_ptr<ParamValueQueue>> queues_;
};

/** The events of one block. */
class EventList : public Steinberg::Vst::IEventList {
public:
    std::vector<Steinberg::Vst::Event> events;
    /** A note on (channel, pitch, velocity 0..1) at `offset`. */
    void NoteOn(Steinberg::int32 offset, Steinberg::int16 channel, Steinberg::int16 pitch, float velocity);
    /** A note off at `offset`. */
    void NoteOff(Steinberg::int32 offset, Steinberg::int16 channel, Steinberg::int16 pitch, float velocity);

    Steinberg::int32 PLUGIN_API getEventCount() override { return Steinberg::int32(events.size()); }
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

/** The window frame: answers a resize by calling the view's onSize (agree) or not. */
class PlugFrame : public Steinberg::IPlugFrame {
public:
    bool agree = true;                ///< call onSize from resizeView
    std::vector<Steinberg::ViewRect> requests;
    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

/** A bundle's library, loaded for the lifetime of the object. */
class Vst3Bundle {
public:
    /** dlopen, ModuleEntry, GetPluginFactory; check Loaded() and Error(). */
    explicit Vst3Bundle(const std::string& libraryPath);
    /** Releases the factory, ModuleExit, dlclose. */
    ~Vst3Bundle();
    Vst3Bundle(const Vst3Bundle&) = delete;
    Vst3Bundle& operator=(const Vst3Bundle&) = delete;

    bool Loaded() const { return factory_ != nullptr; }
    const std::string& Error() const { return error_; }
    Steinberg::IPluginFactory* Factory() const { return factory_; }
    /** The factory's class 0 (with sub-categories). */
    Steinberg::PClassInfo2 ClassInfo() const;
    /** The library handle (for dlsym). */
    void* Handle() const { return handle_; }

private:
    void* handle_ = nullptr;
    Steinberg::IPluginFactory* factory_ = nullptr;
    std::string error_;
};

/** One instance of the bundle's class, initialised with a host application. */
class Vst3Instance {
public:
    Vst3Instance(Vst3Bundle& bundle, Steinberg::FUnknown* hostContext);
    /** terminate and release every interface. */
    ~Vst3Instance();
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    /** The result of initialize. */
    Steinberg::tresult InitResult() const { return initResult_; }
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IMidiMapping* midiMapping = nullptr;
    Steinberg::Vst::IUnitInfo* units = nullptr;

    /** setupProcessing (32-bit, real time) and setActive(true). */
    bool Activate(double rate, Steinberg::int32 maxBlock);
    /** setActive(false). */
    void Deactivate();

    /** One block: `outputs[bus][channel]` receive `frames` samples; inputs likewise (may be empty). */
    Steinberg::tresult Process(Steinberg::int32 frames, std::vector<std::vector<std::vector<float>>>& inputs,
                               std::vector<std::vector<std::vector<float>>>& outputs, EventList* events = nullptr,
                               ParameterChanges* changes = nullptr, Steinberg::Vst::ProcessContext* context = nullptr);

    /** The component state as bytes (empty when getState fails). */
    std::vector<char> GetState();
    /** setState with these bytes, the stream positioned at `from` (a host's own data before it). */
    Steinberg::tresult SetState(const std::vector<char>& bytes, size_t from = 0);
    /** The title of the parameter at `index`. */
    std::string ParameterTitle(Steinberg::int32 index);

private:
    Steinberg::tresult initResult_ = Steinberg::kResultFalse;
};

}  // namespace vst3test
