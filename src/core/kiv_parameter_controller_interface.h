// The parameter controller as the engine, the synth controller and the scripts see it: reads
// and writes plug-in parameters in plain (engine) units, opens and closes host edit gestures,
// and tells one listener about changes made behind its back.
//
// Header only, so that the engine can use the interface without the plug-in library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class KivParameterControllerInterface;

// Hears of parameter changes that a controller noticed (host automation, redefinitions).
// A listener is linked to at most one controller; whichever of the two goes first unlinks.
class KivParameterListener {
public:
    KivParameterListener() = default;
    KivParameterListener(const KivParameterListener&) = delete;
    KivParameterListener& operator=(const KivParameterListener&) = delete;
    virtual ~KivParameterListener();

    virtual void ParameterChanged(size_t index, float plainValue) = 0;

    KivParameterControllerInterface* GetController() const { return controller_; }

private:
    friend class KivParameterControllerInterface;
    KivParameterControllerInterface* controller_ = nullptr;
};

class KivParameterControllerInterface {
public:
    KivParameterControllerInterface() = default;
    KivParameterControllerInterface(const KivParameterControllerInterface&) = delete;
    KivParameterControllerInterface& operator=(const KivParameterControllerInterface&) = delete;
    virtual ~KivParameterControllerInterface() { SetListener(nullptr); }

    // Host edit gesture around a run of SetParameter calls.
    virtual void BeginParameterChange(size_t index) {}
    virtual void EndParameterChange(size_t index) {}
    virtual void SetParameter(size_t index, float value) = 0;
    virtual float GetParameter(size_t index) = 0;
    // Refreshes every parameter changed behind the controller's back and tells the listener.
    virtual void SyncParameters() {}

    // Links the listener (both ways), unlinking the previous one and the listener's previous
    // controller. Null only unlinks. Change it on the thread that runs the scripts.
    void SetListener(KivParameterListener* listener) {
        if (listener_ == listener) return;
        if (listener_) listener_->controller_ = nullptr;
        listener_ = listener;
        if (listener) {
            if (listener->controller_ && listener->controller_ != this) listener->controller_->listener_ = nullptr;
            listener->controller_ = this;
        }
    }
    KivParameterListener* GetListener() const { return listener_; }

    // While above zero, no host automation and no edit gestures go out.
    int32_t GetAutomationSuppressionDepth() const { return suppression_.load(std::memory_order_acquire); }

private:
    friend class ScopedAutomationSuppression;
    KivParameterListener* listener_ = nullptr;
    std::atomic<int32_t> suppression_{0};
};

inline KivParameterListener::~KivParameterListener() {
    if (controller_ && controller_->GetListener() == this) controller_->SetListener(nullptr);
    controller_ = nullptr;
}

// Suppresses host automation of a controller (null allowed) for its lifetime.
class ScopedAutomationSuppression {
public:
    explicit ScopedAutomationSuppression(KivParameterControllerInterface* controller) : controller_(controller) {
        if (controller_) controller_->suppression_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~ScopedAutomationSuppression() {
        if (controller_) controller_->suppression_.fetch_sub(1, std::memory_order_acq_rel);
    }
    ScopedAutomationSuppression(const ScopedAutomationSuppression&) = delete;
    ScopedAutomationSuppression& operator=(const ScopedAutomationSuppression&) = delete;

private:
    KivParameterControllerInterface* controller_;
};
