// The path from a MIDI input to the plug-in: the channel filter, the ring between the MIDI and
// audio threads, the events each block hands over, and no allocation on either thread.
#include <gtest/gtest.h>

#include <thread>

#include "support/malloc_counter.h"
#include "tests/standalone/standalone_rig.h"

namespace standalonetest {
namespace {

using kiv::standalone::kMidiRingSize;
using kiv::standalone::MidiRing;
using kiv::standalone::PassesMidiFilter;

// Follows a MIDI message in stages: the filter alone, the ring alone, and then both inside an open
// component whose fake device asks for blocks. In the last stage Send stands for the MIDI side and
// Run for the audio side, and the logging plug-in records the events and how many came with each
// block. A message shows up in those records only after a block has run, so a test sends first,
// runs a block and then reads.
TEST(StandaloneMidiFilter, PassesWhatTheChannelSettingAllows) {
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t channel;
        bool passes;
    };
    // Setting 0 lets all channels through; otherwise the low four bits of the status byte plus one
    // must match: 0x92 gives 2 + 1 = 3 and 0xCF gives 15 + 1 = 16. Clock and song position carry
    // no channel and pass only at 0. Active sensing, system exclusive, empty messages and those
    // over three bytes are refused even there.
    const Row rows[] = {
        {"note on ch 3, all channels", {0x92, 60, 100}, 0, true},
        {"note on ch 3, channel 3", {0x92, 60, 100}, 3, true},
        {"note on ch 3, channel 4", {0x92, 60, 100}, 4, false},
        {"program change ch 16, channel 16", {0xCF, 5}, 16, true},
        {"clock, all channels", {0xF8}, 0, true},
        {"clock, channel 1", {0xF8}, 1, false},
        {"clock, channel 16", {0xF8}, 16, false},
        {"song position, channel 2", {0xF2, 0, 0}, 2, false},
        {"active sensing, all channels", {0xFE}, 0, false},
        {"active sensing, channel 1", {0xFE}, 1, false},
        {"short sysex, all channels", {0xF0, 0xF7}, 0, false},
        {"four bytes", {0x90, 60, 100, 0}, 0, false},
        {"empty", {}, 0, false},
        {"channel 17 lets no channel message through", {0x90, 60, 100}, 17, false},
        {"negative channel", {0x90, 60, 100}, -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // For the empty row data() may be null, so the filter has to look at the length before it
        // reads a byte.
        EXPECT_EQ(PassesMidiFilter(row.bytes.data(), int(row.bytes.size()), row.channel), row.passes);
    }
}

TEST(StandaloneMidiRing, DropsAndCountsWhatOverflowsWithoutOverwritingUnreadMessages) {
    auto ring = std::make_unique<MidiRing>();
    int accepted = 0;
    for (int i = 0; i < kMidiRingSize + 5; ++i) {
        // The number is split into two 7-bit data bytes so that each entry can be recognised
        // later: 300 becomes 44 and 2, as 2 * 128 + 44 = 300.
        const uint8_t bytes[3] = {0x90, uint8_t(i % 128), uint8_t(i / 128 % 128)};
        accepted += ring->Push(bytes, 3) ? 1 : 0;
    }
    // The ring holds one message fewer than its size. With nothing read meanwhile, size + 5 pushes
    // leave size - 1 accepted and 5 + 1 = 6 dropped.
    EXPECT_EQ(accepted, kMidiRingSize - 1);
    EXPECT_EQ(ring->DroppedCount(), 6u);
    int index = 0;
    bool inOrder = true;
    // The numbers must run from 0 without a gap, which shows that the newest messages were refused
    // and the oldest kept.
    ring->Drain([&](const kiv::standalone::MidiRingEntry& e) {
        inOrder = inOrder && e.data1 == uint8_t(index % 128) && e.data2 == uint8_t(index / 128 % 128);
        ++index;
    });
    EXPECT_EQ(index, kMidiRingSize - 1);
    EXPECT_TRUE(inOrder);
    // Room again once read, across the wrap of the indexes.
    const uint8_t clock = 0xF8;
    EXPECT_TRUE(ring->Push(&clock, 1));
    int after = 0;
    ring->Drain([&](const kiv::standalone::MidiRingEntry& e) { after += e.status == 0xF8 && e.length == 1; });
    EXPECT_EQ(after, 1);
}

TEST(StandaloneMidiRing, WriterAndReaderOnTwoThreadsLoseNothingTheRingTook) {
    auto ring = std::make_unique<MidiRing>();
    constexpr int kMessages = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kMessages; ++i) {
            // All three bytes come from i, so the reader can rebuild them from its own count: 300
            // gives 0x8C, 44 and 2.
            const uint8_t bytes[3] = {uint8_t(0x80 | (i & 0x0F)), uint8_t(i & 0x7F), uint8_t((i >> 7) & 0x7F)};
            while (!ring->Push(bytes, 3)) std::this_thread::yield();
        }
        done = true;
    });
    // Plain variables are enough, since the Drain callback runs on this thread and the writer
    // never touches them.
    int next = 0;
    bool inOrder = true;
    // The writer may finish while messages still wait in the ring, so done alone must not end the
    // loop.
    while (!done || next < kMessages) {
        ring->Drain([&](const kiv::standalone::MidiRingEntry& e) {
            inOrder = inOrder && e.status == uint8_t(0x80 | (next & 0x0F)) && e.data1 == uint8_t(next & 0x7F) &&
                      e.data2 == uint8_t((next >> 7) & 0x7F);
            ++next;
        });
    }
    writer.join();
    EXPECT_EQ(next, kMessages);
    EXPECT_TRUE(inOrder);
}

class StandaloneAudioPath : public ::testing::Test {
protected:
    // Both asserts are fatal, so a test body may use Device() unchecked until it changes the
    // device itself; after that it has to ask and check again.
    void SetUp() override {
        rig_ = std::make_unique<Rig>("audio-path");
        ASSERT_TRUE(rig_->Open());
        ASSERT_NE(rig_->Device(), nullptr);
    }
    // Enters where a MIDI input would deliver, with no source device named. JUCE's MidiMessage
    // copies the bytes, so a temporary vector will do.
    void Send(const std::vector<uint8_t>& bytes) {
        rig_->component->handleIncomingMidiMessage(nullptr, juce::MidiMessage(bytes.data(), int(bytes.size())));
    }
    std::unique_ptr<Rig> rig_;
};

TEST_F(StandaloneAudioPath, EveryBlockGetsItsEventsFirstEvenWhenThereAreNone) {
    ASSERT_TRUE(rig_->Device()->Run(256));
    ASSERT_TRUE(rig_->Device()->Run(100));
    // One entry per block, even an empty one: the plug-in is given its event list each time, here
    // twice with a count of 0.
    EXPECT_EQ(rig_->plugin.eventCounts, (std::vector<int>{0, 0}));

    // Three messages during one block arrive in order at the next block's first sample; a
    // two-byte message leaves its third byte 0 though the ring entry held an older one.
    Send({0x90, 60, 100});
    Send({0xB0, 7, 99});
    Send({0xC0, 5});
    ASSERT_TRUE(rig_->Device()->Run(64));
    ASSERT_EQ(rig_->plugin.events.size(), 3u);
    const unsigned char expected[3][3] = {{0x90, 60, 100}, {0xB0, 7, 99}, {0xC0, 5, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::vector<unsigned char>(rig_->plugin.events[i].bytes, rig_->plugin.events[i].bytes + 3),
                  std::vector<unsigned char>(expected[i], expected[i] + 3));
        EXPECT_EQ(rig_->plugin.events[i].deltaFrames, 0);
    }
    // The plug-in rendered into the device's first two channels; the rest were cleared.
    std::vector<std::vector<float>> out;
    ASSERT_TRUE(rig_->Device()->Run(64, &out));
    // One vector comes back for each channel the device played: two here, one for "Fake Mono"
    // further down.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[0][10], 0.0f);
}

TEST_F(StandaloneAudioPath, TheChannelSettingFiltersThroughTheWholePath) {
    struct Row {
        int channel;
        std::vector<uint8_t> bytes;
        bool arrives;
    };
    const Row rows[] = {
        {0, {0x92, 60, 100}, true}, {3, {0x92, 60, 100}, true}, {4, {0x92, 60, 100}, false},
        {0, {0xF8}, true},          {5, {0xF8}, false},         {0, {0xFE}, false},
        {0, {0xF0, 1, 2, 3, 0xF7}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.bytes) + " channel " + std::to_string(row.channel));
        // The setting changes while the device keeps running, so the filter must pick it up
        // without a restart.
        rig_->component->GetAudioMidiSetup().SetMidiChannel(row.channel);
        // Emptied for each row, so the count below is this row's alone.
        rig_->plugin.events.clear();
        Send(row.bytes);
        ASSERT_TRUE(rig_->Device()->Run(32));
        EXPECT_EQ(rig_->plugin.events.size(), row.arrives ? 1u : 0u);
    }
}

TEST_F(StandaloneAudioPath, MessagesOfAStoppedDeviceAreNotDeliveredLater) {
    rig_->component->GetDeviceManager().closeAudioDevice();
    Send({0x90, 60, 100});
    rig_->component->GetDeviceManager().restartLastAudioDevice();
    ASSERT_NE(rig_->Device(), nullptr);
    // A block has to run before the empty list proves anything, because waiting messages are
    // handed over only then.
    ASSERT_TRUE(rig_->Device()->Run(32));
    EXPECT_TRUE(rig_->plugin.events.empty());
}

TEST_F(StandaloneAudioPath, AMonoDeviceStillGetsTheFirstChannel) {
    rig_->component->GetAudioMidiSetup().SetOutputDeviceName("Fake Mono");
    ASSERT_NE(rig_->Device(), nullptr);
    ASSERT_EQ(rig_->Device()->getName(), "Fake Mono");
    Send({0x90, 69, 100});
    std::vector<std::vector<float>> out;
    ASSERT_TRUE(rig_->Device()->Run(10000, &out));   // longer than the stand-in lines
    ASSERT_EQ(out.size(), 1u);
    float peak = 0.0f;
    for (float v : out[0]) peak = std::max(peak, std::fabs(v));
    // The bounds are 0.24 and 0.26, so silence fails and so would a signal added to itself, which
    // would peak at 0.5.
    EXPECT_NEAR(peak, 0.25f, 0.01f);
    EXPECT_EQ(rig_->plugin.eventCounts.back(), 1);
}

TEST_F(StandaloneAudioPath, NeitherTheMidiNorTheAudioSideAllocates) {
    if (!QV_COUNTS_MALLOC) GTEST_SKIP() << "the sanitizers bring their own allocator";
    juce::AudioBuffer<float> buffer(2, 512);
    const juce::AudioSourceChannelInfo block(&buffer, 0, 512);
    // Messages made before counting; a device's MIDI thread hands them over ready-made.
    std::vector<juce::MidiMessage> messages;
    for (int i = 0; i < 300; ++i) messages.push_back(juce::MidiMessage::noteOn(1 + i % 16, i % 128, juce::uint8(90)));
    // Eight data bytes plus the opening and closing byte make ten, too long for the filter. This
    // takes the refusing path through the count as well, and it is why 300 events are expected
    // below and not 301.
    messages.push_back(juce::MidiMessage::createSysExMessage("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    rig_->component->getNextAudioBlock(block);   // anything made lazily is made now
    // The logging plug-in keeps its records in room made now: only the host side is counted.
    rig_->plugin.calls.reserve(rig_->plugin.calls.size() + 64);
    rig_->plugin.eventCounts.reserve(rig_->plugin.eventCounts.size() + 64);
    // Room for 400 is more than the 300 notes need, so the plug-in's own records do not grow while
    // allocations are counted.
    rig_->plugin.events.reserve(rig_->plugin.events.size() + 400);

    testsupport::StartCountingMalloc();
    for (const auto& m : messages) rig_->component->handleIncomingMidiMessage(nullptr, m);
    const uint64_t midiCalls = testsupport::StopCountingMalloc();
    // Counting starts inside the thread, which keeps the allocations of starting it out of the
    // result.
    std::thread audio([&] {
        testsupport::StartCountingMalloc();
        for (int i = 0; i < 8; ++i) rig_->component->getNextAudioBlock(block);
        EXPECT_EQ(testsupport::StopCountingMalloc(), 0u);
    });
    // The join comes before events is read, so the thread's writes are complete and visible here.
    audio.join();
    EXPECT_EQ(midiCalls, 0u);
    EXPECT_EQ(rig_->plugin.events.size(), 300u);
}

TEST_F(StandaloneAudioPath, MessagesOfAnyLengthAndContentNeverBreakThePath) {
    // Seeded: the same bytes every run. Lengths 0 to 40, any byte values, running-status data
    // bytes alone, truncated messages and long system-exclusive floods.
    juce::Random random(20261214);
    size_t expected = 0;
    for (int i = 0; i < 20000; ++i) {
        // nextInt(41) gives 0 to 40, so empty messages occur too.
        std::vector<uint8_t> bytes(size_t(random.nextInt(41)));
        for (auto& b : bytes) b = uint8_t(random.nextInt(256));
        if (i % 7 == 0 && !bytes.empty()) bytes[0] = 0xF0;
        // A default MidiMessage is an empty system-exclusive message, so length 0 reaches the
        // component as a message that the filter refuses.
        const juce::MidiMessage message = bytes.empty() ? juce::MidiMessage() : juce::MidiMessage(bytes.data(), int(bytes.size()));
        // The filter is asked about the bytes the message holds, not the vector, so the expected
        // count rests on the same data the component sees. Channel 0 is the rig's setting here.
        const bool passes = PassesMidiFilter(message.getRawData(), message.getRawDataSize(), 0);
        rig_->component->handleIncomingMidiMessage(nullptr, message);
        if (passes) ++expected;
        // A block after every 1000 messages empties the ring in time. With a gap longer than the
        // ring can hold, messages would be dropped and the count would fall short of expected.
        if (i % 1000 == 999) {
            ASSERT_TRUE(rig_->Device()->Run(16));
        }
    }
    ASSERT_TRUE(rig_->Device()->Run(16));
    EXPECT_EQ(rig_->plugin.events.size(), expected);
    // Messages refused by the filter do not count as dropped; only a full ring adds to this
    // number.
    EXPECT_EQ(rig_->component->DroppedMidiMessages(), 0u);
}

}  // namespace
}  // namespace standalonetest
