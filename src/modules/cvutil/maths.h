// Module classes of the "Maths" utilities without conversions of their own: A÷B×C, Bias, Scale
// and Compare.
#pragma once

#include "core/module.h"
#include "quillcore4/cvutil/qc4_a_div_b_by_c.h"
#include "quillcore4/cvutil/qc4_compare.h"
#include "quillcore4/cvutil/qc4_offset_scale.h"

namespace QuorvelanderModules {

class ADivBByC : public Quorvelander::ModuleWrapper<qc4::ADivBByC> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// The three knobs and three outputs; A's and B's first modulation slots at unity.
    void FillIO() override;
};

class Bias : public Quorvelander::ModuleWrapper<qc4::Bias> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// "inSignal", then "outMinus5" .. "outPlus1".
    void FillIO() override;
};

class Scale : public Quorvelander::ModuleWrapper<qc4::Scale> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// "inSignal", then "outDiv10" .. "outMult2".
    void FillIO() override;
};

class Compare : public Quorvelander::ModuleWrapper<qc4::Compare> {
public:
    using ModuleWrapper::ModuleWrapper;
    /// Four signal inputs, comparisons, LEDs, then minimum, middles, maximum and delta.
    void FillIO() override;
};

}  // namespace QuorvelanderModules
