// What the test programs built on JUCE's plug-in hosting share (the VST2 libraries' and the VST3
// bundles'): failures printed and counted, the test signal, loading one instance of a file's one
// plug-in type, and a second of audio through an instance.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace juce_host_checks {

inline int gFailures = 0;

/** Prints and counts a failure. */
inline void Check(bool ok, const juce::String& what) {
    if (ok) return;
    ++gFailures;
    std::fprintf(stderr, "FAILED: %s\n", what.toRawUTF8());
}

constexpr double kRate = 48000.0;
constexpr int kBlock = 480;

/** The effect's input: a 440 Hz sine at -20 dB. */
inline float Signal(int frame) {
    return 0.1f * float(std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * frame / kRate));
}

/** An instance of the one plug-in type in `path`, or null (counted as a failure). */
template <class Format>
std::unique_ptr<juce::AudioPluginInstance> Load(Format& format, const juce::String& path) {
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, path);
    Check(found.size() == 1, "one plug-in type in " + path);
    if (found.isEmpty()) return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], kRate, kBlock, error);
    Check(instance != nullptr, "instance of " + path + ": " + error);
    return instance;
}

/** Plays one second in blocks (a note at the start with `withNote`); returns the output's peak.
 *  With expectedDelay >= 0 the last block must be the input that many frames late. */
inline float PlaySecond(juce::AudioPluginInstance& plugin, bool withNote, int expectedDelay = -1) {
    const int inputs = plugin.getTotalNumInputChannels();
    const int outputs = plugin.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer(juce::jmax(inputs, outputs), kBlock);
    float peak = 0.0f;
    for (int block = 0, start = 0; start < int(kRate); ++block, start += kBlock) {
        buffer.clear();
        for (int c = 0; c < inputs; ++c)
            for (int i = 0; i < kBlock; ++i) buffer.setSample(c, i, Signal(start + i));
        juce::MidiBuffer midi;
        if (withNote && block == 0) midi.addEvent(juce::MidiMessage::noteOn(1, 60, juce::uint8(100)), 10);
        if (withNote && block == 50) midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
        plugin.processBlock(buffer, midi);
        for (int c = 0; c < outputs; ++c) {
            const auto range = buffer.findMinMax(c, 0, kBlock);
            peak = juce::jmax(peak, std::abs(range.getStart()), std::abs(range.getEnd()));
        }
        bool finite = true;
        for (int c = 0; c < outputs; ++c)
            for (int i = 0; i < kBlock; ++i) finite = finite && std::isfinite(buffer.getSample(c, i));
        Check(finite, "finite output");
        if (expectedDelay >= 0 && start + kBlock >= int(kRate)) {
            float error = 0.0f;
            for (int c = 0; c < outputs; ++c)
                for (int i = 0; i < kBlock; ++i)
                    error = juce::jmax(error, std::abs(buffer.getSample(c, i) - Signal(start + i - expectedDelay)));
            Check(error < 1e-6f, "the input comes back " + juce::String(expectedDelay) + " frames late (error " +
                                     juce::String(error) + ")");
        }
    }
    return peak;
}

/// Moves the state of `first` into a second instance loaded from the same file, plays a second of
/// it and checks that the state comes back byte for byte; `what` names the state in the lines
/// ("state", "preset").
template <class Format>
void CheckStateMovesToASecondInstance(Format& format, const juce::String& path, juce::AudioPluginInstance& first,
                                      bool withNote, const juce::String& name, const juce::String& what) {
    juce::MemoryBlock state;
    first.getStateInformation(state);
    Check(state.getSize() > 100, name + ": " + what + " of " + juce::String(int(state.getSize())) + " bytes");

    auto second = Load(format, path);
    if (!second) return;
    second->prepareToPlay(kRate, kBlock);
    second->setStateInformation(state.getData(), int(state.getSize()));
    PlaySecond(*second, withNote);
    juce::MemoryBlock again;
    second->getStateInformation(again);
    Check(again == state, name + ": the " + what + " survives a round trip");
    second->releaseResources();
}

}  // namespace juce_host_checks
