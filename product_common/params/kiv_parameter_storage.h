// Definitions and normalized values (0..1, what the host exchanges) of a block of plug-in
// parameters. The VST storage holds what the host sees and reports changes to it; the private
// storage holds the engine parameters beyond those and reports nothing.
//
// Threads: values are atomics, read by the audio thread and written by the host, the scripts
// and the engine. Records are defined at set-up and by the scripts; the fields the audio side
// converts with are atomics too, and the texts (name, value names, formatter) are guarded by a
// lock that only text operations take, never the audio side.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "product_common/formatters/kiv_formatter.h"
#include "product_common/params/kiv_parameter_write_count.h"

// A parameter range, optionally skewed so that the default value sits at mid-travel.
struct SkewedRange {
    float min = 0.0f;
    float max = 1.0f;
    float defaultValue = 0.5f;
    float span = 1.0f;
    float skew = 0.0f;   // 1.0 when skewed
    float k = 0.0f;
    float expK = 1.0f;
    float expm1K = 0.0f;
    float invK = 0.0f;
    uint8_t symmetric = 0;   // mirrored around min: 0 gives -max, 0.5 gives min, 1 gives max

    // Sets min, max, default and span; skews when the default is off the middle.
    void Define(float minimum, float maximum, float defaultValue);
    float FromNormalized(float normalized) const;
    // Not clamped: plain values outside the range give normalized values outside 0..1.
    float ToNormalized(float plain) const;
};

// One parameter. Records live in a storage and are not copied.
class ParameterRecord {
public:
    // Changes of the definition made through the record are counted in writes (its storage's).
    explicit ParameterRecord(ParameterWriteCount* writes) : writes_(writes) {}
    ParameterRecord(const ParameterRecord&) = delete;
    ParameterRecord& operator=(const ParameterRecord&) = delete;

    SkewedRange GetRange() const;
    bool IsStepped() const { return stepped_.load(std::memory_order_relaxed); }
    bool CanAutomate() const { return canAutomate_.load(std::memory_order_relaxed); }
    bool IsInverted() const { return inverted_.load(std::memory_order_relaxed); }
    // Raised by every change of the definition.
    uint64_t GetChangeCount() const { return changeCount_.load(std::memory_order_acquire); }

    // Normalized (host) value to plain (engine) value and back, with inversion and steps.
    float PlainFromNormalized(float normalized) const;
    float NormalizedFromPlain(float plain) const;

    // Texts and the formatter: read them on the thread that defines records, or through the
    // storage's text operations.
    const std::string& GetName() const { return name_; }
    const std::vector<std::string>& GetValueNames() const { return valueNames_; }
    const kiv::Formatter& GetFormatter() const { return formatter_; }
    double GetDisplayFactor() const { return displayFactor_; }
    float GetDefinedMin() const { return minCopy_; }
    float GetDefinedMax() const { return maxCopy_; }
    float GetDefinedDefault() const { return defaultCopy_; }

    void SetSymmetric(bool symmetric);

private:
    friend class MultiParameterStorage;

    void StoreRange(const SkewedRange& range);

    std::string name_;
    struct {
        std::atomic<float> min{0.0f}, max{1.0f}, defaultValue{0.5f}, span{1.0f}, skew{0.0f}, k{0.0f}, expK{1.0f},
            expm1K{0.0f}, invK{0.0f};
        std::atomic<uint8_t> symmetric{0};
    } range_;
    float minCopy_ = 0.0f;
    float maxCopy_ = 1.0f;
    float defaultCopy_ = 0.5f;
    kiv::Formatter formatter_ = kiv::Formatter::Get(nullptr);
    double displayFactor_ = 1.0;
    std::vector<std::string> valueNames_;
    std::atomic<bool> stepped_{false};
    std::atomic<bool> canAutomate_{false};
    std::atomic<bool> inverted_{false};
    std::atomic<uint64_t> changeCount_{0};
    ParameterWriteCount* writes_;
};

// Every store of a value or a definition is counted in the storage's own write count.
class MultiParameterStorage {
public:
    MultiParameterStorage(size_t maxNameLength, size_t maxValueLength);
    MultiParameterStorage(const MultiParameterStorage&) = delete;
    MultiParameterStorage& operator=(const MultiParameterStorage&) = delete;
    virtual ~MultiParameterStorage();

    // Appends default records (value 0) or removes records from the end. Set-up only.
    virtual void Resize(size_t count);
    virtual float GetValue(size_t index) const = 0;   // 0 outside
    virtual void SetValue(size_t index, float value) = 0;   // ignored outside
    // Stores value only while the stored value is still expected; whether it stored. No host
    // hears of it. Lock-free: the audio thread may call it.
    virtual bool ReplaceValue(size_t index, float expected, float value) = 0;
    // Stores, then reports the change as host automation where there is a host; the host's answer.
    virtual intptr_t SetValueAndNotifyHost(size_t index, float value) = 0;
    virtual void BeginEdit(size_t index) = 0;
    virtual void EndEdit(size_t index) = 0;
    // Asks the host to re-read names and texts.
    virtual void UpdateHostDisplay() = 0;

    size_t GetRecordCount() const { return records_.size(); }
    // Any thread: how many values and definitions were stored here so far (ParameterWriteCount).
    uint64_t GetWriteCount() const { return writes_.Read(); }
    // Null outside. The address stays valid until a Resize removes the record. Inline: the
    // audio thread looks every parameter up once a block.
    const ParameterRecord* GetRecord(size_t index) const {
        return index < records_.size() ? &records_[index] : nullptr;
    }

    // Defines record index; an index outside changes nothing, and so does a definition whose
    // name, range and flags equal the stored ones (formatter, factor and names stay too).
    // An unknown formatter name gives the default formatter.
    void SetRecord(size_t index, const char* name, float min, float max, float defaultValue, bool stepped,
                   bool canAutomate, bool inverted, const char* formatterName, float displayFactor,
                   const std::vector<std::string>& valueNames);

    // Text of a plain value: the step name of a stepped record with names, otherwise the
    // record's formatter on plain x display factor; "N/A" outside. Returns the formatter's count.
    int FormatValue(size_t index, float plainValue, char* text, size_t size) const;
    // Text the host shows for index (at most 7 characters and the terminator, 8 bytes): empty
    // unless index < hostVisibleCount; from the stored value.
    void GetDisplayText(size_t index, size_t hostVisibleCount, char* text) const;
    std::string GetName(size_t index) const;   // empty outside

    // Limits the scripts read; not enforced here.
    size_t GetMaxNameLength() const { return maxNameLength_; }
    size_t GetMaxValueLength() const { return maxValueLength_; }

protected:
    // Counts one store of a value or a definition just made.
    void CountWrite() { writes_.NoteWrite(); }

    size_t maxNameLength_;
    size_t maxValueLength_;

private:
    ParameterWriteCount writes_;   // before records_, which count in it
    std::deque<ParameterRecord> records_;
    mutable std::mutex textLock_;
};

// Storage with its own values, one atomic word each.
class MultiParameterStorageWithValues : public MultiParameterStorage {
public:
    using MultiParameterStorage::MultiParameterStorage;
    void Resize(size_t count) override;
    float GetValue(size_t index) const override;
    void SetValue(size_t index, float value) override;
    bool ReplaceValue(size_t index, float expected, float value) override;
    size_t GetValueCount() const { return valueCount_; }

private:
    std::unique_ptr<std::atomic<float>[]> values_;
    size_t valueCount_ = 0;
};

// What the VST storage needs of the plug-in object that owns it.
class MultiParameterStorageHost {
public:
    virtual ~MultiParameterStorageHost() = default;
    // Host automation of one parameter (normalized value); the host's answer, 0 without a host.
    virtual intptr_t AutomateParameter(size_t index, float value) = 0;
    virtual void BeginParameterEdit(size_t index) = 0;
    virtual void EndParameterEdit(size_t index) = 0;
    virtual void UpdateParameterDisplay() = 0;
    virtual std::string GetHostVendorString() = 0;
};

// The parameters the host sees.
class MultiParameterStorageVST : public MultiParameterStorageWithValues {
public:
    // Lengths 64 and 8; a "MAGIX" host gets names of 8. The host may be null.
    explicit MultiParameterStorageVST(MultiParameterStorageHost* host);
    intptr_t SetValueAndNotifyHost(size_t index, float value) override;
    void BeginEdit(size_t index) override;
    void EndEdit(size_t index) override;
    void UpdateHostDisplay() override;

private:
    MultiParameterStorageHost* host_;
};

// Engine parameters the host does not see; reports nothing.
class MultiParameterStoragePrivate : public MultiParameterStorageWithValues {
public:
    MultiParameterStoragePrivate();
    intptr_t SetValueAndNotifyHost(size_t index, float value) override;
    void BeginEdit(size_t index) override {}
    void EndEdit(size_t index) override {}
    void UpdateHostDisplay() override {}
};
