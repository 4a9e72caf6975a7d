// The AAX adapter's GUI object: opens the engine's editor in the host's view container.
// Main thread.
#pragma once

#include "adapters/aax/model/aax_effect_gui.h"

namespace kiv {

class VSTAAXWrapper;

class VSTAAXWrapperGUI : public AAX_CEffectGUI {
public:
    VSTAAXWrapperGUI();
    /** Closes the editor if it is still open. */
    ~VSTAAXWrapperGUI() override;

    /** The GUI-creation procedure registered with the host. */
    static AAX_IEffectGUI* Create();

    /** The engine's editor rectangle: height as vert, width as horz; -20004 without one. */
    AAX_Result GetViewSize(AAX_Point* size) const override;
    /** Asks the host's container for a new size. */
    void RequestViewSize(const AAX_Point& size);
    /** The instance goes away first: forget it. */
    void Detach();

protected:
    void CreateViewContainer() override;
    void DeleteViewContainer() override;
    void CreateViewContents() override {}

private:
    VSTAAXWrapper* Wrapper() const;
    bool detached_ = false;
    bool editorOpen_ = false;
};

}  // namespace kiv
