// Tests of kiv::Llon: the values and their text notation.
#include "core/kiv_llon.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/test_support.h"

using kiv::Llon;

namespace kiv {
// Failure messages show values as their compact text.
void PrintTo(const Llon& v, std::ostream* os) { *os << v.ToString(true, true); }
}  // namespace kiv

// A string of the literal's bytes, embedded zero bytes included.
#define BYTES(lit) std::string(lit, sizeof(lit) - 1)

namespace {

// Runs f and returns the runtime error's message, or "<no error>".
template <typename F>
std::string ErrorOf(F&& f) {
    // Only std::runtime_error is turned into text. An exception of another type passes through and
    // fails the calling test, so these checks also pin the type that is thrown.
    try {
        f();
    } catch (const std::runtime_error& e) {
        // The message belongs to the exception object, so it is copied into the returned string
        // before the handler ends.
        return e.what();
    }
    // A marker instead of an empty string lets one EXPECT_EQ serve both outcomes:
    // EndOfTextAllowsOnlyWhiteSpace expects exactly this text for its accepted cases.
    return "<no error>";
}

// Builds the reader's message for a missing piece of notation. A position of -1 is what
// istream::tellg gives on a failed stream, so it marks the cases where the text ran out or an
// extraction failed. Otherwise the number is an offset counted from 0.
std::string ReadError(const std::string& word, long long position) {
    return "Llon::Deserialize: failed to read " + word + " at character " +
           std::to_string(position) + ".";
}

// Fills only the keyed part, so the positional size of the result stays 0. Entries go in through
// Insert, hence the first of two equal keys would win.
Llon KeyedTable(std::initializer_list<std::pair<const char*, Llon>> entries) {
    Llon t = Llon::Table();
    for (const auto& [k, v] : entries) t.Insert(k, v);
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values

TEST(LlonValue, ConstructionAndFields) {
    // A default-constructed value is nil, and the fields of the other kinds hold their empty
    // defaults rather than being left unset.
    Llon nil;
    EXPECT_TRUE(nil.IsNil());
    EXPECT_EQ(nil.kind(), Llon::kNil);
    EXPECT_FALSE(nil.boolean);
    EXPECT_EQ(nil.number, 0.0);
    EXPECT_EQ(nil.string, "");

    EXPECT_TRUE(Llon(true).IsBoolean());
    EXPECT_TRUE(Llon(true).boolean);
    EXPECT_EQ(Llon(2.5).number, 2.5);
    // The float is widened exactly: the stored double is about 0.100000001490116, not 0.1. The
    // expected side needs the same cast, since comparing with the literal 0.1 would fail.
    EXPECT_EQ(Llon(0.1f).number, static_cast<double>(0.1f));
    // 4000000000 exceeds the largest 32-bit signed integer, 2147483647, so a conversion by way of
    // int would store a wrong number here.
    EXPECT_EQ(Llon(4000000000u).number, 4000000000.0);
    EXPECT_EQ(Llon(-3).number, -3.0);
    // The explicit length matters on both sides: built from the bare literal, the string would end
    // at the zero byte and hold only "a".
    EXPECT_EQ(Llon(std::string("a\0b", 3)).string, std::string("a\0b", 3));
    // A literal decays to a pointer, and a pointer converts to bool more readily than to
    // std::string. Without a constructor for const char* this would become a boolean.
    EXPECT_EQ(Llon("text").kind(), Llon::kString);
    EXPECT_EQ(Llon(static_cast<const char*>(nullptr)).string, "");

    // A field that does not belong to the kind reads as its empty default.
    EXPECT_EQ(Llon("5").number, 0.0);
    EXPECT_EQ(Llon(5).string, "");
    EXPECT_FALSE(Llon(1).boolean);

    Llon t = Llon::Table();
    EXPECT_TRUE(t.IsTable());
    EXPECT_EQ(t.GetTableSize(), 0u);
    EXPECT_TRUE(t.keyed.empty());

    // Braces build a table of positional items, whose kinds may be mixed. Parentheses make a
    // single value, so Llon(1) is a number while Llon{1} is a table holding one.
    Llon list{1, "a", true};
    ASSERT_TRUE(list.IsTable());
    ASSERT_EQ(list.GetTableSize(), 3u);
    EXPECT_EQ(list.positional[0].number, 1.0);
    EXPECT_EQ(list.positional[1].string, "a");
    EXPECT_TRUE(list.positional[2].boolean);

    Llon floats(std::vector<float>{0.5f, 0.1f});
    ASSERT_EQ(floats.GetTableSize(), 2u);
    EXPECT_EQ(floats.positional[1].number, static_cast<double>(0.1f));
}

// A kind outside the enumeration gets a name too, so an error message can be built from a damaged
// value. The second invalid value is far out of range, where a lookup without a bounds check would
// read foreign memory.
TEST(LlonValue, KindNames) {
    EXPECT_STREQ(Llon::KindName(Llon::kNil), "nil");
    EXPECT_STREQ(Llon::KindName(Llon::kBoolean), "boolean");
    EXPECT_STREQ(Llon::KindName(Llon::kNumber), "number");
    EXPECT_STREQ(Llon::KindName(Llon::kString), "string");
    EXPECT_STREQ(Llon::KindName(Llon::kTable), "table");
    EXPECT_STREQ(Llon::KindName(static_cast<Llon::Kind>(5)), "invalid");
    EXPECT_STREQ(Llon::KindName(static_cast<Llon::Kind>(0xFFFFFFFFu)), "invalid");
}

TEST(LlonValue, IndexByPositionGrowsWithNils) {
    // With two items present, asking for index 5 grows the table to six: 0 and 1 keep their
    // numbers and 2 to 5 become nil. An index that already exists, as in the second call, changes
    // nothing.
    Llon t{1, 2};
    Llon& item = t.IndexByPosition(5);
    EXPECT_TRUE(item.IsNil());
    ASSERT_EQ(t.GetTableSize(), 6u);
    for (std::size_t i = 2; i < 6; ++i) EXPECT_TRUE(t.positional[i].IsNil()) << i;
    EXPECT_EQ(t.IndexByPosition(1).number, 2.0);
    EXPECT_EQ(t.GetTableSize(), 6u);
}

TEST(LlonValue, IndexByKeyLeavesNilEntryThatIsNotWrittenNorCounted) {
    Llon t = Llon::Table();
    // Looking up an absent key inserts it with a nil value. Code that only wants to know whether a
    // key exists must ask keyed directly, as the next check does with count.
    EXPECT_TRUE(t.IndexByKey("absent").IsNil());
    EXPECT_EQ(t.keyed.count("absent"), 1u);
    EXPECT_EQ(t.GetTableSize(), 0u);
    // The returned reference is the stored entry, so assigning through it sets the value. In the
    // text below only x appears: "absent" is still in the map, but nil-valued keys are skipped.
    t.IndexByKey("x") = Llon(1);
    EXPECT_EQ(t.ToString(), "{\n  x = 1,\n}");
}

TEST(LlonValue, InsertKeepsPresentValue) {
    Llon t = Llon::Table();
    t.Insert("k", Llon(1));
    // Insert on a taken key drops the new value and returns the entry already there, so stored
    // reads 1, not 2. Replacing a value takes IndexByKey and an assignment. The reader shows the
    // same rule: "{a=1,a=2}" gives a = 1.
    Llon& stored = t.Insert("k", Llon(2));
    EXPECT_EQ(stored.number, 1.0);
    EXPECT_EQ(t.keyed.at("k").number, 1.0);
    EXPECT_EQ(t.Append(Llon("z")).string, "z");
    EXPECT_EQ(t.GetTableSize(), 1u);
}

TEST(LlonValue, TableSizeCountsPositionalOnly) {
    Llon t = KeyedTable({{"a", 1}, {"b", 2}});
    EXPECT_EQ(t.GetTableSize(), 0u);
}

// The message names the operation and the kind it met: "index" for both lookups, "insert in" for
// Append and Insert, "get table size on" for the size. Nil is refused like the other kinds; it
// does not turn into a table on first use.
TEST(LlonValue, TableOperationsOnNonTablesRaise) {
    Llon number(3);
    Llon text("s");
    Llon nil;
    EXPECT_EQ(ErrorOf([&] { number.IndexByKey("a"); }), "Llon: trying to index number.");
    EXPECT_EQ(ErrorOf([&] { nil.IndexByKey("a"); }), "Llon: trying to index nil.");
    EXPECT_EQ(ErrorOf([&] { nil.IndexByPosition(0); }), "Llon: trying to index nil.");
    EXPECT_EQ(ErrorOf([&] { text.Append(Llon(1)); }), "Llon: trying to insert in string.");
    EXPECT_EQ(ErrorOf([&] { Llon(true).Insert("a", Llon()); }),
              "Llon: trying to insert in boolean.");
    EXPECT_EQ(ErrorOf([&] { nil.GetTableSize(); }), "Llon: trying to get table size on nil.");
    EXPECT_EQ(ErrorOf([&] { text.GetTableSize(); }),
              "Llon: trying to get table size on string.");
    EXPECT_TRUE(nil.IsNil());   // unchanged
    EXPECT_EQ(number.number, 3.0);
}

TEST(LlonValue, CopiesAreDeepAndKeepCompact) {
    Llon inner{2, 3};
    inner.compact = true;
    Llon t = Llon::Table();
    t.Insert("x", inner);
    // Parentheses are needed for a copy. Llon{t} would pick the list constructor and give a new
    // table with t as its only item, which is how TreeMaker wraps a scalar.
    Llon copy(t);
    // The change is made one level down, in the copy's own "x". If copies shared nested tables,
    // the original's "x" would grow to three items as well.
    copy.IndexByKey("x").Append(Llon(4));
    EXPECT_EQ(t.keyed.at("x").GetTableSize(), 2u);
    EXPECT_EQ(copy.keyed.at("x").GetTableSize(), 3u);
    EXPECT_TRUE(copy.keyed.at("x").compact);

    // The flag shows in the text: a copy that lost it would be written over several lines instead
    // of as {2,3,}.
    Llon compactCopy(inner);
    EXPECT_EQ(compactCopy.ToString(), "{2,3,}");
    Llon assigned;
    assigned = inner;
    EXPECT_EQ(assigned.ToString(), inner.ToString());
}

TEST(LlonValue, EqualityIgnoresCompactAndNilEntries) {
    Llon a = KeyedTable({{"x", 1}});
    Llon b = KeyedTable({{"x", 1}});
    // This leaves b with two entries in keyed and a with one, so equality cannot rest on comparing
    // the map sizes; nil entries have to be passed over.
    b.IndexByKey("gone");   // nil-valued entry
    b.compact = true;
    EXPECT_EQ(a, b);
    EXPECT_NE(a, KeyedTable({{"x", 2}}));
    EXPECT_NE(a, KeyedTable({{"y", 1}}));
    // Nil is ignored only under a key. As a positional item it takes a place, so {1} and {1, nil}
    // differ in size and are unequal.
    EXPECT_NE(Llon{1}, (Llon{1, Llon()}));
    EXPECT_NE(Llon(1), Llon("1"));
    EXPECT_EQ(Llon(), Llon());
}

// ---------------------------------------------------------------------------------------------
// Conversions

TEST(LlonConversions, FloatList) {
    // Only the positional items make up the list, in order; the keyed entry is skipped without a
    // check, although its string would be refused as an item.
    Llon t{0.5, 0.1};
    t.Insert("ignored", Llon("x"));
    auto list = kiv::LlonToFloatList(t);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], 0.5f);
    EXPECT_EQ(list[1], 0.1f);   // nearest float
    EXPECT_TRUE(kiv::LlonToFloatList(Llon::Table()).empty());
    // A nil in the middle raises rather than being skipped, since leaving it out would shift the
    // items behind it to lower indexes.
    EXPECT_EQ(ErrorOf([] { kiv::LlonToFloatList(Llon{1, Llon(), 2}); }),
              "Conversion expected a number");
    EXPECT_EQ(ErrorOf([] { kiv::LlonToFloatList(Llon{"1"}); }), "Conversion expected a number");
    EXPECT_EQ(ErrorOf([] { kiv::LlonToFloatList(Llon(1)); }), "Conversion expected a table");
}

TEST(LlonConversions, FloatListMap) {
    // Here the keyed part counts and the positional part is ignored, the reverse of
    // LlonToFloatList. The value under a key must itself be a table of numbers; an empty one gives
    // an empty list, not a missing key.
    Llon t = KeyedTable({{"a", Llon{1, 2}}, {"b", Llon::Table()}});
    t.Append(Llon("positional part is ignored"));
    auto map = kiv::LlonTableToFloatListMap(t);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a"), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_TRUE(map.at("b").empty());
    EXPECT_EQ(ErrorOf([] { kiv::LlonTableToFloatListMap(KeyedTable({{"a", 1}})); }),
              "Conversion expected a table");
    EXPECT_EQ(ErrorOf([] { kiv::LlonTableToFloatListMap(KeyedTable({{"a", Llon{"x"}}})); }),
              "Conversion expected a number");
    EXPECT_EQ(ErrorOf([] { kiv::LlonTableToFloatListMap(Llon("s")); }),
              "Conversion expected a table");
}

TEST(LlonConversions, FloatMap) {
    auto map = kiv::LlonTableToFloatMap(KeyedTable({{"a", 1}, {"b", 0.1}}));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a"), 1.0f);
    EXPECT_EQ(map.at("b"), 0.1f);
    EXPECT_EQ(ErrorOf([] { kiv::LlonTableToFloatMap(KeyedTable({{"a", 1}, {"b", "x"}})); }),
              "Conversion expected a number");
    EXPECT_EQ(ErrorOf([] { kiv::LlonTableToFloatMap(Llon()); }), "Conversion expected a table");
}

// Knob values, amounts and gains are floats: every finite float must survive a save and a load
// bit for bit, and numbers beyond the float range must read as the largest float, never as inf.
TEST(LlonConversions, FloatsRoundTripExactlyAndLargerNumbersClamp) {
    // FLT_MAX is the delicate edge. It is about 3.4028234663852886e38, and its 15-digit text is
    // 3.40282346638529e+38, slightly larger. The number read back therefore lies above the float
    // range and must still come out as FLT_MAX.
    const float max = FLT_MAX;
    const float edges[] = {max,
                           -max,
                           3.4028235e38f,
                           std::nextafter(max, 0.0f),
                           FLT_MIN,
                           std::nextafter(FLT_MIN, 0.0f),   // largest subnormal
                           std::numeric_limits<float>::denorm_min(),
                           -std::numeric_limits<float>::denorm_min(),
                           1e-45f,
                           0.0f,
                           -0.0f,
                           0.1f,
                           -2.5f,
                           16777217.0f};
    // Compares bytes because == takes 0.0 and -0.0 for equal, and the sign of zero has to survive
    // as well.
    auto sameBits = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // Sends the floats through one text in both shapes, as a positional list and under the keys
    // k0, k1 and so on, so that a single write and read exercises both conversions. The keys carry
    // the index because a map does not keep the order of insertion.
    auto throughText = [](const std::vector<float>& values) {
        Llon list(values);
        Llon keyed = Llon::Table();
        for (size_t i = 0; i < values.size(); ++i) keyed.Insert("k" + std::to_string(i), Llon(values[i]));
        Llon back = Llon::FromString(Llon{list, keyed}.ToString());
        return std::make_pair(kiv::LlonToFloatList(back.positional[0]), kiv::LlonTableToFloatMap(back.positional[1]));
    };
    std::vector<float> values(std::begin(edges), std::end(edges));
    std::mt19937 rng(4242);
    // The edges come first and random bit patterns fill up to 20000. Drawing bits rather than
    // values covers the exponents evenly, subnormals included. Patterns with all exponent bits set
    // are infinities or NaN and are left out. The fixed seed repeats the same values on each run.
    while (values.size() < 20000) {
        uint32_t bits = rng();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f)) values.push_back(f);
    }
    const auto [list, map] = throughText(values);
    // An assertion rather than an expectation: the loop indexes list by i and would run past its
    // end if items were missing.
    ASSERT_EQ(list.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(sameBits(list[i], values[i])) << i << ": " << values[i] << " read back as " << list[i];
        ASSERT_TRUE(sameBits(map.at("k" + std::to_string(i)), values[i])) << values[i];
    }

    const double inf = std::numeric_limits<double>::infinity();
    // Texts whose number does not fit a float. Too large gives the largest float with the sign
    // kept. Too small gives zero, also with its sign: 1e-50 lies far below the smallest subnormal,
    // about 1.4e-45.
    const struct {
        const char* text;   // number as it may stand in a patch
        float expected;
    } clamped[] = {
        {"3.5e38", max},
        {"1e39", max},
        {"-3.5e38", -max},
        {"-1e300", -max},
        {"1.79769313486231e+308", max},
        {"3.4028235677973366e38", max},   // half a step above the largest float: rounds to inf
        {"3.40282356e38", max},           // within rounding of the largest float
        {"1e-50", 0.0f},
        {"-1e-50", -0.0f},
    };
    for (const auto& c : clamped) {
        // Places the number once as an item and once under x, for example {1e39,x=1e39}, so that
        // both conversions meet the same value.
        const std::string text = std::string("{") + c.text + ",x=" + c.text + "}";
        const Llon t = Llon::FromString(text);
        EXPECT_TRUE(sameBits(kiv::LlonToFloatList(t)[0], c.expected)) << c.text;
        EXPECT_TRUE(sameBits(kiv::LlonTableToFloatMap(t).at("x"), c.expected)) << c.text;
    }
    // Values that no text holds but a table built in code may: inf is clamped, NaN reads as 0,
    // which is what the writer writes for it.
    const Llon nonFinite{inf, -inf, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_EQ(kiv::LlonToFloatList(nonFinite), (std::vector<float>{max, -max, 0.0f}));
    EXPECT_EQ(kiv::LlonTableToFloatMap(KeyedTable({{"a", inf}, {"b", std::nan("")}})),
              (std::unordered_map<std::string, float>{{"a", max}, {"b", 0.0f}}));
}

TEST(LlonConversions, StringMapAndString) {
    auto map = kiv::LlonTableToStringMap(KeyedTable({{"a", "x"}, {"b", ""}}));
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("a"), "x");
    EXPECT_EQ(map.at("b"), "");
    EXPECT_EQ(ErrorOf([] { kiv::LlonTableToStringMap(KeyedTable({{"a", "x"}, {"b", 2}})); }),
              "Conversion expected a string");
    EXPECT_EQ(ErrorOf([] { kiv::LlonTableToStringMap(Llon(true)); }),
              "Conversion expected a table");
    // Strings are plain bytes: a zero byte and a byte that is not valid UTF-8 come through
    // unchanged, with the length intact.
    EXPECT_EQ(kiv::LlonToString(Llon(std::string("\0\xff", 2))), std::string("\0\xff", 2));
    EXPECT_EQ(ErrorOf([] { kiv::LlonToString(Llon(1)); }), "Conversion expected a string");
    EXPECT_EQ(ErrorOf([] { kiv::LlonToString(Llon::Table()); }), "Conversion expected a string");
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(LlonWrite, ExampleSixLines) {
    // Shows the layout rules together. Items come before keys, and keys go in byte order, so
    // "Sample Rate" (S is 0x53) stands before x (0x78). A key with a space needs brackets and
    // quotes. The compact table stays on one line, and a comma also follows the last entry.
    Llon x{2, 3};
    x.compact = true;
    Llon t{1, "a"};
    t.Insert("Sample Rate", Llon(true));
    t.Insert("x", x);
    EXPECT_EQ(t.ToString(),
              "{\n"
              "  1,\n"
              "  \"a\",\n"
              "  [\"Sample Rate\"] = true,\n"
              "  x = {2,3,},\n"
              "}");
    std::ostringstream out;
    // Serialize returns the stream it was given, so calls can be chained.
    EXPECT_EQ(&t.Serialize(out), &out);
    EXPECT_EQ(out.str(), t.ToString());
    // The precision of 15 stays set on the caller's stream, where the default is 6. Code that goes
    // on to print numbers there must set its own.
    EXPECT_EQ(out.precision(), 15);
}

TEST(LlonWrite, Scalars) {
    EXPECT_EQ(Llon().ToString(), "nil");
    EXPECT_EQ(Llon(true).ToString(), "true");
    EXPECT_EQ(Llon(false).ToString(), "false");
    EXPECT_EQ(Llon("").ToString(), "\"\"");
    EXPECT_EQ(Llon::Table().ToString(), "{}");
    // The second argument asks for the compact layout. An empty table is "{}" in both layouts,
    // with no line break between the braces.
    EXPECT_EQ(Llon::Table().ToString(false, true), "{}");
}

TEST(LlonWrite, Numbers) {
    // The text has at most 15 significant digits. The exponent form starts below 1e-4 and at 1e15:
    // 0.0001 and 1e14 are written out, while 0.00001 becomes 1e-05 and 1e15 becomes 1e+15.
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5"},
        {440, "440"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e15, "1e+15"},
        {1e14, "100000000000000"},
        {1.0 / 3.0, "0.333333333333333"},
        {0.1, "0.1"},
        {static_cast<double>(0.1f), "0.100000001490116"},
        {-2.25, "-2.25"},
        {0.0, "0"},
        {-0.0, "-0"},
        {1e100, "1e+100"},
        {123456789012345678.0, "1.23456789012346e+17"},
        {DBL_MIN, "2.2250738585072e-308"},
        {4.9406564584124654e-324, "4.94065645841247e-324"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(Llon(v).ToString(), text) << text;
    EXPECT_EQ(Llon(0.1f).ToString(), "0.100000001490116");
}

TEST(LlonWrite, NonFiniteNumbersAreWrittenReadably) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The notation has no word for NaN or infinity: the reader takes "nan" and "inf" for unknown
    // words and refuses them. NaN is therefore written as 0, whatever its sign bit.
    EXPECT_EQ(Llon(nan).ToString(), "0");
    EXPECT_EQ(Llon(-nan).ToString(), "0");
    EXPECT_EQ(Llon(inf).ToString(), "1.79769313486231e+308");
    EXPECT_EQ(Llon(-inf).ToString(), "-1.79769313486231e+308");
    // The largest finite double's own 15-digit text (1.79769313486232e+308) overflows on
    // reading, so it is written as the largest magnitude that reads back.
    EXPECT_EQ(Llon(DBL_MAX).ToString(), "1.79769313486231e+308");
    EXPECT_EQ(Llon(-DBL_MAX).ToString(), "-1.79769313486231e+308");
    EXPECT_EQ(Llon(std::numeric_limits<float>::infinity()).ToString(), "1.79769313486231e+308");
    for (double v : {inf, -inf, nan, DBL_MAX, -DBL_MAX}) {
        // The value is put in a table because a bare number at the very end of a text fails to
        // read. The 1 behind it shows that reading goes on properly after the replaced number.
        Llon t{v, 1};
        Llon back = Llon::FromString(t.ToString());
        ASSERT_EQ(back.GetTableSize(), 2u);
        EXPECT_TRUE(std::isfinite(back.positional[0].number));
        // Texts are compared, not values: infinity comes back as 1.79769313486231e+308, which is
        // not equal to what went in but is written the same way.
        EXPECT_EQ(back.ToString(), t.ToString());
    }
}

TEST(LlonWrite, KeyQuoting) {
    // A key stands bare only if it starts with an ASCII letter or underscore, continues with those
    // or digits, and is not a keyword. Thus nil2 is bare but nil is quoted, 1a is quoted for its
    // leading digit, and the empty key becomes [""]. An unquoted keyword would be read as a value
    // and not as a key.
    Llon t = Llon::Table();
    for (const char* k : {"true", "false", "nil", "_a1", "1a", "a-b", "\xC3\xA9t\xC3\xA9", "",
                          "Abc_9", "a b", "nil2"})
        t.Insert(k, Llon(1));
    EXPECT_EQ(t.ToString(false, true),
              "{[\"\"]=1,[\"1a\"]=1,Abc_9=1,_a1=1,[\"a b\"]=1,[\"a-b\"]=1,[\"false\"]=1,"
              "[\"nil\"]=1,nil2=1,[\"true\"]=1,[\"\xC3\xA9t\xC3\xA9\"]=1,}");
    EXPECT_EQ(Llon::FromString(t.ToString()), t);
}

TEST(LlonWrite, KeyOrderIsBytewise) {
    Llon t = Llon::Table();
    // Bytes are compared as unsigned, so the accented letter, starting with 0xC3, sorts last.
    // Compared as signed chars it would come first. Capitals precede the underscore, which
    // precedes small letters.
    for (const char* k : {"b", "\xC3\xA9", "B", "a", "ab", "_"}) t.Insert(k, Llon(1));
    std::string text = t.ToString(false, true);
    EXPECT_EQ(text, "{B=1,_=1,a=1,ab=1,b=1,[\"\xC3\xA9\"]=1,}");
}

TEST(LlonWrite, StringEscapes) {
    std::ostringstream out;
    // Five bytes are escaped: zero as \000, newline, carriage return, double quote and backslash.
    // The tab, 0x01, 0xFF and the single quote go out as they are. BYTES is needed because the
    // input holds a zero byte, at which a plain literal would end.
    EXPECT_EQ(&kiv::QuoteLlonString(BYTES("a\0b\nc\rd\"e\\f\tg\x01h\xFFi'"), out), &out);
    EXPECT_EQ(out.str(), BYTES("\"a\\000b\\nc\\rd\\\"e\\\\f\tg\x01h\xFFi'\""));
    Llon zero(std::string("\0", 1));
    EXPECT_EQ(zero.ToString(), "\"\\000\"");
    EXPECT_EQ(Llon::FromString(zero.ToString()).string, std::string("\0", 1));
}

TEST(LlonWrite, NilEntriesAndItems) {
    // A nil item is written, since dropping it would move the 2 from index 2 to index 1. A
    // nil-valued key has no place to hold and is left out.
    Llon t{1, Llon(), 2};
    t.IndexByKey("gone");
    t.Insert("kept", Llon(false));
    EXPECT_EQ(t.ToString(), "{\n  1,\n  nil,\n  2,\n  kept = false,\n}");
    Llon back = Llon::FromString(t.ToString());
    ASSERT_EQ(back.GetTableSize(), 3u);
    EXPECT_TRUE(back.positional[1].IsNil());
    EXPECT_EQ(back.keyed.count("gone"), 0u);

    Llon onlyNil = Llon::Table();
    onlyNil.IndexByKey("a");
    // The table is not empty, as "a" is in keyed, so the multi-line form opens and closes it with
    // nothing between. Reading this back gives a truly empty table, whose text is {}; only the
    // compact form is the same for both.
    EXPECT_EQ(onlyNil.ToString(), "{\n}");
    Llon outer = Llon::Table();
    outer.Insert("inner", onlyNil);
    EXPECT_EQ(outer.ToString(), "{\n  inner = {\n  },\n}");
    EXPECT_EQ(onlyNil.ToString(false, true), "{}");
}

TEST(LlonWrite, CompactNesting) {
    Llon inner{2, 3};
    inner.compact = true;
    // Two ways lead to one line: the flag on a table, which covers that table, and the second
    // argument of ToString, which covers nested tables without the flag too, as plain shows.
    Llon outer{1, inner};
    outer.compact = true;
    EXPECT_EQ(outer.ToString(), "{1,{2,3,},}");
    Llon plain{1, Llon{2, 3}};
    EXPECT_EQ(plain.ToString(false, true), "{1,{2,3,},}");
    EXPECT_EQ(plain.ToString(), "{\n  1,\n  {\n    2,\n    3,\n  },\n}");

    // A compact value stands on the line of its key; the level below a non-compact one indents.
    Llon doc = Llon::Table();
    doc.Insert("list", inner);
    doc.Insert("sub", KeyedTable({{"k", Llon{"v"}}}));
    EXPECT_EQ(doc.ToString(),
              "{\n"
              "  list = {2,3,},\n"
              "  sub = {\n"
              "    k = {\n"
              "      \"v\",\n"
              "    },\n"
              "  },\n"
              "}");
}

TEST(LlonWrite, IndependentOfStreamAndGlobalLocale) {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the facet and deletes it with the last locale that uses it, so
    // there is no matching delete.
    const std::locale comma(std::locale::classic(), new Comma);
    // Streams created from here on start with this locale. If the writer used it, 1234567.5 would
    // come out as 1.234.567,5, where the comma also separates table items.
    const std::locale previous = std::locale::global(comma);
    Llon t{1234567.5, 0.25};
    std::string written = t.ToString(false, true);
    std::ostringstream out;
    out.imbue(comma);
    // Flags that would change the digits, adding a plus sign and trailing zeros, if the writer
    // took the stream's own formatting.
    out.setf(std::ios_base::showpos | std::ios_base::fixed);
    t.Serialize(out, false, true);
    std::istringstream in("{1234567.5,0.25}");
    in.imbue(comma);
    Llon raising = Llon::Deserialize(in);
    Llon viaString = Llon::FromString("{1234567.5,0.25}");
    // The global locale is put back before the checks, so that neither they nor later tests run
    // under the comma.
    std::locale::global(previous);

    EXPECT_EQ(written, "{1234567.5,0.25,}");
    EXPECT_EQ(out.str(), "{1234567.5,0.25,}");
    EXPECT_EQ(raising, t);
    EXPECT_EQ(viaString, t);
    // The raising reader gives the caller's stream its own locale back.
    EXPECT_EQ(std::use_facet<std::numpunct<char>>(in.getloc()).decimal_point(), ',');
}

TEST(LlonWrite, MatchesCLibraryGeneralFormat) {
    // The writer's digits are printf's "%.15g" (the C library's general format).
    std::mt19937_64 rng(1234);
    // The longest text "%.15g" gives for a double has 22 characters, as in -1.79769313486231e+308,
    // so the buffer has ample room.
    char expected[64];
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // Infinities, NaN and magnitudes above the largest writable number are skipped, because
        // there the writer departs from printf on purpose.
        if (!std::isfinite(v) || std::fabs(v) > 1.79769313486231e+308) continue;
        std::snprintf(expected, sizeof expected, "%.15g", v);
        ASSERT_EQ(Llon(v).ToString(), expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// One text and its outcome. If value is set, the text must read as that value and error is not
// looked at; otherwise reading must raise exactly error. The optional is needed because nil is
// itself a valid result, as for "nil,".
struct ReadCase {
    std::string text;
    std::optional<Llon> value;   // the value read, or
    std::string error;           // the error message
};

}  // namespace

// Positions follow two patterns. A missing ", or }" is reported at the character found instead: in
// {1;2} the semicolon is at 2. Other pieces are reported one past it: in {x} the brace is at 2 and
// the missing = is given as 3. An unknown word is reported just behind its end, so y at 5 gives 6.
TEST(LlonRead, ReadingTable) {
    Llon twoNumbers{1, 2};
    Llon trueNilX{true, Llon()};
    trueNilX.Insert("x", Llon(false));
    // Words and numbers need a character behind them: "1" and "true" fail at the end of the text,
    // "nil," does not. White space is skipped even inside a word, so {a b = 1} has the key ab. A
    // backslash may escape only the quote that encloses the string. A number too large is refused,
    // but 1e-400 reads as 0.
    const std::vector<ReadCase> cases = {
        {"", std::nullopt, ReadError("character", -1)},
        {"   \n\t", std::nullopt, ReadError("character", -1)},
        {"{}", Llon::Table(), ""},
        {"{ }", Llon::Table(), ""},
        {"{1,2,}", twoNumbers, ""},
        {"{1,2}", twoNumbers, ""},
        {"{1;2}", std::nullopt, ReadError(", or }", 2)},
        {"{1", std::nullopt, ReadError("number", -1)},
        {"{1 ", std::nullopt, ReadError(", or }", -1)},
        {"{1,", std::nullopt, ReadError("table contents", -1)},
        {"{", std::nullopt, ReadError("table key or value", -1)},
        {"{a=1,a=2}", KeyedTable({{"a", 1}}), ""},
        {"{true, x = false, nil}", trueNilX, ""},
        {"{true = 1}", std::nullopt, ReadError(", or }", 6)},
        {"{[\"true\"] = 1}", KeyedTable({{"true", 1}}), ""},
        {"{[1] = 2}", std::nullopt, ReadError("table key", 3)},
        {"{x}", std::nullopt, ReadError("=", 3)},
        {"{x = y}", std::nullopt, "Llon::Deserialize: unexpected word y at character 6."},
        {"{a b = 1}", KeyedTable({{"ab", 1}}), ""},
        {"'it\\'s'", Llon("it's"), ""},
        {"\"a'b\"", Llon("a'b"), ""},
        {"\"\\t\"", std::nullopt, ReadError("string", -1)},
        {"\"abc", std::nullopt, ReadError("string", -1)},
        {"{1} trailing", Llon{1}, ""},
        {"-- comment", std::nullopt, ReadError("number", -1)},
        // Further cases of the same rules.
        {"{1 2}", std::nullopt, ReadError(", or }", 3)},
        {"{[\"k\" = 1}", std::nullopt, ReadError("closing ] for table key", 7)},
        {"{[\"k\"] 1}", std::nullopt, ReadError("=", 8)},
        {"{[\"k\\q\"] = 1}", std::nullopt, ReadError("table key", -1)},
        {"{[", std::nullopt, ReadError("table key", -1)},
        {"{['k'] = 1, x = 2, [\"x\"] = 3}", KeyedTable({{"k", 1}, {"x", 2}}), ""},
        {"{_a = 1}", KeyedTable({{"_a", 1}}), ""},
        {"_a", std::nullopt, "Llon::Deserialize: unexpected error."},
        {"@", std::nullopt, "Llon::Deserialize: unexpected error."},
        {"{.5}", std::nullopt, "Llon::Deserialize: unexpected error."},
        {"{t r u e}", Llon{true}, ""},
        {"{x = yes,}", std::nullopt, "Llon::Deserialize: unexpected word yes at character 8."},
        {"true", std::nullopt, ReadError("keyword", -1)},
        {"true ", std::nullopt, ReadError("keyword", -1)},
        {"{x", std::nullopt, ReadError("keyword", -1)},
        {"nil,", Llon(), ""},
        {"false}", Llon(false), ""},
        {"1", std::nullopt, ReadError("number", -1)},
        {"-1.5e3,", Llon(-1500.0), ""},
        {"{1e}", std::nullopt, ReadError("number", -1)},
        {"{1e+}", std::nullopt, ReadError("number", -1)},
        {"{-}", std::nullopt, ReadError("number", -1)},
        {"{1e5}", Llon{100000}, ""},
        {"{1E-5}", Llon{0.00001}, ""},
        {"{1.}", Llon{1}, ""},
        {"{-.5}", Llon{-0.5}, ""},
        {"{1e400}", std::nullopt, ReadError("number", -1)},
        {"{-1e400}", std::nullopt, ReadError("number", -1)},
        {"{1e-400}", Llon{0}, ""},
        {"{1.79769313486231e+308}", Llon{1.79769313486231e+308}, ""},
        {"{1.79769313486232e+308}", std::nullopt, ReadError("number", -1)},
        {"{0x10}", std::nullopt, ReadError(", or }", 2)},
        {"{1.5.3}", std::nullopt, ReadError(", or }", 4)},
        {"{inf}", std::nullopt, ReadError("=", 5)},   // a word in a table is a key
        {"{x = inf}", std::nullopt, "Llon::Deserialize: unexpected word inf at character 8."},
        {"nan,", std::nullopt, "Llon::Deserialize: unexpected word nan at character 3."},
        {"{-inf}", std::nullopt, ReadError("number", -1)},
        {"\"a\\000b\"", Llon(std::string("a\0b", 3)), ""},
        {"\"\\0\"", std::nullopt, ReadError("string", -1)},
        {"\"\\00x\"", std::nullopt, ReadError("string", -1)},
        {"'\\\"'", std::nullopt, ReadError("string", -1)},
        {"\"\\'\"", std::nullopt, ReadError("string", -1)},
        {"\"tab\there\nline\"", Llon("tab\there\nline"), ""},
        {"\"\\n\\r\\\\\\\"\"", Llon("\n\r\\\""), ""},
        {"  {  1  ,  }", Llon{1}, ""},
        {"{{},{{}}}", Llon{Llon::Table(), Llon{Llon::Table()}}, ""},
    };
    for (const ReadCase& c : cases) {
        // Names the text in any failure below, since many cases share these lines.
        SCOPED_TRACE("text: " + c.text);
        if (c.value) {
            Llon got;
            EXPECT_NO_THROW(got = Llon::FromString(c.text));
            EXPECT_EQ(got, *c.value) << got.ToString();
            EXPECT_EQ(got.kind(), c.value->kind());
        } else {
            EXPECT_EQ(ErrorOf([&] { Llon::FromString(c.text); }), c.error);
            // The raising form on a plain stream gives the same message.
            std::istringstream in(c.text);
            EXPECT_EQ(ErrorOf([&] { Llon::Deserialize(in); }), c.error);
        }
    }
}

TEST(LlonRead, StopsBehindTheValue) {
    std::istringstream in("{1} trailing");
    Llon v = Llon::Deserialize(in, false);
    EXPECT_EQ(v, Llon{1});
    // Exactly the three characters of {1} are consumed. The reader does not look past the closing
    // brace, which is what lets several values follow one another in a stream, as in the second
    // half.
    EXPECT_EQ(static_cast<std::streamoff>(in.tellg()), 3);
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, " trailing");

    std::istringstream two("{1}{2}");
    EXPECT_EQ(Llon::Deserialize(two), Llon{1});
    EXPECT_EQ(Llon::Deserialize(two), Llon{2});
}

TEST(LlonRead, EndOfTextAllowsOnlyWhiteSpace) {
    const struct {
        std::string text;
        // The offset of the first character that is not white space, counted from the start of the
        // stream and not from the end of the value: in "{1} trailing" the t is at 4.
        long long refusedAt;   // -1: accepted
    } cases[] = {
        {"{1}", -1},
        {"{1} \t\r\n\v\f", -1},
        {"{1} trailing", 4},
        {"{1}}", 3},
        {"{1}\n-- comment", 4},
        {"{1},", 3},
        {BYTES("{1}\0"), 3},
        {"{1}\n\xC2\xA0", 4},   // a UTF-8 no-break space is not white space
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        // With skipping switched off on the stream, both calls below have to arrange it for
        // themselves and then undo it, also when ExpectEndOfText raises.
        in.unsetf(std::ios_base::skipws);
        EXPECT_EQ(Llon::Deserialize(in), Llon{1});
        const std::string expected = c.refusedAt < 0 ? "<no error>" : ReadError("end of text", c.refusedAt);
        EXPECT_EQ(ErrorOf([&] { Llon::ExpectEndOfText(in); }), expected) << c.text;
        EXPECT_FALSE(in.flags() & std::ios_base::skipws);   // the stream's own settings come back
    }
}

TEST(LlonRead, FrontSetsUpTheStreamAndNoThrowGivesNil) {
    std::istringstream in("{ 1 }");
    in.unsetf(std::ios_base::skipws);
    EXPECT_EQ(Llon::Deserialize(in, false), Llon{1});
    // The form with the second argument leaves white-space skipping switched on in the caller's
    // stream, unlike the raising form checked next.
    EXPECT_TRUE(in.flags() & std::ios_base::skipws);

    // The raising form reads with white-space skipping but gives the caller's flags back.
    std::istringstream raw("{ 2 }");
    raw.unsetf(std::ios_base::skipws);
    EXPECT_EQ(Llon::Deserialize(raw), Llon{2});
    EXPECT_FALSE(raw.flags() & std::ios_base::skipws);

    // The capture has to be in place before the call, because the line is printed while reading
    // fails.
    testsupport::StderrCapture capture;
    Llon bad = Llon::FromString("{x = y}", true);
    std::string printed = capture.Text();
    EXPECT_TRUE(bad.IsNil());
    EXPECT_EQ(printed, "Llon::Deserialize: failed and prevented error to be thrown.\n");

    EXPECT_EQ(ErrorOf([] { Llon::FromString("{x = y}", false); }),
              "Llon::Deserialize: unexpected word y at character 6.");
}

// ---------------------------------------------------------------------------------------------
// Depth limit

namespace {
// Nested(3) is "{{{}}}": the innermost table is empty, and depth counts it.
std::string Nested(int depth) { return std::string(depth, '{') + std::string(depth, '}'); }

// Builds from the inside out: depth 1 is one empty table, and each round wraps the value so far in
// a new one. The moves keep this cheap; copying would duplicate the whole chain at every level.
Llon NestedValue(int depth) {
    Llon v = Llon::Table();
    for (int i = 1; i < depth; ++i) {
        Llon outer = Llon::Table();
        outer.positional.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}
}  // namespace

TEST(LlonDepth, ReaderAcceptsTheLimit) {
    Llon v = Llon::FromString(Nested(Llon::kMaxNestingDepth));
    int depth = 0;
    // Follows the first item downwards, counting tables. The innermost has no items, which ends
    // the walk. The cap of 1000 keeps the loop bounded if the nesting were wrong.
    for (const Llon* p = &v; p && p->IsTable() && depth < 1000;
         p = p->positional.empty() ? nullptr : &p->positional[0])
        ++depth;
    EXPECT_EQ(depth, Llon::kMaxNestingDepth);
}

TEST(LlonDepth, ReaderRefusesDeeperNesting) {
    // With a limit of 200, the brace that opens table 201 is at offset 200, and the error points
    // there.
    EXPECT_EQ(ErrorOf([] { Llon::FromString(Nested(Llon::kMaxNestingDepth + 1)); }),
              "Llon::Deserialize: nesting too deep at character 200.");
    // A crafted text far deeper than the stack could take fails just as cleanly.
    EXPECT_EQ(ErrorOf([] { Llon::FromString(std::string(2000000, '{')); }),
              "Llon::Deserialize: nesting too deep at character 200.");
    // The opening "{x = " takes five characters and one level. 199 further braces fit, at offsets
    // 5 to 203, so the refused one is at 204.
    EXPECT_EQ(ErrorOf([] { Llon::FromString("{x = " + std::string(500, '{')); }),
              "Llon::Deserialize: nesting too deep at character 204.");
    // Three tables are already open here, reached through a key, an item and a bracketed key, so
    // 197 more fit. The prefix has 18 characters, which puts the refused brace at 18 + 197 = 215.
    // The limit thus counts levels however they are reached.
    std::string mixed = "{a = {1, {[\"b\"] = " + std::string(300, '{');
    EXPECT_EQ(ErrorOf([&] { Llon::FromString(mixed); }),
              "Llon::Deserialize: nesting too deep at character " +
                  std::to_string(mixed.size() - 300 + 197) + ".");

    // Through the no-throw front it is nil and the usual line.
    testsupport::StderrCapture capture;
    Llon v = Llon::FromString(std::string(100000, '{'), true);
    EXPECT_EQ(capture.Text(), "Llon::Deserialize: failed and prevented error to be thrown.\n");
    EXPECT_TRUE(v.IsNil());
}

TEST(LlonDepth, WriterProducesOnlyWhatReadsBack) {
    Llon limit = NestedValue(Llon::kMaxNestingDepth);
    std::string text = limit.ToString();
    EXPECT_EQ(Llon::FromString(text), limit);
    // For a limit of 3 this would give {{{},},}: the innermost table is empty and without a comma,
    // and each table around it closes with one.
    std::string compactText = std::string(Llon::kMaxNestingDepth - 1, '{') + "{}";
    for (int i = 1; i < Llon::kMaxNestingDepth; ++i) compactText += ",}";
    EXPECT_EQ(limit.ToString(false, true), compactText);

    Llon deeper = NestedValue(Llon::kMaxNestingDepth + 1);
    // By default the writer raises at the level the reader would refuse, so no text is produced
    // that cannot be loaded.
    EXPECT_EQ(ErrorOf([&] { deeper.ToString(); }), "LLON: nesting too deep in serialization");
    // With the first argument true, the table beyond the limit is replaced by nil and the rest is
    // kept. The result is 200 open braces, nil and 200 closings; it reads back, but without the
    // innermost table.
    std::string lenient = deeper.ToString(true, true);
    std::string expected = std::string(Llon::kMaxNestingDepth, '{') + "nil";
    for (int i = 0; i < Llon::kMaxNestingDepth; ++i) expected += ",}";
    EXPECT_EQ(lenient, expected);
    Llon back = Llon::FromString(lenient);
    EXPECT_EQ(back.ToString(true, true), lenient);
}

// ---------------------------------------------------------------------------------------------
// Round trip: a value written always reads back equal.

namespace {

// Makes random values for the round-trip tests. All draws come from one generator, so a tree
// depends on the seed and on everything drawn before it. The standard leaves the algorithm of its
// distributions open, so the same seed can give other trees with another library; a failing case
// is best identified by the text the test prints.
class TreeMaker {
public:
    explicit TreeMaker(uint32_t seed, bool anyNumber) : rng_(seed), anyNumber_(anyNumber) {}

    // A table, as the system writes at the top level: a text whose only value is a number or a
    // bare word fails to read, see ReadingTable.
    Llon MakeTable(int depth) {
        // The loop redraws while the table is still empty, stopping on a coin toss, so empty
        // tables occur but do not dominate. A draw that gives a scalar ends the loop and is
        // wrapped as the only item of a table.
        Llon t = Llon::Table();
        while (t.IsTable() && t.positional.empty() && t.keyed.empty() && Pick(2)) t = Make(depth);
        if (!t.IsTable()) t = Llon{t};
        return t;
    }

    Llon Make(int depth) {
        // At depth 0 only the first five cases can be drawn, none of which recurses, so depth
        // bounds the nesting. Numbers have two cases and come up twice as often as nil.
        switch (Pick(depth > 0 ? 6 : 5)) {
            case 0: return Llon();
            case 1: return Llon(Pick(2) == 0);
            case 2:
            case 3: return Llon(Number());
            case 4: return Llon(Bytes());
            default: {
                Llon t = Llon::Table();
                t.compact = Pick(4) == 0;
                int items = static_cast<int>(Pick(5));
                for (int i = 0; i < items; ++i) t.positional.push_back(Make(depth - 1));
                int keys = static_cast<int>(Pick(5));
                // A repeated key keeps its first value, as in Insert. The value may be nil; such
                // an entry vanishes from the text, and the comparison still holds because equality
                // ignores it.
                for (int i = 0; i < keys; ++i) t.keyed.emplace(Key(), Make(depth - 1));
                return t;
            }
        }
    }

private:
    // Gives 0 to n - 1. n must be at least 1, as 0 would wrap round to the largest 32-bit number.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

    double Number() {
        static const double special[] = {0.0,
                                         -0.0,
                                         0.1,
                                         static_cast<double>(0.1f),
                                         1e-5,
                                         1e15,
                                         DBL_MAX,
                                         -DBL_MAX,
                                         DBL_MIN,
                                         4.9406564584124654e-324,
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
        double v;
        // Mixes edge values, whole numbers of either sign, ordinary fractions and raw bit
        // patterns. The last kind, like the first, can give infinity or NaN.
        switch (Pick(4)) {
            case 0: v = special[Pick(sizeof special / sizeof special[0])]; break;
            case 1: v = static_cast<double>(static_cast<int32_t>(rng_())); break;
            case 2: v = std::uniform_real_distribution<double>(-1e6, 1e6)(rng_); break;
            default: {
                uint64_t bits = (uint64_t(rng_()) << 32) | rng_();
                std::memcpy(&v, &bits, sizeof v);
            }
        }
        if (anyNumber_) return v;
        // Values whose 15-digit text is exact: what one write and read gives.
        return Llon::FromString(Llon{v}.ToString()).positional[0].number;
    }

    std::string Bytes() {
        static const char interesting[] = {'\0', '\n', '\r', '"', '\'', '\\', '\t', '{', '}',
                                           '[',  ']',  '=',  ',', ' ',  'a',  'Z',  '_', '0',
                                           '\x7f', '\x80', '\xC3', '\xA9', '\xFF', '-'};
        std::string s;
        int n = static_cast<int>(Pick(8));
        // About half the bytes come from the notation's own characters and pieces of UTF-8, the
        // rest from all 256 values, so escaping and quoting are hit often even in strings of at
        // most seven bytes.
        for (int i = 0; i < n; ++i)
            s.push_back(Pick(2) ? interesting[Pick(sizeof interesting)]
                                : static_cast<char>(Pick(256)));
        return s;
    }

    std::string Key() {
        // Holds the keywords, the empty key and others that need brackets beside plain names.
        // Drawing from so short a list also makes repeated keys likely.
        static const char* words[] = {"true", "false", "nil", "x", "_", "Sample Rate", "a1",
                                      "1a",   "",      "_x_9", "key"};
        return Pick(2) ? words[Pick(sizeof words / sizeof words[0])] : Bytes();
    }

    std::mt19937 rng_;
    bool anyNumber_;
};

}  // namespace

TEST(LlonRoundTrip, RandomTreesReadBackEqual) {
    // The false keeps numbers to those that 15 digits hold exactly; without that the equality
    // check below would fail on rounding alone.
    TreeMaker maker(20240601u, false);
    for (int i = 0; i < 3000; ++i) {
        Llon v = maker.MakeTable(5);
        for (bool compact : {false, true}) {
            std::string text = v.ToString(false, compact);
            Llon back;
            ASSERT_NO_THROW(back = Llon::FromString(text)) << text;
            ASSERT_EQ(back, v) << text;
            // From the second write on the text is stable (the first may still hold a table of
            // only nil-valued entries, "{\n}", which reads back as the empty table "{}").
            std::string again = back.ToString(false, compact);
            ASSERT_EQ(Llon::FromString(again).ToString(false, compact), again);
        }
    }
}

TEST(LlonRoundTrip, AnyNumberIncludingNonFiniteReadsBack) {
    TreeMaker maker(77u, true);
    for (int i = 0; i < 3000; ++i) {
        Llon v = maker.MakeTable(4);
        std::string text = v.ToString();
        Llon back;
        // Equality with v is not asked here, since infinities, NaN and digits beyond the fifteenth
        // do not survive. What must hold is that the text reads and that the second write is
        // stable.
        ASSERT_NO_THROW(back = Llon::FromString(text)) << text;
        std::string again = back.ToString();
        ASSERT_EQ(Llon::FromString(again).ToString(), again);
    }
    // Every double, finite or not, written alone in a table reads back; finite ones within the
    // writable range to 15 significant digits.
    std::mt19937_64 rng(99);
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = rng();
        if (i % 4 == 1) bits |= 0x7FF0000000000000ull;                // inf and NaN patterns
        // The mask keeps the sign and the 52 fraction bits and clears the exponent, which then
        // becomes 0, 1 or 2: subnormals and the smallest normal numbers.
        if (i % 4 == 2) bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t(rng() % 3) << 52);
        // Sets the exponent to 0x7FE, 0x7FD or 0x7FC, the three highest that are still finite, so
        // values on both sides of the writable limit occur. The remaining quarter of the rounds
        // uses the bits as drawn.
        if (i % 4 == 3) bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t(0x7FE - rng() % 3) << 52);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        std::string text = Llon{d}.ToString(false, true);
        Llon back = Llon::FromString(text);
        ASSERT_EQ(back.ToString(false, true), text) << bits;
        if (std::isfinite(d) && std::fabs(d) <= 1.79769313486231e+308) {
            const double got = back.positional[0].number;
            // Rounding to 15 digits is off by at most 5e-15 of the value, within the factor 1e-14.
            // The added 1e-320 is for subnormals: at 1e-310 the relative part would be 1e-324,
            // which is less than the smallest double and rounds to 0.
            ASSERT_LE(std::fabs(got - d), std::fabs(d) * 1e-14 + 1e-320) << text;
        }
    }
}
