/*
 * Drives two eight-step sequencers from clock edges, one pass per block. Each pass reads its
 * inputs, applies reset, then clock, then a swap or record edge, and finally derives the outputs
 * and LEDs from the resulting state. Because of that order, a reset and a clock in one block
 * restart the sequence and step it at once, and a swap or record acts on the step the clock has
 * just reached. Position and gate persist between blocks.
 */
#include "quillcore4/cvutil/qc4_gate_sequencer.h"

#include <cmath>

namespace qc4 {

using stepseq::kGateOn;
using stepseq::kHighThreshold;
using stepseq::LedLevel;
using stepseq::ReadRising;

void GateSequencer8::ResetSteps() {
    gate = false;
    position = stepseq::kBeforeFirstStep;
    for (bool& s : swapped) s = false;
}

void GateSequencer8::Process(size_t) {
    // The non-short-circuiting | reads both inputs in every block; with || a rise on the first
    // would skip the read of the second.
    const bool resetRise = ReadRising(reset) | ReadRising(manualReset);
    const bool clockRise = ReadRising(clock) | ReadRising(manualClock);
    const bool clockHigh = clock.lastValue >= kHighThreshold || manualClock.lastValue >= kHighThreshold;
    const int stepCount = stepseq::StepCount(sequenceLength.Read());
    const bool swapRise = ReadRising(swapStep);
    bool on[8];
    for (int i = 0; i < 8; ++i) on[i] = steps[i].Read() >= kHighThreshold;

    if (changed_) {
        changed_ = false;
        ResetSteps();
    } else if (resetRise) {
        ResetSteps();
    }

    if (clockRise) {
        position = stepseq::Advance(position, stepCount);
        // Latched on the clock: moving a switch mid-step shows on its program LED at once, but
        // reaches the gate only when that step is clocked again. A switch that is on with its swap
        // flag set gives a low gate.
        gate = on[position] != swapped[position];
    }
    if (swapRise && position >= 0) {
        swapped[position] = !swapped[position];
        // A swap on the clock that starts the step shows at once; otherwise at the step's next turn.
        if (clockRise) gate = !gate;
    }

    const float longValue = gate ? kGateOn : 0.0f;
    // The long gate lasts until a later clock or reset changes it, so adjacent on steps merge; the
    // short gate also needs the clock to be high.
    const float shortValue = clockHigh ? longValue : 0.0f;
    for (int i = 0; i < 8; ++i) stepClocks[i].Set(clockHigh && position == i ? kGateOn : 0.0f);
    longGate.Set(longValue);
    shortGate.Set(shortValue);

    for (int i = 0; i < 8; ++i) {
        stepseq::SetLed(stepRunLeds[i], position == i ? kGateOn : 0.0f);
        stepseq::SetLed(stepProgramLeds[i], on[i] != swapped[i] ? kGateOn : 0.0f);
    }
    stepseq::SetLed(longGateLed, LedLevel(longValue));
    stepseq::SetLed(shortGateLed, LedLevel(shortValue));
}

float GateCVSequencer8::Quantize(float x) { return std::floor(x * 12.0f + 0.5f) * 0.083333336f; }

void GateCVSequencer8::Process(size_t) {
    const bool resetRise = ReadRising(reset) | ReadRising(manualReset);
    const bool clockRise = ReadRising(clock) | ReadRising(manualClock);
    const bool clockHigh = clock.lastValue >= kHighThreshold || manualClock.lastValue >= kHighThreshold;
    const int stepCount = stepseq::StepCount(sequenceLength.Read());
    const bool recordRise = ReadRising(recordTrigger);
    const float recordValue = recordCV.Read();
    const bool quantizeOn = quantize.Read() >= kHighThreshold;
    const float s = rangeStart.Read();
    const float p = pitch.Read();
    const float w = rangeWidth.Read();
    bool gateOn[8];
    for (int i = 0; i < 8; ++i) gateOn[i] = stepGates[i].Read() >= kHighThreshold;

    if (changed_) {
        changed_ = false;
        gate = false;
        position = stepseq::kBeforeFirstStep;
        // Half of the 0..10 knob range: with the default start -5, width 10 and pitch 0 the output
        // rests at 0 V until the first clock.
        currentValue = 5.0f;
        for (bool& r : recorded) r = false;
    } else if (resetRise) {
        gate = false;
        position = stepseq::kBeforeFirstStep;
        for (bool& r : recorded) r = false;
    }

    if (clockRise) {
        position = stepseq::Advance(position, stepCount);
        gate = gateOn[position];
        currentValue = recorded[position] ? recordedValues[position] : stepCVs[position].Read();
    }
    if (recordRise && position >= 0) {
        recorded[position] = true;
        recordedValues[position] = recordValue;
        // Applied at once, with or without a clock in this block: a recorded step plays its
        // voltage unscaled, so keeping the knob value until the next clock would put the raw
        // knob value (0..10) on the output.
        currentValue = recordValue;
    }

    float out;
    // A recorded voltage skips pitch, range and quantization alike.
    if (position >= 0 && recorded[position]) {
        out = currentValue;
    } else {
        // The knob's tenth is its share of the width: knob 7 with start -5, width 10 and pitch 0
        // gives 2 V. Quantization comes last, so it also rounds the pitch offset and the range
        // start.
        out = p + s + w * 0.1f * currentValue;
        if (quantizeOn) out = Quantize(out);
    }
    cv.Set(out);

    const float longValue = gate ? kGateOn : 0.0f;
    const float shortValue = clockHigh ? longValue : 0.0f;
    longGate.Set(longValue);
    shortGate.Set(shortValue);

    for (int i = 0; i < 8; ++i) {
        stepseq::SetLed(stepRunLeds[i], position == i ? kGateOn : 0.0f);
        stepseq::SetLed(stepRecordedLeds[i], recorded[i] ? kGateOn : 0.0f);
        stepseq::SetLed(stepGateLeds[i], gateOn[i] ? kGateOn : 0.0f);
    }
    stepseq::SetLed(quantizeLed, quantizeOn ? kGateOn : 0.0f);
    stepseq::SetLed(longGateLed, LedLevel(longValue));
    stepseq::SetLed(shortGateLed, LedLevel(shortValue));
}

}  // namespace qc4
