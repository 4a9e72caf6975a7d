#include "core/synth_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "quillcore4/qc4_audio_notices.h"

namespace Quorvelander {

namespace {

Module* ToVoice0(Module* m, const char* operation) { return m ? m->Voice0For(operation) : nullptr; }

template <class Vec>
void EraseFirst(Vec& v, Module* m) {
    auto it = std::find(v.begin(), v.end(), m);
    if (it != v.end()) v.erase(it);
}

}  // namespace

SynthState::SynthState(float sampleRate, uint64_t blockSize, bool effectTopology)
    : sampleRate_(sampleRate), blockSize_(blockSize), effectTopology_(effectTopology) {
    blockDuration_ = float(blockSize_) / sampleRate_;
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

// --- Queue ------------------------------------------------------------------------------------

void SynthState::ReclaimProcessedOperations() {
    if (processed_ == 0) return;
    if (processed_ >= queue_.size())
        queue_.clear();
    else
        queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(processed_));
    processed_ = 0;
}

void SynthState::PushOperation(Operation&& op) {
    ReclaimProcessedOperations();
    if (queue_.size() == queue_.capacity()) queue_.reserve(queue_.size() * 2 + 1);
    queue_.push_back(std::move(op));
}

void SynthState::CarryOutIfNotRunning() {
    if (!running_) {
        ProcessOperations();
        ReclaimProcessedOperations();
    }
}

SynthState::ModuleInfo* SynthState::FindInfo(Module* module, bool reportMissing) {
    auto it = moduleTable_.find(module);
    if (it == moduleTable_.end()) {
        if (reportMissing) std::fprintf(stderr, "SynthState error: could not find module with pointer %p\n", (void*)module);
        return nullptr;
    }
    if (it->second->_module != module) {
        std::fprintf(stderr, "SynthState error: malformed ModuleInfo for module %p; its _module member points to %p\n",
                     (void*)module, (void*)it->second->_module);
        return nullptr;
    }
    return it->second;
}

void SynthState::HandOutCpuRecords(Module* module) {
    if (cpuRecords_.empty()) return;
    const size_t voices = module->GetVoiceCount();
    if (voices == cpuRecords_.size()) {
        for (size_t i = 0; i < voices; ++i) module->GetVoice(i)->AttachCpuTimeSaverVoice(&cpuRecords_[i]);
    } else if (voices == 1) {
        module->AttachCpuTimeSaverVoiceList(&cpuRecords_);
    }
}

bool SynthState::InsertModule(Module* module) {
    if (!module) return false;
    module = ToVoice0(module, "InsertModule");
    kiv::ScopedLock guard(lock_.Get());
    if (moduleTable_.count(module)) return true;
    // The audio side's module vectors never grow while it runs.
    if (moduleTable_.size() >= kReservedModules) {
        std::fprintf(stderr, "SynthState::InsertModule: the patch is full (%d modules); module not inserted\n",
                     int(moduleTable_.size()));
        return false;
    }
    module->AddRef();   // module table
    module->AddRef();   // audio side
    ModuleInfo* info = new ModuleInfo;
    info->_module = module;
    moduleTable_[module] = info;

    for (Module* voice : module->GetVoiceList()) {
        if (auto* midiIn = dynamic_cast<MidiInputModule*>(voice)) {
            if (qc4::InputMidi* in = midiIn->GetHostMidiInput()) in->producer = &hostMidi_;
        }
        if (auto* sync = dynamic_cast<ExternalSyncModule*>(voice)) sync->SetTransport(&transport_);
    }
    if (cpuSaverEnabled_) HandOutCpuRecords(module);

    Operation op;
    op.type = kOpInsertModule;
    op.module = info;
    PushOperation(std::move(op));
    CarryOutIfNotRunning();
    return true;
}

void SynthState::RemoveModule(Module* module) {
    if (!module) return;
    module = ToVoice0(module, "RemoveModule");
    kiv::ScopedLock guard(lock_.Get());
    auto it = moduleTable_.find(module);
    if (it == moduleTable_.end()) {
        std::fprintf(stderr, "SynthState::RemoveModule called with unknown module: %p\n", (void*)module);
        return;
    }
    ModuleInfo* info = it->second;
    // A second removal would queue a record that could outlive the purged module record.
    if (info->removed) return;
    info->removed = true;
    std::set<ConnectionRecord> wires;
    for (auto& entry : moduleTable_) {
        for (auto& in : entry.second->incoming) {
            if (entry.second == info || in.second.producer == info) {
                wires.insert(ConnectionRecord{in.second.producer->_module, in.second.output, entry.first,
                                              in.first.input, in.first.modulationIndex});
            }
        }
    }
    for (const ConnectionRecord& w : wires) Disconnect(w.producer, w.output, w.consumer, w.input, w.modulationIndex);

    Operation op;
    op.type = kOpRemoveModule;
    op.module = info;
    PushOperation(std::move(op));
    CarryOutIfNotRunning();
}

namespace {
int32_t WireType(Module* producer, const std::string& output, Module* consumer, const std::string& input) {
    if (producer->HasAudioOutput(output) && consumer->HasAudioInput(input)) return SynthState::kOpConnectAudioToAudio;
    if (producer->HasAudioOutput(output) && consumer->HasCVInput(input)) return SynthState::kOpConnectAudioToCV;
    if (producer->HasCVOutput(output) && consumer->HasAudioInput(input)) return SynthState::kOpConnectCVToAudio;
    if (producer->HasCVOutput(output) && consumer->HasCVInput(input)) return SynthState::kOpConnectCVToCV;
    if (producer->HasMidiOutput(output) && consumer->HasMidiInput(input)) return SynthState::kOpConnectMidiToMidi;
    return -1;
}
}  // namespace

// Both ends of a wire edit, on voice 0, with current I/O names and the connect type (-1 when the
// two I/O cannot be wired). False when a module is unknown (already reported).
bool SynthState::ResolveWire(const char* operation, Module*& producer, std::string& output, Module*& consumer,
                             std::string& input, ModuleInfo*& p, ModuleInfo*& c, int32_t& type) {
    if (!producer || !consumer) return false;
    producer = ToVoice0(producer, operation);
    consumer = ToVoice0(consumer, operation);
    p = FindInfo(producer, true);
    if (!p) return false;
    c = FindInfo(consumer, true);
    if (!c) return false;
    output = producer->UpdateIOName(output);
    input = consumer->UpdateIOName(input);
    type = WireType(producer, output, consumer, input);
    return true;
}

void SynthState::Connect(Module* producer, const std::string& output, Module* consumer, const std::string& input,
                         uint64_t modulationIndex) {
    kiv::ScopedLock guard(lock_.Get());
    std::string out = output, in = input;
    ModuleInfo *p, *c;
    int32_t type;
    if (!ResolveWire("Connect", producer, out, consumer, in, p, c, type)) return;
    if (type < 0) {
        std::fprintf(stderr, "SynthState::Connect: can't connect %s to %s\n", out.c_str(), in.c_str());
        return;
    }
    c->incoming[IncomingKey{in, modulationIndex}] = Incoming{p, out};
    PushBackWireOperation(type, p, out, c, in, modulationIndex);
    CarryOutIfNotRunning();
}

void SynthState::Disconnect(Module* producer, const std::string& output, Module* consumer, const std::string& input,
                            uint64_t modulationIndex) {
    kiv::ScopedLock guard(lock_.Get());
    std::string out = output, in = input;
    ModuleInfo *p, *c;
    int32_t type;
    if (!ResolveWire("Disconnect", producer, out, consumer, in, p, c, type)) return;
    if (type < 0) {
        std::fprintf(stderr, "SynthState::Disconnect: can't disconnect %s from %s\n", out.c_str(), in.c_str());
        return;
    }
    type += kConnectToDisconnect;
    auto it = c->incoming.find(IncomingKey{in, modulationIndex});
    if (it == c->incoming.end()) {
        std::fprintf(stderr, "SynthState::Disconnect: connection from %s to %s not found (consumer not connected).\n",
                     out.c_str(), in.c_str());
        return;
    }
    if (it->second.producer != p || it->second.output != out) {
        std::fprintf(stderr,
                     "SynthState::Disconnect: connection from %s to %s not found (consumer connected to %s).\n",
                     out.c_str(), in.c_str(), it->second.output.c_str());
        return;
    }
    c->incoming.erase(it);
    PushBackWireOperation(type, p, out, c, in, modulationIndex);
    CarryOutIfNotRunning();
}

void SynthState::PushBackWireOperation(int32_t type, ModuleInfo* producer, const std::string& output,
                                       ModuleInfo* consumer, const std::string& input, uint64_t modulationIndex) {
    size_t pv = producer->_module->GetVoiceCount();
    size_t cv = consumer->_module->GetVoiceCount();
    if (pv != cv)
        std::fprintf(stderr, "PushBackWireOperation producer and consumer don't have the same polyphony (%d and %d)\n",
                     int(pv), int(cv));
    const size_t n = std::min(pv, cv);
    for (size_t i = 0; i < n; ++i) {
        Operation op;
        op.type = type;
        op.producer = producer->_module->GetVoice(i);
        op.outputName = output;
        op.consumer = consumer->_module->GetVoice(i);
        op.inputName = input;
        op.modulationIndex = modulationIndex;
        PushOperation(std::move(op));
    }
}

void SynthState::SetMidiSettings(const qc4::MidiSettings& settings) {
    kiv::ScopedLock guard(lock_.Get());
    // Consumers read the audio side's copy; it changes only when the queue is carried out.
    pendingMidiSettings_ = settings;
    Operation op;
    op.type = kOpMidiSettings;
    PushOperation(std::move(op));
    CarryOutIfNotRunning();
}

void SynthState::SetRunning(bool running) {
    kiv::ScopedLock guard(lock_.Get());
    running_ = running;
    if (!running) {
        ProcessOperations();
        ReclaimProcessedOperations();
        ReleaseRetiredModules();
    }
}

void SynthState::PurgeUnreferencedModules() {
    kiv::ScopedLock guard(lock_.Get());
    if (!running_) ReleaseRetiredModules();
    for (auto it = moduleTable_.begin(); it != moduleTable_.end();) {
        Module* m = it->first;
        if (m->GetRefCount() == 1 && !it->second->linked) {
            ModuleInfo* info = it->second;
            it = moduleTable_.erase(it);
            // Wires recorded towards the purged module would dangle.
            for (auto& other : moduleTable_) {
                for (auto in = other.second->incoming.begin(); in != other.second->incoming.end();) {
                    if (in->second.producer == info)
                        in = other.second->incoming.erase(in);
                    else
                        ++in;
                }
            }
            m->Release();
            delete info;
        } else {
            ++it;
        }
    }
}

// --- Carrying out -----------------------------------------------------------------------------

void SynthState::ProcessOperations() {
    const size_t end = queue_.size();
    for (size_t i = processed_; i < end; ++i) {
        Operation& op = queue_[i];
        switch (op.type) {
            case kOpInsertModule: ProcessOpInsert(op.module); break;
            case kOpRemoveModule: ProcessOpRemove(op.module); break;
            case kOpConnectCVToCV: ProcessOpConnectCVToCV(op); break;
            case kOpConnectCVToAudio: ProcessOpConnectCVToAudio(op); break;
            case kOpConnectAudioToCV: ProcessOpConnectAudioToCV(op); break;
            case kOpConnectAudioToAudio: ProcessOpConnectAudioToAudio(op); break;
            case kOpConnectMidiToMidi: ProcessOpConnectMidiToMidi(op); break;
            case kOpDisconnectCVToCV:
            case kOpDisconnectAudioToCV: ProcessOpDisconnectCVToCV(op); break;
            case kOpDisconnectCVToAudio:
            case kOpDisconnectAudioToAudio: ProcessOpDisconnectAudioToAudio(op); break;
            case kOpDisconnectMidiToMidi: ProcessOpDisconnectMidiToMidi(op); break;
            case kOpMidiSettings: ProcessOpMidiSettings(); break;
            default:
                SayThroughRingOrStderr(OperationNoticeRing(), "unknown operation type in ProcessOperations: %d\n", op.type);
                break;
        }
    }
    // New MIDI settings, among others, unsettle the steps of voices left out while settled.
    if (end > processed_) AskToListEveryVoice();
    processed_ = end;
}

void SynthState::ProcessOpInsert(ModuleInfo* info) {
    if (info->linked) return;
    info->older = audioSideHead_;
    info->newer = nullptr;
    if (audioSideHead_) audioSideHead_->newer = info;
    audioSideHead_ = info;
    info->linked = true;
    ++graphVersion_;
    Module* m = info->_module;
    if (m->IsSink()) sinkModules_.push_back(m);
    if (dynamic_cast<AudioInputModule*>(m)) audioInputModules_.push_back(m);
    if (dynamic_cast<AudioOutputModule*>(m)) audioOutputModules_.push_back(m);
}

void SynthState::ProcessOpRemove(ModuleInfo* info) {
    if (!info->linked) return;
    if (info->newer) info->newer->older = info->older;
    if (info->older) info->older->newer = info->newer;
    if (audioSideHead_ == info) audioSideHead_ = info->older;
    info->newer = info->older = nullptr;
    info->linked = false;
    ++graphVersion_;
    Module* m = info->_module;
    EraseFirst(sinkModules_, m);
    if (dynamic_cast<AudioInputModule*>(m)) EraseFirst(audioInputModules_, m);
    if (dynamic_cast<AudioOutputModule*>(m)) EraseFirst(audioOutputModules_, m);
    if (running_ && retired_.size() < retired_.capacity())
        retired_.push_back(m);
    else
        m->Release();
}

void SynthState::ReleaseRetiredModules() {
    for (Module* m : retired_) m->Release();
    retired_.clear();
}

namespace {
void ReportMissing(AudioDiagnostics* ring, const char* handler, bool input, Module* m) {
    SayThroughRingOrStderr(ring, "SynthState::%s: could not find %s description for module at %p\n", handler,
                           input ? "input" : "output", (void*)m);
}

// Binds a CV input's main source (index 0) or one modulation slot (1-4) to a value.
// readBuffer: the audio output block whose ControlValue word value is (nullptr for CV outputs).
void BindCV(AudioDiagnostics* ring, const char* handler, CVInputDesc* d, uint64_t index, float* value, Module* producer,
            int32_t kind, qc4::OutputBuffer* readBuffer = nullptr) {
    if (index == 0) {
        d->SetMainSource(value, producer, kind, readBuffer);
    } else if (index <= 4) {
        d->SetModulationSource(index - 1, value, producer, kind, readBuffer);
    } else {
        SayThroughRingOrStderr(ring, "SynthState::%s: modulation index out of bounds (%d)\n", handler, int(index - 1));
    }
}
}  // namespace

void SynthState::ProcessOpConnectCVToCV(Operation& op) {
    CVInputDesc* d = op.consumer->FindCVInput(op.inputName);
    if (!d) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectCVToCV", true, op.consumer);
    Module::CVOutputEntry* out = op.producer->FindCVOutput(op.outputName);
    if (!out) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectCVToCV", false, op.producer);
    BindCV(OperationNoticeRing(), "ProcessOpConnectCVToCV", d, op.modulationIndex, &out->output->link->value, op.producer, kSourceCVOutput);
}

void SynthState::ProcessOpConnectCVToAudio(Operation& op) {
    AudioInputDesc* d = op.consumer->FindAudioInput(op.inputName);
    if (!d) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectCVToAudio", true, op.consumer);
    Module::CVOutputEntry* out = op.producer->FindCVOutput(op.outputName);
    if (!out) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectCVToAudio", false, op.producer);
    d->ConnectToCVOutput(out->output, op.producer, running_);
}

void SynthState::ProcessOpConnectAudioToCV(Operation& op) {
    CVInputDesc* d = op.consumer->FindCVInput(op.inputName);
    if (!d) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectAudioToCV", true, op.consumer);
    Module::AudioOutputEntry* out = op.producer->FindAudioOutput(op.outputName);
    if (!out) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectAudioToCV", false, op.producer);
    qc4::OutputBuffer* last = out->buffer->Last();
    float* value = last->offersControlValue ? &last->controlValue : &last->samples[0];
    BindCV(OperationNoticeRing(), "ProcessOpConnectAudioToCV", d, op.modulationIndex, value, op.producer, kSourceAudioOutput,
           last);
}

void SynthState::ProcessOpConnectAudioToAudio(Operation& op) {
    AudioInputDesc* d = op.consumer->FindAudioInput(op.inputName);
    if (!d) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectAudioToAudio", true, op.consumer);
    Module::AudioOutputEntry* out = op.producer->FindAudioOutput(op.outputName);
    if (!out) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectAudioToAudio", false, op.producer);
    d->ConnectToAudioOutput(out->buffer, op.producer, running_);
}

void SynthState::ProcessOpConnectMidiToMidi(Operation& op) {
    MidiInputDesc* d = op.consumer->FindMidiInput(op.inputName);
    if (!d) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectMidiToMidi", true, op.consumer);
    Module::MidiOutputEntry* out = op.producer->FindMidiOutput(op.outputName);
    if (!out) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectMidiToMidi", false, op.producer);
    d->Connect(out->midi, op.producer);
}

void SynthState::ProcessOpDisconnectCVToCV(Operation& op) {
    CVInputDesc* d = op.consumer->FindCVInput(op.inputName);
    if (!d) return ReportMissing(OperationNoticeRing(), "ProcessOpDisconnectCVToCV", true, op.consumer);
    if (op.modulationIndex == 0)
        d->ClearMainSource();
    else if (op.modulationIndex <= 4)
        d->ClearModulationSource(op.modulationIndex - 1);
    else
        SayThroughRingOrStderr(OperationNoticeRing(),
                               "SynthState::ProcessOpDisconnectCVToCV: modulation index out of bounds (%d)\n",
                               int(op.modulationIndex - 1));
}

void SynthState::ProcessOpDisconnectAudioToAudio(Operation& op) {
    AudioInputDesc* d = op.consumer->FindAudioInput(op.inputName);
    if (!d) return ReportMissing(OperationNoticeRing(), "ProcessOpDisconnectAudioToAudio", true, op.consumer);
    d->Disconnect(running_);
}

void SynthState::ProcessOpDisconnectMidiToMidi(Operation& op) {
    MidiInputDesc* d = op.consumer->FindMidiInput(op.inputName);
    if (!d) return ReportMissing(OperationNoticeRing(), "ProcessOpDisconnectMidiToMidi", true, op.consumer);
    d->Disconnect();
}

void SynthState::ProcessOpMidiSettings() {
    midiSettings_ = pendingMidiSettings_;
    for (auto& entry : moduleTable_) {
        for (Module* voice : entry.first->GetVoiceList()) {
            auto* consumer = dynamic_cast<qc4::MidiSettingsConsumer*>(voice->GetDSP());
            if (!consumer) break;
            consumer->SetMidiSettings(midiSettings_);
        }
    }
}

// --- Queries ----------------------------------------------------------------------------------

bool SynthState::IsConnected(Module* consumer, const std::string& input, uint64_t modulationIndex) {
    if (!consumer) {
        std::fprintf(stderr, "SynthState::IsConnected: consumer.module is null\n");
        return false;
    }
    consumer = ToVoice0(consumer, "IsConnected");
    auto it = moduleTable_.find(consumer);
    if (it == moduleTable_.end()) return false;
    return it->second->incoming.count(IncomingKey{consumer->UpdateIOName(input), modulationIndex}) != 0;
}

ConnectionRecord SynthState::GetIncomingConnection(Module* consumer, const std::string& input,
                                                   uint64_t modulationIndex) {
    if (!consumer) throw std::runtime_error("SynthState::GetIncomingConnections: consumer.module is null");
    consumer = ToVoice0(consumer, "GetIncomingConnection");
    auto it = moduleTable_.find(consumer);
    if (it == moduleTable_.end())
        throw std::runtime_error("SynthState::GetIncomingConnections called for module missing from the synth");
    const std::string name = consumer->UpdateIOName(input);
    auto in = it->second->incoming.find(IncomingKey{name, modulationIndex});
    if (in == it->second->incoming.end())
        throw std::runtime_error("SynthState::GetIncomingConnections called for unconnected consumer " + name + " (" +
                                 std::to_string(modulationIndex) + ").");
    return ConnectionRecord{in->second.producer->_module, in->second.output, consumer, name, modulationIndex};
}

std::vector<ConnectionRecord> SynthState::GetIncomingConnections(Module* module) {
    if (!module) throw std::runtime_error("SynthState::GetIncomingConnections: consumer.module is null");
    module = ToVoice0(module, "GetIncomingConnections");
    auto it = moduleTable_.find(module);
    if (it == moduleTable_.end())
        throw std::runtime_error("SynthState::GetIncomingConnections called for module missing from the synth");
    std::vector<ConnectionRecord> result;
    for (auto& in : it->second->incoming)
        result.push_back(ConnectionRecord{in.second.producer->_module, in.second.output, module, in.first.input,
                                          in.first.modulationIndex});
    return result;
}

std::vector<ConnectionRecord> SynthState::GetAllConnections() {
    std::vector<ConnectionRecord> result;
    for (auto& entry : moduleTable_) {
        auto part = GetIncomingConnections(entry.first);
        result.insert(result.end(), part.begin(), part.end());
    }
    return result;
}

std::set<Module*> SynthState::GetAllModules() {
    std::set<Module*> result;
    for (auto& entry : moduleTable_) result.insert(entry.first);
    return result;
}

std::set<Module*> SynthState::GetModulesOfType(const std::string& typeName) {
    std::set<Module*> result;
    for (auto& entry : moduleTable_)
        if (entry.first->GetTypeName() == typeName) result.insert(entry.first);
    return result;
}

// --- Audio side -------------------------------------------------------------------------------

void SynthState::TryProcessOperations() {
    kiv::ScopedTryLock guard(lock_.Get());
    if (guard.Taken()) ProcessOperations();
}

bool SynthState::SetIOBuffers(float* const* inputs, size_t inputCount, float* const* outputs, size_t outputCount) {
    if (inputCount != 0) {
        for (Module* m : audioInputModules_)
            for (Module* voice : m->GetVoiceList())
                if (AudioInputModule* in = voice->HostAudioInputOnAudioSide()) in->SetInputBuffers(inputs, inputCount);
    }
    if (outputCount == 0) return false;
    bool taken = false;
    for (Module* m : audioOutputModules_)
        for (Module* voice : m->GetVoiceList())
            if (AudioOutputModule* out = voice->HostAudioOutputOnAudioSide())
                taken = out->SetOutputBuffers(outputs, outputCount) || taken;
    return taken;
}

void SynthState::SetTransport(bool playing, bool restarted, double tempo) {
    if (playing == transport_.playing) {
        transport_.started = false;
        transport_.stopped = false;
    } else {
        transport_.playing = playing;
        transport_.started = playing;
        transport_.stopped = !playing;
    }
    transport_.tempo = tempo;
    transport_.restarted = restarted;
}

qc4::OutputBuffer* SynthState::TakeScratchBuffer() {
    if (scratchIndex_ >= kScratchBuffers) {
        // Never hand out memory past the pool: the caller keeps what its input reads. Fixed
        // text, path and line number included.
        diagnostics_->PostOnceFormattedFromAudioThread(AudioNoticeKind::kScratchBuffersExhausted,
                                                       AudioNoticeStream::kStandardError, "Assert failed %s:%d\n",
                                                       "src/core/synth_state", 559);
        return nullptr;
    }
    return &scratch_[scratchIndex_++];
}

void SynthState::ProcessBlock() {
    ++blockCounter_;
    if (stateResetPending_) ResetAllModuleStates();
    const size_t n = blockSize_;
    uint64_t live[2] = {0, 0};
    uint64_t awake[2] = {0, 0};
    if (!cpuRecords_.empty()) {
        // Read once: nothing in the loop writes them.
        const bool enabled = cpuSaverEnabled_, keepOne = keepOneAwake_;
        const uint64_t kept = keptVoice_;
        for (CpuTimeSaverVoice& r : cpuRecords_) {
            const bool isKept = r.index == kept;
            const bool forced = !enabled || (keepOne && isKept);
            r.forced = forced;
            r.silenceTime = r.silenceTimeSetting;
            r.threshold = r.thresholdSetting;
            r.sleepRequest = false;
            if (r.awake || forced || isKept) live[r.index >> 6] |= uint64_t(1) << (r.index & 63);
            if (r.awake) awake[r.index >> 6] |= uint64_t(1) << (r.index & 63);
        }
    }
    const uint64_t wiring = wiring_->Read();
    if (wiring != orderWiring_ || graphVersion_ != orderGraph_ ||
        sideBySideAsked_.load(std::memory_order_relaxed) != orderSideBySide_)
        BuildEvaluationOrder(wiring);
    // A record that came alive between blocks (woken from the message thread, forced by a mode
    // change) evaluates its voices again: none of them may stay unlisted. Nor may the voices
    // left out while settled when the transport moves or their DSP objects were reset.
    const bool asked = listEveryVoiceAsked_.load(std::memory_order_relaxed) &&
                       listEveryVoiceAsked_.exchange(false, std::memory_order_acquire);
    const bool transportMoves = TransportMoves();
    // Which voices are forced to take their awake step: a voice left out through it must come
    // back when that may have changed.
    const uint64_t saverMode = uint64_t(cpuSaverEnabled_) | uint64_t(keepOneAwake_) << 1 | keptVoice_ << 2;
    const bool saverModeMoved = saverMode != saverMode_;
    saverMode_ = saverMode;
    // Read every block, so that the count a voice leaving the list saw is this block's.
    const bool unlistedMayMove = UnlistedAwakeMayMove();
    // A voice left out through its awake step while its record was awake takes the asleep step
    // once the record sleeps: that evaluation, too, must run.
    const bool awakeMoved = ((awake[0] ^ awakeRecords_[0]) | (awake[1] ^ awakeRecords_[1])) != 0;
    if (((live[0] & ~liveRecords_[0]) | (live[1] & ~liveRecords_[1])) || transportMoves || asked ||
        (awakeUnlisted_ && (saverModeMoved || unlistedMayMove || awakeMoved)))
        ListEveryVoice();
    liveRecords_[0] = live[0];
    liveRecords_[1] = live[1];
    awakeRecords_[0] = awake[0];
    awakeRecords_[1] = awake[1];
    // Without saver records no voice is ever left out: the plain walk then saves the checks.
    if (cpuRecords_.empty())
        VisitVoices<false>(n, blockCounter_);
    else
        VisitVoices<true>(n, blockCounter_);
    for (CpuTimeSaverVoice& r : cpuRecords_) {
        // What the step does with a record that sleeps and stays asleep, without the call.
        if (!r.awake && !r.forced && !r.sleepRequest) {
            r.wasAwake = false;
            r.active = false;
            continue;
        }
        StepVoiceRecord(r, n);
    }
    ReleaseRetiredModules();
    qc4::AudioNoticeArgs noticeArgs[size_t(qc4::AudioNotice::kNoticeCount)];
    if (const uint32_t notices = qc4::TakeAudioNotices(noticeArgs))
        diagnostics_->PostDspNoticesFromAudioThread(notices, noticeArgs);
}

inline void SynthState::FetchAhead(const Module* next) {
    if (!next) return;
    __builtin_prefetch(next->scheduleNext_);
    // What the next voice's evaluation reads of it lies in its first four lines (see Module):
    // their addresses need no load, so fetching them never waits on a miss of its own.
    const char* base = reinterpret_cast<const char*>(next);
    __builtin_prefetch(base + 64);
    __builtin_prefetch(base + 128);
    __builtin_prefetch(base + 192);
}

void SynthState::StartFetchingAhead() {
    aheadCursor_ = 0;
    if (aheadStale_) {
        aheadCount_ = 0;
        return;
    }
    while (aheadCursor_ < kAheadDistance && aheadCursor_ < aheadCount_) FetchHotLines(ahead_[aheadCursor_++]);
}

bool SynthState::AheadCopyFollowsVisitedList() const {
    if (aheadStale_) return true;
    size_t count = 0;
    for (const Module* voice = visitHead_; voice && count < kAheadCopy; voice = voice->scheduleNext_)
        if (ahead_[count++] != voice) return false;
    return count == aheadCount_;
}

void SynthState::RefreshAheadCopy() {
    if (!aheadStale_) return;
    aheadStale_ = false;
    size_t count = 0;
    for (Module* voice = visitHead_; voice && count < kAheadCopy; voice = voice->scheduleNext_) ahead_[count++] = voice;
    aheadCount_ = count;
}

template <bool MayUnlist>
void SynthState::VisitVoices(size_t n, uint64_t block) {
    StartFetchingAhead();
    VisitListedVoices<MayUnlist>(n, block);
    RefreshAheadCopy();
}

template <bool MayUnlist>
void SynthState::VisitListedVoices(size_t n, uint64_t block) {
    if (!MayUnlist) {
        for (Module* voice = visitHead_; voice;) {
            FetchFurtherAhead();
            if (voice->sideBySideCount_ != 0) {
                bool leftOut;
                voice = EvaluateSideBySide(voice, n, block, &leftOut)->scheduleNext_;
                continue;
            }
            Module* next = voice->scheduleNext_;
            FetchAhead(next);
            if (voice->lastBlock_ != block) voice->EvaluateScheduled(n, block);
            voice = next;
        }
        return;
    }
    uint64_t moves = leftOutMoves_;
    uint64_t wakes = wakes_;
    Module** link = &visitHead_;
    while (Module* voice = *link) {
        FetchFurtherAhead();
        if (voice->sideBySideCount_ != 0) {
            // The first listed voice of a group. The module's shared step comes first, as in
            // that voice's evaluation: when it lists every voice again, the whole group is
            // evaluated.
            Module* first = voice->firstVoice_;
            if (first->sharedStepBlock_ != block) first->StepSharedInputs(block);
            if (leftOutMoves_ != moves) {
                moves = leftOutMoves_;
                ListEveryVoice();
                Module* begin = voice->sideBySideMembers_[0];
                while (*link != begin) link = &(*link)->scheduleNext_;
                voice = begin;
            }
            bool leftOut = false;
            Module* last = voice;
            Module* after = voice->scheduleNext_;
            if (!after || after->sideBySideMembers_ != voice->sideBySideMembers_) {
                // The group's only listed voice (the others sleep out of the list): the group's
                // steps for it alone, without gathering a group.
                FetchAhead(after);
                if (voice->lastBlock_ != block) {
                    ResetScratchBuffers();
                    if (voice->BeginAfterSharedStep(n, block)) {
                        voice->ProcessVoices(&voice, 1, n);
                        voice->FinishScheduled(block);
                    }
                }
                leftOut = voice->quietSince_ != 0;
            } else {
                last = EvaluateSideBySide(voice, n, block, &leftOut);
            }
            if (leftOutMoves_ != moves || wakes_ != wakes) {
                moves = leftOutMoves_;
                wakes = wakes_;
                ListEveryVoice();
                link = &last->scheduleNext_;
                continue;
            }
            if (!leftOut) {
                // None of them may leave the list.
                link = &last->scheduleNext_;
                continue;
            }
            // The group's listed voices are consecutive in the list: each decides for itself.
            for (;;) {
                Module* m = *link;
                if (m->quietSince_ != 0 && unlistLeftOut_ && MayBeUnlisted(m, block)) {
                    Unlist(link, m);
                } else {
                    link = &m->scheduleNext_;
                }
                if (m == last) break;
            }
            continue;
        }
        Module* next = voice->scheduleNext_;
        FetchAhead(next);
        if (voice->lastBlock_ != block) voice->EvaluateScheduled(n, block);
        if (leftOutMoves_ != moves || wakes_ != wakes) {
            // A knob moved or a voice woke (a wake makes its voice the kept one, and a voice
            // left out through its settled awake step must take its wake): the voices after
            // this one are all visited in this block, each deciding again for itself.
            moves = leftOutMoves_;
            wakes = wakes_;
            ListEveryVoice();
            link = &voice->scheduleNext_;   // the links before this voice were just rebuilt
        } else if (voice->quietSince_ != 0 && unlistLeftOut_ && MayBeUnlisted(voice, block)) {
            Unlist(link, voice);
        } else {
            link = &voice->scheduleNext_;
        }
    }
}

void SynthState::Unlist(Module** link, Module* voice) {
    *link = voice->scheduleNext_;
    aheadStale_ = true;
    ++unlisted_;
    if (voice->settledAwake_) {
        // Its module's shared step is not run while it is out: the notices are watched instead.
        voice->unlistedSettled_ = true;
        ++unlistedAwakeCount_;
        awakeUnlisted_ = true;
        hostMidiReaderUnlisted_ = hostMidiReaderUnlisted_ || voice->readsHostMidi_;
        return;
    }
    voice->unlistedSettled_ = voice->settledAsleep_;
    if (voice->ownAmountInputs_) voice->firstVoice_->ownAmountWatch_.push_back(voice);
}

bool SynthState::UnlistedAwakeMayMove() {
    // Such a voice left the list after its module's shared step had seen every notice counted
    // at that block's start (its own words' count is raised first), with nothing left to compare:
    // any notice it has not seen came after.
    const uint32_t notices = wordNotices_->load(std::memory_order_acquire);
    const bool noticed = notices != wordNoticesSeen_;
    wordNoticesSeen_ = notices;
    return noticed || (hostMidiReaderUnlisted_ && hostMidi_.count != 0);
}

inline void SynthState::ProcessWaiting(Module* const* members, size_t count, size_t n, uint64_t block) {
    if (count == 0) return;
    if (count > 1) processedSideBySide_ += count;
    members[0]->ProcessVoices(members, count, n);
    // A wake or a step that reset a DSP object marks inputs as changed: FinishInputs sees the
    // reset count move and ends every input then.
    for (size_t i = 0; i < count; ++i) members[i]->FinishScheduled(block);
}

Module* SynthState::EvaluateSideBySide(Module* entry, size_t n, uint64_t block, bool* leftOut) {
    // The group's voices before entry are out of the list; so may be some after it. Every
    // prepared voice keeps the scratch buffers its inputs read until it has processed: the pool
    // restarts only once the voices waiting so far have run.
    // The listed ones follow each other in the list: the voices out of it are not touched.
    Module* const* group = entry->sideBySideMembers_;
    Module** waiting = sideBySide_;
    size_t count = 0;
    Module* last = entry;
    // A voice that processes ends its evaluation with quietSince_ clear; the others have theirs
    // as they leave this loop.
    bool quiet = false;
    ResetScratchBuffers();
    // The module's shared step, once for the group (a caller may have run it already).
    Module* first = entry->firstVoice_;
    if (first->sharedStepBlock_ != block) first->StepSharedInputs(block);
    // When what the whole group may take fits in the pool, none of its voices needs to look.
    const bool scratchFits = size_t(entry->sideBySideCount_) * first->voicesScratchNeed_ <= kScratchBuffers;
    for (Module* m = entry; m && m->sideBySideMembers_ == group; m = m->scheduleNext_) {
        if (m != entry) FetchFurtherAhead();   // the caller fetched for entry
        FetchAhead(m->scheduleNext_);
        last = m;
        if (m->lastBlock_ == block) {
            quiet = quiet || m->quietSince_ != 0;
            continue;
        }
        if (!scratchFits && scratchIndex_ + m->scratchNeed_ > kScratchBuffers) {
            ProcessWaiting(waiting, count, n, block);
            count = 0;
            ResetScratchBuffers();
        }
        if (m->BeginAfterSharedStep(n, block))
            waiting[count++] = m;
        else
            quiet = quiet || m->quietSince_ != 0;
    }
    ProcessWaiting(waiting, count, n, block);
    *leftOut = quiet;
    return last;
}


void SynthState::ReportNonFiniteOutput() {
    diagnostics_->PostOnceFromAudioThread(
        AudioNoticeKind::kNonFiniteOutput,
        "The output held samples that were not finite numbers: they were replaced by silence and the "
        "modules' states were cleared. A value in the patch may be out of range.\n");
    if (blockCounter_ < nextStateResetBlock_) return;
    stateResetPending_ = true;
    // A cause that stays (a knob at an absurd value) would otherwise clear every state each block.
    nextStateResetBlock_ = blockCounter_ + std::max<uint64_t>(1, uint64_t(blocksPerSecond_ / 10.0f));
}

void SynthState::ReportNonFiniteInput() {
    diagnostics_->PostOnceFromAudioThread(
        AudioNoticeKind::kNonFiniteInput,
        "The host's audio held samples that were not finite numbers: they were taken as silence.\n");
}

void SynthState::ResetAllModuleStates() {
    stateResetPending_ = false;
    for (ModuleInfo* info = audioSideHead_; info; info = info->older)
        for (Module* voice : info->_module->GetVoiceList()) voice->GetDSP()->Reset();
    ListEveryVoice();
}

bool SynthState::TransportMoves() {
    uint64_t tempoBits;
    std::memcpy(&tempoBits, &transport_.tempo, sizeof tempoBits);
    const bool tempoMoved = tempoBits != lastTempoBits_;
    lastTempoBits_ = tempoBits;
    // A playing transport needs no notice of its own: a settled step that follows it says false
    // all the while, so its voice is never out of the list then.
    return transport_.started || transport_.stopped || transport_.restarted || tempoMoved;
}

void SynthState::BuildEvaluationOrder(uint64_t wiring) {
    orderWiring_ = wiring;
    orderGraph_ = graphVersion_;
    const uint64_t mark = ++orderBuilds_;
    Module** tail = &orderHead_;
    for (Module* sink : sinkModules_)
        for (Module* voice : sink->GetVoiceList()) PlaceInEvaluationOrder(voice, mark, tail);
    for (ModuleInfo* info = audioSideHead_; info; info = info->older)
        for (Module* voice : info->_module->GetVoiceList()) PlaceInEvaluationOrder(voice, mark, tail);
    *tail = nullptr;
    orderSideBySide_ = sideBySideAsked_.load(std::memory_order_relaxed);
    GroupVoicesSideBySide(mark);
    for (Module* voice = orderHead_; voice; voice = voice->orderNext_) {
        Module* first = voice->firstVoice_;
        voice->stepsItsModule_ = first->stepperMark_ != mark;
        first->stepperMark_ = mark;
    }
    FindVoicesUnlistedWhileSettled();
    ListEveryVoice();
}

namespace {

// What a voice's evaluation reads from other voices: the producers of its audio, MIDI and CV
// inputs (main source and modulation slots).
template <class Visit>
void ForEachProducer(Module* voice, Visit visit) {
    for (AudioInputDesc* a : voice->AudioInputs())
        if (a->producer) visit(a->producer);
    for (MidiInputDesc* m : voice->MidiInputs())
        if (m->producer) visit(m->producer);
    for (CVInputDesc* c : voice->CVInputs()) {
        if (c->mainProducer) visit(c->mainProducer);
        for (const CVInputDesc::Slot& s : c->slots)
            if (s.producer) visit(s.producer);
    }
}

// A voice no other voice may pass in the order: its step reaches other voices without a wire.
bool KeepsItsPlace(Module* voice) {
    return voice->StepsReachBeyondWires() || voice->HostAudioInputOnAudioSide() || voice->HostAudioOutputOnAudioSide();
}

// Voices an order build may look at while grouping, so that an edit of a huge patch does not
// hold the audio thread up: past it, the remaining voices stay where the pull placed them.
constexpr uint64_t kGroupingBudget = uint64_t(1) << 18;

}  // namespace

void SynthState::GroupVoicesSideBySide(uint64_t mark) {
    uint64_t position = 0;
    for (Module* voice = orderHead_; voice; voice = voice->orderNext_) {
        voice->orderPos_ = ++position;
        voice->sideBySideGroup_ = 0;
        voice->sideBySideMembers_ = nullptr;
        voice->sideBySideCount_ = 0;
        voice->firstVoice_->sideBySideOrder_.clear();
    }
    if (!orderSideBySide_) return;
    uint64_t budget = kGroupingBudget;
    for (Module* voice = orderHead_; voice && budget != 0; voice = voice->orderNext_) {
        if (voice->sideBySideGroup_ != 0) continue;   // already moved next to an earlier voice
        const std::vector<Module*>& voices = voice->GetVoiceList();
        if (voices.size() < 2 || KeepsItsPlace(voice)) continue;
        // The module's later voices, in the order's sequence (insertion sort: few voices).
        Module* later[qc4::kMaxPolyphony];
        size_t count = 0;
        for (Module* w : voices) {
            if (w == voice || w->scheduleMark_ != mark || w->orderPos_ < voice->orderPos_) continue;
            if (count + 1 >= qc4::kMaxPolyphony) break;
            size_t i = count++;
            for (; i > 0 && later[i - 1]->orderPos_ > w->orderPos_; --i) later[i] = later[i - 1];
            later[i] = w;
        }
        const uint64_t group = ++sideBySideGroups_;
        voice->sideBySideGroup_ = group;
        Module* tail = voice;
        for (size_t i = 0; i < count; ++i) MoveNextTo(tail, later[i], group, budget);
        if (tail == voice) voice->sideBySideGroup_ = 0;   // alone: evaluated as before
    }
    // Each group's members in a row of its module's voice 0, which every member points to.
    for (Module* voice = orderHead_; voice;) {
        const uint64_t group = voice->sideBySideGroup_;
        if (group == 0) {
            voice = voice->orderNext_;
            continue;
        }
        std::vector<Module*>& row = voice->firstVoice_->sideBySideOrder_;
        const size_t begin = row.size();
        size_t length = 0;
        Module* end = voice;
        for (; end && end->sideBySideGroup_ == group; end = end->orderNext_) ++length;
        // The row never grows on this thread: a group it could not hold is evaluated voice by voice.
        const bool fits = begin + length <= row.capacity();
        for (Module* m = voice; m != end; m = m->orderNext_) {
            if (!fits) {
                m->sideBySideGroup_ = 0;
                continue;
            }
            row.push_back(m);
            m->sideBySideMembers_ = row.data() + begin;
            m->sideBySideCount_ = uint32_t(length);
        }
        voice = end;
    }
}

bool SynthState::MoveNextTo(Module*& tail, Module* w, uint64_t group, uint64_t& budget) {
    // w may not read a voice of its group: that voice processes only after w is prepared.
    const uint64_t feeds = ++feedsMarks_;
    bool readsGroup = false;
    ForEachProducer(w, [&](Module* p) {
        p->feedsMark_ = feeds;
        readsGroup = readsGroup || (p != w && p->sideBySideGroup_ == group);
    });
    if (readsGroup) return false;
    // Nor may it pass a voice that feeds it or that it feeds (a wire read a block late), or one
    // that keeps its place.
    Module** link = &tail->orderNext_;
    for (Module* u = *link; u != w; u = *link) {
        if (!u || budget == 0) return false;
        --budget;
        if (u->feedsMark_ == feeds || KeepsItsPlace(u)) return false;
        bool readsW = false;
        ForEachProducer(u, [&](Module* p) { readsW = readsW || p == w; });
        if (readsW) return false;
        link = &u->orderNext_;
    }
    if (link != &tail->orderNext_) {
        *link = w->orderNext_;
        w->orderNext_ = tail->orderNext_;
        tail->orderNext_ = w;
    }
    w->sideBySideGroup_ = group;
    tail = w;
    return true;
}

void SynthState::FindVoicesUnlistedWhileSettled() {
    for (Module* voice = orderHead_; voice; voice = voice->orderNext_) {
        voice->watchedMidiOutputs_.clear();
        voice->finish_.watchesMidi = false;
    }
    for (Module* voice = orderHead_; voice; voice = voice->orderNext_) {
        // A voice with no saver record, one the saver keeps, or one whose record is awake takes
        // its awake step every block unless that step settles.
        voice->awakeStepMaySettle_ = leaveSettledAwake_ && voice->AwakeStepMaySettle();
        voice->readsHostMidi_ = false;
        bool unlist = (voice->cpuVoice_ || voice->awakeStepMaySettle_) && voice->SettledStepFollowsEngineNotices();
        // MIDI written to the voice must bring it back into the list before its turn: only its
        // producers' declared outputs are watched (after each of their steps), and the host's
        // MIDI at each block start.
        for (MidiInputDesc* m : voice->MidiInputs()) {
            if (m->dspInput->producer == &hostMidi_) voice->readsHostMidi_ = true;
            if (unlist && m->producer) unlist = m->producer->WatchMidiOutput(m->dspInput->producer, voice);
        }
        voice->unlistWhileSettled_ = unlist;
    }
}

void SynthState::ListEveryVoice() {
    for (Module* voice = orderHead_; voice; voice = voice->orderNext_) {
        voice->scheduleNext_ = voice->orderNext_;
        voice->finish_.inputsFinished = false;
        voice->unlistedSettled_ = false;
        voice->ownAmountWatch_.clear();
        voice->ownAmountWatchStood_ = 0;
    }
    visitHead_ = orderHead_;
    aheadStale_ = true;
    awakeUnlisted_ = false;
    hostMidiReaderUnlisted_ = false;
}

bool SynthState::MayBeUnlisted(const Module* voice, uint64_t block) const {
    // Left out through its awake step, which it takes with no wake to run (forced on it, or its
    // record awake): besides a notice, it comes back when the saver's mode or a record's
    // wakefulness moves.
    if (voice->settledAwake_) return voice->LeftOutSettledAwake(block);
    if (voice->stepsItsModule_ || !(voice->LeftOutWithNothingToStep() || voice->LeftOutSettled(block))) return false;
    // Its own amounts are watched by its module's first voice, which must then stay listed.
    const Module* first = voice->firstVoice_;
    if (voice->ownAmountInputs_ && first->unlistedSettled_ && first->quietSince_ != 0 && first->settledAwake_)
        return false;
    // As EvaluateScheduled decides; the record can only come alive again through a wake, which
    // moves the kept voice, or at a block start (liveRecords_).
    const CpuTimeSaverVoice& r = *voice->cpuVoice_;
    return !r.awake && !r.forced && !(r.keptVoice && *r.keptVoice == r.index);
}

// The pull of Module::ProcessBlock, recorded instead of run: a voice is placed once, after the
// producers of its audio, MIDI and CV inputs (main source, then slots 1 to 4), in that order.
void SynthState::PlaceInEvaluationOrder(Module* voice, uint64_t mark, Module**& tail) {
    if (voice->scheduleMark_ == mark) return;
    voice->scheduleMark_ = mark;
    voice->quietSince_ = 0;   // a new wire or fade may move what its inputs deliver
    voice->steadySince_ = 0;  // nor may its preparations repeat what they were before
    for (AudioInputDesc* a : voice->AudioInputs())
        if (a->producer) PlaceInEvaluationOrder(a->producer, mark, tail);
    for (MidiInputDesc* m : voice->MidiInputs())
        if (m->producer) PlaceInEvaluationOrder(m->producer, mark, tail);
    for (CVInputDesc* c : voice->CVInputs()) {
        if (c->mainProducer) PlaceInEvaluationOrder(c->mainProducer, mark, tail);
        for (const CVInputDesc::Slot& s : c->slots)
            if (s.producer) PlaceInEvaluationOrder(s.producer, mark, tail);
    }
    *tail = voice;
    tail = &voice->orderNext_;
}

void SynthState::StepVoiceRecord(CpuTimeSaverVoice& r, size_t n) {
    const bool sleepRequest = r.sleepRequest;
    r.sleepRequest = false;
    if ((!r.awake && !sleepRequest && !r.forced) || sleepRequest) {
        r.awake = false;
    } else {
        bool held = false;
        for (const qc4::OutputVar* gate : r.gates)
            if (gate->Get() >= 2.0f) {
                held = true;
                break;
            }
        bool allQuiet = true;
        if (!held) {
            for (auto& w : r.watchedOutputs) {
                const qc4::OutputBuffer* b = w.first ? w.first->Last() : nullptr;
                if (!b) {
                    allQuiet = false;
                    continue;
                }
                if (b->knownZeroFrames >= n) {
                    w.second += n;
                } else {
                    for (size_t i = 0; i < n; ++i) {
                        if (std::fabs(b->samples[i]) >= r.threshold)
                            w.second = 0;
                        else
                            ++w.second;
                    }
                }
                if (float(w.second) / r.sampleRate < r.silenceTime) allQuiet = false;
            }
            if (allQuiet) r.awake = false;
        }
        if (held || !allQuiet) {
            if (r.forced) {
                r.awake = true;
                for (auto& w : r.watchedOutputs) w.second = 0;
            }
        }
    }
    r.wasAwake = r.awake;
    r.active = r.awake || r.forced;
}

void SynthState::SetSampleRate(float rate, uint64_t blockSize) {
    AskToListEveryVoice();
    sampleRate_ = rate;
    blockSize_ = blockSize;
    blockDuration_ = float(blockSize_) / sampleRate_;
    blocksPerSecond_ = sampleRate_ / float(blockSize_);
    for (CpuTimeSaverVoice& r : cpuRecords_) r.sampleRate = rate;
    for (auto& entry : moduleTable_) entry.first->SetSampleRateAllVoices(rate);
}

void SynthState::SetCpuTimeSaverEnabled(bool enabled, uint64_t polyphony) {
    // Fixed texts: "SynthStarte" and the unclosed parenthesis below are the lines as they have
    // always been printed (logs are searched for them); keep the spelling.
    if (polyphony == 0) {
        std::fprintf(stderr, "SynthStarte::SetCpuTimeSaverEnabled called with a polyphony of 0\n");
        polyphony = 1;
    }
    cpuSaverEnabled_ = enabled;
    if (!cpuRecords_.empty()) {
        if (cpuRecords_.size() != polyphony)
            std::fprintf(stderr,
                         "SynthStarte::SetCpuTimeSaverEnabled mismatched polyphony (argument says %d, but object was "
                         "already initialized with %d\n",
                         int(polyphony), int(cpuRecords_.size()));
        return;
    }
    const size_t count = std::min<uint64_t>(polyphony, qc4::kMaxPolyphony);
    for (size_t i = 0; i < count; ++i) {
        CpuTimeSaverVoice r;
        r.sampleRate = sampleRate_;
        r.keptVoice = &keptVoice_;
        r.wakes = &wakes_;
        r.index = i;
        cpuRecords_.push_back(std::move(r));
    }
    keptVoice_ = 0;
    if (enabled)
        for (auto& entry : moduleTable_) HandOutCpuRecords(entry.first);
    cpuRecords_[0].Wake();
}

uint64_t SynthState::GetCpuTimeSaverVoice() const {
    return (cpuSaverEnabled_ && !cpuRecords_.empty()) ? keptVoice_ : 0;
}

}  // namespace Quorvelander
