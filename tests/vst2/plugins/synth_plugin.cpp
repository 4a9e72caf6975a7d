// Test plug-in: a one-voice synth that starts a sine (at its peak, so the first sample of a
// note is not zero) on the exact frame of each note-on and stops it on the frame of its
// note-off. It echoes the MIDI it receives back to the host and keeps the host's time
// information of its first blocks.
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/vst2/audio_effect.h"
#include "tests/vst2/plugins/test_plugin_codes.h"

// Queues the host's events in processEvents and uses them up in the next processReplacing, so
// events have to arrive before the block they belong to. That block sorts the queue, applies
// events as their frames come up, renders the voice's state into both outputs, echoes the queue to
// the host and empties it. The time information is kept by block number, and vendorSpecific hands
// it back once the block has run.
extern "C" int qvTestArchiveEntry();

using namespace vst2test;

namespace {

constexpr int kMaxEvents = 256;
constexpr int kMaxBlocks = 64;

class SynthPlugin : public AudioEffectX {
public:
    explicit SynthPlugin(audioMasterCallback host) : AudioEffectX(host, 1, 0) {
        setUniqueID(kSynthId);
        setNumInputs(0);
        setNumOutputs(2);
        isSynth();
        canProcessReplacing();
    }

    VstInt32 processEvents(VstEvents* events) override {
        if (!events) return 1;
        // Copies the events, since the queue is read in a later call. Null entries and other event
        // types take no room; once the queue holds kMaxEvents, the rest are left out.
        for (VstInt32 i = 0; i < events->numEvents && pending_ < kMaxEvents; ++i) {
            const VstEvent* e = events->events[i];
            if (e && e->type == kVstMidiType) events_[pending_++] = *reinterpret_cast<const VstMidiEvent*>(e);
        }
        return 1;
    }

    void processReplacing(float**, float** outputs, VstInt32 frames) override {
        if (blocks_ < kMaxBlocks) {
            const VstTimeInfo* t = getTimeInfo(kVstPpqPosValid | kVstTempoValid | kVstTransportPlaying);
            hadTime_[blocks_] = t != nullptr;
            if (t) times_[blocks_] = *t;
        }
        // Counts on past kMaxBlocks although nothing more is stored then, so vendorSpecific has to
        // check a block number against both bounds.
        ++blocks_;

        // Events in frame order, equal frames in arrival order.
        for (int i = 1; i < pending_; ++i)
            for (int j = i; j > 0 && events_[j - 1].deltaFrames > events_[j].deltaFrames; --j)
                std::swap(events_[j - 1], events_[j]);

        int next = 0;
        for (VstInt32 i = 0; i < frames; ++i) {
            while (next < pending_ && events_[next].deltaFrames <= i) apply(events_[next++]);
            const float sample = playing_ ? static_cast<float>(amplitude_ * std::cos(phase_)) : 0.0f;
            phase_ += step_;
            outputs[0][i] = sample;
            outputs[1][i] = sample;
        }

        // The host gets pointers into events_, in sorted order, so the queue may be emptied only
        // after the send.
        for (int i = 0; i < pending_; ++i) echoPointers_[i] = reinterpret_cast<VstEvent*>(&events_[i]);
        if (pending_ > 0) {
            auto* block = reinterpret_cast<VstEvents*>(echoStorage_);
            block->numEvents = pending_;
            block->reserved = 0;
            std::memcpy(block->events, echoPointers_, sizeof(VstEvent*) * static_cast<size_t>(pending_));
            sendVstEventsToHost(block);
        }
        pending_ = 0;
    }

    bool getEffectName(char* text) override {
        std::strcpy(text, "QV Test Synth");
        return true;
    }
    VstInt32 getNumMidiInputChannels() override { return 16; }
    VstInt32 canDo(const char* text) override {
        for (const char* yes : {"receiveVstEvents", "receiveVstMidiEvent", "sendVstEvents", "sendVstMidiEvent",
                                "receiveVstTimeInfo"})
            if (std::strcmp(text, yes) == 0) return 1;
        return 0;
    }

    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float) override {
        if (index == kArchiveEntry) return qvTestArchiveEntry();
        if (index == kTimeAtBlock) {
            if (value < 0 || value >= kMaxBlocks || value >= blocks_ || !ptr) return -1;
            if (!hadTime_[value]) return 0;
            *static_cast<VstTimeInfo*>(ptr) = times_[value];
            return 1;
        }
        return 0;
    }

private:
    void apply(const VstMidiEvent& e) {
        const int status = static_cast<unsigned char>(e.midiData[0]) & 0xF0;
        const int note = e.midiData[1] & 0x7F;
        const int velocity = e.midiData[2] & 0x7F;
        // A note-on with velocity 0 goes to the other branch and counts as a note-off. A note-off
        // for a note other than the latest one is ignored, so letting go of an older key does not
        // silence a newer note.
        if (status == 0x90 && velocity > 0) {
            note_ = note;
            playing_ = true;
            amplitude_ = velocity / 127.0;
            phase_ = 0.0;
            // Phase advance per frame in radians. Twelve notes double the frequency: note 69 is
            // 440 Hz and note 81 is 880 Hz, which at 48000 Hz gives a step of about 0.115.
            step_ = 2.0 * M_PI * 440.0 * std::pow(2.0, (note - 69) / 12.0) / getSampleRate();
        } else if ((status == 0x80 || status == 0x90) && note == note_) {
            playing_ = false;
        }
    }

    VstMidiEvent events_[kMaxEvents] = {};
    int pending_ = 0;
    VstEvent* echoPointers_[kMaxEvents] = {};
    // Raw bytes with room for kMaxEvents pointers, as the pointer array of a VstEvents block
    // varies in length with its event count.
    alignas(VstEvents) unsigned char echoStorage_[VstEventsByteSize(kMaxEvents)] = {};
    bool playing_ = false;
    // -1 equals no MIDI note, so a note-off before the first note-on changes nothing.
    int note_ = -1;
    double amplitude_ = 0.0, phase_ = 0.0, step_ = 0.0;
    int blocks_ = 0;
    bool hadTime_[kMaxBlocks] = {};
    VstTimeInfo times_[kMaxBlocks] = {};
};

}  // namespace

KIV_VST2_PLUGIN_ENTRY_POINTS(SynthPlugin)
