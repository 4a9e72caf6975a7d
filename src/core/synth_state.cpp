// SynthState: construction, destruction and the sample rate.
#include "core/synth_state.h"

namespace Quorvelander {

SynthState::SynthState(float sampleRate, uint64_t blockSize, bool effectTopology)
    : sampleRate_(sampleRate), blockSize_(blockSize), effectTopology_(effectTopology) {
    blocksPerSecond_ = sampleRate_ / float(blockSize_);
    sinkModules_.reserve(kReservedModules);
    audioInputModules_.reserve(kReservedModules);
    audioOutputModules_.reserve(kReservedModules);
    retired_.reserve(kReservedModules);
    queue_.reserve(64);
    cpuRecords_.reserve(qc4::kMaxPolyphony);
}

SynthState::~SynthState() {
    running_ = false;
    {
        kiv::ScopedLock guard(lock_.Get());
        ProcessOperations();
        queue_.clear();
        processed_ = 0;
    }
    ReleaseRetiredModules();
    // Modules die in no particular order: let go of every producer's buffer while all are alive.
    for (auto& entry : moduleTable_)
        for (Module* voice : entry.first->GetVoiceList())
            for (AudioInputDesc* in : voice->AudioInputs()) in->dspInput->ReadDefault();
    for (ModuleInfo* info = audioSideHead_; info;) {
        ModuleInfo* older = info->older;
        info->newer = info->older = nullptr;
        info->linked = false;
        info->_module->Release();
        info = older;
    }
    audioSideHead_ = nullptr;
    for (auto& entry : moduleTable_) {
        entry.first->Release();
        delete entry.second;
    }
    moduleTable_.clear();
    // Notices of a state that never ran in an engine are not lost.
    ownDiagnostics_.PrintOnMessageThread();
}

void SynthState::SetSampleRate(float rate, uint64_t blockSize) {
    Unsettle(VoiceScheduleEvent::kSampleRateChanged);
    sampleRate_ = rate;
    blockSize_ = blockSize;
    blocksPerSecond_ = sampleRate_ / float(blockSize_);
    for (CpuTimeSaverVoice& r : cpuRecords_) r.sampleRate = rate;
    for (auto& entry : moduleTable_) entry.first->SetSampleRateAllVoices(rate);
}

}  // namespace Quorvelander
