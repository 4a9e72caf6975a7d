// The panels of every module type registered today: each definition reads as Llon, lays its
// controls inside a panel of rack size, binds every control to an I/O its module declares in the
// way that control binds, and comes with a background picture of the definition's size; the base
// page of each type loads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/module_factory.h"
#include "modules/catalogue.h"
#include "rack_editor/panels/base_panels.h"
#include "rack_editor/rack/module_gui_panel.h"
#include "rack_editor/widgets/gui_definition_loader.h"
#include "rack_editor/widgets/sketch_control.h"
#include "rack_editor/widgets/sketch_controls.h"
#include "rack_editor_fixture.h"
#include "support/test_support.h"

namespace {

using QuorvelanderGUI::BasePanelDefinitions;
using QuorvelanderGUI::BasePanelSpec;
using QuorvelanderGUI::BasePanelSpecs;
using QuorvelanderGUI::GUIDefinitionLoader;
using QuorvelanderGUI::test::RackEditorFixture;
using Quorvelander::Module;

// ReadDefinition and the suite setup share this folder, so the text the tests parse is the text
// the loader builds pages from.
const std::string kModulesDir = std::string(QV_RESOURCES_DIR) + "/Modules";

// The control-type names a definition may use.
const std::set<std::string> kControlTypes = {
    "led-2d", "led-red", "led-green", "led-blue", "led-orange", "led-auto-range", "level-led-red",
    "level-led-green", "level-led-orange", "image-led", "image-switch", "jack-blue", "jack-grey", "jack-orange",
    "push-button-blue", "push-button-green", "push-button-orange", "push-button-plus", "push-button-minus",
    "play-button-green-big", "play-button-green-small", "white-key", "black-key", "push-button-invisible",
    "1x-knob-dark-grey", "1x-knob-light-grey", "2x-knob-modern", "3x-knob-modern", "2x-knob-vintage",
    "3x-knob-vintage", "2x-effect-knob", "blue-scroll-bar", "text-display-center", "text-display-left",
    "text-display-right", "text-display-dropdown", "mini-level-green-positive", "mini-level-green-negative",
    "mini-level-green-bipolar", "mini-level-orange-positive", "mini-level-orange-negative",
    "mini-level-orange-bipolar", "mini-level-red-positive", "mini-level-red-negative", "mini-level-red-bipolar",
    "placeholder"};

// The internal modules of the fixed input and output paths: wired by the document, shown nowhere.
const std::set<std::string> kPanelFreeTypes = {
    "InternalStereoAudioOut",      "InternalOutputLevelLimiter", "InternalStereoAudioIn",
    "InternalEffectDryWet",        "QuorvelanderMidiInput",      "QuorvelanderMasterTuner",
    "QuorvelanderMpePreprocessor", "QuorvelanderMpeAllocator",   "QuorvelanderOneBufferMidiDelay",
    "OutputVCA",                   "Polymixer"};

// Where a type's panel stands decides its size.
enum class Place { kFullRack, kTopRack, kEffectRack, kOwnWindow };
// Full, top and effect rack widths must be whole multiples of this; the remainder test in
// CheckDefinition applies it.
constexpr int kRackUnit = 15;
constexpr int kFullRackHeight = 347;
constexpr int kTopRackHeight = 140;
// The margins leave 267 - 2 * 10 = 247. As widths also come in units of 15, the widest effect
// panel that passes is 16 * 15 = 240; 255 would be too wide.
constexpr int kEffectRackFrameWidth = 247;   // the effect rack is 267 wide with 10-point margins

// A type in neither set falls through to the full rack, so a new module is held to a height of 347
// and whole rack units until it is listed here.
Place PlaceOf(const std::string& type) {
    static const std::set<std::string> top = {"MpeMasterMidiToCV", "SynthMode",    "Effects",    "StereoAudioIn",
                                              "StereoAudioOut",    "Macros4Small", "MasterClock"};
    static const std::set<std::string> effects = {"OutputEffectReverb", "OutputEffectChorus", "OutputEffectDelay",
                                                  "OutputEffectDistortion"};
    if (top.count(type)) return Place::kTopRack;
    if (effects.count(type)) return Place::kEffectRack;
    if (type == "OnScreenSmallKeyboard") return Place::kOwnWindow;
    return Place::kFullRack;
}

// Parses the file directly rather than through the loader, so the tests see each entry as written,
// including those that never become a control. A missing file throws, and the message names the
// definition.
kiv::Llon ReadDefinition(const std::string& name) {
    // Binary mode hands the parser the bytes of the file unchanged on every platform, without
    // newline translation.
    std::ifstream in(kModulesDir + "/" + name + GUIDefinitionLoader::kFileExtension, std::ios::binary);
    if (!in) throw std::runtime_error("no file for definition " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return kiv::Llon::FromString(text.str());
}

// A missing key and a value of another type both read as 0. An entry without "mod" therefore means
// the input itself, and a definition without a width fails the check for a positive size.
double Number(const kiv::Llon& table, const std::string& key) {
    auto it = table.keyed.find(key);
    return it != table.keyed.end() && it->second.IsNumber() ? it->second.number : 0.0;
}

// A missing key or a value that is no string reads as empty text, which the callers treat as "not
// given": BindingFault reports a missing link and CheckDefinition a missing id.
std::string Text(const kiv::Llon& table, const std::string& key) {
    auto it = table.keyed.find(key);
    return it != table.keyed.end() && it->second.IsString() ? it->second.string : std::string();
}

// An entry without "values" gives an empty list. BindingFault relies on the length: exactly one
// value marks a selector LED, any other length a switch.
std::vector<float> Values(const kiv::Llon& entry) {
    auto it = entry.keyed.find("values");
    return it == entry.keyed.end() ? std::vector<float>{} : kiv::LlonToFloatList(it->second);
}

// Searching backwards from position 0 can only match at the very start, so the rest of the string
// is never scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "2x-effect-knob" ends in "knob" with no dash after it, so the search misses it and it is named
// apart. The scroll bar is held to the same binding rules as a knob.
bool IsKnobType(const std::string& type) {
    return type.find("-knob-") != std::string::npos || type == "2x-effect-knob" || type == "blue-scroll-bar";
}

// The level LEDs need their own prefix because their names begin with "level-", and the two image
// types are named in full because they share no prefix with the others.
bool IsLedType(const std::string& type) {
    return StartsWith(type, "led-") || StartsWith(type, "level-led-") || type == "image-led" || type == "image-switch";
}

// The "push-button-" prefix also takes in the plus, minus and invisible buttons. The keys are
// buttons too, under names of their own.
bool IsButtonType(const std::string& type) {
    return StartsWith(type, "push-button-") || StartsWith(type, "play-button-") || type == "white-key" ||
           type == "black-key";
}

// Text displays that bind to no module value: their panel writes them itself, finding them by
// type and link name (type name, link).
const std::set<std::pair<std::string, std::string>> kPanelWrittenTexts = {
    {"SpectrumAnalyzer", "inDisplayDeltaF"},   // the FFT's bin width
};

// Why an entry would not bind to the module the way its control binds ("" when it does).
std::string BindingFault(Module& m, const kiv::Llon& entry) {
    // The branches below run from the type to the I/O it may bind to, and the first that matches
    // decides. The returned text is the failure message, so each reason has to make sense on its
    // own.
    const std::string type = Text(entry, "type");
    const std::string link = Text(entry, "link");
    // 0 stands for the input itself, and 1 to 4 for its modulation slots.
    const int mod = int(Number(entry, "mod"));
    // This has to come before the test for an empty link: a placeholder is right only without a
    // link, every other control only with one.
    if (type == "placeholder") return link.empty() ? "" : "a placeholder binds nothing";
    if (link.empty()) return "no link";
    if (IsKnobType(type)) {
        // A knob without a modulation number may sit on an audio input as well as on a CV input.
        if (mod == 0) return m.HasCVInput(link) || m.HasAudioInput(link) ? "" : "no CV or audio input";
        // Amount knobs exist for CV inputs only. The lower bound matters here, since a negative
        // number is not 0 and would otherwise pass as a slot.
        return m.HasCVInput(link) && mod >= 1 && mod <= 4 ? "" : "no modulation amount";
    }
    // A jack's direction is taken from the start of its link, so the module's I/O names must begin
    // with "in" or "out".
    if (StartsWith(type, "jack-")) {
        if (StartsWith(link, "in")) {
            // A modulation jack needs a CV input and a slot of at most 4, while a plain input jack
            // may also be audio or MIDI.
            if (mod > 0) return m.HasCVInput(link) && mod <= 4 ? "" : "no modulation slot";
            return m.HasCVInput(link) || m.HasAudioInput(link) || m.HasMidiInput(link) ? "" : "no input";
        }
        if (StartsWith(link, "out"))
            return m.HasCVOutput(link) || m.HasAudioOutput(link) || m.HasMidiOutput(link) ? "" : "no output";
        return "neither an input nor an output";
    }
    // An LED is tried first as a display of a module LED or CV output, where its values don't
    // matter. Only when the link is neither must it suit a CV input that is switched or selected.
    if (IsLedType(type)) {
        if (m.HasLed(link) || m.HasCVOutput(link)) return "";
        Quorvelander::CVInputDesc* desc = m.FindCVInput(link);
        if (!desc) return "no LED, CV output or CV input";
        // For a CV input the number of values decides how the LED works: one value makes it one
        // choice of a selector, any other count a switch between 0 and a top value.
        const std::vector<float> values = Values(entry);
        if (desc->kind != Quorvelander::kCVInputManual && desc->kind != Quorvelander::kCVInputList)
            return "a CV input that is no switch or selector";
        if (values.size() == 1) {
            // With an input list of 0, 1, 2, an LED with the value 1 passes and one with 3 fails.
            // The floats are compared exactly, so the definition has to give the very number of
            // the list. An empty list sets no limit.
            const auto& list = desc->valueList;
            return list.empty() || std::find(list.begin(), list.end(), values[0]) != list.end()
                       ? ""
                       : "a selector value the input never takes";
        }
        // A list of 0, 1 passes; 1, 2 fails because its first value is not 0, and a lone 0 because
        // it has no top. The size is tested first, so front() is never called on an empty list.
        return desc->valueList.size() >= 2 && desc->valueList.front() == 0.0f ? "" : "a switch without 0 and a top";
    }
    // Level meters only display, so an LED, a CV output or a CV input will do; an audio link is
    // refused.
    if (StartsWith(type, "mini-level-"))
        return m.HasLed(link) || m.HasCVOutput(link) || m.HasCVInput(link) ? "" : "nothing to show";
    if (IsButtonType(type)) return m.HasCVInput(link) ? "" : "no CV input";
    // The dropdown needs its own test ahead of the shared "text-display-" prefix, which it matches
    // too and which would also let it bind to a CV output.
    if (type == "text-display-dropdown") return m.HasCVInput(link) ? "" : "no CV input";
    if (StartsWith(type, "text-display-")) {
        // The exemption holds for one pair of module type and link, so the same link on another
        // module still needs a real input or output.
        if (type != "text-display-dropdown" && kPanelWrittenTexts.count({m.GetTypeName(), link})) return "";
        return m.HasCVInput(link) || m.HasCVOutput(link) ? "" : "nothing to show";
    }
    // Reached by names that match none of the prefixes above. A made-up "led-pink" would not get
    // here, since it passes as an LED; the list of control types in CheckDefinition catches that
    // one.
    return "unknown control type";
}

// A link "inCutoff" with mod 2 gives "inCutoff:m2", and without mod just "inCutoff". The same key
// serves jacks and knobs, which lets CheckDefinition pair a modulation jack with its amount knob.
std::string LinkKey(const kiv::Llon& entry) {
    const int mod = int(Number(entry, "mod"));
    return Text(entry, "link") + (mod ? ":m" + std::to_string(mod) : "");
}

// Checks one definition of a type against a module of that type.
void CheckDefinition(const std::string& type, const std::string& name, Module& module, bool inHolder) {
    // The trace names the type and definition in every failure below. A failed ASSERT leaves only
    // this function, so the caller goes on to the next definition unless it checks for the failure
    // itself.
    SCOPED_TRACE(type + " / " + name);
    kiv::Llon root;
    // Turns a missing or unreadable file into a failure of this definition instead of an exception
    // that ends the whole test.
    ASSERT_NO_THROW(root = ReadDefinition(name));
    ASSERT_TRUE(root.IsTable());
    const int width = int(Number(root, "width")), height = int(Number(root, "height"));
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    // Rack sizes apply to whole pages only. The content of a holder is a part of its page, and
    // ContentHoldersFitTheirPage measures it there.
    if (!inHolder) {
        switch (PlaceOf(type)) {
        case Place::kFullRack:
            EXPECT_EQ(height, kFullRackHeight);
            EXPECT_EQ(width % kRackUnit, 0) << width;
            break;
        case Place::kTopRack:
            EXPECT_EQ(height, kTopRackHeight);
            EXPECT_EQ(width % kRackUnit, 0) << width;
            break;
        case Place::kEffectRack:
            // Effect panels have an upper limit on width and no fixed height, unlike the panels of
            // the other two racks.
            EXPECT_LE(width, kEffectRackFrameWidth);
            EXPECT_EQ(width % kRackUnit, 0) << width;
            break;
        // A panel in its own window has no rack to fit, so the positive size checked above is all
        // that is asked of it.
        case Place::kOwnWindow:
            break;
        }
    }

    // Jack and knob keys are collected over the whole definition and compared after the loop,
    // because an amount knob may be listed before or after its jack.
    std::set<std::string> ids, jackKeys, knobKeys, modulationJacks;
    for (size_t i = 0; i < root.GetTableSize(); ++i) {
        const kiv::Llon& entry = root.positional[i];
        // Entries are counted from 1 in the messages, so the first entry in the file is "entry 1".
        SCOPED_TRACE("entry " + std::to_string(i + 1) + " " + Text(entry, "id"));
        ASSERT_TRUE(entry.IsTable());
        const std::string controlType = Text(entry, "type");
        EXPECT_TRUE(kControlTypes.count(controlType)) << controlType;
        const std::string id = Text(entry, "id");
        EXPECT_FALSE(id.empty());
        // insert() reports false in its second member when the id is already there, so one call
        // both records the id and finds a duplicate.
        EXPECT_TRUE(ids.insert(id).second) << "second control named " << id;
        const double x = Number(entry, "x"), y = Number(entry, "y"), w = Number(entry, "w"), h = Number(entry, "h");
        // Edges may coincide with the panel's: on a panel 90 wide, x = 60 with w = 30 passes and x
        // = 61 fails. A missing w or h reads as 0 and fails as well.
        EXPECT_TRUE(w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= width && y + h <= height)
            << "frame " << x << "," << y << " " << w << "x" << h << " outside " << width << "x" << height;
        // Comparing with the empty string instead of testing a bool makes the failure print the
        // reason BindingFault gives.
        EXPECT_EQ(BindingFault(module, entry), "") << controlType << " on " << Text(entry, "link");
        if (StartsWith(controlType, "jack-")) {
            // The frame finds a module's jacks by I/O: a second jack of one I/O would never be cabled.
            EXPECT_TRUE(jackKeys.insert(LinkKey(entry)).second) << "second jack of " << LinkKey(entry);
            // A jack's standard quick-connect rules are found as "jack:" and its name.
            EXPECT_EQ(id, LinkKey(entry));
            // Plain input jacks stay out of this set, as they need no amount knob.
            if (Number(entry, "mod") > 0) modulationJacks.insert(LinkKey(entry));
        }
        if (IsKnobType(controlType)) knobKeys.insert(LinkKey(entry));
    }
    // A modulation input is only usable (and offered for tempo sync) with its amount knob beside it.
    for (const std::string& key : modulationJacks) EXPECT_TRUE(knobKeys.count(key)) << "no amount knob for " << key;
}

class PanelDefinitionsTest : public RackEditorFixture {
protected:
    static void SetUpTestSuite() {
        // This static function hides the one of the base class, and the test framework calls only
        // this one, so the base setup has to be called by hand.
        RackEditorFixture::SetUpTestSuite();
        // The folder and the control types are process-wide settings that have to be in place
        // before a test builds its first page.
        GUIDefinitionLoader::SetDefinitionFolder(kModulesDir);
        QuorvelanderGUI::RegisterSketchControlTypes();
    }
};

TEST_F(PanelDefinitionsTest, EveryRegisteredTypeHasABasePanelRowOrIsAnInternalPathModule) {
    Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
    size_t registered = 0;
    for (const Quorvelander::CatalogueRow& row : Quorvelander::CatalogueRows()) {
        // The catalogue may list types that the factory doesn't know; those are not held to having
        // a panel.
        if (!factory.IsKnownTypeName(row.typeName)) continue;
        ++registered;
        const bool hasRow = QuorvelanderGUI::FindBasePanelSpec(row.typeName) != nullptr;
        const bool panelFree = kPanelFreeTypes.count(row.typeName) != 0;
        // The two must differ, which catches both errors: a type with neither a panel row nor a
        // place among the internal modules, and a type with both.
        EXPECT_NE(hasRow, panelFree) << row.typeName;
    }
    // Without this the test would pass with nothing checked if no type were registered.
    EXPECT_GT(registered, 0u);
    // The reverse direction: a row whose type name is misspelt matches no catalogue row above and
    // would go unnoticed.
    for (const BasePanelSpec& spec : BasePanelSpecs()) EXPECT_TRUE(factory.IsKnownTypeName(spec.typeName)) << spec.typeName;
}

TEST_F(PanelDefinitionsTest, EveryDefinitionReadsAndBindsToItsModulesIO) {
    for (const BasePanelSpec& spec : BasePanelSpecs()) {
        Module* module = patch.Add(spec.typeName);
        ASSERT_NE(module, nullptr) << spec.typeName;
        // The definitions can depend on the effect topology, so both lists are checked. A
        // definition that is in both is simply checked twice against the same module.
        for (bool effectTopology : {false, true}) {
            const std::vector<std::string> names = BasePanelDefinitions(spec.typeName, effectTopology);
            ASSERT_FALSE(names.empty());
            // The first name is the page itself; the names after it are the content of holders,
            // which are excused from the rack sizes.
            for (size_t i = 0; i < names.size(); ++i) CheckDefinition(spec.typeName, names[i], *module, i > 0);
        }
    }
}

// I/O that the patch document wires itself (the fixed input and output paths) or that a panel
// shows another way: no jack or control on the panel.
const std::set<std::pair<std::string, std::string>> kUnshownIO = {
    {"StereoAudioOut", "outAudioLeft"}, {"StereoAudioOut", "outAudioRight"},
    {"StereoAudioOut", "outGainPassthrough"}, {"StereoAudioOut", "outLimiterPassthrough"},
    {"StereoAudioOut", "outDryWetPassthrough"}, {"StereoAudioOut", "outDryWetCurvePassthrough"},
    {"StereoAudioIn", "inAudioLeft"}, {"StereoAudioIn", "inAudioRight"},
    {"OutputEffectReverb", "inAudioLeft"}, {"OutputEffectReverb", "inAudioRight"},
    {"OutputEffectReverb", "outAudioLeft"}, {"OutputEffectReverb", "outAudioRight"},
    {"OutputEffectChorus", "inAudioLeft"}, {"OutputEffectChorus", "inAudioRight"},
    {"OutputEffectChorus", "outAudioLeft"}, {"OutputEffectChorus", "outAudioRight"},
    {"OutputEffectDelay", "inAudioLeft"}, {"OutputEffectDelay", "inAudioRight"},
    {"OutputEffectDelay", "outAudioLeft"}, {"OutputEffectDelay", "outAudioRight"},
    {"OutputEffectDistortion", "inAudio1"}, {"OutputEffectDistortion", "inAudio2"},
    {"OutputEffectDistortion", "outAudio1"}, {"OutputEffectDistortion", "outAudio2"},
    {"MasterClock", "outTempoWithoutMod"}, {"Clock", "outTempoWithoutMod"},   // the tempo display
    {"LadderFilter2Ch", "inInputGain"},   // the obsolete panel has no input gain
    {"PitchDetector", "outNoteDisplay"}, {"PitchDetector", "outHertzDisplay"},   // the two readouts
    {"MicroScope", "inScale2"},   // kept for patches: the small scope has no second channel
    {"Level", "outLevel"},        // kept for patches: it carries 0 V
};

// A patch cables what the panels offer: every audio input and output and every CV output has a
// jack, every CV input a control or a jack (on the page of either build).
TEST_F(PanelDefinitionsTest, EveryInputAndOutputOfAModuleIsOnItsPanel) {
    for (const BasePanelSpec& spec : BasePanelSpecs()) {
        SCOPED_TRACE(spec.typeName);
        Module* module = patch.Add(spec.typeName);
        ASSERT_NE(module, nullptr);
        // Two sets, because outputs and audio inputs must have a jack, while for a CV input any
        // control linked to it is enough.
        std::set<std::string> jacks, links;
        // The sets are joined over both topologies, so an input or output passes when either page
        // shows it.
        for (bool effectTopology : {false, true}) {
            for (const std::string& name : BasePanelDefinitions(spec.typeName, effectTopology)) {
                for (const kiv::Llon& entry : ReadDefinition(name).positional) {
                    // The link is stored without its modulation number, so every entry for an
                    // input counts under the input's plain name.
                    links.insert(Text(entry, "link"));
                    if (StartsWith(Text(entry, "type"), "jack-")) jacks.insert(Text(entry, "link"));
                }
            }
        }
        // An exemption is looked up by module type and name together: "outTempoWithoutMod" is
        // excused on MasterClock and Clock and on no other type.
        auto shown = [&](const std::string& io, const std::set<std::string>& where) {
            return where.count(io) != 0 || kUnshownIO.count({spec.typeName, io}) != 0;
        };
        for (Quorvelander::AudioInputDesc* in : module->AudioInputs()) EXPECT_TRUE(shown(in->name, jacks)) << in->name;
        for (const std::string& out : module->AudioOutputNames()) EXPECT_TRUE(shown(out, jacks)) << out;
        for (const std::string& out : module->CVOutputNames()) EXPECT_TRUE(shown(out, jacks)) << out;
        // The only check against links rather than jacks, since a knob, button or LED makes a CV
        // input reachable as well.
        for (Quorvelander::CVInputDesc* in : module->CVInputs()) EXPECT_TRUE(shown(in->name, links)) << in->name;
    }
}

TEST_F(PanelDefinitionsTest, ContentHoldersFitTheirPage) {
    for (const BasePanelSpec& spec : BasePanelSpecs()) {
        // An empty name means that the page has no holder. The first character is read directly,
        // so the field must never be null.
        if (!*spec.holderDefinition) continue;
        SCOPED_TRACE(spec.typeName);
        const kiv::Llon page = ReadDefinition(spec.definition);
        const kiv::Llon holder = ReadDefinition(spec.holderDefinition);
        // The holder's offset counts towards its extent: at x = 15 a holder 90 wide needs a page
        // of at least 105. Ending exactly at the page's edge is allowed.
        EXPECT_LE(spec.holderX + Number(holder, "width"), Number(page, "width"));
        EXPECT_LE(spec.holderY + Number(holder, "height"), Number(page, "height"));
    }
}

TEST_F(PanelDefinitionsTest, EveryBackgroundHasItsDefinitionsSizeAndCoversIt) {
    // A set, because the two topologies can name the same definition and each picture needs
    // loading only once.
    std::set<std::string> names;
    for (const BasePanelSpec& spec : BasePanelSpecs())
        for (bool effectTopology : {false, true})
            for (const std::string& name : BasePanelDefinitions(spec.typeName, effectTopology)) names.insert(name);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const kiv::Llon root = ReadDefinition(name);
        const juce::Image image = LoadImage(name);
        ASSERT_TRUE(image.isValid()) << "no " << name << "@2x.png in the Bitmaps folder";
        // Pictures hold two pixels per point, so a full-rack panel 347 high needs a picture 694
        // high.
        EXPECT_EQ(image.getWidth(), 2 * int(Number(root, "width")));
        EXPECT_EQ(image.getHeight(), 2 * int(Number(root, "height")));
        // The rack shows through any transparent part of a panel.
        for (const juce::Point<int> corner : {juce::Point<int>(0, 0), juce::Point<int>(image.getWidth() - 1, 0),
                                              juce::Point<int>(0, image.getHeight() - 1),
                                              juce::Point<int>(image.getWidth() - 1, image.getHeight() - 1),
                                              juce::Point<int>(image.getWidth() / 2, image.getHeight() / 2)})
            EXPECT_EQ(image.getPixelAt(corner.x, corner.y).getAlpha(), 255) << corner.toString();
    }
}

TEST_F(PanelDefinitionsTest, RegistrationGivesEveryRowAPanelCreator) {
    // The test registers the panels itself, so it doesn't depend on another test having done so.
    QuorvelanderGUI::RegisterBasePanels();
    Quorvelander::ModuleFactory& factory = Quorvelander::ModuleFactory::GetInstance();
    for (const BasePanelSpec& spec : BasePanelSpecs()) EXPECT_TRUE(factory.HasModuleGUI(spec.typeName)) << spec.typeName;
    // The internal modules must stay without a panel even after registration.
    for (const std::string& type : kPanelFreeTypes) EXPECT_FALSE(factory.HasModuleGUI(type)) << type;
}

// Lines a page may print while it loads: the jacks of a frame outside a rack have no cable
// handler, and control types not registered yet by their classes are skipped.
bool IsFaultLine(const std::string& line) {
    // This has to match the loader's message to the letter, as the type name is cut out right
    // behind it.
    const std::string notRegistered = "GUIDefinitionLoader::InternalLoad: could not create control of type ";
    if (StartsWith(line, notRegistered.c_str())) {
        // From a message ending in "of type foo from bar" this takes "foo". If " from " is
        // missing, the length becomes huge and substr stops at the end of the line.
        const std::string type = line.substr(notRegistered.size(), line.find(" from ") - notRegistered.size());
        // A type that is registered and still could not be created is a real fault; an
        // unregistered one is expected here.
        return GUIDefinitionLoader::IsControlTypeRegistered(type);
    }
    // The search respects case, which is why "Could not find GUI definition" and "could not find"
    // are both listed. A line with none of these fragments counts as harmless.
    return line.find("Could not find GUI definition") != std::string::npos ||
           line.find("error in GUI definition") != std::string::npos ||
           line.find("parse error") != std::string::npos || line.find("could not find") != std::string::npos ||
           line.find("can't tell whether") != std::string::npos ||
           line.find("looks like a selector") != std::string::npos ||
           line.find("can't be converted") != std::string::npos;
}

// A frame outside any rack whose pages are the base pages of a row.
std::unique_ptr<QuorvelanderGUI::ModuleGUIPanel> MakeBaseFrame(const BasePanelSpec& spec, Module* module) {
    // The creator keeps the address of the row, not a copy, so the row must live for as long as
    // the frame may call it.
    const BasePanelSpec* row = &spec;
    auto frame = std::make_unique<QuorvelanderGUI::ModuleGUIPanel>(
        nullptr, module, [row](QuorvelanderGUI::ModuleGUIPanel* f) {
            f->AdoptPage(std::make_unique<QuorvelanderGUI::BasePanel>(f, f->GetVoiceBeingBuilt(), *row));
        });
    // Finishes the loading before the frame is handed out, so that callers can ask for page 0 and
    // its controls at once.
    frame->FinishLoadingPages();
    return frame;
}

TEST_F(PanelDefinitionsTest, BasePagesLoadTheirDefinitionAndBackgroundQuietly) {
    for (const BasePanelSpec& spec : BasePanelSpecs()) {
        SCOPED_TRACE(spec.typeName);
        Module* module = patch.Add(spec.typeName);
        ASSERT_NE(module, nullptr);
        std::string output;
        // Declared outside the capture's block because the page is examined after stderr has been
        // released.
        std::unique_ptr<QuorvelanderGUI::ModuleGUIPanel> frame;
        {
            testsupport::StderrCapture capture;
            frame = MakeBaseFrame(spec, module);
            // The text has to be copied out while the capture still exists.
            output = capture.Text();
        }
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) EXPECT_FALSE(IsFaultLine(line)) << line;

        QuorvelanderGUI::ModuleGUI* page = frame->GetPage(0);
        ASSERT_NE(page, nullptr);
        const kiv::Llon root = ReadDefinition(spec.definition);
        EXPECT_EQ(page->getWidth(), int(Number(root, "width")));
        EXPECT_EQ(page->getHeight(), int(Number(root, "height")));
        EXPECT_TRUE(page->GetBackgroundImage().isValid());
        EXPECT_EQ(page->GetColourFamily(), spec.colourFamily);
        // Every entry but the placeholders became a control of the page (the holder is one too).
        size_t expectedControls = 0;
        // The expected count is built from the definition files, the page first and then any
        // holder content.
        for (const std::string& name : BasePanelDefinitions(spec.typeName, false)) {
            const kiv::Llon definition = ReadDefinition(name);
            for (const kiv::Llon& entry : definition.positional) expectedControls += Text(entry, "type") != "placeholder";
            // Each name other than the page's own stands for a holder, which is a control itself.
            // A page with 9 controls and a placeholder, plus a holder with 4 controls, gives 9 + 4
            // + 1 = 14.
            expectedControls += name != spec.definition;
        }
        EXPECT_EQ(page->GetControls().size(), expectedControls);
        if (*spec.holderDefinition) {
            juce::Component* holder = page->FindLoadedChild(spec.holderDefinition);
            ASSERT_NE(holder, nullptr);
            // The position checked next is relative to the parent, so it only means something when
            // the holder sits directly on the page.
            EXPECT_EQ(holder->getParentComponent(), page);
            EXPECT_EQ(holder->getPosition(), juce::Point<int>(spec.holderX, spec.holderY));
        }
    }
}

// The controls that the panel classes of these types look up by name (and what kind each must
// be), so that a definition serves the class that will replace the base page.
struct NamedControl {
    // Must have a row among the base panels; a name without one ends the test at that entry.
    const char* typeName;
    // Passed to the page's lookup as it stands, either as a plain name or with a prefix, as in
    // "jack:inReset".
    const char* name;
    // Compared exactly with the control's kind name, capitals included: "Dropdown" but "knob".
    const char* kind;
};
// Long runs are sampled at their ends: inNoteSwitch1 and inNoteSwitch24 stand for the keys between
// them. The order of the rows is free, since frames are kept by type name.
const NamedControl kNamedControls[] = {
    {"MasterClock", "inTempo", "knob"},
    {"MasterClock", "inPlay", "led"},
    {"MasterClock", "inSwing", "knob"},
    {"MasterClock", "inDiv", "knob"},
    {"MasterClock", "outTempoWithoutMod", "text"},
    {"MasterClock", "text-display-center:inDiv", "text"},
    {"MasterClock", "jack:inMasterPlay", "jack"},
    {"Clock", "inPlay", "push-button"},
    {"Clock", "inSwing", "knob"},
    {"Clock", "outTempoWithoutMod", "text"},
    {"Clock", "text-display-center:inDiv", "text"},
    {"StereoAudioOut", "inGain", "knob"},
    {"StereoAudioOut", "inChannelGain1", "knob"},
    {"StereoAudioOut", "inChannelGain4", "knob"},
    {"StereoAudioOut", "inChannelPan1", "knob"},
    {"StereoAudioOut", "inChannelPan4", "knob"},
    {"StereoAudioIn", "inGain", "knob"},
    {"Effects", "effectRackSwitch", "led"},
    {"Effects", "inDistortionOn", "led"},
    {"Effects", "inDistortionAmount", "knob"},
    {"Effects", "inChorusOn", "led"},
    {"Effects", "inChorusAmount", "knob"},
    {"Effects", "inDelayOn", "led"},
    {"Effects", "inDelayAmount", "knob"},
    {"Effects", "inReverbOn", "led"},
    {"Effects", "inReverbAmount", "knob"},
    {"OutputEffectDistortion", "inOnOff", "led"},
    {"OutputEffectDistortion", "inMix", "knob"},
    {"OutputEffectChorus", "inOnOff", "led"},
    {"OutputEffectChorus", "inMix", "knob"},
    {"OutputEffectDelay", "inOnOff", "led"},
    {"OutputEffectDelay", "inWet", "knob"},
    {"OutputEffectReverb", "inOnOff", "led"},
    {"OutputEffectReverb", "inMix", "knob"},
    {"MpeMasterMidiToCV", "MidiModSource1", "placeholder"},
    {"MpeMasterMidiToCV", "MidiModSource3", "placeholder"},
    {"OnScreenSmallKeyboard", "outOctaveLed1", "led"},
    {"OnScreenSmallKeyboard", "outOctaveLed7", "led"},
    {"OnScreenSmallKeyboard", "inNoteSwitch1", "push-button"},
    {"OnScreenSmallKeyboard", "inNoteSwitch24", "push-button"},
    {"OnScreenSmallKeyboard", "inOctaveDown", "push-button"},
    {"OnScreenSmallKeyboard", "inOctaveUp", "push-button"},
    {"SynthMode", "led:inMonoPoly", "led"},
    {"Voltage4", "inValue1", "knob"},
    {"Voltage4", "inValue4", "knob"},
    {"Voltage4", "title1", "placeholder"},
    {"Voltage4", "title4", "placeholder"},
    {"Macros4Small", "inValue1", "knob"},
    {"Macros4Small", "inValue4", "knob"},
    {"Macros4Small", "title1", "placeholder"},
    {"Macros4Small", "title4", "placeholder"},
    {"LadderFilter2ChV2", "inInputGain", "knob"},
    {"LadderFilter2ChV2", "inEmphasis", "knob"},
    {"LadderFilter2ChV2", "inCutoff", "knob"},
    {"LadderFilter2ChV2", "inSlope", "knob"},
    {"LadderFilter2Ch", "inEmphasis", "knob"},
    {"SVF2ChV3", "inInputGain", "knob"},
    {"SVF2ChV3", "inOutputGain", "knob"},
    {"EightSegmentEnvelopeModule", "inTime1", "knob"},
    {"EightSegmentEnvelopeModule", "inTime8", "knob"},
    {"EightSegmentEnvelopeModule", "inLevel8", "knob"},
    {"EightSegmentEnvelopeModule", "inShape8", "knob"},
    {"EightSegmentEnvelopeModule", "inMode", "Dropdown"},
    {"EightSegmentEnvelopeModule", "inLength", "Dropdown"},
    {"EightSegmentEnvelopeModule", "text-display-dropdown:inBits", "Dropdown"},
    {"EightSegmentEnvelopeModule", "display", "placeholder"},
    {"EightSegmentEnvelopeModule", "jack:inReset", "jack"},
    {"EnvelopeFollower", "level", "placeholder"},
    {"LPG", "jack:inCV1", "jack"},
    {"LPG", "jack:inCV2", "jack"},
    {"LPG", "jack:inPingTrig", "jack"},
    {"LPG", "inCV1Level", "knob"},
    {"LPG", "inPingLevel", "knob"},
    {"NoiseSourceV2", "inOutputLevel", "knob"},
    {"ClassicVCO", "inFrequency", "knob"},
    {"ClassicVCO", "inFrequencyFine", "knob"},
    {"ClassicVCO", "inFrequencyHertz", "knob"},
};

TEST_F(PanelDefinitionsTest, DefinitionsHoldTheControlsTheirPanelClassesLookUp) {
    // One frame per type, built at its first row and used again after that, so the seven
    // MasterClock rows load the page once. Being local, the frames are gone before the fixture is
    // torn down.
    std::map<std::string, std::unique_ptr<QuorvelanderGUI::ModuleGUIPanel>> frames;
    for (const NamedControl& c : kNamedControls) {
        SCOPED_TRACE(std::string(c.typeName) + " " + c.name);
        // A reference into the map: the first access creates an empty pointer, and the assignment
        // below fills that same slot.
        auto& frame = frames[c.typeName];
        if (!frame) {
            const BasePanelSpec* spec = QuorvelanderGUI::FindBasePanelSpec(c.typeName);
            ASSERT_NE(spec, nullptr);
            testsupport::StderrCapture quiet;   // jacks outside a rack say they have no cable handler
            frame = MakeBaseFrame(*spec, patch.Add(c.typeName));
        }
        QuorvelanderGUI::ModuleGUI* page = frame->GetPage(0);
        ASSERT_NE(page, nullptr);
        // An ASSERT, because the next line uses the control that the lookup returns.
        ASSERT_TRUE(page->HasControl(c.name));
        EXPECT_EQ(page->GetControl(c.name)->GetKindName(), c.kind);
    }
}

}  // namespace
