// A module's knob, modulation amount or gain word as code outside the engine holds it. The
// message thread and the host's threads write these words while the audio thread reads them
// every block. Writers, panels and the audio thread's ramps access a word singly as the relaxed
// atomic it is (quillcore4/qc4_shared_word.h). The audio thread's check for changes
// (WatchedValues::AnyDiffers) is the exception: outside thread-sanitized builds it reads the
// packed words with aligned 16-byte loads, which the compiler sees as plain loads and x86-64
// performs reading each of the four words whole, so no word is seen torn; thread-sanitized builds
// read them there as relaxed atomics too. Each store raises the change notice of the words it
// lands in (watched_values.h), without which the engine may never compare them again. Writers
// hold a ModuleWord, which does both in one call; panels that only show a value hold a
// ModuleWordView.
#pragma once

#include "core/watched_values.h"
#include "quillcore4/qc4_shared_word.h"

namespace Quorvelander {

// Any thread: LoadValue and LoadBits read a word whole; StoreValue stores one whole. Outside the
// engine, stores go through ModuleWord, which also raises the notice.
using qc4::LoadBits;
using qc4::LoadValue;
using qc4::StoreValue;

// A knob, amount or gain word to read only. Copyable, and valid as long as the module whose
// word it shows; empty, it shows 0.
class ModuleWordView {
public:
    ModuleWordView() = default;
    explicit ModuleWordView(const float* word) : word_(word) {}

    // True when it shows some module's word.
    bool IsSet() const { return word_ != nullptr; }
    explicit operator bool() const { return IsSet(); }
    // Any thread: the word's value (0 when empty).
    float Load() const { return word_ ? LoadValue(word_) : 0.0f; }
    // Where the word lives: tells words apart, and serves displays that read words of any kind
    // (an LED's, an output's) through one pointer, with LoadValue.
    const float* Address() const { return word_; }

    friend bool operator==(ModuleWordView a, ModuleWordView b) { return a.word_ == b.word_; }
    friend bool operator!=(ModuleWordView a, ModuleWordView b) { return a.word_ != b.word_; }

private:
    const float* word_ = nullptr;
};

// A writable knob, amount or gain word and the notice every store into it raises. Copyable, and
// valid as long as the module whose word it holds; empty, it stores nothing and shows 0.
class ModuleWord {
public:
    ModuleWord() = default;
    // Engine side: word and the notice a store into it must raise.
    ModuleWord(float* word, ChangeNotice notice) : word_(word), notice_(notice) {}

    // True when it holds some module's word.
    bool IsSet() const { return word_ != nullptr; }
    explicit operator bool() const { return IsSet(); }
    // Any thread: the word's value (0 when empty).
    float Load() const { return word_ ? LoadValue(word_) : 0.0f; }
    // Any thread: stores v whole, then raises the notice, so the engine compares the word in its
    // next block (nothing when empty).
    void Store(float v) const {
        if (!word_) return;
        StoreValue(word_, v);
        notice_.Raise();
    }
    // The same word, to read only.
    ModuleWordView View() const { return ModuleWordView(word_); }

    friend bool operator==(const ModuleWord& a, const ModuleWord& b) { return a.word_ == b.word_; }
    friend bool operator!=(const ModuleWord& a, const ModuleWord& b) { return a.word_ != b.word_; }

private:
    float* word_ = nullptr;
    ChangeNotice notice_;
};

}  // namespace Quorvelander
