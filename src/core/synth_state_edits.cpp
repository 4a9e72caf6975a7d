// SynthState: graph edits on the message thread, queued, and carried out on the audio thread.
#include "core/synth_state.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/kiv_printable_text.h"

namespace Quorvelander {

namespace {

// Turns each graph edit into a change of the module table, made at once under the lock, plus
// queued records that later bring the audio side into line with it. InsertModule, RemoveModule,
// Connect, Disconnect and SetMidiSettings append records, and ProcessOperations carries them out
// in queue order. While running_ is false the edit carries out its own records before it returns.
// The table is keyed by voice 0, and wire edits fan out to one record per voice pair. A removed
// module stays in the table until its removal has been carried out, its other references are gone
// and PurgeUnreferencedModules runs.
Module* ToVoice0(Module* m, const char* operation) { return m ? m->Voice0For(operation) : nullptr; }

template <class Vec>
void EraseFirst(Vec& v, Module* m) {
    // Only the first match goes, and a module that is absent changes nothing. ProcessOpRemove
    // relies on that when it calls this for modules that were never sinks; erasing at end() would
    // be undefined.
    auto it = std::find(v.begin(), v.end(), m);
    if (it != v.end()) v.erase(it);
}

}  // namespace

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
    // Growth is explicit: capacity goes 0, 1, 3, 7 and so on, and the added 1 gets an empty queue
    // started. InsertModule makes the same reservation ahead of time, so its later push finds
    // room.
    if (queue_.size() == queue_.capacity()) queue_.reserve(queue_.size() * 2 + 1);
    queue_.push_back(std::move(op));
}

// While stopped, the edit is applied here in the calling thread and its records are dropped
// straight away. While running, this does nothing and the records wait in the queue.
void SynthState::CarryOutIfNotRunning() {
    if (!running_) {
        ProcessOperations();
        ReclaimProcessedOperations();
    }
}

// Expects a voice 0 pointer, because other voices are not keys of the table. Returns null both for
// an unknown module and for a record whose _module disagrees with its key, so callers need only
// one check.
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

bool SynthState::InsertModule(Module* module) {
    if (!module) return false;
    // The caller may pass any voice; the table and the record must both refer to voice 0.
    module = ToVoice0(module, "InsertModule");
    kiv::ScopedLock guard(lock_.Get());
    // Inserting a module that is already in the table counts as success, but adds no record and
    // takes no further references.
    if (moduleTable_.count(module)) return true;
    // The audio side's module vectors never grow while it runs.
    if (moduleTable_.size() >= kReservedModules) {
        std::fprintf(stderr, "SynthState::InsertModule: the patch is full (%d modules); module not inserted\n",
                     int(moduleTable_.size()));
        return false;
    }
    // Whatever may fail for memory comes first, so that a failure leaves the state as it was.
    std::unique_ptr<ModuleInfo> made(new ModuleInfo);
    made->_module = module;
    ReclaimProcessedOperations();
    if (queue_.size() == queue_.capacity()) queue_.reserve(queue_.size() * 2 + 1);
    // The unique_ptr still owns the record during emplace, so a throw there frees it. Ownership
    // passes to the table only once the entry exists.
    moduleTable_.emplace(module, made.get());
    ModuleInfo* info = made.release();
    // The two references end separately: ProcessOpRemove gives up the audio side's, directly or
    // through retired_, and PurgeUnreferencedModules gives up the table's. If the caller holds one
    // of its own, the count is 3 now, 2 after removal, and 1 once the caller lets go, which is
    // when a purge may take the module.
    module->AddRef();   // module table
    module->AddRef();   // audio side

    // Every voice gets its host MIDI and transport sources before the insert record is queued, so
    // they are in place by the time the audio side links the module.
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
    // The table entry outlives this call, as queued records still point to the ModuleInfo. Only
    // the removed flag changes here; unlinking happens in ProcessOpRemove.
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
    // Wires are copied out first because Disconnect erases from the same incoming maps this loop
    // walks. Both directions are gathered: wires into the module, found in its own record, and
    // wires out of it, found in the records of its consumers.
    std::set<ConnectionRecord> wires;
    for (auto& entry : moduleTable_) {
        for (auto& in : entry.second->incoming) {
            if (entry.second == info || in.second.producer == info) {
                wires.insert(ConnectionRecord{in.second.producer->_module, in.second.output, entry.first,
                                              in.first.input, in.first.modulationIndex});
            }
        }
    }
    // Disconnect takes lock_ again while it is held here, so the lock must let its holder
    // re-enter. These records go in ahead of the removal record, so consumers drop their pointers
    // into the module before the audio side gives up its reference.
    for (const ConnectionRecord& w : wires) Disconnect(w.producer, w.output, w.consumer, w.input, w.modulationIndex);

    Operation op;
    op.type = kOpRemoveModule;
    op.module = info;
    PushOperation(std::move(op));
    CarryOutIfNotRunning();
}

namespace {
// The first match wins, so where a name exists as both audio and CV, audio is preferred at both
// ends. A CV output wired to an audio input fails the first two tests and yields
// kOpConnectCVToAudio. Connect and Disconnect both use this order, so a wire gets the matching
// type when it is taken off.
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
    // Keys in incoming are built from the updated names, so a wire made under one accepted
    // spelling can be found again under another that updates to the same name.
    output = producer->UpdateIOName(output);
    input = consumer->UpdateIOName(input);
    type = WireType(producer, output, consumer, input);
    return true;
}

bool SynthState::Connect(Module* producer, const std::string& output, Module* consumer, const std::string& input,
                         uint64_t modulationIndex) {
    kiv::ScopedLock guard(lock_.Get());
    // ResolveWire overwrites the names, so it works on copies and leaves the caller's strings
    // alone.
    std::string out = output, in = input;
    ModuleInfo *p, *c;
    int32_t type;
    if (!ResolveWire("Connect", producer, out, consumer, in, p, c, type)) return false;
    if (type < 0) {
        std::fprintf(stderr, "SynthState::Connect: can't connect %s to %s\n", kiv::PrintableText(out).c_str(),
                     kiv::PrintableText(in).c_str());
        return false;
    }
    // An input and modulation index together hold one source. Connecting a second producer to the
    // same slot replaces the recorded one, while different indexes on the same input stand side by
    // side.
    c->incoming[IncomingKey{in, modulationIndex}] = Incoming{p, out};
    PushBackWireOperation(type, p, out, c, in, modulationIndex);
    CarryOutIfNotRunning();
    return true;
}

void SynthState::Disconnect(Module* producer, const std::string& output, Module* consumer, const std::string& input,
                            uint64_t modulationIndex) {
    kiv::ScopedLock guard(lock_.Get());
    std::string out = output, in = input;
    ModuleInfo *p, *c;
    int32_t type;
    if (!ResolveWire("Disconnect", producer, out, consumer, in, p, c, type)) return;
    if (type < 0) {
        std::fprintf(stderr, "SynthState::Disconnect: can't disconnect %s from %s\n", kiv::PrintableText(out).c_str(),
                     kiv::PrintableText(in).c_str());
        return;
    }
    // Each disconnect type lies kConnectToDisconnect above its connect type, so the two groups of
    // constants must keep the same order and spacing.
    type += kConnectToDisconnect;
    auto it = c->incoming.find(IncomingKey{in, modulationIndex});
    if (it == c->incoming.end()) {
        std::fprintf(stderr, "SynthState::Disconnect: connection from %s to %s not found (consumer not connected).\n",
                     kiv::PrintableText(out).c_str(), kiv::PrintableText(in).c_str());
        return;
    }
    // The slot must still hold the very wire named. If A was wired to an input and B then took its
    // place, a late Disconnect for A finds B recorded and leaves B connected.
    if (it->second.producer != p || it->second.output != out) {
        std::fprintf(stderr,
                     "SynthState::Disconnect: connection from %s to %s not found (consumer connected to %s).\n",
                     out.c_str(), in.c_str(), it->second.output.c_str());
        return;
    }
    // The table entry goes only after all checks have passed, so a rejected call changes neither
    // the table nor the queue.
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
    // Voices are paired by index and the surplus is left unwired: a producer with 4 voices and a
    // consumer with 1 give a single record, for voice 0 on both sides.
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
    // The record carries no settings; it only marks when to copy pendingMidiSettings_. Two calls
    // before the queue is carried out therefore both apply the later settings.
    Operation op;
    op.type = kOpMidiSettings;
    PushOperation(std::move(op));
    CarryOutIfNotRunning();
}

void SynthState::SetRunning(bool running) {
    kiv::ScopedLock guard(lock_.Get());
    // running_ must change before the queue is carried out: with it false, ProcessOpRemove
    // releases modules directly instead of parking them. Modules parked earlier are then released
    // as well.
    running_ = running;
    if (!running) {
        ProcessOperations();
        ReclaimProcessedOperations();
        ReleaseRetiredModules();
    }
}

void SynthState::PurgeUnreferencedModules() {
    kiv::ScopedLock guard(lock_.Get());
    // Releasing the parked modules first lowers their counts, so they can already qualify in the
    // pass below.
    if (!running_) ReleaseRetiredModules();
    for (auto it = moduleTable_.begin(); it != moduleTable_.end();) {
        Module* m = it->first;
        // A count of 1 means only the table's reference is left. A module whose insert or removal
        // is still queued keeps the audio side's reference too, so it is passed over even if
        // linked is false.
        if (m->GetRefCount() == 1 && !it->second->linked) {
            ModuleInfo* info = it->second;
            // The entry leaves the table before the wire sweep, so the sweep visits only surviving
            // modules. The purged module's own incoming wires go with its record.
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
    // Starts at processed_ rather than 0, because records already carried out may still sit at the
    // front until the next reclaim.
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
            // Clearing a CV input does not depend on what fed it, so CV and audio sources share a
            // handler; the same holds for audio inputs below.
            case kOpDisconnectCVToCV:
            case kOpDisconnectAudioToCV: ProcessOpDisconnectCVToCV(op); break;
            case kOpDisconnectCVToAudio:
            case kOpDisconnectAudioToAudio: ProcessOpDisconnectAudioToAudio(op); break;
            case kOpDisconnectMidiToMidi: ProcessOpDisconnectMidiToMidi(op); break;
            case kOpMidiSettings: ProcessOpMidiSettings(); break;
            default:
                // An unknown type is reported and still counts as processed, so it cannot hold up
                // the records behind it.
                SayThroughRingOrStderr(OperationNoticeRing(), "unknown operation type in ProcessOperations: %d\n", op.type);
                break;
        }
    }
    // New MIDI settings, among others, unsettle the steps of voices left out while settled.
    if (end > processed_) Unsettle(VoiceScheduleEvent::kEditsCarriedOut);
    processed_ = end;
}

// Links the record in at the head, so older leads from the newest module to the oldest: after A, B
// and C, the head is C and C's older is B. The links live inside the record, so linking allocates
// nothing, and the linked flag keeps a repeated record from corrupting the list.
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
    // With C, B, A in the list, removing B points C's older at A and A's newer at C. The head
    // moves only when the removed record is itself the head.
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
    // Dropping the last reference may destroy the module, so while running it is parked in
    // retired_ for a later release. The capacity test keeps push_back from reallocating; when
    // there is no room, or the state is stopped, the reference is dropped here.
    if (running_ && retired_.size() < retired_.capacity())
        retired_.push_back(m);
    else
        m->Release();
}

void SynthState::ReleaseRetiredModules() {
    for (Module* m : retired_) m->Release();
    // Clearing keeps the capacity, which ProcessOpRemove tests before it parks a module.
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
    // Slots are zero-based in the descriptor, so index 3 binds slot 2. The message uses the same
    // shifted number: index 5 is reported as 4.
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
    // The consumer is given the address of the producer's value, not a copy, so the wire must be
    // cleared before the producer goes away. The order of records queued by RemoveModule sees to
    // that.
    BindCV(OperationNoticeRing(), "ProcessOpConnectCVToCV", d, op.modulationIndex, &out->output->link->value, op.producer, kSourceCVOutput);
}

void SynthState::ProcessOpConnectCVToAudio(Operation& op) {
    AudioInputDesc* d = op.consumer->FindAudioInput(op.inputName);
    if (!d) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectCVToAudio", true, op.consumer);
    Module::CVOutputEntry* out = op.producer->FindCVOutput(op.outputName);
    if (!out) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectCVToAudio", false, op.producer);
    // An audio input is handed the whole CV output, unlike a CV input, which is bound to the
    // address of a single float.
    d->ConnectToCVOutput(out->output, op.producer, running_);
}

void SynthState::ProcessOpConnectAudioToCV(Operation& op) {
    CVInputDesc* d = op.consumer->FindCVInput(op.inputName);
    if (!d) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectAudioToCV", true, op.consumer);
    Module::AudioOutputEntry* out = op.producer->FindAudioOutput(op.outputName);
    if (!out) return ReportMissing(OperationNoticeRing(), "ProcessOpConnectAudioToCV", false, op.producer);
    // A CV input needs one number from a whole block, taken from the last buffer of the output:
    // its controlValue where one is offered, otherwise its first sample. The buffer is passed
    // along too, so the input knows which block the value belongs to.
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
    // The producer is not looked up, since each slot has a single source and the index alone says
    // what to clear. Disconnect has already checked that the wire is the recorded one.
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
            // Leaves this module at the first voice whose DSP takes no MIDI settings; the outer
            // loop goes on to the next module. This relies on the voices of a module having the
            // same kind of DSP.
            if (!consumer) break;
            consumer->SetMidiSettings(midiSettings_);
        }
    }
}

}  // namespace Quorvelander
