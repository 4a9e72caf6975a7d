/*
 * Keeps one singly linked list of links per control id and edits it while the audio thread may be
 * walking it. Add puts a new link at the head of its list or refills the one already there for the
 * same channel and parameter. The Remove calls only flag links, so a flagged link stays in its
 * list, and Add can revive it, until Compact unlinks it and hands it to the retire list.
 */
#include "product_common/controller/kiv_midi_link_map.h"

#include <new>

namespace kiv {

MidiLinkMap::MidiLinkMap(AudioRetireList& retire) : retire_(retire) {
    for (auto& h : heads_) h.store(nullptr);
}

MidiLinkMap::~MidiLinkMap() {
    for (auto& h : heads_) {
        Link* l = h.exchange(nullptr);
        while (l) {
            Link* next = l->next.load();
            delete l;
            l = next;
        }
    }
}

bool MidiLinkMap::Add(int controlId, int channel, int64_t parameter, const float* values) {
    if (controlId < 0 || controlId >= kControlIds) return false;
    Link* link = nullptr;
    // Flagged links match too, so a list holds at most one link per channel and parameter; a
    // revived link keeps its old place.
    for (Link* l = heads_[controlId].load(); l; l = l->next.load())
        if (l->channel == channel && l->parameter == parameter) {
            link = l;
            break;
        }
    if (link) {
        // Off while its table is rewritten, so the audio thread never mixes old and new.
        link->populated.store(false);
        link->removed.store(false);
        for (int k = 0; k < kValues; ++k) link->values[k].store(values[k], std::memory_order_relaxed);
        link->populated.store(true);
        return true;
    }
    link = new (std::nothrow) Link;
    if (!link) return false;
    link->controlId = controlId;
    link->channel = channel;
    link->parameter = parameter;
    for (int k = 0; k < kValues; ++k) link->values[k].store(values[k], std::memory_order_relaxed);
    link->populated.store(true);
    // The link must point at the old head before it becomes the head, or a walk entering through
    // it would miss the rest.
    link->next.store(heads_[controlId].load());
    heads_[controlId].store(link);
    return true;
}

void MidiLinkMap::RemoveAll() {
    for (auto& h : heads_)
        for (Link* l = h.load(); l; l = l->next.load()) l->removed.store(true);
}

void MidiLinkMap::Remove(int controlId, int channel, int64_t parameter) {
    if (controlId < 0 || controlId >= kControlIds) return;
    for (Link* l = heads_[controlId].load(); l; l = l->next.load())
        if (l->channel == channel && l->parameter == parameter && !l->removed.load()) {
            l->removed.store(true);
            return;
        }
}

void MidiLinkMap::RemoveByParameter(int64_t parameter) {
    for (auto& h : heads_)
        for (Link* l = h.load(); l; l = l->next.load())
            if (l->parameter == parameter) l->removed.store(true);
}

void MidiLinkMap::Compact() {
    for (auto& h : heads_) {
        std::atomic<Link*>* from = &h;
        Link* l = from->load();
        while (l) {
            Link* next = l->next.load();
            if (l->removed.load()) {
                // A walk standing on l still finds the rest of the list through l->next.
                from->store(next);
                retire_.Retire([l] { delete l; });
            } else {
                // Moves on only past a kept link: with A and B flagged in A, B, C, the head is set
                // to B, then to C.
                from = &l->next;
            }
            l = next;
        }
    }
}

size_t MidiLinkMap::LinkCount(int controlId) const {
    size_t n = 0;
    if (controlId < 0 || controlId >= kControlIds) return 0;
    for (const Link* l = heads_[controlId].load(); l; l = l->next.load()) ++n;
    return n;
}

}  // namespace kiv
