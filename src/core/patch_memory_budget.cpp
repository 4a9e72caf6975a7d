/*
 * Estimates how much memory a patch takes, compares it with kPatchMemoryBudget and words the
 * refusals. The estimate is modules times voices times the factory's bytes per voice, taken either
 * from the saved racks or from the modules of the running patch. Sums and products stop at the
 * largest 64-bit value, so an absurd count reads as over the budget instead of wrapping to a small
 * number. When a patch does not fit, the rate search at the end asks a caller's function for the
 * need at each common sample rate, from the highest down.
 */
#include "core/patch_memory_budget.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/document.h"
#include "core/module_factory.h"
#include "core/patch_module_limit.h"
#include "core/sample_rate_range.h"
#include "core/synth_state.h"

namespace Quorvelander {

namespace {

// Lets the callers read a record without checking its shape first: a value that is no table, or
// one too short, yields the shared empty value. That value is static because a reference to it is
// returned.
const kiv::Llon& ItemOf(const kiv::Llon& table, size_t i) {
    static const kiv::Llon nil;
    return (table.IsTable() && i < table.positional.size()) ? table.positional[i] : nil;
}

// The test comes before the addition because an unsigned sum wraps: the largest value less 1, plus
// 5, would give 3, and gives the largest value here.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The division tells whether the product fits without forming it, and the test for zero keeps it
// from dividing by zero. For 2^40 times 2^30 the limit is 2^34 - 1, so the result is the largest
// value.
uint64_t SaturatingMultiply(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// A whole number of units as it is, else rounded to `places` decimals (1 or 2), by integer
// arithmetic: the text never depends on the C locale.
std::string InUnits(uint64_t bytes, uint64_t unit, const char* name, int places) {
    if (bytes % unit == 0) return std::to_string(bytes / unit) + " " + name;
    const uint64_t scale = places == 2 ? 100 : 10;
    // Counts tenths or hundredths of the unit, rounding halves up. 2047 KiB in MiB gives 10 + 10 =
    // 20 tenths, so the carry reaches the whole part and the text is 2.0 MiB. Whole units and
    // remainder are scaled apart because bytes times scale could overflow.
    const uint64_t parts = bytes / unit * scale + (bytes % unit * scale + unit / 2) / unit;
    std::string fraction = std::to_string(parts % scale);
    // Restores leading zeros: 105 hundredths leave a fraction of 5, which has to read 1.05 and not
    // 1.5.
    if (fraction.size() < size_t(places)) fraction.insert(0, size_t(places) - fraction.size(), '0');
    return std::to_string(parts / scale) + "." + fraction + " " + name;
}

}  // namespace

std::string MemoryText(uint64_t bytes) {
    constexpr uint64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10;
    // Two decimals of GiB tell a patch just over the budget from the budget itself.
    if (bytes >= kGiB) return InUnits(bytes, kGiB, "GiB", 2);
    if (bytes >= kMiB) return InUnits(bytes, kMiB, "MiB", 1);
    if (bytes >= kKiB) return InUnits(bytes, kKiB, "KiB", 1);
    return std::to_string(bytes) + " bytes";
}

// Works on the saved text alone, before any module exists. Records are grouped by the type name
// they carry, so the factory is asked for a figure once per name. A name it does not know adds 0
// bytes.
PatchMemoryNeed AddUpPatchMemory(const kiv::Llon& racks, ModuleFactory& factory, uint64_t voices, float sampleRate) {
    // Per type: how many records name it, and what one module of it needs.
    std::map<std::string, std::pair<uint64_t, uint64_t>> byType;
    for (const kiv::Llon& rack : racks.positional) {
        // A rack is either a table with its records under "contents" or the list of records
        // itself, so the rack serves as its own contents until that key is found.
        const kiv::Llon* contents = &rack;
        if (rack.IsTable()) {
            auto it = rack.keyed.find("contents");
            if (it != rack.keyed.end()) contents = &it->second;
        }
        if (!contents->IsTable()) continue;   // the load reports it
        for (const kiv::Llon& record : contents->positional) {
            const kiv::Llon& kind = ItemOf(record, 0);
            const kiv::Llon& type = ItemOf(record, 1);
            if (!kind.IsString() || kind.string != "Module" || !type.IsString()) continue;
            if (factory.IsSpecialModuleType(type.string)) continue;   // left out by the load
            auto it = byType.find(type.string);
            if (it == byType.end()) {
                const uint64_t perModule = SaturatingMultiply(factory.GetVoiceBytes(type.string, sampleRate), voices);
                it = byType.emplace(type.string, std::make_pair(uint64_t(0), perModule)).first;
            }
            ++it->second.first;
        }
    }
    PatchMemoryNeed need;
    uint64_t largestTotal = 0;
    for (const auto& [type, entry] : byType) {
        const uint64_t total = SaturatingMultiply(entry.first, entry.second);
        need.bytes = SaturatingAdd(need.bytes, total);
        // The strict comparison keeps the first of equal totals, and the map is sorted by name, so
        // the same patch names the same type each time. A type that needs 0 bytes can never be the
        // largest.
        if (total > largestTotal) {
            largestTotal = total;
            need.largestType = type;
            need.largestCount = entry.first;
            need.largestModuleBytes = entry.second;
        }
    }
    if (!need.largestType.empty()) {
        // Display names are stored under registered names, while the saved record may hold an
        // alias, hence the lookup in two steps. An empty display name leaves the type name in
        // place.
        const std::string nice = factory.GetNiceNameForTypeName(factory.ResolveAlias(need.largestType));
        if (!nice.empty()) need.largestType = nice;
    }
    return need;
}

std::string PatchOverBudgetMessage(const PatchMemoryNeed& need, float sampleRate) {
    const long long hertz = std::llround(double(sampleRate));
    std::string text = "The patch needs " + MemoryText(need.bytes) + " of memory at " + std::to_string(hertz) + " Hz";
    // Three modules read as "(3 X modules, 20 MiB each)" and a single one as "(1 X module, 20
    // MiB)".
    if (need.largestCount > 0)
        text += " (" + std::to_string(need.largestCount) + " " + need.largestType +
                (need.largestCount == 1 ? " module, " : " modules, ") + MemoryText(need.largestModuleBytes) +
                (need.largestCount == 1 ? ")" : " each)");
    return text + ", more than the " + MemoryText(kPatchMemoryBudget) + " a patch may take.";
}

namespace {

// Modules of each type of the running patch (internal ones left out) and their most voices.
uint64_t CountRunningModules(SynthState& state, std::map<std::string, uint64_t>& modulesOfType) {
    // As AddUpPatchMemory reads the saved text: every record with the patch's voice count.
    uint64_t voices = 1;
    for (Module* m : state.GetModulesNotRemoved()) {
        if (m->HasTag(kIgnoredConnectionTag)) continue;   // internal: never saved
        // The highest voice count is applied to every module: with one module of 1 voice and
        // another of 8, both are charged for 8.
        voices = std::max<uint64_t>(voices, m->GetVoiceCount());
        ++modulesOfType[m->GetTypeName()];
    }
    return voices;
}

}  // namespace

uint64_t RunningPatchMemory(SynthState& state, const ModuleFactory& factory, const std::string& addedType) {
    std::map<std::string, uint64_t> modulesOfType;
    const uint64_t voices = CountRunningModules(state, modulesOfType);
    // An empty name asks about the patch as it stands. The added module is charged at the running
    // patch's voice count, and GetVoiceBytes resolves the name if it is an alias.
    if (!addedType.empty()) ++modulesOfType[addedType];
    const float rate = state.GetSampleRate();
    uint64_t bytes = 0;
    for (const auto& [type, count] : modulesOfType)
        bytes = SaturatingAdd(bytes, SaturatingMultiply(count, SaturatingMultiply(factory.GetVoiceBytes(type, rate), voices)));
    return bytes;
}

// Unlike RunningPatchMemory it takes the rate from the caller, so it can tell what the same patch
// would need at a rate that is not in use.
PatchMemoryNeed RunningPatchNeed(SynthState& state, const ModuleFactory& factory, float sampleRate) {
    std::map<std::string, uint64_t> modulesOfType;
    const uint64_t voices = CountRunningModules(state, modulesOfType);
    PatchMemoryNeed need;
    uint64_t largestTotal = 0;
    for (const auto& [type, count] : modulesOfType) {
        const uint64_t perModule = SaturatingMultiply(factory.GetVoiceBytes(type, sampleRate), voices);
        const uint64_t total = SaturatingMultiply(count, perModule);
        need.bytes = SaturatingAdd(need.bytes, total);
        if (total > largestTotal) {
            largestTotal = total;
            need.largestType = type;
            need.largestCount = count;
            need.largestModuleBytes = perModule;
        }
    }
    if (!need.largestType.empty()) {
        const std::string nice = factory.GetNiceNameForTypeName(need.largestType);
        if (!nice.empty()) need.largestType = nice;
    }
    return need;
}

// The limit on the number of modules is tested first, then the memory with the new module
// included. A need equal to the budget still fits. The reason is written only on a refusal, and
// only when the caller passes a string for it.
bool PatchHasRoomFor(SynthState& state, const ModuleFactory& factory, const std::string& typeName, std::string* why) {
    if (CountPatchModules(state) >= kMaxPatchModules) {
        if (why) *why = PatchFullMessage();
        return false;
    }
    const uint64_t need = RunningPatchMemory(state, factory, typeName);
    if (need > kPatchMemoryBudget) {
        if (why) {
            const long long hertz = std::llround(double(state.GetSampleRate()));
            *why = "With one more " + factory.GetNiceNameForTypeName(factory.ResolveAlias(typeName)) +
                   " the patch would need " + MemoryText(need) + " of memory at " + std::to_string(hertz) +
                   " Hz, more than the " + MemoryText(kPatchMemoryBudget) + " a patch may take.";
        }
        return false;
    }
    return true;
}

// The order from high to low is part of the contract: HighestFittingRate returns the first rate
// that fits, so a rate added out of order could hide a higher one.
const std::vector<float>& CommonSampleRates() {
    static const std::vector<float> rates = {768000.0f, 705600.0f, 384000.0f, 352800.0f, 192000.0f, 176400.0f,
                                             96000.0f,  88200.0f,  48000.0f,  44100.0f,  32000.0f,  22050.0f,
                                             16000.0f,  11025.0f,  8000.0f};
    return rates;
}

float HighestFittingRate(const std::function<uint64_t(float)>& needAt) {
    // Every rate is tried: what a module needs need not grow in step with the rate.
    for (float rate : CommonSampleRates())
        if (IsSupportedSampleRate(rate) && needAt(rate) <= kPatchMemoryBudget) return rate;
    return 0.0f;
}

// Each sentence starts with a space so that it can follow another message directly. The need
// passed in should describe the same patch as needAt, since its largest type is the one named when
// no rate fits.
std::string FittingRateAdvice(const PatchMemoryNeed& need, const std::function<uint64_t(float)>& needAt) {
    if (const float rate = HighestFittingRate(needAt); rate > 0.0f)
        return " It fits at " + std::to_string(std::llround(double(rate))) + " Hz.";
    if (need.largestCount > 0)
        return " It fits at no sample rate: it needs fewer " + need.largestType + " modules.";
    return " It fits at no sample rate.";
}

}  // namespace Quorvelander
