// kiv::Llon: the value type of the Llon notation and its text form.
//
// A value is nil, boolean, number (double), string (bytes) or table. A table has a positional
// part (a sequence of values) and a key part (values under string keys, in byte-wise key order).
// Values copy deeply; holders that share one value hold it behind a std::shared_ptr<Llon>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace kiv {

class Llon {
public:
    enum Kind : uint32_t { kNil = 0, kBoolean = 1, kNumber = 2, kString = 3, kTable = 4 };

    // Deepest table nesting that the reader accepts and the writer produces (the top-level
    // table is level 1). Guards both against stack exhaustion on crafted or runaway trees.
    static constexpr int kMaxNestingDepth = 200;

    using PositionalPart = std::vector<Llon>;
    using KeyPart = std::map<std::string, Llon>;   // std::string compares bytes as unsigned

    // Construction. Note: `Llon{}` and `Llon()` are nil; an empty table is Llon::Table().
    // A braced list `Llon{a, b}` is a table of those items, so copy with parentheses: Llon(other).
    Llon() = default;
    Llon(bool value);
    Llon(double value);
    Llon(float value);      // widens exactly
    Llon(uint32_t value);   // widens exactly
    Llon(int value);        // convenience; widens exactly
    Llon(std::string value);
    Llon(const char* value);   // a null pointer gives the empty string
    template <typename T>
    Llon(const T*) = delete;   // no silent pointer-to-bool conversion
    Llon(std::initializer_list<Llon> items);   // a table with these positional items
    Llon(const std::vector<float>& values);    // a table with one number per float
    static Llon Table();                       // an empty table

    Kind kind() const { return kind_; }
    bool IsNil() const { return kind_ == kNil; }
    bool IsBoolean() const { return kind_ == kBoolean; }
    bool IsNumber() const { return kind_ == kNumber; }
    bool IsString() const { return kind_ == kString; }
    bool IsTable() const { return kind_ == kTable; }

    // "nil", "boolean", "number", "string", "table"; "invalid" for any other kind value.
    static const char* KindName(Kind kind);
    const char* KindName() const { return KindName(kind_); }

    // Table operations; each raises std::runtime_error on a value that is not a table.
    std::size_t GetTableSize() const;                            // positional items only
    Llon& IndexByPosition(std::size_t index);                    // grows with nils
    Llon& IndexByKey(const std::string& key);                    // inserts nil when absent
    Llon& Insert(const std::string& key, const Llon& value);     // keeps a present value
    Llon& Append(const Llon& value);

    // Writing. Sets the stream to the classic locale and precision 15, then writes.
    // Raises std::runtime_error (unless noThrow, which writes "nil" in place of the fault).
    std::ostream& Serialize(std::ostream& out, bool noThrow = false, bool compact = false) const;
    std::string ToString(bool noThrow = false, bool compact = false) const;

    // Reading. The raising form reads one value from where the stream stands,
    // with the classic locale and white-space skipping for the duration of the read (the
    // stream's own settings are put back afterwards). The front sets both on the stream for
    // good; with noThrow it turns any error into nil and one line on standard error.
    static Llon Deserialize(std::istream& in);
    static Llon Deserialize(std::istream& in, bool noThrow);
    static Llon FromString(const std::string& text, bool noThrow = false);
    // For a text that must hold one value and nothing else (a patch): raises the reader's error
    // "failed to read end of text" at the first byte other than white space from where the
    // stream stands. The notation has no comments, so white space is all that may follow.
    static void ExpectEndOfText(std::istream& in);

    // Fields. Callers read the scalar fields directly; a field that does not belong to the
    // value's kind keeps its empty default (false, 0, empty). Keep them so when writing them.
    bool boolean = false;
    double number = 0.0;
    std::string string;
    PositionalPart positional;   // items of a table
    KeyPart keyed;               // keyed entries of a table
    bool compact = false;        // writing hint: this table and all inside it on one line

private:
    Kind kind_ = kNil;
};

// Value equality: same kind and same value. The `compact` writing hint is not compared, and a
// key-part entry holding nil counts as absent (it is not written as text), so a value and what
// its text reads back as compare equal. Numbers compare as doubles (so NaN is never equal).
bool operator==(const Llon& a, const Llon& b);
inline bool operator!=(const Llon& a, const Llon& b) { return !(a == b); }

// Writes the string in double quotes with the Llon escapes (\000, \n, \r, \", \\).
std::ostream& QuoteLlonString(const std::string& text, std::ostream& out);

// Conversions to plain containers; each raises std::runtime_error with a fixed message that
// says what it expected ("Conversion expected a table", ...).
// Numbers become floats through kiv::ToFloatInRange (core/float_range.h): never inf or NaN.
std::vector<float> LlonToFloatList(const Llon& value);
std::unordered_map<std::string, std::vector<float>> LlonTableToFloatListMap(const Llon& value);
std::unordered_map<std::string, float> LlonTableToFloatMap(const Llon& value);
std::unordered_map<std::string, std::string> LlonTableToStringMap(const Llon& value);
std::string LlonToString(const Llon& value);

}  // namespace kiv
