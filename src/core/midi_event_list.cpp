#include "core/midi_event_list.h"

#include <new>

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
        } else if (!IsNote(status) || notNotes_ == 0) {
            NoteLoss(IsNote(status) ? Loss::kNotes : Loss::kControllers);
            return false;
        } else {
            // A note is worth more than a controller value: the oldest one, the likeliest to have
            // been superseded by a later one, makes room.
            size_t victim = 0;
            while (IsNote(storage_[victim].status)) ++victim;
            for (size_t j = victim + 1; j < count_; ++j) storage_[j - 1] = storage_[j];
            --count_;
            --notNotes_;
            NoteLoss(Loss::kControllers);
        }
    }
    size_t pos = count_;
    while (pos > 0 && storage_[pos - 1].offset > offset) {
        storage_[pos] = storage_[pos - 1];
        --pos;
    }
    storage_[pos] = MidiEvent{offset, status, data1, data2, data3, extra};
    ++count_;
    if (!IsNote(status)) ++notNotes_;
    return true;
}

void MidiEventList::ConsumeBlock(size_t length, size_t maximumCount) {
    if (count_ == 0) return;
    if (count_ <= maximumCount && storage_[count_ - 1].offset < length) {
        Clear();
        return;
    }
    size_t i = 0;
    while (i < count_ && i < maximumCount && storage_[i].offset < length) {
        if (!IsNote(storage_[i].status)) --notNotes_;
        ++i;
    }
    for (size_t j = i; j < count_; ++j) {
        MidiEvent e = storage_[j];
        e.offset = e.offset >= length ? uint32_t(e.offset - length) : 0;
        storage_[j - i] = e;
    }
    count_ -= i;
}
