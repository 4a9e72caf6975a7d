// Patch text of a document: reading, loading, saving, and the fixed frame of modules around it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "core/document.h"
#include "core/module_factory.h"
#include "core/patch_memory_budget.h"
#include "core/patch_module_limit.h"
#include "platform/kiv_printable_text.h"

namespace Quorvelander {

namespace {

// The diagnostics' label of internal audio connections. Fixed text: keep the spelling.
constexpr const char* kInternalAudioConnectLabel = "InternaAudioConnect";

const kiv::Llon& Item(const kiv::Llon& table, size_t i) {
    static const kiv::Llon nil;
    return (table.IsTable() && i < table.positional.size()) ? table.positional[i] : nil;
}

const kiv::Llon& Key(const kiv::Llon& table, const std::string& key) {
    static const kiv::Llon nil;
    if (!table.IsTable()) return nil;
    auto it = table.keyed.find(key);
    return it == table.keyed.end() ? nil : it->second;
}

// Whole-number items of a patch, truncated; NaN and values beyond the 64-bit range give the fallback
// instead of an undefined conversion.
int64_t Whole(const kiv::Llon& v, int64_t fallback) {
    if (!v.IsNumber() || !(v.number > -9.2e18 && v.number < 9.2e18)) return fallback;
    return int64_t(v.number);
}

// Builds user values from a module record; conversion errors raise.
Module::UserValues UserValuesFromRecord(const kiv::Llon& record, bool withStrings) {
    Module::UserValues uv;
    uv.typeVersion = uint32_t(Whole(Item(record, 2), 0));
    for (auto& e : kiv::LlonTableToFloatListMap(Item(record, 5))) uv.cvInputs[e.first] = e.second;
    for (auto& e : kiv::LlonTableToFloatMap(Item(record, 6))) uv.audioInputs[e.first] = e.second;
    const kiv::Llon& strings = Item(record, 7);
    if (withStrings && strings.IsTable() && !strings.keyed.empty())
        for (auto& e : kiv::LlonTableToStringMap(strings)) uv.strings[e.first] = e.second;
    return uv;
}

// A control of the Effect Panel module and the output effect's control that follows it; effect
// counts distortion, chorus, delay, reverb.
struct EffectControlPair {
    const char* own;
    size_t effect;
    const char* key;
    const char* targetName;
};
constexpr EffectControlPair kEffectControlPairs[] = {{"inDistortionOn", 0, "Effect/Distortion", "inOnOff"},
                                                     {"inDistortionAmount", 0, "Effect/Distortion", "inMix"},
                                                     {"inChorusOn", 1, "Effect/Chorus", "inOnOff"},
                                                     {"inChorusAmount", 1, "Effect/Chorus", "inMix"},
                                                     {"inDelayOn", 2, "Effect/Delay", "inOnOff"},
                                                     {"inDelayAmount", 2, "Effect/Delay", "inWet"},
                                                     {"inReverbOn", 3, "Effect/Reverb", "inOnOff"},
                                                     {"inReverbAmount", 3, "Effect/Reverb", "inMix"}};

// A text that a sentence ends with, without the full stops and white space it may end with
// itself, so that the sentence's own full stop is the only one.
std::string SentenceEnd(std::string text) {
    while (!text.empty() && std::string_view(". \t\n\v\f\r").find(text.back()) != std::string_view::npos)
        text.pop_back();
    return text;
}

// Names met once each, in the order of their first appearance, in time linear in the names met:
// a message names the first few and says how many more there are.
class FirstNames {
public:
    static constexpr size_t kNamed = 5;
    // A name longer than this is cut (at a character's start) and marked as cut.
    static constexpr size_t kNameBytes = 64;

    void Add(const std::string& name) {
        if (seen_.insert(name).second && first_.size() < kNamed) first_.push_back(name);
    }
    size_t Count() const { return seen_.size(); }
    // "A", "A, B, C", or "A, B, C, D, E and 12 more", printable.
    std::string List() const {
        std::string list;
        for (size_t k = 0; k < first_.size(); ++k) list += (k ? ", " : "") + Shortened(first_[k]);
        if (seen_.size() > first_.size()) list += " and " + std::to_string(seen_.size() - first_.size()) + " more";
        return kiv::PrintableText(list);
    }

private:
    static std::string Shortened(const std::string& name) {
        if (name.size() <= kNameBytes) return name;
        size_t cut = kNameBytes;
        while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;
        return name.substr(0, cut) + "...";
    }
    std::unordered_set<std::string> seen_;
    std::vector<std::string> first_;
};

// The wire each input slot was last given during a load: a record that gives a slot the wire it
// has already is found at once and skipped, so a wire repeated any number of times is made once.
class WiresOfALoad {
public:
    // True when the consumer's slot was last given this very wire; otherwise records it as the
    // slot's wire (names as the modules' current ones, so a former name meets its new one).
    bool Repeats(Module* producer, const std::string& output, Module* consumer, const std::string& input,
                 uint64_t modulationIndex) {
        Source source{producer, producer->UpdateIOName(output)};
        auto [it, added] = slots_.try_emplace(Slot{consumer, consumer->UpdateIOName(input), modulationIndex}, source);
        if (added) return false;
        if (it->second.producer == source.producer && it->second.output == source.output) return true;
        it->second = std::move(source);
        return false;
    }

private:
    struct Slot {
        Module* consumer;
        std::string input;
        uint64_t modulationIndex;
        bool operator==(const Slot& o) const {
            return consumer == o.consumer && modulationIndex == o.modulationIndex && input == o.input;
        }
    };
    struct SlotHash {
        size_t operator()(const Slot& s) const {
            size_t h = std::hash<std::string>()(s.input);
            for (size_t part : {std::hash<const void*>()(s.consumer), std::hash<uint64_t>()(s.modulationIndex)})
                h ^= part + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
            return h;
        }
    };
    struct Source {
        Module* producer;
        std::string output;
    };
    std::unordered_map<Slot, Source, SlotHash> slots_;
};

}  // namespace

// --- Reading ----------------------------------------------------------------------------------

void Document::Deserialize(const std::string& patchText) {
    kiv::Llon root;
    try {
        std::istringstream in(patchText);
        in.imbue(std::locale::classic());
        in >> std::skipws;
        root = kiv::Llon::Deserialize(in);
        // The reader stops behind the root; anything after it means the text is not what was saved.
        kiv::Llon::ExpectEndOfText(in);
    } catch (const std::runtime_error& e) {
        AddMessage(kMessageNotAPatch, "Corrupted patch data");
        std::fprintf(stderr, "Document::Deserialize: runtime error: %s\n", kiv::PrintableText(e.what()).c_str());
        return;
    }
    try {
        if (!root.IsTable()) {
            AddMessage(kMessageNotAPatch, "Missing patch root");
            return;
        }
        const kiv::Llon& v = Key(root, "version");
        kiv::Llon version;
        if (v.IsString())
            version = kiv::Llon::FromString(v.string, true);
        else if (v.IsTable())
            version = v;
        if (!version.IsTable() || version.positional.size() != 3 || !version.positional[0].IsNumber()) {
            AddMessage(kMessageNotAPatch, "Wrong version format");
            return;
        }
        const double format = version.positional[0].number;
        if (format < 0 || format > double(std::numeric_limits<int32_t>::max()) || format != double(int32_t(format))) {
            AddMessage(kMessageNotAPatch, "Version[0] is not an integer");
            return;
        }
        if (format == 1) {
            LoadPatchFromTable(root);
            return;
        }
        if (version.positional[1].IsString() && version.positional[2].IsString())
            AddMessage(kMessageOtherFormatVersion, "Preset was created with a more recent version: " + version.positional[1].string + " v" +
                              SentenceEnd(version.positional[2].string) + ".");
        else
            AddMessage(kMessageOtherFormatVersion, "Internal patch version not recognized.");
    } catch (const std::runtime_error& e) {
        AddMessage(kMessageUnexpectedError, "Unexpected error");
        std::fprintf(stderr, "Document::Deserialize: runtime error %s\n", kiv::PrintableText(e.what()).c_str());
    }
}

void Document::RefuseIncompleteLoad(const std::string& what) {
    // One message, and the load stops: the engine refuses a document with it, and the patch
    // that was playing plays on.
    AddMessage(kMessageUnexpectedError, "The patch could not be loaded whole: " + what + ".");
}

void Document::LoadPatchFromTable(const kiv::Llon& root) {
    const bool wasLoading = loading_;
    loading_ = true;
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{loading_, wasLoading};

    if (const kiv::Llon& name = Key(root, "name"); name.IsString()) patchName_ = name.string;
    const kiv::Llon& poly = Key(root, "polyphonic");
    voiceCount_ = (!IsEffectTopology() && poly.IsBoolean() && poly.boolean) ? polyphonicVoices_ : 1;

    const kiv::Llon& racks = Key(root, "racks");
    const kiv::Llon& connections = Key(root, "connections");
    if (!racks.IsTable()) throw std::runtime_error("Document::LoadPatchFromTable: table[\"racks\"] is not a table.");
    if (!connections.IsTable())
        throw std::runtime_error("Document::LoadPatchFromTable: table[\"connections\"] is not a table.");
    const kiv::Llon& effects = Key(root, "effects");
    savedEffects_ = effects.IsTable() ? effects : kiv::Llon();

    bool rackOrder = false, dataError = false, moduleError = false, wireError = false;
    // Records of unknown types: their display names for the message, their type names for the
    // one line on standard error.
    FirstNames missing, unknownTypes;
    size_t unknownRecords = 0;
    int firstUnknownRack = 0, firstUnknownItem = 0;
    std::map<uint32_t, Module*> byId;
    // Types of modules left out for want of a place: one warning each.
    std::set<std::string> unplaced;
    std::vector<std::pair<Module*, uint32_t>> upgrades;
    std::vector<std::pair<uint32_t, Module*>> loaded;
    ModuleFactory* factory = GetModuleFactory();

    // Counted before anything is made, every record whatever its type: a patch over the limit is
    // refused whole with one message (the running patch plays on), rather than failing module by
    // module or reading on through records of no known type.
    const size_t patchModules = CountPatchRecords(racks, IsEffectTopology(), *factory);
    if (patchModules > kMaxPatchModules) {
        AddMessage(kMessageTooManyModules, TooManyModulesMessage(patchModules));
        return;
    }
    // So is a patch whose modules would ask for more memory than a patch may take.
    const PatchMemoryNeed need = AddUpPatchMemory(racks, *factory, voiceCount_, state_->GetSampleRate());
    if (need.bytes > kPatchMemoryBudget) {
        // With the rate that lets it load: a session saved at a lower rate opens at a higher one.
        AddMessage(kMessageOverMemoryBudget,
                   PatchOverBudgetMessage(need, state_->GetSampleRate()) +
                       FittingRateAdvice(need, [&](float rate) {
                           return AddUpPatchMemory(racks, *factory, voiceCount_, rate).bytes;
                       }));
        return;
    }

    for (size_t i = 0; i < racks.positional.size(); ++i) {
        const kiv::Llon& rack = racks.positional[i];
        if (!rack.IsTable()) throw std::runtime_error("Llon: trying to index " + std::string(kiv::Llon::KindName(rack.kind())) + ".");
        const kiv::Llon& sizeValue = Key(rack, "size");
        int size = int(std::clamp<int64_t>(Whole(sizeValue, -1), INT32_MIN, INT32_MAX));
        if (size != 0 && size != 1) {
            std::fprintf(stderr, "Document::LoadPatchFromTable: bad Size for rack %d: %d\n", int(i), size);
            dataError = true;
            size = 1;
        }
        const int askedHeight =
            size == 0 ? QuorvelanderGUI::DocumentRacks::kSmallRackHeight : QuorvelanderGUI::DocumentRacks::kFullRackHeight;
        int target = -1;
        if (i < racks_->GetRackCount() && racks_->GetRackHeight(int(i)) == askedHeight) {
            target = int(i);
        } else {
            rackOrder = true;
            for (size_t r = 0; r < racks_->GetRackCount() && target < 0; ++r)
                if (racks_->GetRackHeight(int(r)) == askedHeight) target = int(r);
            if (target < 0) target = 0;
        }
        const kiv::Llon& contents = Key(rack, "contents");
        if (!contents.IsTable()) throw std::runtime_error("Conversion expected a table");
        for (size_t j = 0; j < contents.positional.size(); ++j) {
            const kiv::Llon& record = contents.positional[j];
            if (!record.IsTable() || record.positional.empty()) {
                std::fprintf(stderr,
                             "Document::LoadPatchFromTable: rack contents item expected to be an array with at least 1 "
                             "element (at %d, %d).\n",
                             int(i), int(j));
                dataError = true;
                continue;
            }
            if (!Item(record, 0).IsString() || Item(record, 0).string != "Module") {
                std::fprintf(stderr, "Document::LoadPatchFromTable: Expected item[0] to be \"Module\" at %d, %d.\n",
                             int(i), int(j));
                dataError = true;
                continue;
            }
            const std::string typeName = Item(record, 1).string;
            const std::string displayName = Item(record, 4).string;
            const double idNumber = Item(record, 3).number;
            if (!(idNumber >= double(kModuleIdStart) && idNumber < double(kModuleIdEnd) + 1.0)) {
                std::fprintf(stderr,
                             "Document::LoadPatchFromTable: Module id must be an integer between kModuleIdStart and "
                             "kModuleIdEnd, got %f at %d, %d\n",
                             idNumber, int(i), int(j));
                moduleError = true;
                continue;
            }
            const uint32_t id = uint32_t(idNumber);
            if (byId.count(id)) {
                std::fprintf(stderr, "Document::LoadPatchFromTable: Two modules have the same id (%d) at %d, %d\n",
                             int(id), int(i), int(j));
                moduleError = true;
            }
            if (!factory->IsKnownTypeName(typeName)) {
                missing.Add(displayName);
                unknownTypes.Add(typeName);
                if (unknownRecords++ == 0) {
                    firstUnknownRack = int(i);
                    firstUnknownItem = int(j);
                }
                continue;
            }
            if (factory->IsSpecialModuleType(typeName)) {
                // The document makes its internal modules itself (the output effects from the
                // patch's effects table): a rack record of one is left out, as a module that
                // could not be made.
                std::fprintf(stderr,
                             "Document::LoadPatchFromTable: module type %s at %d, %d is internal and has no place in "
                             "a rack\n",
                             typeName.c_str(), int(i), int(j));
                moduleError = true;
                continue;
            }
            Module::UserValues uv = UserValuesFromRecord(record, true);
            int32_t result = 0;
            Module* m = nullptr;
            bool made = true;
            try {
                m = CreateModule(typeName, target, -1, &uv, &result);
            } catch (const std::exception& e) {
                made = false;
                std::fprintf(stderr, "Document::LoadPatchFromTable: module %s at %d, %d: %s\n", typeName.c_str(),
                             int(i), int(j), e.what());
            }
            if (!m && made && result == kNoSpaceLeft) {
                // Made, but its panel fits in no rack (a tall one saved in the small top rack):
                // the module is left out with a warning and the rest of the patch loads.
                std::fprintf(stderr, "Document::LoadPatchFromTable: no place for module %s at %d, %d; left out\n",
                             typeName.c_str(), int(i), int(j));
                if (unplaced.insert(typeName).second) AddMessage(kMessageModuleCreationFailed, "Error creating " + typeName);
                continue;
            }
            if (!m) {
                RefuseIncompleteLoad("its module " + typeName + " could not be made");
                return;
            }
            ReplaceIdForModule(m, id);
            byId[id] = m;
            loaded.emplace_back(id, m);
            if (m->GetTypeVersion() > uv.typeVersion) upgrades.emplace_back(m, uv.typeVersion);
            if (m->GetTypeName() == "SynthMode") m->SetInputValue("inMonoPoly", voiceCount_ >= 2 ? 1.0f : 0.0f);
            if (result != 0) {
                std::fprintf(stderr,
                             "Document::LoadPatchFromTable: Module::LoadUserValues returned an error %d at %d, %d\n",
                             int(result), int(i), int(j));
                moduleError = true;
            }
        }
    }

    if (unknownRecords == 1)
        std::fprintf(stderr, "Document::LoadPatchFromTable: Unknown module type %s at %d, %d\n",
                     unknownTypes.List().c_str(), firstUnknownRack, firstUnknownItem);
    else if (unknownRecords > 1)
        std::fprintf(stderr, "Document::LoadPatchFromTable: Unknown module types in %zu records from %d, %d on: %s\n",
                     unknownRecords, firstUnknownRack, firstUnknownItem, unknownTypes.List().c_str());

    WiresOfALoad wires;
    size_t repeatedWires = 0, firstRepeatedWire = 0;
    for (size_t c = 0; c < connections.positional.size(); ++c) {
        const kiv::Llon& rec = connections.positional[c];
        if (!rec.IsTable()) throw std::runtime_error("Llon: trying to index " + std::string(kiv::Llon::KindName(rec.kind())) + ".");
        auto moduleAt = [&](size_t k) -> Module* {
            const int64_t id = Whole(Item(rec, k), -1);
            if (id < 0 || id > int64_t(UINT32_MAX)) return nullptr;
            auto it = byId.find(uint32_t(id));
            return it == byId.end() ? nullptr : it->second;
        };
        Module* producer = moduleAt(0);
        Module* consumer = moduleAt(2);
        const std::string output = Item(rec, 1).string;
        const std::string input = Item(rec, 3).string;
        const kiv::Llon& idx = Item(rec, 4);
        const int64_t wideIndex = Whole(idx, 0);
        const uint64_t modIndex = wideIndex < 0 ? 5 : uint64_t(wideIndex);
        if (producer && consumer && !output.empty() && !input.empty() && modIndex < 5) {
            try {
                if (wires.Repeats(producer, output, consumer, input, modIndex)) {
                    if (repeatedWires++ == 0) firstRepeatedWire = c;
                    continue;
                }
                // I/O its modules lack: a wire the patch got wrong, told as one with a bad definition.
                if (!state_->Connect(producer, output, consumer, input, modIndex)) wireError = true;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Document::LoadPatchFromTable: connection %d: %s\n", int(c), e.what());
                RefuseIncompleteLoad("its connection " + std::to_string(c) + " could not be made");
                return;
            }
        } else {
            std::fprintf(stderr, "Document::LoadPatchFromTable: connection %d has a bad definition.\n", int(c));
            wireError = true;
        }
    }

    if (repeatedWires > 0)
        std::fprintf(stderr,
                     "Document::LoadPatchFromTable: %zu connections from connection %zu on repeat a wire given before "
                     "them and were skipped.\n",
                     repeatedWires, firstRepeatedWire);

    for (auto& u : upgrades) u.first->UpgradeAfterLoad(state_.get(), u.second);
    // The panels were placed before their connections were made: the cables follow the patch now.
    racks_->ReloadWiresFromPatch();
    std::sort(loaded.begin(), loaded.end(),
              [](const std::pair<uint32_t, Module*>& a, const std::pair<uint32_t, Module*>& b) { return a.first < b.first; });
    for (auto& l : loaded) {
        if (QuorvelanderGUI::DocumentPanel* panel = racks_->GetPanelForModule(l.second)) {
            if (!upgrades.empty()) panel->RefreshAllPages();
            panel->Repaint();
        }
    }

    if (rackOrder) AddMessage(kMessageRackOrder, "Module may not appear in the same order they were saved in.");
    if (dataError) AddMessage(kMessageMalformedData, "Error(s) in patch data.");
    if (missing.Count() == 1) {
        AddMessage(kMessageUnknownModuleTypes, "This patch contains a module that does not exist in this version of the program: " + missing.List() +
                          ". You might want to check if an upgrade is available.");
    } else if (missing.Count() > 1) {
        AddMessage(kMessageUnknownModuleTypes, "This patch contains modules that don't exist in this version of the program: " + missing.List() +
                          ". You might want to check if an upgrade is available.");
    }
    if (moduleError) AddMessage(kMessagePartialLoad, "Some modules may not have been loaded properly.");
    if (wireError) AddMessage(kMessagePartialLoad, "At least one wire could not be connected.");
}

// --- Restoring a snapshot in place ---------------------------------------------------------------

namespace {

// Where a module record stands in a snapshot.
struct PlacedRecord {
    const kiv::Llon* record;
    int rack;
};

// The module records of a snapshot's racks by id, and each rack's ids in order; false for a
// snapshot this path does not take (a record that is no module, an id twice).
bool CollectModuleRecords(const kiv::Llon& racks, std::map<uint32_t, PlacedRecord>& byId,
                          std::vector<std::vector<uint32_t>>& order) {
    if (!racks.IsTable()) return false;
    order.assign(racks.positional.size(), {});
    for (size_t r = 0; r < racks.positional.size(); ++r) {
        const kiv::Llon& contents = Key(racks.positional[r], "contents");
        if (!contents.IsTable()) return false;
        for (const kiv::Llon& record : contents.positional) {
            if (!Item(record, 0).IsString() || Item(record, 0).string != "Module") return false;
            const double idNumber = Item(record, 3).number;
            if (!(idNumber >= double(kModuleIdStart) && idNumber <= double(kModuleIdEnd))) return false;
            const uint32_t id = uint32_t(idNumber);
            if (!byId.emplace(id, PlacedRecord{&record, int(r)}).second) return false;
            order[r].push_back(id);
        }
    }
    return true;
}

struct WireKey {
    uint32_t producer;
    std::string output;
    uint32_t consumer;
    std::string input;
    uint64_t modulationIndex;
    bool operator<(const WireKey& o) const {
        return std::tie(producer, output, consumer, input, modulationIndex) <
               std::tie(o.producer, o.output, o.consumer, o.input, o.modulationIndex);
    }
};

bool CollectWires(const kiv::Llon& connections, std::set<WireKey>& wires) {
    if (!connections.IsTable()) return false;
    for (const kiv::Llon& rec : connections.positional) {
        const int64_t producer = Whole(Item(rec, 0), -1), consumer = Whole(Item(rec, 2), -1);
        const int64_t index = Whole(Item(rec, 4), -1);
        if (producer < 0 || consumer < 0 || producer > int64_t(UINT32_MAX) || consumer > int64_t(UINT32_MAX) ||
            index < 0 || index >= 5 || !Item(rec, 1).IsString() || !Item(rec, 3).IsString())
            return false;
        wires.insert(WireKey{uint32_t(producer), Item(rec, 1).string, uint32_t(consumer), Item(rec, 3).string,
                             uint64_t(index)});
    }
    return true;
}

// The parts of a saved patch that an undo step brings back; the name and the version are not.
bool SamePatch(const kiv::Llon& a, const kiv::Llon& b) {
    kiv::Llon x(a), y(b);
    for (kiv::Llon* t : {&x, &y}) {
        t->keyed.erase("name");
        t->keyed.erase("version");
    }
    return x == y;
}

}  // namespace

void Document::ReleaseIdOfRemovedModule(Module* module) {
    auto it = ids_.find(module->GetSerial());
    if (it == ids_.end()) return;
    idsInUse_.erase(it->second.id);
    ids_.erase(it);
}

bool Document::RestoreSnapshotInPlace(const kiv::Llon& target) {
    if (!target.IsTable()) return false;
    const std::shared_ptr<kiv::Llon> currentText = SerializeToLlon();
    const kiv::Llon& current = *currentText;
    // Only the racks and the wires may differ: anything else (the voices, the output effects)
    // takes a new document.
    for (const auto& [key, value] : target.keyed)
        if (key != "racks" && key != "connections" && key != "name" && key != "version" && Key(current, key) != value)
            return false;
    for (const auto& [key, value] : current.keyed)
        if (key != "racks" && key != "connections" && key != "name" && key != "version" && Key(target, key) != value)
            return false;
    const kiv::Llon& currentRacks = Key(current, "racks");
    const kiv::Llon& targetRacks = Key(target, "racks");
    // A step never takes the patch above its limit; built anew, such a snapshot is refused whole.
    if (CountPatchRecords(targetRacks, IsEffectTopology(), *GetModuleFactory()) > kMaxPatchModules) return false;
    std::map<uint32_t, PlacedRecord> now, wanted;
    std::vector<std::vector<uint32_t>> nowOrder, wantedOrder;
    if (!CollectModuleRecords(currentRacks, now, nowOrder) || !CollectModuleRecords(targetRacks, wanted, wantedOrder))
        return false;
    if (nowOrder.size() != wantedOrder.size() || nowOrder.size() != racks_->GetRackCount()) return false;
    for (size_t r = 0; r < nowOrder.size(); ++r)
        if (Key(currentRacks.positional[r], "size") != Key(targetRacks.positional[r], "size")) return false;
    std::set<WireKey> nowWires, wantedWires;
    if (!CollectWires(Key(current, "connections"), nowWires) || !CollectWires(Key(target, "connections"), wantedWires))
        return false;

    // The modules in the racks by id, and their panels as the racks list them (a panel that left
    // them, deleted at the next tick, may still be registered under a module address that a new
    // module now has), read once.
    const std::set<Module*> inState = state_->GetAllModules();
    std::map<uint32_t, Module*> modules;
    for (const auto& [serial, entry] : ids_)
        if (now.count(entry.id) && inState.count(entry.module) && entry.module->GetSerial() == serial)
            modules[entry.id] = entry.module;
    std::map<Module*, QuorvelanderGUI::DocumentPanel*> panels;
    for (size_t r = 0; r < racks_->GetRackCount(); ++r)
        for (QuorvelanderGUI::DocumentPanel* panel : racks_->GetRackPanelList(int(r))) panels[panel->GetPanelModule()] = panel;
    const auto panelOf = [&](Module* m) -> QuorvelanderGUI::DocumentPanel* {
        const auto it = panels.find(m);
        return it == panels.end() ? nullptr : it->second;
    };

    // Everything is checked before anything changes: a module that stays keeps its type, version,
    // name and strings; the mode module neither comes nor goes; one that comes is of a known type.
    ModuleFactory* factory = GetModuleFactory();
    for (const auto& [id, placed] : now) {
        if (!modules.count(id)) return false;
        const auto it = wanted.find(id);
        if (it == wanted.end()) {
            if (modules[id]->GetTypeName() == "SynthMode") return false;
            continue;
        }
        for (size_t k : {1, 2, 4, 7})
            if (Item(*placed.record, k) != Item(*it->second.record, k)) return false;
    }
    for (const auto& [id, placed] : wanted) {
        if (now.count(id)) continue;
        const std::string& type = Item(*placed.record, 1).string;
        if (type == "SynthMode" || !factory->IsKnownTypeName(type)) return false;
    }

    const bool wasLoading = loading_;
    loading_ = true;   // the racks widen for a panel as they do for a load
    struct Restore {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{loading_, wasLoading};
    try {
        // Modules that go, with their wires.
        for (const auto& [id, placed] : now) {
            if (wanted.count(id)) continue;
            Module* m = modules[id];
            QuorvelanderGUI::DocumentPanel* panel = panelOf(m);
            if (!panel) return false;
            panels.erase(m);
            ReleaseIdOfRemovedModule(m);
            modules.erase(id);
            // Deferred: the step may have been asked for from inside a panel.
            racks_->DeleteModule(panel, true);
        }
        // Values of the modules that stay.
        for (const auto& [id, placed] : wanted) {
            const auto it = now.find(id);
            if (it == now.end()) continue;
            const kiv::Llon& before = *it->second.record;
            const kiv::Llon& after = *placed.record;
            if (Item(before, 5) == Item(after, 5) && Item(before, 6) == Item(after, 6)) continue;
            Module* m = modules[id];
            if (m->LoadUserValues(UserValuesFromRecord(after, false)) != Module::kLoadGood) return false;
            if (QuorvelanderGUI::DocumentPanel* panel = panelOf(m)) {
                panel->RefreshAllPages();
                panel->Repaint();
            }
        }
        // Modules that come, each at its place, under its own id.
        for (size_t r = 0; r < wantedOrder.size(); ++r) {
            for (size_t j = 0; j < wantedOrder[r].size(); ++j) {
                const uint32_t id = wantedOrder[r][j];
                if (modules.count(id)) continue;
                const kiv::Llon& record = *wanted[id].record;
                Module::UserValues uv = UserValuesFromRecord(record, true);
                // A module the user removed keeps its id for the document's life; the step that
                // brings it back gives the id to the new module.
                for (auto entry = ids_.begin(); entry != ids_.end(); ++entry)
                    if (entry->second.id == id) {
                        idsInUse_.erase(id);
                        ids_.erase(entry);
                        break;
                    }
                int32_t result = 0;
                Module* m = CreateModule(Item(record, 1).string, int64_t(r), int64_t(j), &uv, &result);
                if (!m || result != Module::kLoadGood) return false;
                if (ReplaceIdForModule(m, id) != id) return false;
                modules[id] = m;
                // The racks put the new panel at that place, or last when the rack had fewer.
                const std::vector<QuorvelanderGUI::DocumentPanel*> list = racks_->GetRackPanelList(int(r));
                if (list.empty()) return false;
                QuorvelanderGUI::DocumentPanel* made = list[std::min(j, list.size() - 1)];
                if (made->GetPanelModule() != m) return false;
                panels[m] = made;
            }
        }
        // Every rack in the snapshot's order.
        for (size_t r = 0; r < wantedOrder.size(); ++r) {
            for (size_t j = 0; j < wantedOrder[r].size(); ++j) {
                QuorvelanderGUI::DocumentPanel* panel = panelOf(modules[wantedOrder[r][j]]);
                if (!panel) return false;
                const std::vector<QuorvelanderGUI::DocumentPanel*> list = racks_->GetRackPanelList(int(r));
                if (j < list.size() && list[j] == panel) continue;
                racks_->PlacePanel(panel, int(r), int(j));
            }
        }
        // Wires.
        const auto moduleOf = [&](uint32_t id) -> Module* {
            const auto it = modules.find(id);
            return it == modules.end() ? nullptr : it->second;
        };
        bool rewired = false;
        for (const WireKey& w : nowWires) {
            if (wantedWires.count(w)) continue;
            Module* producer = moduleOf(w.producer);
            Module* consumer = moduleOf(w.consumer);
            // A wire of a module that went went with it.
            if (producer && consumer) state_->Disconnect(producer, w.output, consumer, w.input, w.modulationIndex);
            rewired = true;
        }
        for (const WireKey& w : wantedWires) {
            if (nowWires.count(w)) continue;
            Module* producer = moduleOf(w.producer);
            Module* consumer = moduleOf(w.consumer);
            if (!producer || !consumer) return false;
            state_->Connect(producer, w.output, consumer, w.input, w.modulationIndex);
            rewired = true;
        }
        if (rewired) racks_->ReloadWiresFromPatch();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Document::RestoreSnapshotInPlace: %s\n", kiv::PrintableText(e.what()).c_str());
        return false;
    }
    // The patch must now save as the snapshot; else the caller builds it anew.
    return SamePatch(*SerializeToLlon(), target);
}

// --- Saving -----------------------------------------------------------------------------------

kiv::Llon Document::WriteModuleRecord(Module* module, uint32_t id, const std::string& displayName) {
    Module::UserValues uv = module->SaveUserValues();
    kiv::Llon cv = kiv::Llon::Table();
    for (auto& e : uv.cvInputs) {
        kiv::Llon list(e.second);
        list.compact = true;
        cv.Insert(e.first, list);
    }
    kiv::Llon gains = kiv::Llon::Table();
    gains.compact = true;
    for (auto& e : uv.audioInputs) gains.Insert(e.first, kiv::Llon(e.second));
    kiv::Llon strings = kiv::Llon::Table();
    for (auto& e : uv.strings) strings.Insert(e.first, kiv::Llon(e.second));
    kiv::Llon record = kiv::Llon::Table();
    record.Append(kiv::Llon("Module"));
    record.Append(kiv::Llon(module->GetTypeName()));
    record.Append(kiv::Llon(uv.typeVersion));
    record.Append(kiv::Llon(id));
    record.Append(kiv::Llon(displayName));
    record.Append(cv);
    record.Append(gains);
    record.Append(strings);
    return record;
}

void Document::Serialize(kiv::Llon& root) {
    root.Insert("racks", kiv::Llon::Table());
    root.Insert("connections", kiv::Llon::Table());
    root.Insert("effects", kiv::Llon::Table());
    if (!IsEffectTopology()) root.Insert("polyphonic", kiv::Llon(monoPoly_ && monoPoly_.Load() == 1.0f));
    std::set<Module*> written;
    kiv::Llon& racks = root.IndexByKey("racks");
    for (size_t r = 0; r < racks_->GetRackCount(); ++r) {
        kiv::Llon& rack = racks.Append(kiv::Llon::Table());
        rack.Insert("size", kiv::Llon(racks_->IsSmallRack(int(r)) ? 0.0 : 1.0));
        kiv::Llon& contents = rack.Insert("contents", kiv::Llon::Table());
        for (QuorvelanderGUI::DocumentPanel* panel : racks_->GetRackPanelList(int(r))) {
            Module* m = panel->GetPanelModule();
            uint32_t id;
            if (!GetModuleId(m, &id)) id = GenerateIdForModule(m);
            contents.Append(WriteModuleRecord(m, id, GetModuleFactory()->GetNiceNameForTypeName(m->GetTypeName())));
            written.insert(m);
        }
    }
    // The synth state's order of connections follows module addresses, which differ from load to
    // load: in the order of the written records instead, the same patch saves the same text.
    using Wire = WireKey;
    std::vector<Wire> wires;
    for (const ConnectionRecord& c : state_->GetAllConnections()) {
        if (c.producer->HasTag(kIgnoredConnectionTag) || c.consumer->HasTag(kIgnoredConnectionTag)) continue;
        uint32_t producerId, consumerId;
        if (!GetModuleId(c.producer, &producerId)) {
            std::fprintf(stderr, "Serialize: producer module %p has connections but does not appear in rack\n",
                         (void*)c.producer);
            continue;
        }
        if (!GetModuleId(c.consumer, &consumerId)) {
            std::fprintf(stderr, "Serialize: consumer module %p has connections but does not appear in rack\n",
                         (void*)c.consumer);
            continue;
        }
        // A wire to a module that has no record (one kept apart from the racks) could not load back.
        if (!written.count(c.producer) || !written.count(c.consumer)) continue;
        wires.push_back(Wire{producerId, c.output, consumerId, c.input, uint64_t(c.modulationIndex)});
    }
    std::sort(wires.begin(), wires.end());
    kiv::Llon& connections = root.IndexByKey("connections");
    for (const Wire& w : wires) {
        kiv::Llon& rec = connections.Append(kiv::Llon::Table());
        rec.Append(kiv::Llon(w.producer));
        rec.Append(kiv::Llon(w.output));
        rec.Append(kiv::Llon(w.consumer));
        rec.Append(kiv::Llon(w.input));
        rec.Append(kiv::Llon(double(w.modulationIndex)));
        rec.compact = true;
    }
    kiv::Llon& effects = root.IndexByKey("effects");
    const struct {
        const char* type;
        uint32_t id;
        const char* name;
    } order[] = {{"OutputEffectDelay", kEffectDelayId, "Delay"},
                 {"OutputEffectReverb", kEffectReverbId, "Reverb"},
                 {"OutputEffectDistortion", kEffectDistortionId, "Distortion"},
                 {"OutputEffectChorus", kEffectChorusId, "Chorus"}};
    for (const auto& e : order)
        if (Module* m = GetInternalModule(e.type)) effects.Append(WriteModuleRecord(m, e.id, e.name));
    // Only a named patch has the entry: the text of every other patch stays as it always was.
    if (!patchName_.empty()) root.Insert("name", kiv::Llon(patchName_));
}

namespace {
kiv::Llon VersionTable(const std::string& name, const std::string& version) {
    kiv::Llon t = kiv::Llon::Table();
    t.Append(kiv::Llon(1.0));
    t.Append(kiv::Llon(name));
    t.Append(kiv::Llon(version));
    return t;
}
}  // namespace

std::string Document::SerializeToString() {
    kiv::Llon root = kiv::Llon::Table();
    root.Insert("version", kiv::Llon(VersionTable(product_.name, GetProductVersionText()).ToString(false, false)));
    Serialize(root);
    std::ostringstream out;
    root.Serialize(out, false, false);
    return out.str();
}

std::string Document::SerializePlayingPatch() {
    kiv::Llon root = kiv::Llon::Table();
    root.Insert("version", kiv::Llon(VersionTable(product_.name, GetProductVersionText()).ToString(false, false)));
    // Serialize keeps an entry that is there already. The mode module's own record may still
    // hold the switch's value: a load sets the switch from this entry.
    if (!IsEffectTopology()) root.Insert("polyphonic", kiv::Llon(voiceCount_ >= 2));
    Serialize(root);
    std::ostringstream out;
    root.Serialize(out, false, false);
    return out.str();
}

std::shared_ptr<kiv::Llon> Document::SerializeToLlon() {
    auto root = std::make_shared<kiv::Llon>(kiv::Llon::Table());
    root->Insert("version", kiv::Llon(VersionTable(product_.name, GetProductVersionText()).ToString(false, false)));
    Serialize(*root);
    return root;
}

Document* Document::CreateFromLlon(double samplingRate, const std::shared_ptr<kiv::Llon>& snapshot,
                                   UndoRedoManager* undoManager, const ProductInfo& product, bool effectTopology) {
    std::ostringstream out;
    if (snapshot) snapshot->Serialize(out, false, false);
    return new Document(samplingRate, out.str(), undoManager, product, effectTopology);
}

// --- Fixed frame ------------------------------------------------------------------------------

QuorvelanderGUI::DocumentPanel* Document::FindTopRackModulePanel(const std::string& typeName) {
    if (!racks_->IsSmallRack(0)) return nullptr;
    for (QuorvelanderGUI::DocumentPanel* panel : racks_->GetRackPanelList(0))
        if (panel->GetPanelModule() && panel->GetPanelModule()->GetTypeName() == typeName) return panel;
    return nullptr;
}

Module* Document::CreateSpecialModule(const std::string& typeName, uint64_t voices, const kiv::Llon& savedRecord) {
    ModuleFactory* factory = GetModuleFactory();
    const std::vector<std::string> special = factory->GetTypeNamesForCategory("_SPECIAL_");
    if (std::find(special.begin(), special.end(), typeName) == special.end())
        throw std::runtime_error("Module type " + typeName + " is not a special module.");
    kiv::OwnedReference<Module> made(factory->CreateModule(typeName, state_.get(), voices));
    if (!made) throw std::runtime_error("Could not create module of type " + typeName);
    // The document keeps one counted reference on each internal module (the factory's), handed
    // over once its entry exists.
    Module*& kept = internal_[typeName];
    if (kept) kept->Release();
    kept = made.release();
    Module* m = kept;
    if (savedRecord.IsTable()) {
        Module::UserValues uv = UserValuesFromRecord(savedRecord, false);
        m->LoadUserValues(uv);
    }
    MakeSpecialPanel(*racks_, m);
    specialModules_.insert(m);
    m->PropertyTags().insert(kIgnoredConnectionTag);
    GenerateIdForModule(m);
    return m;
}

void Document::EnsureFixedModules() {
    const bool effect = IsEffectTopology();
    static const char* const kFixed[] = {"MpeMasterMidiToCV", "SynthMode",    "StereoAudioIn", "StereoAudioOut",
                                         "Effects",           "Macros4Small", "MasterClock"};
    const char* const doomed = effect ? "MpeMasterMidiToCV" : "StereoAudioIn";
    // Modules in the order they were made, which is the patch's order (the synth state's own order
    // is by address, different from run to run). Of a fixed type that occurs more than once the
    // first one goes to its slot; the others stay where they are, behind it, so the next load of
    // the saved patch picks the same one. Every module of the other topology's fixed type goes:
    // removing only one would lose the next one at the next load.
    const std::set<Module*> all = state_->GetAllModules();
    std::vector<Module*> made(all.begin(), all.end());
    std::sort(made.begin(), made.end(), [](Module* a, Module* b) { return a->GetSerial() < b->GetSerial(); });
    std::map<std::string, Module*> found;
    std::vector<Module*> unwanted;
    for (Module* m : made) {
        if (m->GetTypeName() == doomed) {
            unwanted.push_back(m);
            continue;
        }
        for (const char* t : kFixed)
            if (m->GetTypeName() == t) found.emplace(t, m);
    }

    const std::vector<std::string> create =
        effect ? std::vector<std::string>{"StereoAudioIn", "StereoAudioOut", "Macros4Small", "MasterClock"}
               : std::vector<std::string>{"MpeMasterMidiToCV", "SynthMode",    "Effects",
                                          "StereoAudioOut",    "Macros4Small", "MasterClock"};
    bool effectsCreated = false;
    for (const std::string& t : create) {
        if (found.count(t)) continue;
        Module* m = CreateModule(t, -1, -1, nullptr, nullptr);
        if (m) found[t] = m;
        if (t == "Effects" && m) effectsCreated = true;
    }
    auto get = [&](const char* t) -> Module* {
        auto it = found.find(t);
        return it == found.end() ? nullptr : it->second;
    };
    synthMode_ = get("SynthMode");
    output_ = get("StereoAudioOut");
    effects_ = get("Effects");

    std::map<std::string, QuorvelanderGUI::DocumentPanel*> panels;
    for (auto& f : found) panels[f.first] = racks_->GetPanelForModule(f.second);
    for (Module* m : unwanted)
        if (QuorvelanderGUI::DocumentPanel* panel = racks_->GetPanelForModule(m)) racks_->DeleteModule(panel, false);

    int small = -1;
    for (size_t r = 0; r < racks_->GetRackCount() && small < 0; ++r)
        if (racks_->IsSmallRack(int(r))) small = int(r);
    if (small < 0) small = 0;
    if (size_t(small) < racks_->GetRackCount()) {
        const std::vector<const char*> slots =
            effect ? std::vector<const char*>{"StereoAudioIn", "StereoAudioOut", "Macros4Small", "MasterClock"}
                   : std::vector<const char*>{"MpeMasterMidiToCV", "SynthMode",    "StereoAudioOut",
                                              "Effects",           "Macros4Small", "MasterClock"};
        for (size_t slot = 0; slot < slots.size(); ++slot)
            if (QuorvelanderGUI::DocumentPanel* p = panels[slots[slot]]) racks_->PlacePanel(p, small, int(slot));
    }

    if (!effect && effectsCreated && output_ && effects_) {
        if (auto* former = dynamic_cast<FormerEffectAmountsSource*>(output_)) {
            float delay = 0.0f, reverb = 0.0f;
            if (former->GetFormerEffectAmounts(&delay, &reverb)) {
                if (delay > 0.0f) {
                    effects_->SetInputValue("inDelayOn", 10.0f);
                    effects_->SetInputValue("inDelayAmount", delay);
                }
                if (reverb > 0.0f) {
                    effects_->SetInputValue("inReverbOn", 10.0f);
                    effects_->SetInputValue("inReverbAmount", reverb);
                }
            }
        }
    }
}

void Document::InternalConnect(int kind, Module* producer, const std::string& output, Module* consumer,
                               const std::string& input, int site) {
    static const char* const labels[] = {"InternalMidiConnect", kInternalAudioConnectLabel, "InternalCVConnect"};
    const char* label = labels[kind];
    if (!producer) {
        std::fprintf(stderr, "%s: %s is null for connection at line %d.\n", label, "producerModule", site);
        return;
    }
    if (!consumer) {
        std::fprintf(stderr, "%s: %s is null for connection at line %d.\n", label, "consumerModule", site);
        return;
    }
    auto missing = [&](const std::string& name) {
        std::fprintf(stderr, "%s: I/O %s not found for connection at line %d.\n", label, name.c_str(), site);
    };
    if (kind == 0) {
        Module::MidiOutputEntry* out = producer->FindMidiOutput(output);
        MidiInputDesc* in = consumer->FindMidiInput(input);
        if (!out) return missing(output);
        if (!in) return missing(input);
        in->Connect(out->midi, producer);
    } else if (kind == 1) {
        Module::AudioOutputEntry* out = producer->FindAudioOutput(output);
        AudioInputDesc* in = consumer->FindAudioInput(input);
        if (!out) return missing(output);
        if (!in) return missing(input);
        in->ConnectToAudioOutput(out->buffer, producer, false);
    } else {
        Module::CVOutputEntry* out = producer->FindCVOutput(output);
        CVInputDesc* in = consumer->FindCVInput(input);
        if (!out) return missing(output);
        if (!in) return missing(input);
        in->SetMainSource(&out->output->link->value, producer, kSourceCVOutput);
    }
}

void Document::CreateInputOutputPaths() {
    const bool effect = IsEffectTopology();
    const kiv::Llon nil;
    Module* hostOut = CreateSpecialModule("InternalStereoAudioOut", 1, nil);
    Module* limiter = CreateSpecialModule("InternalOutputLevelLimiter", 1, nil);
    Module* hostIn = nullptr;
    Module* dryWet = nullptr;
    if (effect) {
        hostIn = CreateSpecialModule("InternalStereoAudioIn", 1, nil);
        dryWet = CreateSpecialModule("InternalEffectDryWet", 1, nil);
    } else {
        Module* midiIn = CreateSpecialModule("QuorvelanderMidiInput", 1, nil);
        Module* tuner = CreateSpecialModule("QuorvelanderMasterTuner", 1, nil);
        Module* keys = CreateSpecialModule("OnScreenSmallKeyboard", 1, nil);
        Module* mpe = CreateSpecialModule("QuorvelanderMpePreprocessor", 1, nil);
        Module* allocator = CreateSpecialModule("QuorvelanderMpeAllocator", 1, nil);
        CreateSpecialModule("QuorvelanderOneBufferMidiDelay", voiceCount_, nil);
        Module* keyboard = FindTopRackModule("MpeMasterMidiToCV");
        if (keyboard) {
            InternalConnect(0, keys, "outMidi", midiIn, "inMidi2", 1);
            InternalConnect(0, midiIn, "outMidi", tuner, "inMidi", 2);
            InternalConnect(0, tuner, "outMidi", mpe, "inMidi", 3);
            InternalConnect(0, mpe, "outMidi", allocator, "inMidi", 4);
            for (size_t v = 0; v < keyboard->GetVoiceCount(); ++v)
                InternalConnect(0, allocator, "outMidi" + std::to_string(v + 1), keyboard->GetVoice(v), "inMidi", 5);
        } else {
            std::fprintf(stderr, "CreateInputOutputPaths: Failed to find MasterMidiToCV module. MIDI input will not work.\n");
        }
    }
    Module* vca = CreateSpecialModule("OutputVCA", 1, nil);
    vca->SetInputValue("inMode", 1.0f);
    Module* mixer = CreateSpecialModule("Polymixer", 1, nil);

    kiv::Llon saved[4];
    if (savedEffects_.IsTable()) {
        static const char* const expected[] = {"OutputEffectDelay", "OutputEffectReverb", "OutputEffectDistortion",
                                               "OutputEffectChorus"};
        static const char* const complaint[] = {
            "Document::CreateInputOutputPaths: expected effect 0 to be a delay, got %s\n",
            "Document::CreateInputOutputPaths: expected effect 1 to be a reverb, got %s\n",
            "Document::CreateInputOutputPaths: expected effect 2 to be a distortion, got %s\n",
            "Document::CreateInputOutputPaths: expected effect 3 to be a chorus, got %s\n"};
        for (const kiv::Llon& item : savedEffects_.positional) {
            if (!item.IsTable()) throw std::runtime_error("Llon: trying to index " + std::string(kiv::Llon::KindName(item.kind())) + ".");
            const int64_t id = Whole(Item(item, 3), -1);
            if (id < kEffectDelayId || id > kEffectChorusId) continue;
            const size_t k = size_t(id - kEffectDelayId);
            const std::string type = Item(item, 1).string;
            if (type != expected[k]) {
                std::fprintf(stderr, complaint[k], kiv::PrintableText(type).c_str());
                continue;
            }
            saved[k] = item;
        }
    }
    Module* delay = CreateSpecialModule("OutputEffectDelay", 1, saved[0]);
    Module* reverb = CreateSpecialModule("OutputEffectReverb", 1, saved[1]);
    Module* distortion = CreateSpecialModule("OutputEffectDistortion", 1, saved[2]);
    Module* chorus = CreateSpecialModule("OutputEffectChorus", 1, saved[3]);

    if (!effect) HandOverEffectControls(distortion, chorus, delay, reverb);

    Module* out = FindTopRackModule("StereoAudioOut");
    output_ = out;
    if (!out) {
        std::fprintf(stderr, "CreateInputOutputPaths: failed to find StereoAudioOut module. There will be no audio output.\n");
        return;
    }
    for (uint64_t v = 0; v < voiceCount_ && v < out->GetVoiceCount(); ++v) {
        const std::string n = "inAudio" + std::to_string(v + 1);
        InternalConnect(1, out->GetVoice(v), "outAudioLeft", mixer, n + "_1", 10);
        InternalConnect(1, out->GetVoice(v), "outAudioRight", mixer, n + "_2", 11);
    }
    InternalConnect(1, mixer, "outAudio1", distortion, "inAudio1", 20);
    InternalConnect(1, mixer, "outAudio2", distortion, "inAudio2", 21);
    InternalConnect(1, distortion, "outAudio1", chorus, "inAudioLeft", 22);
    InternalConnect(1, distortion, "outAudio2", chorus, "inAudioRight", 23);
    InternalConnect(1, chorus, "outAudioLeft", delay, "inAudioLeft", 24);
    InternalConnect(1, chorus, "outAudioRight", delay, "inAudioRight", 25);
    InternalConnect(1, delay, "outAudioLeft", reverb, "inAudioLeft", 26);
    InternalConnect(1, delay, "outAudioRight", reverb, "inAudioRight", 27);
    if (effect) {
        if (Module* input = FindTopRackModule("StereoAudioIn")) {
            InternalConnect(1, hostIn, "outAudioLeft", input, "inAudioLeft", 30);
            InternalConnect(1, hostIn, "outAudioRight", input, "inAudioRight", 31);
            InternalConnect(1, input, "outAudioLeft", dryWet, "inSignal1_1", 32);
            InternalConnect(1, input, "outAudioRight", dryWet, "inSignal2_1", 33);
        }
        InternalConnect(2, out, "outDryWetPassthrough", dryWet, "inCrossfade", 34);
        InternalConnect(2, out, "outDryWetCurvePassthrough", dryWet, "inCrossfadeCurve", 35);
        InternalConnect(1, mixer, "outAudio1", vca, "inSignal1", 36);
        InternalConnect(1, mixer, "outAudio2", vca, "inSignal2", 37);
        InternalConnect(1, vca, "outSignal1", dryWet, "inSignal1_2", 38);
        InternalConnect(1, vca, "outSignal2", dryWet, "inSignal2_2", 39);
        InternalConnect(1, dryWet, "outSignal1", limiter, "inAudio1", 40);
        InternalConnect(1, dryWet, "outSignal2", limiter, "inAudio2", 41);
    } else {
        InternalConnect(1, reverb, "outAudioLeft", vca, "inSignal1", 50);
        InternalConnect(1, reverb, "outAudioRight", vca, "inSignal2", 51);
        InternalConnect(1, vca, "outSignal1", limiter, "inAudio1", 52);
        InternalConnect(1, vca, "outSignal2", limiter, "inAudio2", 53);
    }
    InternalConnect(1, limiter, "outAudio1", hostOut, "inAudioLeft", 60);
    InternalConnect(1, limiter, "outAudio2", hostOut, "inAudioRight", 61);

    // The VCA's gain follows the Output module's gain control.
    Module::CVOutputEntry* gain = out->FindCVOutput("outGainPassthrough");
    AudioInputDesc* amplitude = vca->FindAudioInput("inAmplitude1");
    if (!gain)
        std::fprintf(stderr, "%s: I/O %s not found for connection at line %d.\n", kInternalAudioConnectLabel,
                     "outGainPassthrough", 70);
    else if (!amplitude)
        std::fprintf(stderr, "%s: I/O %s not found for connection at line %d.\n", "InternalCVConnect", "inAmplitude1", 70);
    else
        amplitude->ConnectToCVOutput(gain->output, out, true);
    InternalConnect(2, out, "outLimiterPassthrough", limiter, "inActive", 71);

    if (Module* clock = FindTopRackModule("MasterClock")) {
        Module::CVOutputEntry* tempo = clock->FindCVOutput("outTempo");
        CVInputDesc* delayInput = delay->FindCVInput("inDelay");
        if (!tempo)
            std::fprintf(stderr, "%s: I/O %s not found for connection at line %d.\n", "CreateInputOutputPaths",
                         "outTempo", 80);
        else if (!delayInput)
            std::fprintf(stderr, "%s: I/O %s not found for connection at line %d.\n", "CreateInputOutputPaths",
                         "inDelay", 80);
        else
            delayInput->SetModulationSource(0, &tempo->output->link->value, clock, kSourceCVOutput);
        delay->SetInputModAttenuverter("inDelay", 0, -5.0f);
    } else {
        std::fprintf(stderr, "CreateInputOutputPaths: failed to find MasterClock module. Delay will not be synchronized.\n");
    }
}

// The output effects read their on/off and amount from the Effect Panel module. The link is made on
// the modules themselves, so the panel's values, saved patches and host parameters reach the audio
// whether or not any panel exists; the panels, when they exist, are then joined so that both sides
// show and edit that one value.
void Document::HandOverEffectControls(Module* distortion, Module* chorus, Module* delay, Module* reverb) {
    if (!effects_) return;
    Module* const targets[] = {distortion, chorus, delay, reverb};
    for (const EffectControlPair& pair : kEffectControlPairs) {
        Module* target = targets[pair.effect];
        if (!target) continue;
        // Only read, as the target's source: its writers notify the effects module.
        CVInputDesc* own = effects_->FindCVInput(pair.own);
        const float* value = own ? own->KnobWord().View().Address() : nullptr;
        CVInputDesc* input = target->FindCVInput(pair.targetName);
        if (value && input) input->SetMainSource(value, effects_, kSourcePanelControl);
    }
    JoinEffectPanels();
}

void Document::JoinEffectPanels() {
    QuorvelanderGUI::DocumentPanel* effectsPanel = effects_ ? racks_->GetPanelForModule(effects_) : nullptr;
    if (!effectsPanel) return;
    for (const EffectControlPair& pair : kEffectControlPairs)
        if (QuorvelanderGUI::DocumentPanel* target = GetSpecialModuleGUI(pair.key))
            effectsPanel->TakeOverControl(pair.own, target, pair.targetName);
}

}  // namespace Quorvelander
