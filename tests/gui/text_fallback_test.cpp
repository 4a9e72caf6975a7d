// Text in any script with the bundled fonts: characters the bundled font lacks come from a system
// font that has them, default-ignorable characters draw as nothing, and a line wholly right to
// left is shown in reading order.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_text_fallback.h"

namespace kiv::test {
namespace {

juce::String Utf8(const char* text) { return juce::String::fromUTF8(text); }

// The outline the typeface gives the glyph, in font units.
juce::Path Outline(juce::Typeface& typeface, int glyph) {
    juce::Path path;
    typeface.getOutlineForGlyph(glyph, path);
    return path;
}

bool SameOutline(const juce::Path& a, const juce::Path& b) {
    return a.getBounds() == b.getBounds() && a.toString() == b.toString();
}

#ifdef QV_GUI_DATA_DIR
class BundledFontText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { juce::initialiseJuce_GUI(); }
    static void TearDownTestSuite() { juce::shutdownJuce_GUI(); }

    void SetUp() override {
        const juce::File file(QV_GUI_DATA_DIR "/Fonts/Roboto-Droid-Regular.ttf");
        std::string problem;
        bundled_ = LoadTypefaceFromFile(file, &problem);
        ASSERT_NE(bundled_, nullptr) << problem;
        bare_ = LoadTypefaceFromFile(file, &problem, false);
        ASSERT_NE(bare_, nullptr) << problem;
    }

    // The glyphs and their left edges as the editor's text drawing places them (a draw list's
    // text, a label: the display order, then the framework's line of glyphs).
    juce::GlyphArrangement Line(const juce::String& text) const {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(juce::Font(bundled_).withHeight(20.0f), DisplayOrder(text), 0.0f, 20.0f);
        return glyphs;
    }

    juce::Typeface::Ptr bundled_, bare_;
};

// Hebrew and Arabic letters, which the bundled font lacks (its own glyph for them is the empty
// box), take the outlines of the system font fontconfig names for them.
TEST_F(BundledFontText, HebrewAndArabicDrawWithTheSystemFontThatHasThem) {
    struct Case {
        const char* name;
        const char* text;
    };
    for (const Case& c : {Case{"Hebrew", "שלום"}, Case{"Arabic", "سلام"}}) {
        SCOPED_TRACE(c.name);
        const juce::String text = Utf8(c.text);
        const std::string file = SystemFontFileFor(text[0]);
        if (file.empty()) GTEST_SKIP() << "no system font has " << c.name << " (fonts-dejavu-core)";
        const juce::Typeface::Ptr system = LoadTypefaceFromFile(juce::File(juce::String::fromUTF8(file.c_str())), nullptr, false);
        ASSERT_NE(system, nullptr) << file;

        juce::Array<int> glyphs, systemGlyphs, bareGlyphs;
        juce::Array<float> offsets, systemOffsets, bareOffsets;
        bundled_->getGlyphPositions(text, glyphs, offsets);
        system->getGlyphPositions(text, systemGlyphs, systemOffsets);
        bare_->getGlyphPositions(text, bareGlyphs, bareOffsets);
        ASSERT_EQ(glyphs.size(), text.length());
        for (int i = 0; i < glyphs.size(); ++i) {
            const juce::Path drawn = Outline(*bundled_, glyphs[i]);
            EXPECT_FALSE(drawn.isEmpty()) << "letter " << i;
            EXPECT_TRUE(SameOutline(drawn, Outline(*system, systemGlyphs[i]))) << "letter " << i << " is not " << file << "'s";
            EXPECT_FALSE(SameOutline(drawn, Outline(*bare_, bareGlyphs[i]))) << "letter " << i << " is the bundled font's box";
            EXPECT_FLOAT_EQ(offsets[i + 1] - offsets[i], systemOffsets[i + 1] - systemOffsets[i]);
        }
        // The Latin letters around keep the bundled font's own glyphs.
        juce::Array<int> mixed;
        juce::Array<float> mixedOffsets;
        bundled_->getGlyphPositions("A" + text + "b", mixed, mixedOffsets);
        EXPECT_EQ(mixed.getFirst(), int('A'));
        EXPECT_EQ(mixed.getLast(), int('b'));
    }
}

// Variation selectors, joiners and direction marks take no room and no ink: an emoji's U+FE0F
// gets no box of its own.
TEST_F(BundledFontText, DefaultIgnorableCharactersDrawAsNothing) {
    const juce::Font font = juce::Font(bundled_).withHeight(20.0f);
    for (const char* ignorable : {"\xEF\xB8\x8F" /* U+FE0F */, "\xE2\x80\x8D" /* U+200D */, "\xE2\x80\x8F" /* U+200F */,
                                  "\xC2\xAD" /* U+00AD */, "\xEF\xBB\xBF" /* U+FEFF */}) {
        const juce::String text = "A" + Utf8(ignorable) + "B";
        SCOPED_TRACE(text.toStdString());
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        bundled_->getGlyphPositions(text, glyphs, offsets);
        ASSERT_EQ(glyphs.size(), 3);
        EXPECT_FLOAT_EQ(offsets[2], offsets[1]) << "it takes room";
        EXPECT_TRUE(Outline(*bundled_, glyphs[1]).isEmpty()) << "it draws a glyph";
        std::unique_ptr<juce::EdgeTable> ink(bundled_->getEdgeTableForGlyph(glyphs[1], juce::AffineTransform::scale(20.0f), 20.0f));
        EXPECT_EQ(ink, nullptr);
        EXPECT_FLOAT_EQ(font.getStringWidthFloat(text), font.getStringWidthFloat("AB"));
    }
}

// A line of Hebrew words is placed right to left: the first letter read is the rightmost, and each
// word stands to the left of the one before it. A line with Latin letters stays in its order.
TEST_F(BundledFontText, AnAllHebrewLineIsPlacedRightToLeft) {
    const juce::String shalom = Utf8("שלום"), ivrit = Utf8("עברית");   // no letter in both
    juce::GlyphArrangement glyphs = Line(shalom + " " + ivrit);
    ASSERT_EQ(glyphs.getNumGlyphs(), 10);
    const auto leftOf = [&](juce::juce_wchar c) {
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            if (glyphs.getGlyph(i).getCharacter() == c) return glyphs.getGlyph(i).getLeft();
        return -1.0f;
    };
    // Each letter stands left of the one read before it, across the space too.
    const juce::String read = shalom + ivrit;
    for (int i = 1; i < read.length(); ++i) EXPECT_GT(leftOf(read[i - 1]), leftOf(read[i])) << "letter " << i;

    juce::GlyphArrangement saved = Line(Utf8("Saved שלום"));
    EXPECT_EQ(saved.getGlyph(0).getCharacter(), juce::juce_wchar('S')) << "a mixed line starts from the left";
}

TEST(DisplayOrder, JoinsArabicAndReversesRightToLeftLinesWholeAndRightToLeftStretchesInPlace) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"שלום עולם", "םלוע םולש"},
        // Arabic letters join: initial, final, initial, medial, final; lam and alef as one.
        {"مرحبا", "\uFE8E\uFE92\uFEA3\uFEAE\uFEE3"},
        {"سلام", "\uFEE1\uFEFC\uFEB3"},
        {"لا", "\uFEFB"},
        {"ب\u200Cب", "\uFE8F\u200C\uFE8F"},   // a non-joiner keeps them apart
        // The points stay on their letters.
        {"\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD", "\u05DD\u05D5\u05B9\u05DC\u05E9\u05B8\u05C1"},
        {"שיר 42 (חדש)", "(שדח) 42 ריש"},   // numbers keep their digits' order, brackets turn
        {"גרסה 3.14", "3.14 הסרג"},
        // Mixed: each right-to-left stretch turns in its place.
        {"Saved שלום.qvpatch", "Saved םולש.qvpatch"},
        {"Saved שיר 42 ב.", "Saved ב 42 ריש."},
        {"42 שיר abc", "42 ריש abc"},
        {"plain text", "plain text"},
        {"שלום\nhello\nעולם", "םולש\nhello\nםלוע"},     // line by line
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayOrder(Utf8(c.text)).toStdString(), c.shown) << c.text;
}
#endif

}  // namespace
}  // namespace kiv::test
