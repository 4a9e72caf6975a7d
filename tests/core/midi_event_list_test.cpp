// The MIDI list that carries host events on the audio thread, where it never grows: what a full
// list gives up, and how events past a host block are brought inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/midi_event_list.h"

namespace {

constexpr uint8_t kOn = 0x90, kOff = 0x80, kControl = 0xB0;

// Replays the list as a keyboard would: the keys left down at its end.
std::bitset<16 * 128> KeysLeftDown(const MidiEventList& list) {
    std::bitset<16 * 128> down;
    for (size_t i = 0; i < list.Count(); ++i) {
        const MidiEvent& e = list.Get(i);
        const size_t key = size_t(e.status & 0x0F) * 128 + e.data1;
        if ((e.status & 0xF0) == kOn) down.set(key);
        if ((e.status & 0xF0) == kOff) down.reset(key);
    }
    return down;
}

size_t CountOf(const MidiEventList& list, uint8_t type) {
    size_t n = 0;
    for (size_t i = 0; i < list.Count(); ++i) n += (list.Get(i).status & 0xF0) == type;
    return n;
}

// A full list that may not grow takes one more event: controller changes go first, then
// note-ons, and a release is never lost while the list holds more places than there are keys.
TEST(MidiEventList, AFullListGivesUpControllersThenNoteOnsNeverARelease) {
    struct Row {
        const char* what;
        size_t capacity;
        std::function<void(MidiEventList&)> fill;   // up to capacity
        MidiEvent added;
        bool taken;                                 // Add's answer
        bool stored;                                // the event is in the list after
        MidiEventList::Loss loss;
        size_t controls, ons, offs;                 // what the list holds after
        int64_t gone;   // index (in the full list) of the event that made room, -1: none
    };
    const auto ons = [](MidiEventList& l) {
        for (size_t i = 0; i < l.Capacity(); ++i) l.Add(uint32_t(i), uint8_t(kOn | i % 16), uint8_t(i / 16 % 128), 100, 0, 0);
    };
    const auto onsAndOneControl = [&](MidiEventList& l) {
        l.Add(7, kControl, 1, 64, 0, 0);
        for (size_t i = 1; i < l.Capacity(); ++i) l.Add(uint32_t(i + 7), kOn, uint8_t(i % 128), 100, 0, 0);
    };
    // Channel 2's note-ons and one release of channel 1's key 5, at the given frame.
    const auto onsAndARelease = [](uint32_t at) {
        return [at](MidiEventList& l) {
            l.Add(at, kOff, 5, 64, 0, 0);
            for (size_t i = 1; i < l.Capacity(); ++i) l.Add(uint32_t(i), kOn | 1, uint8_t(i % 128), 100, 0, 0);
        };
    };
    // Every key of channel 1 let go 32 times: all of them redundant but the first.
    const auto repeatedOffs = [](MidiEventList& l) {
        for (size_t i = 0; i < l.Capacity(); ++i) l.Add(uint32_t(i), kOff, uint8_t(i % 128), 64, 0, 0);
    };
    const auto distinctOffs = [](MidiEventList& l) {
        for (size_t i = 0; i < l.Capacity(); ++i) l.Add(uint32_t(i), uint8_t(kOff | i / 128), uint8_t(i % 128), 64, 0, 0);
    };
    // A pedal let go at frame 7, then note-ons.
    const auto pedalUpAndOns = [](MidiEventList& l) {
        l.Add(7, kControl, 64, 0, 0, 0);
        for (size_t i = 1; i < l.Capacity(); ++i) l.Add(uint32_t(i + 7), kOn, uint8_t(i % 128), 100, 0, 0);
    };
    // All notes off on channel 3, then releases that each let a different key go.
    const auto allNotesOffAndOffs = [](MidiEventList& l) {
        l.Add(0, kControl | 3, 123, 0, 0, 0);
        for (size_t i = 1; i < l.Capacity(); ++i) l.Add(uint32_t(i), uint8_t(kOff | i / 128), uint8_t(i % 128), 64, 0, 0);
    };
    const size_t n = MidiEventList::kHostBurstEvents, small = MidiEventList::kInlineEvents;
    using Loss = MidiEventList::Loss;
    const Row rows[] = {
        {"a note-off pushes out the controller change", n, onsAndOneControl, {9000, kOff, 5, 64}, true, true,
         Loss::kControllers, 0, n - 1, 1, 0},
        {"a note-on pushes out the controller change", n, onsAndOneControl, {9000, kOn, 5, 90}, true, true,
         Loss::kControllers, 0, n, 0, 0},
        {"a controller change finds no room", n, ons, {9000, kControl, 1, 0}, false, false,
         Loss::kControllers, 0, n, 0, -1},
        {"a note-on finds no room among notes", n, ons, {9000, kOn, 5, 90}, false, false,
         Loss::kNotes, 0, n, 0, -1},
        {"a note-off takes the latest note-on's place", n, ons, {20, kOff, 1, 64}, true, true,
         Loss::kNotes, 0, n - 1, 1, int64_t(n - 1)},
        {"a note-on of velocity 0 is a note-off", n, ons, {20, kOn, 1, 0}, true, true,
         Loss::kNotes, 0, n - 1, 1, int64_t(n - 1)},
        {"a release after one of its key adds nothing", n, onsAndARelease(100), {9000, kOff, 5, 64}, true, false,
         Loss::kNone, 0, n - 1, 1, -1},
        {"a release before one of its key takes that one's place", n, onsAndARelease(9000), {100, kOff, 5, 64}, true,
         true, Loss::kNone, 0, n - 1, 1, int64_t(n - 1)},
        {"among releases only, one of a key already let go adds nothing", n, repeatedOffs, {9000, kOff, 5, 64}, true,
         false, Loss::kNone, 0, 0, n, -1},
        {"among releases only, one of another key takes a second release's place", n, repeatedOffs, {9000, kOff | 3, 5, 64}, true,
         true, Loss::kNone, 0, 0, n, 128},
        {"a list of fewer places than keys may lose a release", small, distinctOffs, {9000, kOff | 15, 5, 64}, false,
         false, Loss::kNotes, 0, 0, small, -1},
        // What lets sound end is kept like a release.
        {"a pedal let go pushes out the controller change", n, onsAndOneControl, {9000, kControl, 64, 0}, true, true,
         Loss::kControllers, 1, n - 1, 0, 0},
        {"a pedal let go takes the latest note-on's place", n, ons, {9000, kControl, 64, 0}, true, true,
         Loss::kNotes, 1, n - 1, 0, int64_t(n - 1)},
        {"a pedal pressed finds no room", n, ons, {9000, kControl, 64, 127}, false, false,
         Loss::kControllers, 0, n, 0, -1},
        {"a note-on never pushes out the pedal let go", n, pedalUpAndOns, {9000, kOn, 5, 90}, false, false,
         Loss::kNotes, 1, n - 1, 0, -1},
        {"all sound off takes a second release's place", n, repeatedOffs, {9000, kControl | 3, 120, 0}, true,
         true, Loss::kNone, 1, 0, n - 1, 128},
        {"all notes off again among different releases adds nothing", small, allNotesOffAndOffs,
         {9000, kControl | 3, 123, 0}, true, false, Loss::kNone, 1, 0, small - 1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MidiEventList list(row.capacity);
        list.SetGrowable(false);
        row.fill(list);
        ASSERT_EQ(list.Count(), list.Capacity());
        ASSERT_EQ(list.TakeLoss(), Loss::kNone);
        std::vector<MidiEvent> before;
        for (size_t i = 0; i < list.Count(); ++i) before.push_back(list.Get(i));

        EXPECT_EQ(list.AddEvent(row.added), row.taken);
        EXPECT_EQ(list.TakeLoss(), row.loss);
        EXPECT_EQ(list.Count(), list.Capacity()) << "never grows, never shrinks";
        EXPECT_EQ(CountOf(list, kControl), row.controls);
        EXPECT_EQ(CountOf(list, kOn), row.ons);
        EXPECT_EQ(CountOf(list, kOff), row.offs);
        // The others stay, in their order, around the place freed.
        MidiEvent stored = row.added;
        if ((stored.status & 0xF0) == kOn && stored.data2 == 0) stored.status = uint8_t(kOff | (stored.status & 0x0F));
        const auto same = [](const MidiEvent& a, const MidiEvent& b) {
            return a.offset == b.offset && a.status == b.status && a.data1 == b.data1;
        };
        std::vector<MidiEvent> others;
        bool found = false;
        for (size_t i = 0; i < list.Count(); ++i) {
            if (row.stored && !found && same(list.Get(i), stored)) {
                found = true;
                continue;
            }
            others.push_back(list.Get(i));
        }
        EXPECT_EQ(found, row.stored);
        if (row.gone >= 0) before.erase(before.begin() + row.gone);
        ASSERT_EQ(others.size(), before.size());
        for (size_t i = 0; i < others.size(); ++i) ASSERT_TRUE(same(others[i], before[i])) << "event " << i;
    }
}

// Thousands of notes at once, shuffled as a host may send them, into the host-sized list: many
// note-ons cannot be kept, yet replaying what is kept leaves no key down.
TEST(MidiEventList, ABurstOfShuffledNotesLeavesNoKeyDown) {
    for (const size_t notes : {5000u, 10000u}) {
        SCOPED_TRACE(notes);
        std::mt19937 random{uint32_t(notes)};
        std::vector<MidiEvent> events;
        for (size_t i = 0; i < notes; ++i) {
            const uint32_t a = random() % 4096, b = random() % 4096;
            const auto channel = uint8_t(random() % 16), key = uint8_t(random() % 128);
            events.push_back({std::min(a, b), uint8_t(kOn | channel), key, 100});
            events.push_back({std::max(a, b) + 1, uint8_t(kOff | channel), key, 64});
        }
        for (size_t i = events.size(); i > 1; --i) std::swap(events[i - 1], events[random() % i]);

        MidiEventList list(MidiEventList::kHostBurstEvents);
        list.SetGrowable(false);
        for (const MidiEvent& e : events) list.AddEvent(e);
        EXPECT_EQ(list.TakeLoss(), MidiEventList::Loss::kNotes);
        EXPECT_GT(CountOf(list, kOn), 0u) << "some notes still play";
        EXPECT_EQ(KeysLeftDown(list).count(), 0u);
        for (size_t i = 1; i < list.Count(); ++i) ASSERT_LE(list.Get(i - 1).offset, list.Get(i).offset) << i;
    }
}

// Events past the end of a host block move to its last frame, keeping their order; the others
// stay where they were.
TEST(MidiEventList, LateEventsMoveToTheLastFrameInTheirOrder) {
    MidiEventList list;
    const uint32_t offsets[] = {0, 5, 511, 512, 600, 5000000, 0xFFFFFFFFu};
    for (uint8_t i = 0; i < 7; ++i) list.Add(offsets[i], kOn, uint8_t(60 + i), 100, 0, 0);
    list.LimitOffsets(511);
    const uint32_t expected[] = {0, 5, 511, 511, 511, 511, 511};
    ASSERT_EQ(list.Count(), 7u);
    for (uint8_t i = 0; i < 7; ++i) {
        EXPECT_EQ(list.Get(i).offset, expected[i]) << int(i);
        EXPECT_EQ(list.Get(i).data1, 60 + i) << int(i);
    }
}

// A block nothing played gives up its notes and controller values but keeps its releases, in
// order, at the next block's start, once per key or controller however many blocks pass so; the
// later events only move earlier. The list never fills with them.
TEST(MidiEventList, ABlockNothingPlayedKeepsItsReleasesOncePerKeyAtTheNextBlocksStart) {
    MidiEventList list(MidiEventList::kHostBurstEvents);
    list.SetGrowable(false);
    list.Add(0, kOn, 60, 100, 0, 0);
    list.Add(1, kControl, 64, 127, 0, 0);   // pedal down: no release
    list.Add(2, kControl | 3, 7, 90, 0, 0);
    list.Add(3, kOff, 60, 30, 0, 0);
    list.Add(4, kOn | 1, 62, 0, 0, 0);        // a note-on of velocity 0 is a release
    list.Add(5, kControl, 64, 0, 0, 0);       // pedal up
    list.Add(6, kControl | 2, 123, 0, 0, 0);  // all notes off
    list.Add(7, kControl | 2, 120, 0, 0, 0);  // all sound off
    list.Add(30, kOn, 64, 100, 0, 0);         // the next block's
    list.ConsumeBlockKeepingReleases(24);
    const std::vector<std::vector<uint8_t>> expected = {{kOff, 60, 30},        {kOff | 1, 62, 64},
                                                        {kControl, 64, 0},     {kControl | 2, 123, 0},
                                                        {kControl | 2, 120, 0}, {kOn, 64, 100}};
    ASSERT_EQ(list.Count(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const MidiEvent& e = list.Get(i);
        EXPECT_EQ(std::vector<uint8_t>({e.status, e.data1, e.data2}), expected[i]) << i;
        EXPECT_EQ(e.offset, i + 1 < expected.size() ? 0u : 6u) << i;
    }

    // Blocks with no player, each with every key struck and released and every channel's three
    // releasing controllers: one of each stays.
    for (int block = 0; block < 4; ++block) {
        list.Clear();
        for (uint8_t c = 0; c < 16; ++c) {
            for (uint8_t k = 0; k < 128; k += 8) {
                list.Add(0, uint8_t(kOn | c), k, 100, 0, 0);
                list.Add(1, uint8_t(kOff | c), k, 64, 0, 0);
            }
            for (uint8_t cc : {64, 120, 123}) list.Add(2, uint8_t(kControl | c), cc, 0, 0, 0);
        }
        for (int pass = 0; pass < 40; ++pass) {
            for (uint8_t c = 0; c < 16; ++c)
                for (uint8_t k = 0; k < 128; ++k) list.Add(uint32_t(k % 20), uint8_t(kOff | c), k, 64, 0, 0);
            list.ConsumeBlockKeepingReleases(24);
            EXPECT_EQ(list.TakeLoss(), MidiEventList::Loss::kNone);
        }
        EXPECT_EQ(list.Count(), 16u * 128 + 16 * 3);
        EXPECT_EQ(CountOf(list, kOn), 0u);
        EXPECT_TRUE(KeysLeftDown(list).none());
    }
}

}  // namespace
