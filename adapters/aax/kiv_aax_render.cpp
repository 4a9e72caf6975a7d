// The AAX adapter's render call: MIDI packets to VST2 events, the transport to the engine's time
// info, the host's channels to the engine's (mono folding through the fold buffer), bypass.
// Host render thread; allocates nothing.
#include <algorithm>
#include <cstring>

#include "adapters/aax/kiv_aax_wrapper.h"

namespace kiv {
namespace {

constexpr VstInt32 kMidiEventSize = VstInt32(sizeof(VstMidiEvent));
constexpr char kNoteOffVelocity = 64;
// The musical position is flagged valid only while playing; kStoppedFlags leaves it out.
constexpr VstInt32 kPlayingFlags = kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying;
constexpr VstInt32 kStoppedFlags = kVstTempoValid;

void Silence(float* const* outputs, int channels, int32_t frames) {
    for (int c = 0; c < channels; ++c)
        if (outputs[c]) std::fill(outputs[c], outputs[c] + frames, 0.0f);
}

}  // namespace

// Turns the host's packets into the reused event records and returns how many were filled: 0
// without a node, a buffer or an engine, at most kMaxEvents.
int32_t VSTAAXWrapper::CollectMidi(const AAX_IMIDINode* node) {
    if (!node || !eventRecords_) return 0;
    const AAX_CMidiStream* stream = node->GetNodeBuffer();
    if (!stream || !stream->mBuffer) return 0;
    int32_t count = 0;
    for (uint32_t i = 0; i < stream->mBufferSize && count < kMaxEvents; ++i) {
        const AAX_CMidiPacket& packet = stream->mBuffer[i];
        VstMidiEvent& e = eventRecords_[count];
        e = VstMidiEvent{};
        e.type = kVstMidiType;
        e.byteSize = kMidiEventSize;
        // The unsigned timestamp is capped before the cast, so one above INT32_MAX does not turn
        // negative and fall before every slice.
        e.deltaFrames = VstInt32(std::min<uint32_t>(packet.mTimestamp, INT32_MAX));
        e.flags = packet.mIsImmediate ? kVstMidiEventIsRealtime : 0;
        for (int b = 0; b < 3; ++b) e.midiData[b] = char(packet.mData[b]);
        e.noteOffVelocity = kNoteOffVelocity;
        // SendSliceEvents overwrites deltaFrames, so the time within the block is kept apart.
        eventTimestamps_[count] = e.deltaFrames;
        ++count;
    }
    return count;
}

void VSTAAXWrapper::UpdateTransport(const AAX_ITransport* transport) {
    // Without a transport the time info stays as it was.
    if (!transport) return;
    bool playing = false;
    transport->IsTransportPlaying(&playing);
    if (playing) {
        // The position is counted here, not asked of the host: it restarts at 0 when playback
        // begins, and AdvanceMusicalPosition moves it on after the block.
        if (!(timeInfo_.flags & kVstTransportPlaying)) timeInfo_.ppqPos = 0.0;
        timeInfo_.flags = kPlayingFlags;
    } else {
        timeInfo_.ppqPos = 0.0;
        timeInfo_.flags = kStoppedFlags;
    }
    double tempo = timeInfo_.tempo;
    // A failed query or a tempo of 0 keeps the previous tempo, because AdvanceMusicalPosition
    // divides by it.
    if (transport->GetCurrentTempo(&tempo) == AAX_SUCCESS && tempo > 0.0) timeInfo_.tempo = tempo;
}

void VSTAAXWrapper::AdvanceMusicalPosition(int32_t samples) {
    // This is samples * tempo / (60 * rate) in quarter notes: 22050 samples at 44100 Hz and tempo
    // 120 give 367.5 / 367.5 = 1.
    timeInfo_.ppqPos += double(samples) * (1.0 / 60.0) / (sampleRate_ / timeInfo_.tempo);
}

// Hands the engine the events that fall within the slice, with times relative to its start. In a
// slice starting at 4096, an event at block time 5000 gets 904.
void VSTAAXWrapper::SendSliceEvents(int32_t eventCount, int32_t start, int32_t length, bool lastSlice) {
    if (eventCount <= 0) return;
    int32_t n = 0;
    for (int32_t i = 0; i < eventCount; ++i) {
        const int32_t t = eventTimestamps_[i];
        // The last slice also takes what the host placed past the end of the block.
        if (t < start || (!lastSlice && t >= start + length)) continue;
        eventRecords_[i].deltaFrames = t - start;
        eventBlock_->events[n++] = reinterpret_cast<VstEvent*>(&eventRecords_[i]);
    }
    if (n == 0) return;
    eventBlock_->numEvents = n;
    eventBlock_->reserved = 0;
    Dispatch(effProcessEvents, 0, 0, eventBlock_);
}

void VSTAAXWrapper::RenderAudio(const AAX_SInstrumentRenderInfo& info) {
    const bool bypassed = MasterBypass();
    const int32_t eventCount = CollectMidi(info.mInputNode);
    UpdateTransport(info.mTransport);

    AAX_EStemFormat format = AAX_eStemFormat_Stereo;
    if (Controller()) Controller()->GetOutputStemFormat(&format);
    // The code below handles one or two channels, so any other count is forced into that range.
    const int channels = std::clamp(AAX_STEM_FORMAT_CHANNEL_COUNT(format), 1, 2);
    const int32_t frames = std::max(0, info.mNumSamples);
    float* const* out = info.mAudioOutputs;
    float* const* in = info.mAudioInputs;
    if (!out) return;

    // A bypassed synth is silenced without running, and the block's MIDI is not delivered; a
    // bypassed effect still runs its engine. The position moves on here too, as after a rendered
    // block.
    if ((bypassed && isSynth_) || !engine_ || (!isSynth_ && !in)) {
        Silence(out, channels, frames);
        AdvanceMusicalPosition(frames);
        return;
    }

    // The engine writes its second channel into the fold buffer in mono, so a mono block is
    // handed over in pieces no longer than that buffer.
    const bool mono = channels == 1;
    const int32_t sliceLimit = mono ? kFoldSamples : std::max<int32_t>(frames, 1);
    int32_t start = 0;
    // Runs at least once, so a block of 0 frames still delivers its events. A mono block of 10000
    // frames goes as 4096, 4096 and 1808.
    do {
        const int32_t length = std::min(sliceLimit, frames - start);
        const bool lastSlice = start + length >= frames;
        SendSliceEvents(eventCount, start, length, lastSlice);
        float* inputs[2] = {nullptr, nullptr};
        if (!isSynth_) {
            inputs[0] = in[0] + start;
            inputs[1] = (mono ? in[0] : in[1]) + start;
        }
        float* outputs[2] = {out[0] + start, mono ? foldBuffer_.data() : out[1] + start};
        engine_->processReplacing(engine_, isSynth_ ? nullptr : inputs, outputs, length);
        // Averaging keeps the level: two equal channels of 0.8 give 0.8, where a plain sum would
        // give 1.6.
        if (mono)
            for (int32_t i = 0; i < length; ++i) outputs[0][i] = (outputs[0][i] + foldBuffer_[size_t(i)]) * 0.5f;
        start += length;
    } while (start < frames);

    if (bypassed)
        for (int c = 0; c < channels; ++c)
            if (in[c] != out[c]) std::memcpy(out[c], in[c], sizeof(float) * size_t(frames));
    AdvanceMusicalPosition(frames);
}

}  // namespace kiv
