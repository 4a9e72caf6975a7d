// The editor's racks for a patch that was loaded off the message thread (as a host's thread loads
// it) are built on the message thread when the editor first shows it. One C++ allocation of that
// build fails, each in turn over a spread of the build's allocations: the build stops, and what it
// had made has an owner still (the sanitizer's stage fails the program on anything left unfreed);
// the patch is untouched, and the editor shown again builds racks that hold every module of it.
// The images the editor draws into come with their pixels or not at all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/kiv_whole_file.h"
#include "editor_session_fixture.h"
#include "gui/kiv_new_image.h"
#include "lua/quorvelander_lua_bindings.h"
#include "support/allocation_sweep.h"
#include "support/failing_allocator.h"

// The leak checker's, when the program has one: each run's leaks are told with its allocation.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

#if defined(__SANITIZE_ADDRESS__)
// The loader's list of the dependencies of a library it keeps for good (the C library's unwinder,
// loaded for the process's first exception) is no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_map_object_deps\n"; }
#endif

// The library's reserve, as a plug-in library has it (this program has none of its own): each ask
// for it is answered from the test's gate. Open unless a test closes it.
namespace {
constexpr long kAlwaysRoom = -1;
std::atomic<long> gRoomAnswersLeft{kAlwaysRoom};   // asks answered "held" before the gate closes
std::atomic<long> gRoomAsks{0};
}  // namespace

extern "C" int kiv_allocation_reserve_refill(void) {
    gRoomAsks.fetch_add(1);
    long left = gRoomAnswersLeft.load();
    while (left > 0 && !gRoomAnswersLeft.compare_exchange_weak(left, left - 1)) {
    }
    return left != 0 ? 1 : 0;
}

namespace QuorvelanderGUI::test {
namespace {

constexpr long kDefaultRuns = 40;

long Runs() { return testsupport::SweepRuns("QV_ALLOCATION_SWEEP_RUNS", kDefaultRuns); }

// The frames of every rack of the racks.
size_t FrameCount(RackSystem& racks) {
    size_t frames = 0;
    for (size_t r = 0; r < racks.GetRackCount(); ++r) frames += racks.GetRackPanels(int(r)).size();
    return frames;
}

// The special modules' panels the document shows beside its racks (the keyboard, the output
// effects).
size_t SpecialPanelCount(Quorvelander::Document& doc) {
    size_t panels = 0;
    for (const char* name : {"Keyboard/Small", "Effect/Distortion", "Effect/Chorus", "Effect/Delay", "Effect/Reverb"})
        panels += doc.GetSpecialModuleGUI(name) != nullptr;
    return panels;
}

class RackBuildFaults : public RackEditorFixture {
protected:
    static void SetUpTestSuite() {
        RackEditorFixture::SetUpTestSuite();
        RegisterInstalledPanelTypes();
    }
    void SetUp() override {
        window.setBounds(0, 0, 1600, 1200);
        window.addToDesktop(0);
        window.setVisible(true);
    }

    // An engine that runs `patchText`, loaded on a thread of its own: its racks are bare places.
    std::unique_ptr<Quorvelander::Synth> LoadedOffTheMessageThread(const std::string& patchText) {
        auto synth = std::make_unique<Quorvelander::Synth>();
        bool loaded = false;
        std::string message;
        std::thread([&] {
            loaded = synth->Initialize(44100.0f) && synth->SpecialRequestDeserialize(&patchText, &message) == 1;
        }).join();
        EXPECT_TRUE(loaded) << message;
        return synth;
    }

    // Shows the engine's racks in the window and runs the messages that build them; an exception
    // of a message (the failed allocation) is what a message thread's guard would stop.
    void Show(Quorvelander::Synth& synth) {
        try {
            synth.SetRackContainer(&window);
        } catch (...) {
        }
        for (int tries = 0; tries < 3; ++tries) {
            try {
                PumpPending();
                return;
            } catch (...) {
            }
        }
    }

    // The racks of a finished build: every frame and special panel of the whole one, the patch as
    // saved; then the engine is closed, and nothing of the stopped builds may be left behind.
    void ExpectWholeRacksThenClose(std::unique_ptr<Quorvelander::Synth>& synth, size_t frames, size_t specials,
                                   const std::string& saved) {
        Quorvelander::Document* doc = synth->GetRunningDocument();
        auto* racks = dynamic_cast<RackSystem*>(&doc->GetRackSystem());
        ASSERT_NE(racks, nullptr);
        EXPECT_EQ(FrameCount(*racks), frames);
        EXPECT_EQ(SpecialPanelCount(*doc), specials);
        EXPECT_EQ(doc->SerializeToString(), saved);
        synth->SetRackContainer(nullptr);
        PumpPending();
        synth.reset();
        PumpPending();
        if (__lsan_do_recoverable_leak_check) {
            EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
        }
    }

    ScopedDefinitionFolder installedFolder{InstalledDefinitionFolder()};
    juce::Component window;
};

TEST_F(RackBuildFaults, AFailedAllocationInTheBuildLeavesThePatchWholeAndTheNextShowingBuildsEveryFrame) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    const kiv::WholeFileRead read = kiv::ReadRegularFile(QV_RESOURCES_DIR "/patches/rack-demo.qvpatch");
    ASSERT_TRUE(read.Ok()) << read.error;

    // The build's allocations, counted once without a failure, and the racks it gives.
    std::unique_ptr<Quorvelander::Synth> counted = LoadedOffTheMessageThread(read.bytes);
    testsupport::ArmAllocationFailure(0);
    Show(*counted);
    testsupport::DisarmAllocationFailure();
    const long allocations = testsupport::CountedAllocations();
    auto* shown = dynamic_cast<RackSystem*>(&counted->GetRunningDocument()->GetRackSystem());
    ASSERT_NE(shown, nullptr);
    const size_t frames = FrameCount(*shown);
    const size_t specials = SpecialPanelCount(*counted->GetRunningDocument());
    ASSERT_GT(frames, 3u);
    ASSERT_GT(specials, 0u);
    ASSERT_GT(allocations, 100);
    counted->SetRackContainer(nullptr);
    PumpPending();
    counted.reset();

    for (const long nth : testsupport::AllocationsToFail(allocations, Runs())) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(allocations));
        std::unique_ptr<Quorvelander::Synth> synth = LoadedOffTheMessageThread(read.bytes);
        const std::string saved = synth->GetRunningDocument()->SerializeToString();
        testsupport::ArmAllocationFailure(nth);
        Show(*synth);
        testsupport::DisarmAllocationFailure();
        Quorvelander::Document* doc = synth->GetRunningDocument();
        EXPECT_EQ(doc->SerializeToString(), saved);

        // Shown again: a build that stopped is asked for anew.
        synth->SetRackContainer(nullptr);
        PumpPending();
        Show(*synth);
        ExpectWholeRacksThenClose(synth, frames, specials, saved);
    }
}

// Memory out for good part way through the build: the reserve cannot be taken again, and the
// framework's next failed allocation would write through a null. The build asks for the reserve
// before it starts and before each panel and stops whole where it is refused: the bare places
// stand, the patch is untouched, and once the reserve can be taken again the racks are built
// with no showing asked for.
TEST_F(RackBuildFaults, WithoutTheReserveTheBuildStopsWholeAndRunsAgainOnceItIsBack) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    const kiv::WholeFileRead read = kiv::ReadRegularFile(QV_RESOURCES_DIR "/patches/rack-demo.qvpatch");
    ASSERT_TRUE(read.Ok()) << read.error;

    // The asks of a whole build, and what it gives.
    std::unique_ptr<Quorvelander::Synth> counted = LoadedOffTheMessageThread(read.bytes);
    gRoomAsks = 0;
    Show(*counted);
    const long asks = gRoomAsks.load();
    auto* whole = dynamic_cast<RackSystem*>(&counted->GetRunningDocument()->GetRackSystem());
    ASSERT_NE(whole, nullptr);
    const size_t frames = FrameCount(*whole);
    const size_t specials = SpecialPanelCount(*counted->GetRunningDocument());
    ASSERT_GT(asks, long(frames)) << "not asked before each panel";
    counted->SetRackContainer(nullptr);
    PumpPending();
    counted.reset();

    // Refused at the start, at the first panel, part way, and at the last special panel.
    for (const long granted : {0L, 1L, asks / 2, asks - 1}) {
        SCOPED_TRACE("refused after " + std::to_string(granted) + " of " + std::to_string(asks) + " asks");
        std::unique_ptr<Quorvelander::Synth> synth = LoadedOffTheMessageThread(read.bytes);
        const std::string saved = synth->GetRunningDocument()->SerializeToString();
        gRoomAnswersLeft = granted;
        Show(*synth);
        Quorvelander::Document* doc = synth->GetRunningDocument();
        EXPECT_EQ(dynamic_cast<RackSystem*>(&doc->GetRackSystem()), nullptr) << "racks built in part";
        EXPECT_EQ(doc->SerializeToString(), saved);

        gRoomAnswersLeft = kAlwaysRoom;
        ASSERT_TRUE(PumpUntil([&] { return synth->GetRunningDocument()->GetRackSystem().HasWidgets(); }))
            << "the racks were not built once memory was back";
        ExpectWholeRacksThenClose(synth, frames, specials, saved);
    }
}

// A module added from the list while allocations fail is added whole (its frame in a rack, in the
// saved patch) or not at all: never left running and wired in the patch without a place, where
// no save would keep it and no one could remove it.
TEST_F(RackBuildFaults, AModuleAddedWhileAllocationsFailIsAddedWholeOrNotAtAll) {
    if (!HasDisplay()) GTEST_SKIP() << "needs a display";
    const kiv::WholeFileRead read = kiv::ReadRegularFile(QV_RESOURCES_DIR "/patches/rack-demo.qvpatch");
    ASSERT_TRUE(read.Ok()) << read.error;
    std::unique_ptr<Quorvelander::Synth> synth = LoadedOffTheMessageThread(read.bytes);
    Show(*synth);
    Quorvelander::Document* doc = synth->GetRunningDocument();
    ASSERT_NE(dynamic_cast<RackSystem*>(&doc->GetRackSystem()), nullptr);
    const auto add = [&] {
        std::string code, message;
        return Quorvelander::CreateNewModuleInDocument(doc, "LFO", 1, false, &code, &message);
    };

    const size_t modules = doc->GetPatchModuleCount();
    testsupport::ArmAllocationFailure(0);
    ASSERT_TRUE(add());
    testsupport::DisarmAllocationFailure();
    const long allocations = testsupport::CountedAllocations();
    ASSERT_EQ(doc->GetPatchModuleCount(), modules + 1);

    int refused = 0;
    for (const long nth : testsupport::AllocationsToFail(allocations, Runs())) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(allocations));
        const std::string before = doc->SerializeToString();
        const size_t count = doc->GetPatchModuleCount();
        const size_t frames = FrameCount(dynamic_cast<RackSystem&>(doc->GetRackSystem()));
        testsupport::ArmAllocationFailure(nth);
        bool added = false;
        try {
            added = add();
        } catch (...) {
        }
        testsupport::DisarmAllocationFailure();
        PumpPending();
        auto* racks = dynamic_cast<RackSystem*>(&doc->GetRackSystem());
        ASSERT_NE(racks, nullptr);
        // Whatever runs is shown, and so saved.
        if (added) {
            EXPECT_EQ(doc->GetPatchModuleCount(), count + 1);
            EXPECT_EQ(FrameCount(*racks), frames + 1);
        } else {
            ++refused;
            EXPECT_EQ(doc->GetPatchModuleCount(), count) << "a module runs that the racks do not show";
            EXPECT_EQ(FrameCount(*racks), frames);
            EXPECT_EQ(doc->SerializeToString(), before);
        }
    }
    EXPECT_GT(refused, 0);
    synth->SetRackContainer(nullptr);
    PumpPending();
}

// The framework makes an image whose pixel block could not be allocated with no pixels; drawing
// into one wrote through a null. Each allocation of the making fails in turn, the C library's too
// (the pixel block is one of them): the image comes back with its pixels, or the making throws.
TEST(NewImageFaults, AnImageComesWithItsPixelsOrIsRefused) {
    int failedRuns = 0;   // runs whose making had an allocation failed: refused, or whole after the reserve
    for (long nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        testsupport::ArmAllocationFailure(nth, testsupport::FailedAllocations::kEvery);
        juce::Image image;
        bool threw = false;
        try {
            image = kiv::gui::NewImage(juce::Image::ARGB, 640, 480);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool failed = testsupport::DisarmAllocationFailure();
        if (failed) ++failedRuns;
        if (threw) {
            EXPECT_TRUE(failed);
            continue;
        }
        ASSERT_EQ(image.getWidth(), 640);
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
        ASSERT_NE(pixels.data, nullptr);
        pixels.setPixelColour(639, 479, juce::Colours::red);
        EXPECT_EQ(image.getPixelAt(639, 479), juce::Colours::red);
    }
    EXPECT_GE(failedRuns, 2) << "neither the image nor its pixel block was failed";
}

}  // namespace
}  // namespace QuorvelanderGUI::test
