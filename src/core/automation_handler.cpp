/*
 * Converts between host parameters in 0..1 and knob values, and keeps the table that joins the
 * two. Links are held by parameter index, with a second map from each value's address back to its
 * index. AddLink fills both and must keep them in step, since FindLinkIndex goes in through the
 * address and the other lookups through the index.
 */
#include "core/automation_handler.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "core/input_desc.h"

namespace Quorvelander {

float CVInputNormalizedToValue(double x, const CVInputDesc* d) {
    if (d && d->HasValueList()) {
        const size_t n = d->valueList.size();
        // Cuts 0..1 into n equal steps: with 4 entries, 0.5 gives entry 2, while 1.0 gives 4 and
        // is clamped to 3 below.
        double k = std::floor(double(n) * x);
        // Written as a negation so that NaN, which fails every comparison, also lands on entry 0.
        if (!(k >= 0.0)) k = 0.0;
        if (k > double(n - 1)) k = double(n - 1);
        return d->valueList[size_t(k)];
    }
    if (d && d->IsBounded()) {
        const double range = double(d->max) - double(d->min);
        if (d->kind == kCVInputQuadratic) return float(double(d->min) + range * x * x);
        return float(double(d->min) + range * x);
    }
    return float(10.0 * x);
}

double CVInputValueToNormalized(float v, const CVInputDesc* d) {
    if (d && d->HasValueList()) {
        const size_t n = d->valueList.size();
        size_t smaller = 0;
        for (size_t k = 0; k < n; ++k) {
            // Dividing by n - 1 puts the last entry at 1.0 and still converts back to the same
            // entry: entry 2 of 4 gives 0.667, and floor(4 * 0.667) is 2.
            if (d->valueList[k] == v) return double(k) / double(n - 1);
        }
        // For a value not in the list, the count of smaller entries serves as its position: 3 in
        // {1, 2, 4, 8} gives 2 / 3, which converts back to 4.
        for (float e : d->valueList)
            if (e < v) ++smaller;
        return smaller == n ? 1.0 : double(smaller) / double(n - 1);
    }
    double mn = 0.0, mx = 10.0;
    if (d && d->IsBounded()) {
        mn = d->min;
        mx = d->max;
    }
    const double r = (double(v) - mn) / (mx - mn);
    if (!(r >= 0.0)) return 0.0;
    if (r > 1.0) return 1.0;
    // The root undoes the squaring above: over 0..10, 0.5 becomes 2.5, whose ratio 0.25 gives 0.5
    // again.
    return (d && d->kind == kCVInputQuadratic) ? std::sqrt(r) : r;
}

void AutomationHandler::AddLink(uint64_t index, const ModuleWord& value, const CVInputDesc* descriptor) {
    if (index >= links_.size()) links_.resize(index + 1);
    Link& link = links_[index];
    if (link.value) {
        auto it = indexByValue_.find(link.value.View().Address());
        // The address may since have been taken over by another index, whose entry has to stay.
        if (it != indexByValue_.end() && it->second == index) indexByValue_.erase(it);
        link = Link{};
    }
    link = Link{value, descriptor};
    if (!value) return;
    const float* address = value.View().Address();
    auto it = indexByValue_.find(address);
    // The latest index wins the reverse lookup; the earlier link stays in links_ and still reads
    // and writes the shared value.
    if (it != indexByValue_.end()) {
        std::fprintf(stderr, "AutomationHandler::AddLink: ERROR - Two automation parameters on the same pointer\n");
        indexByValue_.erase(it);
    }
    indexByValue_[address] = index;
}

void AutomationHandler::SetParameterValue(uint64_t index, double normalized) {
    if (index >= links_.size() || !links_[index].value) return;
    links_[index].value.Store(CVInputNormalizedToValue(normalized, links_[index].descriptor));
}

double AutomationHandler::GetParameterValue(uint64_t index) const {
    if (index >= links_.size() || !links_[index].value) return 0.0;
    return CVInputValueToNormalized(links_[index].value.Load(), links_[index].descriptor);
}

uint64_t AutomationHandler::FindLinkIndex(ModuleWordView value) const {
    if (!value) return kNoLink;
    auto it = indexByValue_.find(value.Address());
    if (it == indexByValue_.end()) return kNoLink;
    if (it->second >= links_.size() || links_[it->second].value.View() != value) return kNoLink;
    return it->second;
}

const CVInputDesc* AutomationHandler::GetDescriptor(uint64_t index) const {
    return index < links_.size() ? links_[index].descriptor : nullptr;
}

}  // namespace Quorvelander
