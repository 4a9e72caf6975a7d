/*
 * Turns the host's view calls into VST2 dispatcher calls on the engine. Opening takes the frame's
 * run loop, lends it to the engine and then sends effEditOpen, so setFrame has to come before
 * attached for the loop to be found; closing runs in the opposite order. A resize starts in the
 * engine, goes through requestViewResize to the frame and comes back as onSize, with two flags
 * joining the ends. After Detach the engine pointer is null, and later calls answer without the
 * engine.
 */
#include "adapters/vst3/kiv_generic_vst3_view.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "adapters/vst3/kiv_generic_vst3_processor.h"
#include "platform/kiv_entry_guard.h"

using namespace Steinberg;

namespace kiv {

GenericVst3View::GenericVst3View(GenericVst3Processor* processor, AEffect* engine) : processor_(processor), engine_(engine) {}

GenericVst3View::~GenericVst3View() {
    // The loop goes back while engine_ is still set, so the engine hears of it. After an earlier
    // Detach both steps find nothing to do.
    DetachRunLoop();
    if (processor_) processor_->ViewDestroyed(this);
}

void GenericVst3View::Detach() {
    // Has to come before engine_ is cleared: the engine is told through that pointer, and would
    // otherwise keep a table whose bridge is gone.
    DetachRunLoop();
    processor_ = nullptr;
    engine_ = nullptr;
}

tresult PLUGIN_API GenericVst3View::isPlatformTypeSupported(FIDString type) try {
    if (!type) return kInvalidArgument;
    if (std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0) return kResultOk;
    std::fprintf(stderr, "KIV VST3 ERROR: Unsupported platform type %s\n", type);
    return kResultFalse;
} catch (...) {
    return kiv::RefuseEntry("VST3 isPlatformTypeSupported", kInternalError);
}

tresult PLUGIN_API GenericVst3View::attached(void* parent, FIDString type) try {
    if (!parent) return kInvalidArgument;
    // With no engine the window is accepted and stays empty.
    if (!engine_) return kResultOk;
    // The loop first, so the editor is made on the thread that will run it.
    AttachRunLoop();
    // On X11 the host passes the window id itself in the pointer.
    if (engine_->dispatcher(engine_, effEditOpen, 0, 0, parent, 0.0f) == 0) {
        // The engine refused its editor and said why (its connection to the X server was lost):
        // the host hears of it rather than keep an empty window.
        DetachRunLoop();
        return kResultFalse;
    }
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 attached", kInternalError);
}

tresult PLUGIN_API GenericVst3View::removed() try {
    // The editor closes before the loop is withdrawn, so the engine can still remove its handlers
    // through the table while closing.
    if (engine_) engine_->dispatcher(engine_, effEditClose, 0, 0, nullptr, 0.0f);
    DetachRunLoop();
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 removed", kInternalError);
}

void GenericVst3View::AttachRunLoop() {
    if (runLoop_ || !frame_ || !engine_) return;
    Linux::IRunLoop* loop = nullptr;
    if (frame_->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) != kResultOk || !loop) return;
    auto bridge = std::make_unique<Vst3RunLoopBridge>(loop);
    loop->release();   // the bridge holds its own reference
    const auto table = const_cast<protocol::HostRunLoopTable*>(bridge->Table());
    // Only an answer of 1 means that the engine took the table. On any other answer the bridge
    // dies at the end of this function, and its destructor unregisters whatever was added
    // meanwhile.
    if (engine_->dispatcher(engine_, effVendorSpecific, protocol::kHostRunLoopAttach, 0, table, 0.0f) == 1)
        runLoop_ = std::move(bridge);
}

void GenericVst3View::DetachRunLoop() {
    if (!runLoop_) return;
    const auto table = const_cast<protocol::HostRunLoopTable*>(runLoop_->Table());
    // The engine is told while the table is still valid; the reset then destroys the bridge and
    // any registrations left in it.
    if (engine_) engine_->dispatcher(engine_, effVendorSpecific, protocol::kHostRunLoopDetach, 0, table, 0.0f);
    runLoop_.reset();
}

tresult PLUGIN_API GenericVst3View::onWheel(float) { return kResultFalse; }
tresult PLUGIN_API GenericVst3View::onKeyUp(char16, int16, int16) { return kResultFalse; }

tresult PLUGIN_API GenericVst3View::onKeyDown(char16 key, int16 keyCode, int16 modifiers) try {
    if (!engine_) return kResultFalse;
    // The character travels as the index, the key code as the value and the modifiers as the
    // float; any non-zero answer counts as a key used.
    return engine_->dispatcher(engine_, effEditKeyDown, VstInt32(key), VstIntPtr(keyCode), nullptr, float(modifiers)) != 0
               ? kResultTrue
               : kResultFalse;
} catch (...) {
    return kiv::RefuseEntry("VST3 onKeyDown", kInternalError);
}

tresult PLUGIN_API GenericVst3View::getSize(ViewRect* size) try {
    if (!size) return kInvalidArgument;
    ERect* rect = nullptr;
    // The engine answers by setting the pointer to a rectangle. If it sets none, *size keeps what
    // the caller put there.
    if (engine_) engine_->dispatcher(engine_, effEditGetRect, 0, 0, &rect, 0.0f);
    if (rect) *size = ViewRect(rect->left, rect->top, rect->right, rect->bottom);
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 getSize", kInternalError);
}

tresult PLUGIN_API GenericVst3View::onSize(ViewRect* newSize) try {
    if (!newSize) return kInvalidArgument;
    // The editor's size follows only the engine's own requests.
    if (!resizeInProgress_) return kResultFalse;
    resizeAccepted_ = true;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 onSize", kInternalError);
}

tresult PLUGIN_API GenericVst3View::onFocus(TBool) { return kResultOk; }

tresult PLUGIN_API GenericVst3View::setFrame(IPlugFrame* frame) try {
    // No reference is taken. Null clears the frame, after which requestViewResize answers false
    // and AttachRunLoop finds no loop.
    frame_ = frame;
    return kResultOk;
} catch (...) {
    return kiv::RefuseEntry("VST3 setFrame", kInternalError);
}

tresult PLUGIN_API GenericVst3View::canResize() { return kResultFalse; }
tresult PLUGIN_API GenericVst3View::checkSizeConstraint(ViewRect*) { return kResultFalse; }

bool GenericVst3View::requestViewResize(int width, int height) {
    if (!frame_) return false;
    // onSize counts only while this flag is set, so the host has to call it from inside
    // resizeView. For 800 by 600 the frame gets (0, 0, 800, 600); the result is true if onSize
    // came before resizeView returned, and false otherwise, whatever resizeView itself answered.
    resizeInProgress_ = true;
    resizeAccepted_ = false;
    ViewRect rect(0, 0, width, height);
    frame_->resizeView(this, &rect);
    const bool accepted = resizeAccepted_;
    resizeInProgress_ = false;
    resizeAccepted_ = false;
    return accepted;
}

}  // namespace kiv
