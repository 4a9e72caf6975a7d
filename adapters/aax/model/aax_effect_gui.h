// The GUI object of one effect instance: the host gives it a view container to put the editor in,
// asks its size and takes the container back.
#pragma once

#include "adapters/aax/model/aax_effect_parameters.h"
#include "adapters/aax/model/aax_host_interfaces.h"
#include "adapters/aax/model/aax_types.h"

/** What hosts call on a GUI object. Main thread. */
class AAX_IEffectGUI {
public:
    virtual ~AAX_IEffectGUI() = default;
    /** Binds the GUI to its effect instance. */
    virtual AAX_Result Initialize(AAX_IEffectParameters* effect) = 0;
    /** Hands the GUI a view container (null takes it back). */
    virtual AAX_Result SetViewContainer(AAX_IViewContainer* container) = 0;
    /** The editor's size. */
    virtual AAX_Result GetViewSize(AAX_Point* size) const = 0;
};

/** Keeps the effect and the container; plug-ins fill the hooks. */
class AAX_CEffectGUI : public AAX_IEffectGUI {
public:
    AAX_Result Initialize(AAX_IEffectParameters* effect) override {
        effect_ = effect;
        return AAX_SUCCESS;
    }
    AAX_Result SetViewContainer(AAX_IViewContainer* container) override {
        if (!container) {
            if (container_) DeleteViewContainer();
            container_ = nullptr;
            return AAX_SUCCESS;
        }
        container_ = container;
        CreateViewContainer();
        CreateViewContents();
        return AAX_SUCCESS;
    }

protected:
    /** The editor goes into the container. */
    virtual void CreateViewContainer() = 0;
    /** The container goes away: the editor closes. */
    virtual void DeleteViewContainer() = 0;
    /** Contents of the view beyond the editor. */
    virtual void CreateViewContents() = 0;
    /** The effect instance (null before Initialize). */
    AAX_IEffectParameters* Effect() const { return effect_; }
    /** The current container, or null. */
    AAX_IViewContainer* ViewContainer() const { return container_; }

private:
    AAX_IEffectParameters* effect_ = nullptr;
    AAX_IViewContainer* container_ = nullptr;
};
