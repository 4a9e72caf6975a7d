// Parameters: handing the controller's values to the engine (the push, taken in turns by the
// audio thread and the others) and the scripts' reads and writes of them.
#include "product_common/controller/kiv_synth_controller.h"

#include <cmath>
#include <optional>
#include <thread>

#include "product_common/params/kiv_multi_parameter_controller.h"

// ---- Parameters ----------------------------------------------------------------------------

void KivSynthController::BeginPush() {
    // The audio thread holds the turn only for one push and never waits while holding it.
    while (!TryBeginPush()) std::this_thread::yield();
}

void KivSynthController::PushParameters() {
    PushTurn turn(*this);
    PushParametersUnguarded();
}

void KivSynthController::PushParametersUnguarded() {
    if (!controller_ || !engine_) return;
    const size_t N = parameterCount_, C = handledCount_;
    if (extension_) {
        static_assert(sizeof(std::atomic<float>) == sizeof(float) && sizeof(std::atomic<uint8_t>) == 1,
                      "the bulk interface reads the caches as plain arrays");
        extension_->SetParametersFromController(
            0, C, controller_,
            reinterpret_cast<float*>(lastValues_.get()));
        extension_->SetParametersFromArray(C, N - C, reinterpret_cast<const float*>(lastValues_.get()) + C,
                                           reinterpret_cast<uint8_t*>(changed_.get()) + C);
        return;
    }
    // Read before the values: a store counted later makes the next push look again.
    const uint64_t writes = multiController_ ? multiController_->GetWriteCount() : 0;
    if (!(multiController_ && pushSteady_ && writes == steadyWrites_)) {
        fullPushes_.store(fullPushes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        bool moved = false;
        for (size_t i = 0; i < C; ++i) {
            // Read and settled with one lookup of the parameter, as most of them did not move.
            KivMultiParameterController::Found found;
            const float v =
                multiController_ ? multiController_->LookUpParameter(i, &found) : controller_->GetParameter(i);
            const float last = lastValues_[i].load(std::memory_order_relaxed);
            if (std::isnan(v) || std::isnan(last)) continue;
            // A store from elsewhere may be the engine's own, published as it loaded a patch: it
            // holds that value already, and the value read back through a stepped record (its
            // nearest step) would change the patch it loaded, by what the host had set before.
            if (found.changedBehindBack) {
                const float current = engine_->GetParameter(i);
                if (multiController_->AdoptStoredValue(i, found, current)) {
                    if (current != last) {
                        lastValues_[i].store(current, std::memory_order_relaxed);
                        moved = true;
                    }
                    continue;
                }
            }
            // An unchanged plain value may still come from a new host value between the steps of a
            // stepped record: it is settled all the same.
            float held = v;
            if (v != last) {
                engine_->SetParameter(i, v);
                held = engine_->GetParameter(i);
                moved = true;
            }
            float handed;
            if (multiController_) {
                const std::optional<float> settled = multiController_->SettleFound(i, found, v, held);
                moved |= settled.has_value();
                handed = settled.value_or(v);
            } else {
                handed = SettleHostValue(i, v, held);
            }
            if (handed != last) {
                lastValues_[i].store(handed, std::memory_order_relaxed);
                moved = true;
            }
        }
        pushSteady_ = multiController_ && !moved;
        steadyWrites_ = writes;
    }
    // A flag is taken only when raised: the exchange is a locked write.
    for (size_t i = C; i < N; ++i)
        if (changed_[i].load(std::memory_order_relaxed) && changed_[i].exchange(0))
            engine_->SetParameter(i, lastValues_[i].load(std::memory_order_relaxed));
}

float KivSynthController::SettleHostValue(size_t index, float pushed, float held) {
    if (!multiController_) return pushed;
    return multiController_->SettleParameter(index, pushed, held).value_or(pushed);
}

void KivSynthController::RefreshParametersFromEngine(size_t first, size_t last) {
    if (!engine_) return;
    PushTurn turn(*this);
    PushParametersUnguarded();
    pushSteady_ = false;   // the handled values below change behind the push
    ScopedAutomationSuppression quiet(controller_);
    if (last >= parameterCount_) last = parameterCount_ ? parameterCount_ - 1 : 0;
    for (size_t i = first; i <= last && i < parameterCount_; ++i) {
        const float v = engine_->GetParameter(i);
        if (v == lastValues_[i].load()) continue;
        lastValues_[i].store(v);
        if (i < handledCount_) controller_->SetParameter(i, v);
        changed_[i].store(0);
    }
}

bool KivSynthController::GetParameterForScripts(size_t index, float* value) {
    if (index < handledCount_) {
        *value = controller_->GetParameter(index);
        return true;
    }
    if (index < parameterCount_) {
        *value = lastValues_[index].load();
        return true;
    }
    return false;
}

void KivSynthController::SetParameterFromScripts(size_t index, float value, bool now, bool withoutAutomation) {
    ScopedAutomationSuppression quiet(withoutAutomation ? controller_ : nullptr);
    if (index < handledCount_) {
        controller_->SetParameter(index, value);
    } else if (index < parameterCount_) {
        lastValues_[index].store(value);
        changed_[index].store(running_.load() ? 1 : 0);
    } else {
        return;
    }
    if (engine_ && (!running_.load() || (now && safeContextCount_.load() >= 1))) {
        // A host may run slices without resuming: keep clear of their push.
        PushTurn turn(*this);
        engine_->SetParameter(index, value);
    }
}
