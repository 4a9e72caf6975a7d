// A module's knob, modulation amount or gain word as code outside the engine holds it. The
// message thread and the host's threads write these words while the audio thread reads them
// every block, so each access is a relaxed atomic (a plain move on x86), and each store raises
// the change notice of the words it lands in (watched_values.h), without which the engine may
// never compare them again. Writers hold a ModuleWord, which does both in one call; panels that
// only show a value hold a ModuleWordView.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/watched_values.h"

namespace Quorvelander {

// Any thread: the word's value, read whole.
inline float LoadValue(const float* p) {
    const uint32_t bits = __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_RELAXED);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
// The same load as LoadValue, as the value's bit pattern.
inline uint32_t LoadBits(const float* p) {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(p), __ATOMIC_RELAXED);
}
// Any thread: stores v whole. Outside the engine, stores go through ModuleWord, which also
// raises the notice.
inline void StoreValue(float* p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    __atomic_store_n(reinterpret_cast<uint32_t*>(p), bits, __ATOMIC_RELAXED);
}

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
