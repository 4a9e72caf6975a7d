#include "core/kiv_llon.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <istream>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "core/float_range.h"

namespace kiv {

// ---------------------------------------------------------------------------------------------
// Values

Llon::Llon(bool value) : boolean(value), kind_(kBoolean) {}
Llon::Llon(double value) : number(value), kind_(kNumber) {}
Llon::Llon(float value) : number(static_cast<double>(value)), kind_(kNumber) {}
Llon::Llon(uint32_t value) : number(static_cast<double>(value)), kind_(kNumber) {}
Llon::Llon(int value) : number(static_cast<double>(value)), kind_(kNumber) {}
Llon::Llon(std::string value) : string(std::move(value)), kind_(kString) {}
Llon::Llon(const char* value) : string(value ? value : ""), kind_(kString) {}
Llon::Llon(std::initializer_list<Llon> items) : positional(items), kind_(kTable) {}

Llon::Llon(const std::vector<float>& values) : kind_(kTable) {
    positional.reserve(values.size());
    for (float v : values) positional.emplace_back(v);
}

Llon Llon::Table() {
    Llon t;
    t.kind_ = kTable;
    return t;
}

const char* Llon::KindName(Kind kind) {
    switch (kind) {
        case kNil: return "nil";
        case kBoolean: return "boolean";
        case kNumber: return "number";
        case kString: return "string";
        case kTable: return "table";
    }
    return "invalid";
}

namespace {
[[noreturn]] void RaiseOnNonTable(const char* what, const Llon& v) {
    throw std::runtime_error(std::string(what) + v.KindName() + ".");
}
}  // namespace

std::size_t Llon::GetTableSize() const {
    if (kind_ != kTable) RaiseOnNonTable("Llon: trying to get table size on ", *this);
    return positional.size();
}

Llon& Llon::IndexByPosition(std::size_t index) {
    if (kind_ != kTable) RaiseOnNonTable("Llon: trying to index ", *this);
    if (index >= positional.size()) positional.resize(index + 1);
    return positional[index];
}

Llon& Llon::IndexByKey(const std::string& key) {
    if (kind_ != kTable) RaiseOnNonTable("Llon: trying to index ", *this);
    return keyed[key];
}

Llon& Llon::Insert(const std::string& key, const Llon& value) {
    if (kind_ != kTable) RaiseOnNonTable("Llon: trying to insert in ", *this);
    return keyed.emplace(key, value).first->second;
}

Llon& Llon::Append(const Llon& value) {
    if (kind_ != kTable) RaiseOnNonTable("Llon: trying to insert in ", *this);
    positional.push_back(value);
    return positional.back();
}

bool operator==(const Llon& a, const Llon& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Llon::kNil: return true;
        case Llon::kBoolean: return a.boolean == b.boolean;
        case Llon::kNumber: return a.number == b.number;
        case Llon::kString: return a.string == b.string;
        case Llon::kTable: break;
        default: return true;   // two values of the same invalid kind carry nothing to compare
    }
    if (a.positional != b.positional) return false;
    // Key parts: equal after leaving out nil-valued entries. Walk both maps in key order.
    auto ia = a.keyed.begin(), ib = b.keyed.begin();
    for (;;) {
        while (ia != a.keyed.end() && ia->second.IsNil()) ++ia;
        while (ib != b.keyed.end() && ib->second.IsNil()) ++ib;
        if (ia == a.keyed.end() || ib == b.keyed.end())
            return ia == a.keyed.end() && ib == b.keyed.end();
        if (ia->first != ib->first || ia->second != ib->second) return false;
        ++ia;
        ++ib;
    }
}

// ---------------------------------------------------------------------------------------------
// Conversions

std::vector<float> LlonToFloatList(const Llon& value) {
    if (!value.IsTable()) throw std::runtime_error("Conversion expected a table");
    std::vector<float> result;
    result.reserve(value.positional.size());
    for (const Llon& item : value.positional) {
        if (!item.IsNumber()) throw std::runtime_error("Conversion expected a number");
        result.push_back(ToFloatInRange(item.number));
    }
    return result;
}

std::unordered_map<std::string, std::vector<float>> LlonTableToFloatListMap(const Llon& value) {
    if (!value.IsTable()) throw std::runtime_error("Conversion expected a table");
    std::unordered_map<std::string, std::vector<float>> result;
    for (const auto& [key, item] : value.keyed) result.emplace(key, LlonToFloatList(item));
    return result;
}

std::unordered_map<std::string, float> LlonTableToFloatMap(const Llon& value) {
    if (!value.IsTable()) throw std::runtime_error("Conversion expected a table");
    std::unordered_map<std::string, float> result;
    for (const auto& [key, item] : value.keyed) {
        if (!item.IsNumber()) throw std::runtime_error("Conversion expected a number");
        result.emplace(key, ToFloatInRange(item.number));
    }
    return result;
}

std::unordered_map<std::string, std::string> LlonTableToStringMap(const Llon& value) {
    if (!value.IsTable()) throw std::runtime_error("Conversion expected a table");
    std::unordered_map<std::string, std::string> result;
    for (const auto& [key, item] : value.keyed) result.emplace(key, LlonToString(item));
    return result;
}

std::string LlonToString(const Llon& value) {
    if (!value.IsString()) throw std::runtime_error("Conversion expected a string");
    return value.string;
}

// ---------------------------------------------------------------------------------------------
// Text notation. Character classes are those of the classic "C" locale, by hand,
// so that neither the global C locale nor bytes 0x80-0xFF can change them.

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordByte(char c) { return c == '_' || IsLetter(c) || IsDigit(c); }

// Largest magnitude that is written as a number. The writer prints 15 significant digits, and
// the largest finite double (1.7976931348623157e308) prints as 1.79769313486232e+308, which is
// above it: the reader's double extraction overflows on that text and fails. So the writer's
// ceiling is the largest 15-digit decimal that reads back, 1.79769313486231e+308.
const double kLargestWritable = 1.79769313486231e+308;

void WriteNumber(std::ostream& out, double v) {
    // Non-finite numbers have no text that the reader accepts (it refuses inf and nan), and one
    // such number would make a whole saved text unreadable. So the writer writes NaN as 0 and
    // +-inf (and finite values whose 15-digit text would overflow on reading) as the largest
    // writable magnitude with its sign: the text always reads back.
    if (std::isnan(v)) v = 0.0;
    else if (v > kLargestWritable) v = kLargestWritable;
    else if (v < -kLargestWritable) v = -kLargestWritable;
    // printf's "%.15g" in the C locale, independent of the stream's flags and locale.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    out.write(buf, r.ptr - buf);
}

void WriteKey(std::ostream& out, const std::string& key) {
    bool bare = !key.empty() && (IsLetter(key[0]) || key[0] == '_') && key != "true" &&
                key != "false" && key != "nil";
    for (std::size_t i = 1; bare && i < key.size(); ++i) bare = IsWordByte(key[i]);
    if (bare) {
        out.write(key.data(), static_cast<std::streamsize>(key.size()));
    } else {
        out.put('[');
        QuoteLlonString(key, out);
        out.put(']');
    }
}

struct Writer {
    std::ostream& out;
    bool noThrow;
    std::unordered_set<const Llon*> entered;

    void Fault(const char* message) {
        if (!noThrow) throw std::runtime_error(message);
        out.write("nil", 3);
    }

    void Write(const Llon& v, const std::string& indent, bool compact, int depth) {
        if (!entered.insert(&v).second) return Fault("LLON: circular reference in serialization");
        switch (v.kind()) {
            case Llon::kNil: out.write("nil", 3); return;
            case Llon::kBoolean: v.boolean ? out.write("true", 4) : out.write("false", 5); return;
            case Llon::kNumber: WriteNumber(out, v.number); return;
            case Llon::kString: QuoteLlonString(v.string, out); return;
            case Llon::kTable: break;
            default: return Fault("LLON: trying to serialize an value with an unknown type.");
        }
        // The reader refuses tables nested deeper than kMaxNestingDepth, so the writer does not
        // produce them either: what it writes always reads back.
        if (depth + 1 > Llon::kMaxNestingDepth)
            return Fault("LLON: nesting too deep in serialization");
        if (v.positional.empty() && v.keyed.empty()) {
            out.write("{}", 2);
            return;
        }
        const bool c = compact || v.compact;
        const std::string inner = indent + "  ";
        if (c) out.put('{');
        else out.write("{\n", 2);
        for (const Llon& item : v.positional) {
            if (c) {
                Write(item, inner, true, depth + 1);
                out.put(',');
            } else {
                out.write(inner.data(), static_cast<std::streamsize>(inner.size()));
                Write(item, inner, false, depth + 1);
                out.write(",\n", 2);
            }
        }
        for (const auto& [key, item] : v.keyed) {
            if (item.IsNil()) continue;
            if (c) {
                WriteKey(out, key);
                out.put('=');
                Write(item, inner, true, depth + 1);
                out.put(',');
            } else {
                out.write(inner.data(), static_cast<std::streamsize>(inner.size()));
                WriteKey(out, key);
                out.write(" = ", 3);
                Write(item, inner, false, depth + 1);
                out.write(",\n", 2);
            }
        }
        if (!c) out.write(indent.data(), static_cast<std::streamsize>(indent.size()));
        out.put('}');
    }
};

// ---- reader ----

[[noreturn]] void FailToRead(std::istream& in, const char* what) {
    const long long position = static_cast<std::streamoff>(in.tellg());
    throw std::runtime_error(std::string("Llon::Deserialize: failed to read ") + what +
                             " at character " + std::to_string(position) + ".");
}

// Reads a quoted string whose opening quote is the next byte. White space is kept (unformatted
// reads). On failure the stream is set to failed, so the error names position -1.
bool ReadString(std::istream& in, std::string& s) {
    char quote, c;
    if (!in.get(quote)) return false;
    for (;;) {
        if (!in.get(c)) return false;
        if (c == quote) return true;
        if (c != '\\') {
            s.push_back(c);
            continue;
        }
        if (!in.get(c)) return false;
        if (c == 'n') s.push_back('\n');
        else if (c == 'r') s.push_back('\r');
        else if (c == '\\') s.push_back('\\');
        else if (c == quote) s.push_back(quote);
        else if (c == '0') {
            char z1, z2;
            if (!in.get(z1) || !in.get(z2) || z1 != '0' || z2 != '0') {
                in.setstate(std::ios_base::failbit);
                return false;
            }
            s.push_back('\0');
        } else {
            in.setstate(std::ios_base::failbit);
            return false;
        }
    }
}

// A bare word: a first byte, then "_", letters and digits, each read like a token (white space
// before it skipped). The byte that ends the word is put back.
std::string ReadWord(std::istream& in) {
    std::string word;
    char c;
    if (!(in >> c)) FailToRead(in, "keyword");
    word.push_back(c);
    for (;;) {
        if (!(in >> c)) FailToRead(in, "keyword");
        if (!IsWordByte(c)) {
            in.putback(c);
            return word;
        }
        word.push_back(c);
    }
}

Llon ReadValue(std::istream& in, int depth);

// Reads a table whose "{" is the next byte; `depth` is the number of tables around it.
Llon ReadTable(std::istream& in, int depth) {
    if (depth + 1 > Llon::kMaxNestingDepth) {
        const long long position = static_cast<std::streamoff>(in.tellg());
        throw std::runtime_error("Llon::Deserialize: nesting too deep at character " +
                                 std::to_string(position) + ".");
    }
    char c;
    in >> c;   // the "{"
    Llon table = Llon::Table();
    if (!(in >> c)) FailToRead(in, "table key or value");
    if (c == '}') return table;
    for (;;) {
        if (c == '[') {
            if (!(in >> c) || (c != '"' && c != '\'')) FailToRead(in, "table key");
            in.putback(c);
            std::string key;
            if (!ReadString(in, key)) FailToRead(in, "table key");
            if (!(in >> c) || c != ']') FailToRead(in, "closing ] for table key");
            if (!(in >> c) || c != '=') FailToRead(in, "=");
            Llon value = ReadValue(in, depth + 1);
            table.keyed.emplace(std::move(key), std::move(value));   // the first entry wins
        } else if (c == '_' || IsLetter(c)) {
            in.putback(c);
            std::string word = ReadWord(in);
            if (word == "true") table.positional.emplace_back(true);
            else if (word == "false") table.positional.emplace_back(false);
            else if (word == "nil") table.positional.emplace_back();
            else {
                if (!(in >> c) || c != '=') FailToRead(in, "=");
                Llon value = ReadValue(in, depth + 1);
                table.keyed.emplace(std::move(word), std::move(value));
            }
        } else {
            in.putback(c);
            table.positional.push_back(ReadValue(in, depth + 1));
        }
        if (!(in >> c)) FailToRead(in, ", or }");
        if (c == '}') return table;
        if (c != ',') {
            in.putback(c);
            FailToRead(in, ", or }");
        }
        if (!(in >> c)) FailToRead(in, "table contents");
        if (c == '}') return table;
    }
}

Llon ReadValue(std::istream& in, int depth) {
    char c;
    if (!(in >> c)) FailToRead(in, "character");
    in.putback(c);
    if (c == '"' || c == '\'') {
        std::string s;
        if (!ReadString(in, s)) FailToRead(in, "string");
        return Llon(std::move(s));
    }
    if (c == '-' || IsDigit(c)) {
        // The stream's double extraction (classic locale): it fails on a bare "-", on "1e" or
        // "1e+" without exponent digits, and on overflow (1e400); underflow reads as 0 or a
        // subnormal. It must leave the stream good, so a number that runs into the end of the
        // text fails too.
        double d = 0.0;
        in >> d;
        if (!in.good()) FailToRead(in, "number");
        return Llon(d);
    }
    if (IsLetter(c)) {
        std::string word = ReadWord(in);
        if (word == "false") return Llon(false);
        if (word == "nil") return Llon();
        if (word == "true") return Llon(true);
        const long long position = static_cast<std::streamoff>(in.tellg());
        throw std::runtime_error("Llon::Deserialize: unexpected word " + word + " at character " +
                                 std::to_string(position) + ".");
    }
    if (c == '{') return ReadTable(in, depth);
    throw std::runtime_error("Llon::Deserialize: unexpected error.");
}

// Classic locale and white-space skipping for one read; the caller's settings come back after.
class ReadSetup {
public:
    explicit ReadSetup(std::istream& in) : in_(in), flags_(in.flags()), exceptions_(in.exceptions()) {
        // An extraction that throws (memory running out inside the number parser) marks the stream
        // bad and would pass for damaged text; with badbit watched the stream passes the original
        // exception on instead. First: a stream bad already throws here, with nothing changed.
        in.exceptions(exceptions_ | std::ios_base::badbit);
        if (in.getloc() != std::locale::classic()) {
            saved_ = in.imbue(std::locale::classic());
            restoreLocale_ = true;
        }
        in.setf(std::ios_base::skipws);
    }
    ~ReadSetup() {
        try {
            in_.exceptions(exceptions_);
        } catch (...) {
            // The caller's own mask names a state the read left: that is the caller's to see.
        }
        in_.flags(flags_);
        if (restoreLocale_) in_.imbue(saved_);
    }
    ReadSetup(const ReadSetup&) = delete;
    ReadSetup& operator=(const ReadSetup&) = delete;

private:
    std::istream& in_;
    std::ios_base::fmtflags flags_;
    std::ios_base::iostate exceptions_;
    std::locale saved_;
    bool restoreLocale_ = false;
};

}  // namespace

std::ostream& QuoteLlonString(const std::string& text, std::ostream& out) {
    out.put('"');
    for (char c : text) {
        switch (c) {
            case '\0': out.write("\\000", 4); break;
            case '\n': out.write("\\n", 2); break;
            case '\r': out.write("\\r", 2); break;
            case '"': out.write("\\\"", 2); break;
            case '\\': out.write("\\\\", 2); break;
            default: out.put(c); break;
        }
    }
    out.put('"');
    return out;
}

std::ostream& Llon::Serialize(std::ostream& out, bool noThrow, bool compact) const {
    out.imbue(std::locale::classic());
    out.precision(15);
    Writer writer{out, noThrow, {}};
    writer.Write(*this, std::string(), compact, 0);
    return out;
}

std::string Llon::ToString(bool noThrow, bool compact) const {
    std::ostringstream out;
    Serialize(out, noThrow, compact);
    return out.str();
}

Llon Llon::Deserialize(std::istream& in) {
    ReadSetup setup(in);
    return ReadValue(in, 0);
}

Llon Llon::Deserialize(std::istream& in, bool noThrow) {
    in.imbue(std::locale::classic());
    in.setf(std::ios_base::skipws);
    if (!noThrow) return Deserialize(in);
    try {
        return Deserialize(in);
    } catch (...) {
        std::fputs("Llon::Deserialize: failed and prevented error to be thrown.\n", stderr);
        return Llon();
    }
}

void Llon::ExpectEndOfText(std::istream& in) {
    ReadSetup setup(in);
    char c;
    if (!(in >> c)) return;
    in.putback(c);
    FailToRead(in, "end of text");
}

Llon Llon::FromString(const std::string& text, bool noThrow) {
    std::istringstream in(text);
    return Deserialize(in, noThrow);
}

}  // namespace kiv
