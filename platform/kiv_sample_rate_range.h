// The sample rates the engine runs at: 2 kHz to 768 kHz. Every layer that takes a rate from a
// host checks it here (the engine, its VST2 plug-in object, the VST3 adapter's setup), so the
// limits are written once, in the lowest layer all of them see. Why these two limits is told in
// core/sample_rate_range.h, with the engine block they give.
#pragma once

namespace kiv {

/// Lowest supported sample rate, in Hz: its engine block is one frame.
constexpr float kLowestSampleRate = 2000.0f;
/// Highest supported sample rate, in Hz: the highest rate audio interfaces offer.
constexpr float kHighestSampleRate = 768000.0f;

/// True for the rates the engine runs at; false for anything else, not-a-number included. Takes
/// a double so that a host's double rate is checked before any narrowing.
constexpr bool IsSupportedSampleRate(double rate) { return rate >= kLowestSampleRate && rate <= kHighestSampleRate; }

}  // namespace kiv
