// The editor view: hands the host's X11 window to the engine's own editor (effEditOpen) and
// carries the engine's size requests to the host's frame. When the frame offers a run loop, the
// engine's GUI runs on it (the host's UI thread) while the view is attached; otherwise on the
// GUI library's own message thread. Main thread.
#pragma once

#include <memory>

#include "adapters/vst3/kiv_vst3_run_loop_bridge.h"
#include "base/source/fobject.h"
#include "platform/vst2/kiv_vst2_abi.h"
#include "pluginterfaces/gui/iplugview.h"

namespace kiv {

class GenericVst3Processor;

class GenericVst3View : public Steinberg::FObject, public Steinberg::IPlugView {
public:
    /** A view of `processor`'s engine editor (the processor outlives its views' use of it). */
    GenericVst3View(GenericVst3Processor* processor, AEffect* engine);
    ~GenericVst3View() override;

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode, Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

    /** The engine asks for a new editor size: ask the frame; whether the host agreed. */
    bool requestViewResize(int width, int height);
    /** The processor is going away: no more calls to it or its engine. */
    void Detach();

    OBJ_METHODS(GenericVst3View, FObject)
    DEFINE_INTERFACES
        DEF_INTERFACE(Steinberg::IPlugView)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    // The frame's run loop, when it has one, lent to the engine's GUI.
    void AttachRunLoop();
    // Takes the run loop back: nothing stays registered with the host after this.
    void DetachRunLoop();

    GenericVst3Processor* processor_;
    AEffect* engine_;
    Steinberg::IPlugFrame* frame_ = nullptr;
    bool resizeInProgress_ = false;
    bool resizeAccepted_ = false;
    std::unique_ptr<Vst3RunLoopBridge> runLoop_;   // set while the engine's GUI runs on the host's loop
};

}  // namespace kiv
