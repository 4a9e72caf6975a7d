// SynthState: what the message thread asks about the graph (wires, modules).
#include "core/synth_state.h"

#include <cstdio>
#include <stdexcept>

namespace Quorvelander {

namespace {

// Answers questions about the wiring from moduleTable_, where each module's entry holds its
// incoming wires, keyed by input name and modulation index. The queries about one module first
// swap the voice they are given for voice 0 through ToVoice0, then look that up in the table.
// GetAllConnections gathers its answer by calling GetIncomingConnections per entry; the other
// listings walk the table themselves. None of them changes the table.
Module* ToVoice0(Module* m, const char* operation) { return m ? m->Voice0For(operation) : nullptr; }

}  // namespace

// --- Queries ----------------------------------------------------------------------------------

bool SynthState::IsConnected(Module* consumer, const std::string& input, uint64_t modulationIndex) {
    // A null or unknown consumer counts as not connected here, whereas GetIncomingConnection
    // throws for both.
    if (!consumer) {
        std::fprintf(stderr, "SynthState::IsConnected: consumer.module is null\n");
        return false;
    }
    consumer = ToVoice0(consumer, "IsConnected");
    auto it = moduleTable_.find(consumer);
    if (it == moduleTable_.end()) return false;
    // The index is part of the key: an input wired only at index 0 gives true for 0 and false for
    // 1.
    return it->second->incoming.count(IncomingKey{consumer->UpdateIOName(input), modulationIndex}) != 0;
}

ConnectionRecord SynthState::GetIncomingConnection(Module* consumer, const std::string& input,
                                                   uint64_t modulationIndex) {
    if (!consumer) throw std::runtime_error("SynthState::GetIncomingConnections: consumer.module is null");
    consumer = ToVoice0(consumer, "GetIncomingConnection");
    auto it = moduleTable_.find(consumer);
    if (it == moduleTable_.end())
        throw std::runtime_error("SynthState::GetIncomingConnections called for module missing from the synth");
    // The name from UpdateIOName serves both the lookup and the returned record, so a caller may
    // get back another name than it passed.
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
    // A known module without wires gives an empty list; only a null or unknown one throws.
    std::vector<ConnectionRecord> result;
    for (auto& in : it->second->incoming)
        result.push_back(ConnectionRecord{in.second.producer->_module, in.second.output, module, in.first.input,
                                          in.first.modulationIndex});
    return result;
}

std::vector<ConnectionRecord> SynthState::GetAllConnections() {
    std::vector<ConnectionRecord> result;
    // Only incoming wires are collected, so a wire is listed under its consumer and not again
    // under its producer.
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

std::vector<Module*> SynthState::GetModulesNotRemoved() {
    std::vector<Module*> result;
    // Room for the whole table is an upper bound, as entries marked removed are skipped.
    // GetAllModules still returns those.
    result.reserve(moduleTable_.size());
    for (auto& entry : moduleTable_)
        if (!entry.second->removed) result.push_back(entry.first);
    return result;
}

std::set<Module*> SynthState::GetModulesOfType(const std::string& typeName) {
    std::set<Module*> result;
    for (auto& entry : moduleTable_)
        if (entry.first->GetTypeName() == typeName) result.insert(entry.first);
    return result;
}

}  // namespace Quorvelander
