#include "core/midi_event_list.h"

#include <new>

bool MidiEvent::EndsSound(uint8_t status, uint8_t data1, uint8_t data2) {
    switch (status & 0xF0) {
        case 0x80: return true;
        case 0x90: return data2 == 0;
        case 0xB0: return (data1 == 64 && data2 < 64) || data1 == 120 || data1 == 123;
        default: return false;
    }
}

int MidiEvent::GetChannel(const MidiEvent& e) {
    if (e.status >= 0x80 && e.status <= 0xEF) return e.status & 0x0F;
    if (e.status == 0xF0) return (e.data1 & 0x80) ? (e.data1 & 0x0F) : -1;
    return -1;
}

MidiEventList::MidiEventList(size_t capacity) : storage_(inline_), capacity_(kInlineEvents) {
    if (capacity > kInlineEvents) {
        storage_ = new MidiEvent[capacity]();
        capacity_ = capacity;
    }
}

MidiEventList::~MidiEventList() {
    if (storage_ != inline_) delete[] storage_;
}

bool MidiEventList::Add(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2, uint8_t data3,
                        float extra) {
    if ((status & 0xF0) == 0x90 && data2 == 0) {
        status = uint8_t(0x80 | (status & 0x0F));
        data2 = 64;
    }
    if (count_ >= capacity_) {
        MidiEvent* grown = growable_ ? new (std::nothrow) MidiEvent[capacity_ * 2]() : nullptr;
        if (grown) {
            for (size_t i = 0; i < count_; ++i) grown[i] = storage_[i];
            if (storage_ != inline_) delete[] storage_;
            storage_ = grown;
            capacity_ *= 2;
        } else {
            const Room room = MakeRoom(offset, status, data1, data2);
            // A redundant release is taken as given: the list already lets that key go.
            if (room != Room::kMade) return room == Room::kRedundant;
        }
    }
    size_t pos = count_;
    while (pos > 0 && storage_[pos - 1].offset > offset) {
        storage_[pos] = storage_[pos - 1];
        --pos;
    }
    storage_[pos] = MidiEvent{offset, status, data1, data2, data3, extra};
    ++count_;
    if (IsDroppable(storage_[pos])) ++droppable_;
    return true;
}

MidiEventList::Room MidiEventList::MakeRoom(uint32_t offset, uint8_t status, uint8_t data1, uint8_t data2) {
    const MidiEvent added{offset, status, data1, data2, 0, 0.0f};
    if (IsDroppable(added)) {
        NoteLoss(Loss::kControllers);
        return Room::kNone;
    }
    if (droppable_ > 0) {
        // A note is worth more than a controller value: the oldest one, the likeliest to have
        // been superseded by a later one, makes room.
        size_t victim = 0;
        while (!IsDroppable(storage_[victim])) ++victim;
        RemoveAt(victim);
        NoteLoss(Loss::kControllers);
        return Room::kMade;
    }
    if (IsNoteOn(status)) {
        NoteLoss(Loss::kNotes);
        return Room::kNone;
    }
    if (IsNote(status)) {
        // A note-off. One that another release of its key already does (none of the key's
        // note-ons between them) adds nothing: the earlier of the two stays.
        size_t before = count_, after = count_;   // the key's nearest notes around the new one
        for (size_t i = 0; i < count_; ++i) {
            const MidiEvent& e = storage_[i];
            if (!IsNote(e.status) || (e.status & 0x0F) != (status & 0x0F) || e.data1 != data1) continue;
            if (e.offset <= offset) before = i;
            else if (after == count_) after = i;
        }
        if (before < count_ && !IsNoteOn(storage_[before].status)) return Room::kRedundant;
        if (after < count_ && !IsNoteOn(storage_[after].status)) {
            RemoveAt(after);
            return Room::kMade;
        }
    }
    // Otherwise the latest note-on goes, whose key then simply does not start.
    for (size_t i = count_; i-- > 0;)
        if (IsNoteOn(storage_[i].status)) {
            RemoveAt(i);
            NoteLoss(Loss::kNotes);
            return Room::kMade;
        }
    // Only releases: past 16 x 128 note-offs some key is let go twice.
    if (const size_t second = SecondRelease(); second < count_) {
        RemoveAt(second);
        return Room::kMade;
    }
    if (!IsNote(status)) {
        // A controller change that lets sound end, where no note starts: the same change does it.
        for (size_t i = 0; i < count_; ++i)
            if (storage_[i].status == status && storage_[i].data1 == data1) return Room::kRedundant;
    }
    // Fewer places than keys, every one a different key.
    NoteLoss(Loss::kNotes);
    return Room::kNone;
}

size_t MidiEventList::SecondRelease() const {
    const auto key = [](uint8_t s, uint8_t d1) { return size_t(s & 0x0F) << 7 | size_t(d1 & 0x7F); };
    uint64_t seen[16 * 128 / 64] = {};
    for (size_t i = 0; i < count_; ++i) {
        if (!IsNote(storage_[i].status)) continue;
        const size_t k = key(storage_[i].status, storage_[i].data1);
        uint64_t& word = seen[k / 64];
        const uint64_t bit = uint64_t(1) << (k % 64);
        if (word & bit) return i;
        word |= bit;
    }
    return count_;
}

void MidiEventList::RemoveAt(size_t index) {
    if (IsDroppable(storage_[index])) --droppable_;
    for (size_t j = index + 1; j < count_; ++j) storage_[j - 1] = storage_[j];
    --count_;
}

void MidiEventList::ConsumeBlock(size_t length, size_t maximumCount) {
    if (count_ == 0) return;
    if (count_ <= maximumCount && storage_[count_ - 1].offset < length) {
        Clear();
        return;
    }
    size_t i = 0;
    while (i < count_ && i < maximumCount && storage_[i].offset < length) {
        if (IsDroppable(storage_[i])) --droppable_;
        ++i;
    }
    for (size_t j = i; j < count_; ++j) {
        MidiEvent e = storage_[j];
        e.offset = e.offset >= length ? uint32_t(e.offset - length) : 0;
        storage_[j - i] = e;
    }
    count_ -= i;
}

void MidiEventList::ConsumeBlockKeepingReleases(size_t length) {
    // The releases kept stand together at time 0 with no note-on between them: a second one of
    // the same key or controller adds nothing, so however long nothing plays, they stay fewer
    // than the keys and the channels' three such controllers.
    constexpr size_t kKeys = 16 * 128;
    uint64_t seen[(kKeys + 16 * 3 + 63) / 64] = {};
    const auto releaseIndex = [&](const MidiEvent& e) -> size_t {
        const size_t channel = e.status & 0x0F;
        if (IsNote(e.status)) return channel << 7 | (e.data1 & 0x7F);
        return kKeys + channel * 3 + (e.data1 == 64 ? 0 : e.data1 == 120 ? 1 : 2);
    };
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
        MidiEvent e = storage_[i];
        if (e.offset >= length) {
            e.offset = uint32_t(e.offset - length);
        } else if (MidiEvent::EndsSound(e.status, e.data1, e.data2)) {
            const size_t r = releaseIndex(e);
            uint64_t& word = seen[r / 64];
            const uint64_t bit = uint64_t(1) << (r % 64);
            if (word & bit) continue;
            word |= bit;
            e.offset = 0;
        } else {
            if (IsDroppable(e)) --droppable_;
            continue;
        }
        storage_[kept++] = e;
    }
    count_ = kept;
}

void MidiEventList::LimitOffsets(uint32_t last) {
    // In time order, so the late ones are the last ones.
    for (size_t i = count_; i-- > 0 && storage_[i].offset > last;) storage_[i].offset = last;
}
