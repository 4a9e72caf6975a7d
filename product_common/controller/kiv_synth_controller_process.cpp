// The audio thread's path: Process, and the slice it runs while it holds the engine.
#include "product_common/controller/kiv_synth_controller.h"

#include <cstring>

#include "platform/kiv_hot_code.h"
#include "product_common/params/kiv_parameter_controller.h"

namespace {

std::atomic<bool> gMonoInputReported{false};
std::atomic<bool> gMonoOutputReported{false};

void Zero(float* const* channels, size_t count, size_t frames) {
    if (!channels) return;
    for (size_t c = 0; c < count; ++c)
        if (channels[c]) std::memset(channels[c], 0, frames * sizeof(float));
}

}  // namespace

// ---- Process -------------------------------------------------------------------------------

int KivSynthController::Process(MidiEventList* events, intptr_t reserved, float* const* inputs,
                                float* const* outputs, size_t frames, bool realtime, size_t inputCount,
                                size_t outputCount, const KivTimeInfo* timeInfo) {
    if (inputCount == 1) {
        if (!gMonoInputReported.exchange(true))
            audioNotices_.PostFromAudioThread("KivSynthController::Process called with 1 input channel: this is not "
                                              "supported. Input will be disabled.");
        inputCount = 0;
    }
    if (outputCount == 1) {
        if (!gMonoOutputReported.exchange(true))
            audioNotices_.PostFromAudioThread("KivSynthController::Process called with 1 output channel: this is not "
                                              "supported. Output will be disabled.");
        // The host still reads its buffer: give it silence rather than whatever it held.
        Zero(outputs, 1, frames);
        outputCount = 0;
    }
    if (inputCount == 0) inputs = nullptr;
    if (outputCount == 0) outputs = nullptr;
    if (!inputs) inputCount = 0;
    if (!outputs) outputCount = 0;

    lastProcessRealtime_.store(realtime);
    if (!timeInfo) timeInfo = &ownTimeInfo_;
    const double now = kiv::GetTimeInSeconds();
    if (now - lastProcessTime_.load(std::memory_order_relaxed) > kCachesColdAfter) kiv::PrefetchHotCode();
    lastProcessTime_.store(now);
    if (!processCalled_.load(std::memory_order_relaxed)) processCalled_.store(true);
    // Without its scripts the engine holds none of the host's patch, only its own start-up one:
    // nothing it would play is the user's sound.
    if (scriptsCannotRun_.load(std::memory_order_relaxed)) {
        Zero(outputs, outputCount, frames);
        return 1;
    }

    int result = 1;
    bool called;
    {
        // Listener calls caused here wait for the idle pass; compacted links and replaced
        // input-volume buffers wait until this call is over.
        KivRealtimeThreadScope realtimeThread;
        audioEpoch_.Enter();
        called = ProcessSlice(events, reserved, inputs, outputs, frames, inputCount, outputCount, timeInfo, now, &result);
        audioEpoch_.Leave();
    }
    if (called && !realtime) Idle();
    if (frames > 0) StoreSlot(kSlotLoad, float((kiv::GetTimeInSeconds() - now) * samplingRate_.load() / double(frames)));
    return result;
}

bool KivSynthController::ProcessSlice(MidiEventList* events, intptr_t reserved, float* const* inputs,
                                      float* const* outputs, size_t frames, size_t inputCount, size_t outputCount,
                                      const KivTimeInfo* timeInfo, double now, int* result) {
    const float rate = samplingRate_.load();
    int32_t expected = kEngineFree;
    if (!exclusion_.compare_exchange_strong(expected, kEngineHeldByAudio)) {
        Zero(outputs, outputCount, frames);
        if (events)
            for (size_t i = 0; i < events->Count(); ++i) {
                MidiEvent e = events->Get(i);
                if (e.offset >= frames) break;
                e.offset = 0;
                held_.AddEvent(e);
            }
        ring_.Drain(held_, now, rate);
        return false;
    }

    if (resumeFailed_.load(std::memory_order_relaxed)) {
        // After a resume that failed part-way the engine may run at another rate than the host's,
        // or hold part of the resume: silence, nothing kept for later (as for a refused rate),
        // and the engine handed over when asked, so that the resume can be made whole.
        Zero(outputs, outputCount, frames);
        ring_.Drain(held_, now, rate);
        held_.Clear();
        int32_t mine = kEngineHeldByAudio;
        exclusion_.compare_exchange_strong(mine,
                                           LoadSlot(kSlotHandOver) == 1.0f ? kEngineHeldByScripts : kEngineFree);
        return false;
    }

    ring_.Drain(held_, now, rate);
    MidiEventList* list = events ? events : &held_;
    if (held_.Count() > 0) {
        if (events)
            for (size_t i = 0; i < events->Count(); ++i) {
                const MidiEvent& e = events->Get(i);
                if (e.offset >= frames) break;
                held_.AddEvent(e);
            }
        list = &held_;
    }
    ScanControllers(*list, frames);
    if (TryBeginPush()) {
        PushParametersUnguarded();
        EndPush();
    }

    float* const* engineInputs = inputs;
    if (HandleInputVolume(inputs, frames, inputCount))
        engineInputs = inputVolume_.Get()->Pointers();
    if (engineInputs && inputCount > 0)
        RunMeter(inputMeter_, engineInputs, inputCount, frames, kSlotInputLevel, kSlotInputClip, kSlotInputLevel2,
                 &detectors_[0]);

    if (engine_) *result = engine_->Process(list, reserved, engineInputs, outputs, frames, inputCount, outputCount,
                                           timeInfo);
    else Zero(outputs, outputCount, frames);

    for (size_t i = 0; i < outputFloatCount_; ++i) {
        const float v = engine_->GetOutputFloat(i);
        if (v != outputFloats_[i].load(std::memory_order_relaxed)) {
            outputFloats_[i].store(v, std::memory_order_relaxed);
            outputFloatChanged_[i].store(1);
        }
    }

    const bool handOver = LoadSlot(kSlotHandOver) == 1.0f;
    if (handOver && outputs && frames > 0) {
        for (size_t c = 0; c < outputCount; ++c) {
            float* out = outputs[c];
            if (!out) continue;
            for (size_t j = 0; j < frames; ++j) out[j] *= float(frames - j) / float(frames);
        }
    }

    MonitorMidi(*list, frames);
    StoreSlot(kSlotPlaying, timeInfo->playing ? 1.0f : 0.0f);
    StoreSlot(kSlotTempo, float(timeInfo->tempo));
    if (held_.Count() > 0) held_.ConsumeBlock(frames, ~size_t(0));

    if (outputs && outputCount > 0) {
        // Either clip keeps a zero of either sign as it is: outputs the meter saw all zeros, as an
        // idle instance gives them, are left as they are.
        if (!RunMeter(outputMeter_, outputs, outputCount, frames, kSlotOutputLevel, kSlotOutputClip,
                      kSlotOutputLevel2, &detectors_[4]))
            ClipOutputs(outputs, outputCount, frames);
    }

    // Given back after the meters: a host thread that holds the engine sets them up for a new rate.
    int32_t mine = kEngineHeldByAudio;
    exclusion_.compare_exchange_strong(mine, handOver ? kEngineHeldByScripts : kEngineFree);
    return true;
}
