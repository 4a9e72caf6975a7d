/*
 * Puts the engine's editor into the host's view container and reports its size. The engine is
 * reached only through Wrapper(), which gives null once Detach has run. CreateViewContainer
 * registers this object with the wrapper and sends effEditOpen; DeleteViewContainer sends
 * effEditClose and withdraws the registration.
 */
#include "adapters/aax/kiv_aax_wrapper_gui.h"

#include "adapters/aax/kiv_aax_wrapper.h"
#include "platform/kiv_entry_guard.h"

namespace kiv {

VSTAAXWrapperGUI::VSTAAXWrapperGUI() { CountLiveObject(+1); }

VSTAAXWrapperGUI::~VSTAAXWrapperGUI() {
    // CreateViewContainer registers before its early returns, so the wrapper can point here even
    // when no editor opened.
    if (editorOpen_ || (Wrapper() && Wrapper()->CurrentGUI() == this)) DeleteViewContainer();
    CountLiveObject(-1);
}

AAX_IEffectGUI* VSTAAXWrapperGUI::Create() {
    return GuardEntry("the AAX editor's creation", static_cast<AAX_IEffectGUI*>(nullptr),
                      [] { return new VSTAAXWrapperGUI(); });
}

VSTAAXWrapper* VSTAAXWrapperGUI::Wrapper() const {
    // The flag is tested first because Effect() keeps its pointer after Detach, and the cast would
    // read a destroyed instance.
    return detached_ ? nullptr : dynamic_cast<VSTAAXWrapper*>(Effect());
}

void VSTAAXWrapperGUI::Detach() {
    detached_ = true;
    editorOpen_ = false;
}

void VSTAAXWrapperGUI::CreateViewContainer() {
    VSTAAXWrapper* wrapper = Wrapper();
    if (!wrapper) return;
    wrapper->SetCurrentGUI(this);
    AEffect* engine = wrapper->Engine();
    AAX_IViewContainer* container = ViewContainer();
    if (!engine || !container) return;
    const AAX_EViewContainer_Type type = container->GetType();
    if (type != AAX_eViewContainer_Type_MacView && type != AAX_eViewContainer_Type_Window) return;
    engine->dispatcher(engine, effEditOpen, 0, 0, container->GetPtr(), 0.0f);
    editorOpen_ = true;
}

void VSTAAXWrapperGUI::DeleteViewContainer() {
    VSTAAXWrapper* wrapper = Wrapper();
    if (!wrapper) return;
    if (AEffect* engine = wrapper->Engine()) engine->dispatcher(engine, effEditClose, 0, 0, nullptr, 0.0f);
    editorOpen_ = false;
    // Another GUI may have registered since; its entry must stay.
    if (wrapper->CurrentGUI() == this) wrapper->SetCurrentGUI(nullptr);
}

AAX_Result VSTAAXWrapperGUI::GetViewSize(AAX_Point* size) const {
    VSTAAXWrapper* wrapper = Wrapper();
    AEffect* engine = wrapper ? wrapper->Engine() : nullptr;
    if (!engine || !size) return AAX_ERROR_NULL_OBJECT;
    ERect* rect = nullptr;
    engine->dispatcher(engine, effEditGetRect, 0, 0, &rect, 0.0f);
    if (!rect) return AAX_ERROR_NULL_OBJECT;
    // Edges become extents: top 20 and bottom 320 give vert 300.
    size->vert = float(rect->bottom - rect->top);
    size->horz = float(rect->right - rect->left);
    return AAX_SUCCESS;
}

void VSTAAXWrapperGUI::RequestViewSize(const AAX_Point& size) {
    if (AAX_IViewContainer* container = ViewContainer()) container->SetViewSize(size);
}

}  // namespace kiv
