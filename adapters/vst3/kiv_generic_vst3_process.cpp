// One VST3 processing call turned into what the engine understands as a VST2 plug-in: the time
// info it reads back through audioMasterGetTime, one block of MIDI events (the host's notes and
// the changes of the MIDI-carrying parameters), direct setParameter calls, the bypass, and one
// processReplacing call with channel pointers mapped from the host's buses.
//
// Host processing thread only: nothing here allocates (except when a block is longer than every
// block before), waits or prints.
#include <algorithm>
#include <cstring>

#include "adapters/vst3/kiv_generic_vst3_processor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "platform/kiv_entry_guard.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kiv {
namespace {

constexpr uint8_t kNoteOnStatus = 0x90;
constexpr uint8_t kNoteOffStatus = 0x80;
constexpr uint8_t kControlChangeStatus = 0xB0;
constexpr uint8_t kProgramChangeStatus = 0xC0;
constexpr uint8_t kChannelPressureStatus = 0xD0;
constexpr uint8_t kPitchBendStatus = 0xE0;
constexpr int kLastChannel = 15;
constexpr uint8_t kNoteOnOffVelocity = 64;
constexpr int kPitchBendSteps = 16384;

// value × 128, truncated, at most 127.
uint8_t SevenBits(double value) { return uint8_t(std::clamp(int(value * 128.0), 0, 127)); }

uint8_t ChannelNibble(int channel) { return uint8_t(std::clamp(channel, 0, kLastChannel)); }

// A host's sample offset placed inside its block: one at or past the end plays at the last frame,
// a negative one at the first. The engine keeps an event for the frame it names, so a note-off
// named far past the block would otherwise never come and leave its note sounding.
int32 OffsetInBlock(int32 offset, int32 samples) {
    return std::clamp<int32>(offset, 0, std::max<int32>(samples - 1, 0));
}

// Zeros in every channel the host hands over, flagged silent. Used when there is no engine to
// play (before a successful initialize, after terminate): the host's buffers may hold its input
// (processing in place) or an earlier block, which it would otherwise play on.
void WriteSilence(ProcessData& data) {
    const int32 samples = std::max<int32>(0, data.numSamples);
    const bool doubles = data.symbolicSampleSize == kSample64;
    for (int32 bus = 0; bus < data.numOutputs && data.outputs; ++bus) {
        AudioBusBuffers& buffers = data.outputs[bus];
        for (int32 c = 0; c < buffers.numChannels; ++c) {
            void* channel = nullptr;
            if (doubles && buffers.channelBuffers64) channel = buffers.channelBuffers64[c];
            if (!doubles && buffers.channelBuffers32) channel = buffers.channelBuffers32[c];
            if (channel) std::memset(channel, 0, size_t(samples) * (doubles ? sizeof(double) : sizeof(float)));
        }
        constexpr int32 kFlagBits = 64;
        buffers.silenceFlags = buffers.numChannels >= kFlagBits ? ~uint64(0)
                               : buffers.numChannels > 0       ? (uint64(1) << buffers.numChannels) - 1
                                                               : 0;
    }
}

}  // namespace

VstMidiEvent* GenericVst3Processor::NextEventRecord() {
    if (eventBlock_->numEvents >= kMaxEventsPerCall) return nullptr;
    VstMidiEvent* e = &eventRecords_[size_t(eventBlock_->numEvents)];
    eventBlock_->events[eventBlock_->numEvents] = reinterpret_cast<VstEvent*>(e);
    ++eventBlock_->numEvents;
    std::memset(e, 0, sizeof *e);
    e->type = kVstMidiType;
    e->byteSize = sizeof(VstMidiEvent);
    return e;
}

void GenericVst3Processor::updateTimeInfo(const ProcessContext& context, int32 samples) {
    VstTimeInfo& t = timeInfo_;
    t.samplePos = double(context.projectTimeSamples);
    t.sampleRate = context.sampleRate;
    t.tempo = context.tempo;
    t.barStartPos = context.barPositionMusic;
    t.cycleStartPos = context.cycleStartMusic;
    t.cycleEndPos = context.cycleEndMusic;
    t.timeSigNumerator = context.timeSigNumerator;
    t.timeSigDenominator = context.timeSigDenominator;
    t.samplesToNextClock = context.samplesToNextClock;
    t.smpteFrameRate = 0;

    const bool playing = (context.state & ProcessContext::kPlaying) != 0;
    const bool wasPlaying = (t.flags & kVstTransportPlaying) != 0;
    if (playing && !wasPlaying) {
        // Playback starts: the musical position is counted from here, not taken from the host.
        t.ppqPos = 0.0;
        t.flags = kVstTempoValid;
    } else {
        if (t.sampleRate > 0.0 && t.tempo > 0.0) t.ppqPos += double(samples) * (1.0 / 60.0) / (t.sampleRate / t.tempo);
        t.flags = kVstTempoValid | kVstPpqPosValid;
    }
    if (playing) t.flags |= kVstTransportPlaying;
    if (context.state & ProcessContext::kCycleActive) t.flags |= kVstTransportCycleActive;
    if (context.state & ProcessContext::kRecording) t.flags |= kVstTransportRecording;
}

void GenericVst3Processor::convertNoteEvents(IEventList& events, int32 samples) {
    const int32 count = events.getEventCount();
    for (int32 i = 0; i < count && i < kMaxEventsPerCall; ++i) {
        Event event{};
        if (events.getEvent(i, event) != kResultOk) continue;
        if (event.type != Event::kNoteOnEvent && event.type != Event::kNoteOffEvent) continue;
        VstMidiEvent* e = NextEventRecord();
        if (!e) return;
        e->deltaFrames = OffsetInBlock(event.sampleOffset, samples);
        e->flags = (event.flags & Event::kIsLive) ? kVstMidiEventIsRealtime : 0;
        if (event.type == Event::kNoteOnEvent) {
            e->midiData[0] = char(kNoteOnStatus | ChannelNibble(event.noteOn.channel));
            e->midiData[1] = char(event.noteOn.pitch);
            e->midiData[2] = char(SevenBits(event.noteOn.velocity));
            e->noteLength = event.noteOn.length;
            e->noteOffVelocity = char(kNoteOnOffVelocity);
        } else {
            e->midiData[0] = char(kNoteOffStatus | ChannelNibble(event.noteOff.channel));
            e->midiData[1] = char(event.noteOff.pitch);
            e->midiData[2] = char(SevenBits(event.noteOff.velocity));
        }
    }
}

void GenericVst3Processor::convertParameterChanges(IParameterChanges& changes, int32 processMode, int32 samples) {
    const int32 queues = changes.getParameterCount();
    const int64_t n = engineParameterCount_;
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes.getParameterData(q);
        if (!queue) continue;
        const int32 points = queue->getPointCount();
        if (points <= 0) continue;
        int32 offset = 0;
        ParamValue value = 0.0;
        if (queue->getPoint(points - 1, offset, value) != kResultOk) continue;
        offset = OffsetInBlock(offset, samples);
        const int64_t id = int64_t(queue->getParameterId());

        if (id == programChangeId_) {
            if (VstMidiEvent* e = NextEventRecord()) {
                e->deltaFrames = offset;
                e->flags = processMode == kRealtime ? kVstMidiEventIsRealtime : 0;
                e->midiData[0] = char(kProgramChangeStatus);
                e->midiData[1] = char(SevenBits(value));
            }
        } else if (id < n) {
            engine_->setParameter(engine_, VstInt32(id), float(value));
        } else if (bypassId_ >= 0 && id == bypassId_) {
            SetBypass(value > 0.5);
        } else if (id < n + Vst3ParameterLayout::kInternalMidiCount) {
            const int channel = int((id - n) / Vst3ParameterLayout::kControllersPerChannel);
            const int number = int((id - n) % Vst3ParameterLayout::kControllersPerChannel);
            VstMidiEvent* e = NextEventRecord();
            if (!e) continue;
            e->deltaFrames = offset;
            if (number == Vst3ParameterLayout::kPitchBend) {
                const int m = std::clamp(int(value * kPitchBendSteps), 0, kPitchBendSteps - 1);
                e->midiData[0] = char(kPitchBendStatus | channel);
                e->midiData[1] = char(m % 128);
                e->midiData[2] = char(m / 128);
            } else if (number == Vst3ParameterLayout::kChannelPressure) {
                e->midiData[0] = char(kChannelPressureStatus | channel);
                e->midiData[1] = char(SevenBits(value));
            } else {
                e->midiData[0] = char(kControlChangeStatus | channel);
                e->midiData[1] = char(number);
                e->midiData[2] = char(SevenBits(value));
            }
        }
    }
}

void GenericVst3Processor::SortEventsByDeltaFrames() {
    // Stable bottom-up merge sort into the preallocated scratch list: equal offsets keep the
    // order in which they were added (notes first, then parameter messages).
    VstEvent** a = eventBlock_->events;
    VstEvent** b = sortScratch_.get();
    const int32 count = eventBlock_->numEvents;
    bool sorted = true;
    for (int32 i = 1; i < count && sorted; ++i) sorted = a[i - 1]->deltaFrames <= a[i]->deltaFrames;
    if (sorted) return;
    VstEvent** from = a;
    VstEvent** to = b;
    for (int32 width = 1; width < count; width *= 2) {
        for (int32 left = 0; left < count; left += 2 * width) {
            const int32 mid = std::min(left + width, count);
            const int32 right = std::min(left + 2 * width, count);
            int32 i = left, j = mid, k = left;
            while (i < mid && j < right) to[k++] = from[j]->deltaFrames < from[i]->deltaFrames ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < right) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != a) std::copy(from, from + count, a);
}

void GenericVst3Processor::GrowScratchBuffers(int32 samples) {
    if (samples <= int32(foldBuffer_.size())) return;
    foldBuffer_.resize(size_t(samples), 0.0f);
    discardBuffer_.resize(size_t(samples), 0.0f);
    zeroBuffer_.resize(size_t(samples), 0.0f);
}

tresult PLUGIN_API GenericVst3Processor::process(ProcessData& data) try {
    eventBlock_->numEvents = 0;
    // Silence rather than an error: hosts that ignore the result would play what their buffers
    // held, and those that heed it may drop the plug-in for good.
    if (!engine_) {
        WriteSilence(data);
        return kResultOk;
    }
    if (data.processContext) updateTimeInfo(*data.processContext, data.numSamples);
    const int32 samples = std::max<int32>(0, data.numSamples);
    if (data.inputEvents) convertNoteEvents(*data.inputEvents, samples);
    if (data.inputParameterChanges) convertParameterChanges(*data.inputParameterChanges, data.processMode, samples);
    GrowScratchBuffers(samples);
    if (eventBlock_->numEvents > 0) {
        SortEventsByDeltaFrames();
        engine_->dispatcher(engine_, effProcessEvents, 0, 0, eventBlock_, 0.0f);
    }
    if (samples == 0) return kResultOk;

    // Only 16 pointers per direction reach the engine; host channels beyond them get silence.
    int32 outputCount = 0;
    bool folded = false;
    for (int32 bus = 0; bus < data.numOutputs && data.outputs; ++bus) {
        const AudioBusBuffers& buffers = data.outputs[bus];
        for (int32 c = 0; c < buffers.numChannels; ++c) {
            float* channel = buffers.channelBuffers32 ? buffers.channelBuffers32[c] : nullptr;
            if (outputCount < kMaxChannelsPerDirection)
                outputPointers_[size_t(outputCount++)] = channel ? channel : discardBuffer_.data();
            else if (channel)
                std::memset(channel, 0, sizeof(float) * size_t(samples));
        }
        if (bus >= int32(outputRecords_.size())) continue;
        for (int32 c = buffers.numChannels; c < outputRecords_[size_t(bus)].channels; ++c) {
            if (outputCount >= kMaxChannelsPerDirection) break;
            const bool fold = bus == 0 && c == 1 && buffers.numChannels == 1;
            folded = folded || fold;
            outputPointers_[size_t(outputCount++)] = fold ? foldBuffer_.data() : discardBuffer_.data();
        }
    }
    int32 inputCount = 0;
    for (int32 bus = 0; bus < data.numInputs && data.inputs; ++bus) {
        const AudioBusBuffers& buffers = data.inputs[bus];
        for (int32 c = 0; c < buffers.numChannels && inputCount < kMaxChannelsPerDirection; ++c) {
            float* channel = buffers.channelBuffers32 ? buffers.channelBuffers32[c] : nullptr;
            inputPointers_[size_t(inputCount++)] = channel ? channel : zeroBuffer_.data();
        }
        if (bus >= int32(inputRecords_.size())) continue;
        for (int32 c = buffers.numChannels; c < inputRecords_[size_t(bus)].channels; ++c) {
            if (inputCount >= kMaxChannelsPerDirection) break;
            float* source = zeroBuffer_.data();
            if (bus == 0 && c == 1 && buffers.numChannels == 1 && buffers.channelBuffers32 && buffers.channelBuffers32[0])
                source = buffers.channelBuffers32[0];
            inputPointers_[size_t(inputCount++)] = source;
        }
    }
    // The engine takes as many pointers as it declares channels: the rest read silence and
    // write nowhere that matters.
    for (int32 c = inputCount; c < kMaxChannelsPerDirection; ++c) inputPointers_[size_t(c)] = zeroBuffer_.data();
    for (int32 c = outputCount; c < kMaxChannelsPerDirection; ++c) outputPointers_[size_t(c)] = discardBuffer_.data();

    engine_->processReplacing(engine_, inputPointers_.data(), outputPointers_.data(), samples);

    if (folded) {
        float* first = outputPointers_[0];
        for (int32 i = 0; i < samples; ++i) first[i] = (first[i] + foldBuffer_[size_t(i)]) * 0.5f;
    }
    return kResultOk;
} catch (...) {
    ReportStoppedException(nullptr, nullptr);   // the audio thread: counted, not printed
    WriteSilence(data);
    return kResultOk;
}

}  // namespace kiv
