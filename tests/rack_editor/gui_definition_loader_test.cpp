// Panel definitions: which controls a ".kiv-gui" text creates, under which names and keys they are
// found, what a broken definition leaves behind, and the lookups and setters panels use by name.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/kiv_llon.h"
#include "product_common/formatters/volt_formatter.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/knob_value_model.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/sketch_control_types.h"
#include "rack_editor/widgets/undo_redo_manager_user.h"
#include "rack_editor_fixture.h"
#include "support/test_support.h"

namespace QuorvelanderGUI::test {
namespace {

// A definition-made control of a given kind that records what it was told.
class FakeControl : public SketchControl, public UndoRedoManagerUser {
public:
    // deaths may be null; then the control dies unrecorded. Otherwise the list has to outlive
    // every control made with it.
    FakeControl(std::string kind, std::vector<std::string>* deaths) : kind_(std::move(kind)), deaths_(deaths) {}
    // id belongs to the SketchControl base, which is destroyed only after this body, so it can
    // still be read here.
    ~FakeControl() override {
        if (deaths_) deaths_->push_back(id);
    }
    // This word becomes the first part of the control's kind key. The type key uses the registered
    // name instead, so a "test-jack" is found under both "jack:inPitch" and "test-jack:inPitch".
    std::string GetKindName() const override { return kind_; }

private:
    std::string kind_;
    std::vector<std::string>* deaths_;
};

// A knob whose set-up slots reach the knob value model, as the sketch knobs' do.
class FakeKnob : public SketchControl, public KnobBase {
public:
    std::string GetKindName() const override { return "knob"; }
    // Both bases have a SetRange, and the unqualified name would find this override again and
    // recurse without end. Hence the explicit KnobBase:: here and in SetTaper.
    SketchControl* SetRange(double min, double max) override {
        KnobBase::SetRange(min, max);
        return this;
    }
    // Divisions are steps per unit and the knob model wants the size of a step: 200 gives 0.005. A
    // fine division of 0 or less becomes an increment of 0 instead of a division by zero; normal
    // has no such guard and must not be 0.
    SketchControl* SetDivision(double normal, double fine) override {
        SetKnobIncrement(1.0 / normal, fine > 0 ? 1.0 / fine : 0.0);
        return this;
    }
    SketchControl* SetTaper(int taper) override {
        KnobBase::SetTaper(taper);
        return this;
    }
    // Keeps the three pointers in argument order, nulls included, so a test can compare the exact
    // call. The formatters are neither copied nor owned.
    SketchControl* SetupBubble(const VoltFormatter* first, const VoltFormatter* second,
                               const VoltFormatter* third) override {
        bubble = {first, second, third};
        return this;
    }
    void KnobPositionChanged() override {}
    std::vector<const VoltFormatter*> bubble;
};

// Controls die in this order (their ids).
std::vector<std::string> gDeaths;

// Test-only type names, so the product's creators of the real names are left alone.
void RegisterTestTypes() {
    // Makes a creator for one kind. The creator keeps only the pointer to the kind, which is
    // enough because every caller passes a string literal that lives as long as the process.
    auto fake = [](const char* kind) {
        return [kind](const kiv::Llon&, const std::string&) -> std::unique_ptr<SketchControl> {
            return std::make_unique<FakeControl>(kind, &gDeaths);
        };
    };
    // The type names differ from the kinds on purpose: with equal names the kind key and the type
    // key would be the same string, and the tests could not tell which of them was registered.
    GUIDefinitionLoader::RegisterControlType("test-knob", fake("knob"));
    GUIDefinitionLoader::RegisterControlType("test-led", fake("led"));
    GUIDefinitionLoader::RegisterControlType("test-jack", fake("jack"));
    // The kind has to be "push-button", not "button": PlainLinkKeyGoesToTheControlTheUserEdits
    // relies on that kind taking the plain link key over.
    GUIDefinitionLoader::RegisterControlType("test-button", fake("push-button"));
    // The only test type backed by a real knob value model. ControlLookupTest uses it to see that
    // arguments arrive, which a FakeControl could not show.
    GUIDefinitionLoader::RegisterControlType(
        "test-real-knob", [](const kiv::Llon&, const std::string&) -> std::unique_ptr<SketchControl> {
            return std::make_unique<FakeKnob>();
        });
    // Stands for a control whose constructor fails. The text of the exception is expected in
    // brackets at the end of the loader's message.
    GUIDefinitionLoader::RegisterControlType(
        "test-throws", [](const kiv::Llon&, const std::string&) -> std::unique_ptr<SketchControl> {
            throw std::runtime_error("no face for this knob");
        });
    GUIDefinitionLoader::RegisterControlType(
        "test-null", [](const kiv::Llon&, const std::string&) -> std::unique_ptr<SketchControl> { return nullptr; });
    // The product's own types, for the jack of the panels.
    RegisterSketchControlTypes();
}

// A loader that records where its controls were placed.
class RecordingLoader : public GUIDefinitionLoader {
public:
    // Tests that don't look at undo leave the manager null.
    explicit RecordingLoader(Quorvelander::UndoRedoManager* undo = nullptr) : GUIDefinitionLoader(undo) {}
    struct Placed {
        SketchControl* control;
        juce::Rectangle<int> bounds;
    };
    // Called by the loader for each control it has created. Recording the call instead of adding
    // to a component lets the tests check order and bounds without a panel. The pointer is
    // borrowed: the loader owns the control, so an entry of placed is valid only while the loader
    // lives.
    void AddLoadedChild(SketchControl* control, int x, int y, int w, int h) override {
        placed.push_back({control, {x, y, w, h}});
    }
    std::vector<std::string> PlacedIds() const {
        std::vector<std::string> ids;
        for (const auto& p : placed) ids.push_back(p.control->id);
        return ids;
    }
    // Returned as a set so that a comparison is exact: a key too many fails a test just as a
    // missing one does.
    std::set<std::string> Keys() const {
        std::set<std::string> keys;
        for (const auto& entry : GetControlsByKey()) keys.insert(entry.first);
        return keys;
    }
    std::vector<Placed> placed;
};

class GUIDefinitionLoaderTest : public RackEditorFixture {
protected:
    // A static function hides the base's one of the same name, so the base's has to be called by
    // hand. This runs once for each suite, also for the one derived from this fixture, so
    // registering the same type names again has to be allowed.
    static void SetUpTestSuite() {
        RackEditorFixture::SetUpTestSuite();
        RegisterTestTypes();
    }
    // gDeaths is shared by the whole process and every loader that dies adds to it, so the ids of
    // earlier tests have to go before a test compares the list.
    void SetUp() override { gDeaths.clear(); }

    // Loads text and returns what it printed.
    static std::string Load(RecordingLoader& loader, const std::string& text, bool expectLoaded = true) {
        // Has to exist before the load starts, since only what is printed during its life is
        // captured. The file name passed below is just a label that turns up in the loader's
        // messages.
        testsupport::StderrCapture capture;
        const bool loaded = loader.LoadString(text, "fixture.kiv-gui");
        std::string printed = capture.Text();
        // A non-fatal check, so the caller still gets the printed text and can report on it as
        // well.
        EXPECT_EQ(loaded, expectLoaded) << text << "\n" << printed;
        return printed;
    }
};

// With a link, an entry gets three keys: kind and link, link alone, type and link. A given mod
// adds ":m" and its number to each, even when it is 0; an absent mod adds nothing and reads as 0
// in the control. So link "inPitch" with mod 2.9 on a "test-jack" gives "jack:inPitch:m2",
// "inPitch:m2" and "test-jack:inPitch:m2".
TEST_F(GUIDefinitionLoaderTest, EachEntryIsFoundUnderItsNameAndTheKeysOfItsLink) {
    struct Case {
        const char* entry;
        const char* id;
        std::set<std::string> keys;
        int mod;
    };
    const Case cases[] = {
        {R"({type = "jack-blue", id = "velocityJack", link = "inExciterVelocity", mod = 1})",
         "velocityJack",
         {"jack:inExciterVelocity:m1", "inExciterVelocity:m1", "jack-blue:inExciterVelocity:m1"},
         1},
        {R"({type = "test-knob", id = "cutoff", link = "inCutoff"})", "cutoff", {"knob:inCutoff", "inCutoff", "test-knob:inCutoff"}, 0},
        // Without a link, mod stays out of the keys but still reaches the control.
        {R"({type = "test-knob", id = "loose", mod = 3})", "loose", {"knob:", "", "test-knob:"}, 3},
        // mod is truncated toward zero, in the control and in the key.
        {R"({type = "test-jack", id = "j", link = "inPitch", mod = 2.9})", "j", {"jack:inPitch:m2", "inPitch:m2", "test-jack:inPitch:m2"}, 2},
        {R"({type = "test-jack", id = "z", link = "inPitch", mod = 0})", "z", {"jack:inPitch:m0", "inPitch:m0", "test-jack:inPitch:m0"}, 0},
        // "key" adds a lookup name of its own.
        {R"({type = "test-led", id = "lamp", link = "outGateLed", key = "gateLamp"})",
         "lamp",
         {"led:outGateLed", "outGateLed", "test-led:outGateLed", "gateLamp"},
         0},
    };
    // A fresh loader for each case, because controls of an earlier case would keep their keys and
    // could hide what this entry registers.
    for (const Case& c : cases) {
        RecordingLoader loader;
        // The added braces make the entry the single element of a root table. The empty string
        // also demands that nothing was printed.
        EXPECT_EQ(Load(loader, std::string("{") + c.entry + "}"), "") << c.entry;
        ASSERT_EQ(loader.placed.size(), 1u) << c.entry;
        SketchControl* control = loader.placed[0].control;
        EXPECT_EQ(loader.Keys(), c.keys) << c.entry;
        for (const auto& key : c.keys) EXPECT_EQ(loader.GetControlsByKey().at(key), control) << c.entry << " " << key;
        EXPECT_EQ(loader.GetControlsById().at(c.id), control) << c.entry;
        EXPECT_EQ(control->id, c.id);
        EXPECT_EQ(control->mod, c.mod) << c.entry;
    }
}

// Truncation goes toward zero, not down: x = 10.7 gives 10 and y = -3.9 gives -3, where rounding
// down would give -4. Bounds that are left out count as 0.
TEST_F(GUIDefinitionLoaderTest, EntriesAreFilledAndPlacedInOrderWithTruncatedBounds) {
    RecordingLoader loader;
    // title and width are named fields of the root, not elements of its list, so they must not be
    // taken for entries: three controls are expected below.
    Load(loader, R"({
        title = "ignored", width = 150,
        {type = "test-knob", id = "a", link = "inA", x = 10.7, y = -3.9, w = 28, h = 28.99, values = {0, 2.5, 10}},
        {type = "test-led", id = "b", link = "outB", values = {}},
        {type = "test-jack", id = "c", link = "inC"},
    })");
    // Fatal, because the lines below index placed by position.
    ASSERT_EQ(loader.PlacedIds(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(loader.placed[0].bounds, juce::Rectangle<int>(10, -3, 28, 28));
    EXPECT_EQ(loader.placed[2].bounds, juce::Rectangle<int>(0, 0, 0, 0));
    SketchControl* a = loader.placed[0].control;
    EXPECT_EQ(a->type, "test-knob");
    EXPECT_EQ(a->link, "inA");
    EXPECT_EQ(a->values, (std::vector<float>{0.0f, 2.5f, 10.0f}));
    EXPECT_TRUE(loader.placed[1].control->values.empty());
    ASSERT_EQ(loader.GetOwnedControls().size(), 3u);
    // The owned list keeps the same order as the placements, and holds the very same objects.
    EXPECT_EQ(loader.GetOwnedControls()[1].get(), loader.placed[1].control);
}

// Two entries share one link and compete for the plain key. A later knob or push button takes it
// over; otherwise the first entry keeps it. With two knobs the keys part ways: "inX" finds the
// second while "knob:inX" still finds the first.
TEST_F(GUIDefinitionLoaderTest, PlainLinkKeyGoesToTheControlTheUserEdits) {
    struct Case {
        const char* first;
        const char* second;
        int plainHolder;   // index of the entry the plain link finds
    };
    const Case cases[] = {
        {"test-led", "test-knob", 1},      // a knob takes the plain key over from an LED
        {"test-knob", "test-led", 0},      // an LED does not take it from a knob
        {"test-jack", "test-button", 1},   // a push button takes it over too
        {"test-led", "test-jack", 0},      // first wins otherwise
        {"test-knob", "test-knob", 1},     // a second knob replaces the first
    };
    for (const Case& c : cases) {
        RecordingLoader loader;
        Load(loader, std::string("{{type = \"") + c.first + "\", id = \"one\", link = \"inX\"}, {type = \"" + c.second +
                         "\", id = \"two\", link = \"inX\"}}");
        ASSERT_EQ(loader.placed.size(), 2u);
        EXPECT_EQ(loader.GetControlsByKey().at("inX"), loader.placed[c.plainHolder].control) << c.first << " " << c.second;
        // The kind and type keys keep the first control of each.
        const std::string firstKind = loader.placed[0].control->GetKindName();
        EXPECT_EQ(loader.GetControlsByKey().at(firstKind + ":inX"), loader.placed[0].control);
        EXPECT_EQ(loader.GetControlsByKey().at(std::string(c.first) + ":inX"), loader.placed[0].control);
    }
}

// A repeated id loses no control: both are owned and placed, and only the lookup by id is limited
// to the first.
TEST_F(GUIDefinitionLoaderTest, SameIdTwiceCreatesBothAndTheNameFindsTheFirst) {
    RecordingLoader loader;
    Load(loader, R"({{type = "test-knob", id = "dup", link = "inA"}, {type = "test-led", id = "dup", link = "outB"}})");
    ASSERT_EQ(loader.placed.size(), 2u);
    EXPECT_EQ(loader.GetOwnedControls().size(), 2u);
    EXPECT_EQ(loader.GetControlsById().at("dup"), loader.placed[0].control);
}

// There are two grades of failure. An entry whose control can't be created is skipped, the rest
// goes on and the load still counts as loaded. A value or entry of the wrong form ends the load
// with false: in "values is a string" the control "a" stays, "b" is dropped and "c" is never
// reached.
TEST_F(GUIDefinitionLoaderTest, BrokenDefinitionsReportOnceAndKeepWhatCameBefore) {
    struct Case {
        const char* name;
        const char* text;
        // What LoadString returns; true even when single entries were skipped.
        bool loaded;
        std::vector<std::string> placed;
        // The complete stderr text, compared for equality, so a second report of the same fault
        // would fail too.
        const char* printed;
    };
    const Case cases[] = {
        {"empty root", "{}", true, {}, ""},
        {"unknown type", R"({{type = "test-knob", id = "a"}, {type = "Test-Knob", id = "b"}, {type = "test-led", id = "c"}})",
         true, {"a", "c"},
         "GUIDefinitionLoader::InternalLoad: could not create control of type Test-Knob from fixture.kiv-gui\n"},
        {"missing type", R"({{id = "a"}, {type = "test-led", id = "b"}})", true, {"b"},
         "GUIDefinitionLoader::InternalLoad: could not create control of type  from fixture.kiv-gui\n"},
        {"creator gives nothing", R"({{type = "test-null", id = "a"}, {type = "test-led", id = "b"}})", true, {"b"},
         "GUIDefinitionLoader::InternalLoad: could not create control of type test-null from fixture.kiv-gui\n"},
        // A control whose construction throws costs its own entry only.
        {"creator throws", R"({{type = "test-throws", id = "a"}, {type = "test-led", id = "b"}})", true, {"b"},
         "GUIDefinitionLoader::InternalLoad: could not create control of type test-throws from fixture.kiv-gui "
         "(no face for this knob)\n"},
        {"values is a string", R"({{type = "test-knob", id = "a"}, {type = "test-led", id = "b", values = "1 2"}, {type = "test-led", id = "c"}})",
         false, {"a"}, "GUIDefinitionLoader::LoadString parse error: Conversion expected a table\n"},
        {"values holds a string", R"({{type = "test-led", id = "b", values = {1, "2"}}})", false, {},
         "GUIDefinitionLoader::LoadString parse error: Conversion expected a number\n"},
        {"entry is no table", R"({{type = "test-knob", id = "a"}, 7})", false, {"a"},
         "GUIDefinitionLoader::LoadString parse error: Llon: trying to index number.\n"},
        {"root is no table", R"("text")", false, {}, "GUIDefinitionLoader::LoadString parse error: Llon: trying to get table size on string.\n"},
    };
    for (const Case& c : cases) {
        RecordingLoader loader;
        const std::string printed = Load(loader, c.text, c.loaded);
        EXPECT_EQ(loader.PlacedIds(), c.placed) << c.name;
        // An entry that fails halfway, such as one with bad values, must not remain in the owned
        // list either, though it was never placed.
        EXPECT_EQ(loader.GetOwnedControls().size(), c.placed.size()) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
    }
    // Malformed text creates nothing and says why in one line.
    RecordingLoader loader;
    // The root's closing brace is missing. The first entry is complete, yet it gives no control,
    // as the whole text is parsed before any is created.
    const std::string printed = Load(loader, R"({{type = "test-knob", id = "a"},)", false);
    EXPECT_TRUE(loader.placed.empty());
    // rfind from position 0 can only match at the very start, so this asks whether the text begins
    // with the prefix. The rest of the message is left open.
    EXPECT_EQ(printed.rfind("GUIDefinitionLoader::LoadString parse error: ", 0), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
}

TEST_F(GUIDefinitionLoaderTest, ControlsGetTheUndoManagerAndDieInCreationOrder) {
    // Declared outside the block so that it outlives the loader and the controls that point to it.
    NameRecordingUndoManager undo;
    {
        // The inner block ends the loader's life before gDeaths is compared.
        RecordingLoader loader(&undo);
        Load(loader, R"({{type = "test-knob", id = "first"}, {type = "test-led", id = "second"}, {type = "test-jack", id = "third"}})");
        // SketchControl and UndoRedoManagerUser are separate bases of FakeControl, so only a
        // dynamic_cast leads from one to the other. The result is used unchecked: every type
        // loaded here has to be a FakeControl.
        for (const auto& p : loader.placed)
            EXPECT_EQ(dynamic_cast<UndoRedoManagerUser*>(p.control)->GetUndoRedoManager(), &undo) << p.control->id;
        // A second load adds beside the first; the first registrations keep winning.
        Load(loader, R"({{type = "test-led", id = "first"}, {type = "test-led", id = "fourth"}})");
        // Three from the first load and two from the second; loading again does not clear the
        // loader.
        EXPECT_EQ(loader.GetOwnedControls().size(), 5u);
        EXPECT_EQ(loader.GetControlsById().at("first"), loader.placed[0].control);
    }
    // Creation order runs across both loads. The second "first" is the control of the second load,
    // which was owned all along although its id never led to it.
    EXPECT_EQ(gDeaths, (std::vector<std::string>{"first", "second", "third", "first", "fourth"}));
}

// The count is fixed here, so adding or removing a control type means changing the number. Each
// type name also serves as the entry's id, and every entry gets an image, whether its type uses
// one or not.
TEST_F(GUIDefinitionLoaderTest, EveryControlTypeOfThePanelsCanBeCreated) {
    const std::vector<std::string>& types = SketchControlTypeNames();
    EXPECT_EQ(types.size(), 46u);
    std::string text = "{";
    for (const std::string& type : types)
        text += "{type = \"" + type + "\", id = \"" + type + "\", image = \"sketch-led-red-modern\", w = 16, h = 16},";
    text += "}";
    RecordingLoader loader;
    const std::string printed = Load(loader, text);
    // Only failed creations count; other messages are let through here.
    EXPECT_EQ(printed.find("could not create"), std::string::npos) << printed;
    ASSERT_EQ(loader.placed.size(), types.size());
    // Placement follows the order of the entries, so the types can be compared by index.
    for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(loader.placed[i].control->type, types[i]);
}

// A folder of definition files that is the process's definition folder while it lives.
class DefinitionFolder {
public:
    // The old setting is read before the new one is made, so the destructor can put it back.
    // Objects of this class have to end in the reverse order of their creation, as local variables
    // do.
    DefinitionFolder() : previous_(GUIDefinitionLoader::GetDefinitionFolder()) {
        // The tick count keeps the folder names of different runs and tests apart.
        path_ = std::filesystem::temp_directory_path() /
                ("qv-definitions-" + std::to_string(juce::Time::getHighResolutionTicks()));
        std::filesystem::create_directories(path_);
        GUIDefinitionLoader::SetDefinitionFolder(path_.string());
    }
    ~DefinitionFolder() {
        // The setting is put back first, so it never names a folder that is already deleted.
        GUIDefinitionLoader::SetDefinitionFolder(previous_);
        std::filesystem::remove_all(path_);
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // on disk before a loader opens it.
    void Write(const std::string& name, const std::string& text) { std::ofstream(path_ / name) << text; }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::string previous_;
    std::filesystem::path path_;
};

// The loader adds ".kiv-gui" to the name and takes regular files only. Case has to match as well:
// "Small-Panel" is refused although "small-panel.kiv-gui" exists.
TEST_F(GUIDefinitionLoaderTest, DefinitionFilesAreFoundByNameInTheDefinitionFolder) {
    DefinitionFolder folder;
    folder.Write("small-panel.kiv-gui", R"({{type = "test-knob", id = "k", link = "inLevel", x = 1.5}})");
    // A folder with a definition's file name is no definition.
    std::filesystem::create_directories(folder.Path() / "hollow.kiv-gui");
    struct Case {
        const char* name;
        bool loaded;
        size_t controls;
        const char* printed;
    };
    const Case cases[] = {
        {"small-panel", true, 1, ""},
        {"missing-panel", false, 0, "Could not find GUI definition missing-panel.kiv-gui\n"},
        {"hollow", false, 0, "Could not find GUI definition hollow.kiv-gui\n"},
        {"Small-Panel", false, 0, "Could not find GUI definition Small-Panel.kiv-gui\n"},
    };
    for (const Case& c : cases) {
        RecordingLoader loader;
        testsupport::StderrCapture capture;
        EXPECT_EQ(loader.LoadDefinitionFile(c.name), c.loaded) << c.name;
        EXPECT_EQ(capture.Text(), c.printed) << c.name;
        EXPECT_EQ(loader.placed.size(), c.controls) << c.name;
    }
    // Without a definition folder nothing is found (not even in the working folder).
    GUIDefinitionLoader::SetDefinitionFolder("");
    // The working folder belongs to the whole process, so it is kept here and put back at the end.
    const auto previousWorking = std::filesystem::current_path();
    // From here a bare file name would open the definition. An empty folder setting that was
    // simply joined with the name would therefore find it, and the check below would fail.
    std::filesystem::current_path(folder.Path());
    RecordingLoader loader;
    testsupport::StderrCapture capture;
    EXPECT_FALSE(loader.LoadDefinitionFile("small-panel"));
    EXPECT_EQ(capture.Text(), "Could not find GUI definition small-panel.kiv-gui\n");
    // Has to be reached on every path, which is why the checks above are EXPECTs: a failed ASSERT
    // would return early and leave the process in a folder that DefinitionFolder then deletes.
    std::filesystem::current_path(previousWorking);
}

// Every plug-in instance's start-up sets the definition folder (and may register control types)
// on the host's thread while panels of other instances load on the message thread.
TEST_F(GUIDefinitionLoaderTest, DefinitionFolderAndTypesSetByStartUpThreadsWhilePanelsLoad) {
    DefinitionFolder folder;
    folder.Write("tiny-panel.kiv-gui", R"({{type = "test-led", id = "a"}, {type = "test-jack", id = "b"}})");
    const std::string path = folder.Path().string();
    std::atomic<bool> stop{false};
    // The thread only registers creators and never makes a control, so gDeaths, which has no lock,
    // is touched by the test's own thread alone.
    std::thread startUp([&] {
        while (!stop.load()) {
            GUIDefinitionLoader::SetDefinitionFolder(path);
            RegisterTestTypes();
        }
    });
    // The checks inside are EXPECTs for a reason: leaving the test early would destroy a thread
    // that was not joined, and that ends the process.
    for (int i = 0; i < 200; ++i) {
        RecordingLoader loader;
        EXPECT_TRUE(loader.LoadDefinitionFile("tiny-panel"));
        EXPECT_EQ(loader.placed.size(), 2u);
    }
    // Must come before join, which otherwise waits for a loop that never ends.
    stop = true;
    startUp.join();
}

TEST_F(GUIDefinitionLoaderTest, ImageNamesOfImageLedsComeFromTheImageKey) {
    const std::string previousImages = kiv::ImageFactory::GetImagePath();
    // Used here just as a temporary folder for image files; no definition is loaded in this test.
    DefinitionFolder pictures;
    // The content is no image, so the search must go by file name. It also has to accept the "@2x"
    // form for the plain name "panel-switch-on".
    std::ofstream(pictures.Path() / "panel-switch-on@2x.png") << "picture";
    kiv::ImageFactory::SetImagePath(pictures.Path().string());
    struct Case {
        const char* entry;
        // The off name first, then the on name.
        std::pair<std::string, std::string> names;
        const char* printed;
    };
    // Only the on image is looked up: "panel-switch-off" comes back without a message although no
    // such file was written. An on image that isn't found gives an empty name. Without an image
    // key both names are empty and the message appears twice.
    const Case cases[] = {
        {R"({image = "panel-switch"})", {"panel-switch-off", "panel-switch-on"}, ""},
        {R"({image = "no-such-switch"})", {"no-such-switch-off", ""},
         "GetImageNamesFromData: could not find image file for no-such-switch-on\n"},
        {R"({type = "image-led"})", {"", ""},
         "GetImageNamesFromData: no image key in data\nGetImageNamesFromData: no image key in data\n"},
    };
    for (const Case& c : cases) {
        kiv::Llon entry = kiv::Llon::FromString(c.entry);
        testsupport::StderrCapture capture;
        EXPECT_EQ(GUIDefinitionLoader::GetImageNamesFromData(entry), c.names) << c.entry;
        EXPECT_EQ(capture.Text(), c.printed) << c.entry;
    }
    // The image path is shared by the process, so later tests would otherwise search a folder that
    // no longer exists.
    kiv::ImageFactory::SetImagePath(previousImages);
}

// ---- Lookups and setters by name -------------------------------------------------------------------

class ControlLookupTest : public GUIDefinitionLoaderTest {
protected:
    // The definition is built for name clashes: "inResonance" is both the link of the jack and the
    // id of an LED. The base's SetUp is called first for its clearing of gDeaths.
    void SetUp() override {
        GUIDefinitionLoaderTest::SetUp();
        Load(loader, R"({
            {type = "test-real-knob", id = "inCutoff", link = "inCutoff"},
            {type = "test-led", id = "lamp", link = "outLamp"},
            {type = "test-led", id = "inAmplitude2", link = "outSecond"},
            {type = "test-jack", id = "inCutoff:m1", link = "inResonance"},
            {type = "test-led", id = "inResonance", link = "outOther"},
        })");
        knob = dynamic_cast<FakeKnob*>(loader.GetControlsById().at("inCutoff"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use knob
        // without checking it.
        ASSERT_NE(knob, nullptr);
    }
    RecordingLoader loader;
    // Borrowed from loader, which owns the control and lives as long as the fixture.
    FakeKnob* knob = nullptr;
};

TEST_F(ControlLookupTest, LookupsSearchKeysFirstAndNeverGiveNull) {
    testsupport::StderrCapture capture;
    EXPECT_EQ(loader.GetControl("lamp"), loader.GetControlsById().at("lamp"));   // only an id
    // "inResonance" is the jack's link key and the id of an LED: the key wins.
    EXPECT_EQ(loader.GetControl("inResonance")->GetKindName(), "jack");
    // The index counts from 0 and the names from 1, so index 1 finds "inAmplitude2".
    EXPECT_EQ(loader.GetIndexedControl("inAmplitude", 1), loader.GetControlsById().at("inAmplitude2"));
    EXPECT_TRUE(loader.HasControl("led:outLamp"));
    EXPECT_FALSE(loader.HasControl("nope"));
    // HasControl was asked for a missing name above, yet it reports nothing; it suits controls
    // that a panel may lack.
    EXPECT_EQ(capture.Text(), "");

    testsupport::StderrCapture missing;
    // A miss is reported and answered with the shared dummy, so callers can go on using the result
    // without a null check.
    SketchControl* dummy = loader.GetControl("nope");
    EXPECT_EQ(dummy, GUIDefinitionLoader::GetDummyControl());
    EXPECT_EQ(dummy->GetKindName(), "dummy");
    EXPECT_EQ(loader.GetIndexedControl("inAmplitude", 0), dummy);
    loader.RepaintControl("nope");
    EXPECT_EQ(missing.Text(),
              "GUIDefinitionLoader::GetControl: could not find control named nope\n"
              "GUIDefinitionLoader::GetControl: could not find control named inAmplitude1\n"
              "GUIDefinitionLoader::GetControl: could not find control named nope\n");
}

TEST_F(ControlLookupTest, TheDummyControlDoesNothingButSaySo) {
    SketchControl* dummy = GUIDefinitionLoader::GetDummyControl();
    struct Case {
        const char* operation;
        std::function<void()> call;
    };
    // Both forms of SetRange report the same name, so the message doesn't tell which was called.
    const Case cases[] = {
        {"SetRange", [&] { dummy->SetRange(0, 1); }},
        {"SetRange", [&] { dummy->SetRange(0, 1, 0.5); }},
        {"SetValueIncrement", [&] { dummy->SetValueIncrement(0.1, 0.01); }},
        {"SetDivision", [&] { dummy->SetDivision(100, 1000); }},
        {"SetQuantizationStep", [&] { dummy->SetQuantizationStep(1); }},
        {"SetTaper", [&] { dummy->SetTaper(6); }},
        {"SetupBubble", [&] { dummy->SetupBubble(nullptr, nullptr, nullptr); }},
        {"SetFormatter", [&] { dummy->SetFormatter(nullptr); }},
        {"SetupControl", [&] { dummy->SetupControl(nullptr); }},
    };
    for (const Case& c : cases) {
        testsupport::StderrCapture capture;
        c.call();
        EXPECT_EQ(capture.Text(), std::string("SketchControl: called unimplemented ") + c.operation + "\n");
    }
    // One dummy serves every failed lookup, so anything stored in it would show up at unrelated
    // callers.
    EXPECT_TRUE(dummy->id.empty() && dummy->link.empty() && dummy->type.empty() && dummy->values.empty());
    EXPECT_EQ(dummy->mod, 0);
}

TEST_F(ControlLookupTest, SettersForwardByNameAndReportAMissOnce) {
    const VoltFormatter* percent = GetSharedVoltFormatters().percent5V;
    struct Case {
        const char* prefix;
        std::function<void(const std::string&)> call;
    };
    // Each setter reports a miss under its own name rather than GetControl's, so the message shows
    // which set-up call has the wrong name.
    const Case cases[] = {
        {"GUIDefinitionLoader::SetRange", [&](const std::string& n) { loader.SetRange(n, -2, 8); }},
        {"GUIDefinitionLoader::SetRange", [&](const std::string& n) { loader.SetRange(n, -2, 8, 1); }},
        {"GUIDefinitionLoader::SetValueIncrement", [&](const std::string& n) { loader.SetValueIncrement(n, 0.5, 0.05); }},
        {"GUIDefinitionLoader::SetDivision", [&](const std::string& n) { loader.SetDivision(n, 50, 500); }},
        {"GUIDefinitionLoader::SetQuantizationStep", [&](const std::string& n) { loader.SetQuantizationStep(n, 1); }},
        {"GUIDefinitionLoader::SetTaper", [&](const std::string& n) { loader.SetTaper(n, 2); }},
        {"GUIDefinitionLoader::SetupBubble", [&](const std::string& n) { loader.SetupBubble(n, percent, nullptr, nullptr); }},
        {"GUIDefinitionLoader::SetFormatter", [&](const std::string& n) { loader.SetFormatter(n, percent); }},
        {"GUIDefinitionLoader::SetupLikeAttenuverter", [&](const std::string& n) { loader.SetupLikeAttenuverter(n); }},
    };
    for (const Case& c : cases) {
        testsupport::StderrCapture capture;
        c.call("nope");
        EXPECT_EQ(capture.Text(), std::string(c.prefix) + ": could not find control named nope\n");
    }
    // The indexed setters report the composed name once and call nothing.
    testsupport::StderrCapture capture;
    // Index 2 composes "inGain3". These two go through GetControl, hence its prefix, but stop at
    // the dummy: passing the call on would add an "unimplemented" line for each.
    loader.SetupIndexedBubble("inGain", 2, percent, nullptr, nullptr);
    loader.SetIndexedFormatter("inGain", 0, percent);
    EXPECT_EQ(capture.Text(),
              "GUIDefinitionLoader::GetControl: could not find control named inGain3\n"
              "GUIDefinitionLoader::GetControl: could not find control named inGain1\n");

    // Found: the knob's own operations receive the arguments.
    loader.SetRange("inCutoff", -2, 8);
    EXPECT_EQ(knob->GetMin(), -2);
    EXPECT_EQ(knob->GetMax(), 8);
    // The three calls reach the same knob by the plain link, the kind key and the type key in
    // turn.
    loader.SetTaper("knob:inCutoff", 2);
    EXPECT_EQ(knob->GetTaper(), 2);
    loader.SetupBubble("test-real-knob:inCutoff", percent, nullptr, percent);
    EXPECT_EQ(knob->bubble, (std::vector<const VoltFormatter*>{percent, nullptr, percent}));
    // On a control without the operation: the unimplemented line, nothing else.
    testsupport::StderrCapture led;
    loader.SetRange("lamp", 0, 1);
    EXPECT_EQ(led.Text(), "SketchControl: called unimplemented SetRange\n");
}

// The set-up is four setters in one call: range -5 to 5, the percent bubble, divisions of 200 and
// 20000 steps per unit, and taper 6. FakeKnob turns the divisions into increments of 0.005 and
// 0.00005.
TEST_F(ControlLookupTest, AttenuverterSetUp) {
    testsupport::StderrCapture capture;
    loader.SetupLikeAttenuverter("inCutoff");
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(knob->GetMin(), -5.0);
    EXPECT_EQ(knob->GetMax(), 5.0);
    EXPECT_EQ(knob->GetTaper(), 6);
    EXPECT_DOUBLE_EQ(knob->GetNormalIncrement(), 1.0 / 200.0);
    EXPECT_DOUBLE_EQ(knob->GetFineIncrement(), 1.0 / 20000.0);
    // Works out at 2.25 points of mouse travel for each normal step.
    EXPECT_DOUBLE_EQ(knob->GetPixelsPerStep(), 450.0 / 200.0);   // a 450-point sweep
    // Only the first bubble formatter is set; the other two are passed as null.
    EXPECT_EQ(knob->bubble, (std::vector<const VoltFormatter*>{GetSharedVoltFormatters().percent5VHighRes, nullptr, nullptr}));

    // An LED takes none of it: the four setters' lines, and nothing more.
    testsupport::StderrCapture led;
    loader.SetupLikeAttenuverter("lamp");
    // The name was found, so there is no message about a miss. The comparison also fixes the order
    // of the four calls, and changing it inside SetupLikeAttenuverter would fail here.
    EXPECT_EQ(led.Text(),
              "SketchControl: called unimplemented SetRange\n"
              "SketchControl: called unimplemented SetupBubble\n"
              "SketchControl: called unimplemented SetDivision\n"
              "SketchControl: called unimplemented SetTaper\n");
}

}  // namespace
}  // namespace QuorvelanderGUI::test
