/*
 * Delays MIDI by one block: Process sends what the previous call stored, then stores this call's
 * input.
 */
#include "quillcore4/midi/qc4_midi_delay.h"

#include <algorithm>
#include <cstdio>

#include "quillcore4/qc4_audio_notices.h"

namespace qc4 {

namespace {

void ClearChecked(OutputMidi& buffer) {
    if (buffer.link != &buffer) RaiseAudioNotice(AudioNotice::kMidiLinkBroken);
    buffer.count = 0;
}

void AppendEvent(OutputMidi& buffer, const MidiEvent& event) {
    if (buffer.count >= kMaxMidi) {
        RaiseAudioNotice(AudioNotice::kMidiEventDropped);
        return;
    }
    buffer.events[buffer.count++] = event;
}

}  // namespace

void OneBufferMidiDelay::Process(size_t) {
    ClearChecked(outMidi);
    for (uint64_t i = 0; i < store_.count; ++i) AppendEvent(outMidi, store_.events[i]);
    // The store is sent before it is refilled; the other way round, new events would leave in the
    // same block, undelayed.
    ClearChecked(store_);
    const uint64_t count = std::min<uint64_t>(inMidi.Count(), kMaxMidi);
    for (uint64_t i = 0; i < count; ++i) AppendEvent(store_, inMidi[i]);
}

}  // namespace qc4
