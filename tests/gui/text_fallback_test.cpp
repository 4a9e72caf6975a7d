// Text in any script with the bundled fonts: the characters in reading order by the
// bidirectional algorithm, shaped (joining, ligatures, marks), the characters a bundled font
// lacks from a system font that has them, a box for what no font can draw, and nothing for the
// default-ignorable characters.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>
#include <string>
#include <vector>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_text_fallback.h"
#include "gui/kiv_text_layout.h"
#include "gui/kiv_text_look.h"
#include "widget_test_support.h"

namespace kiv::test {
namespace {

juce::String Utf8(const std::string& text) { return juce::String::fromUTF8(text.c_str(), int(text.size())); }

std::shared_ptr<FontFace> FaceOfGlyph(const juce::Typeface::Ptr& typeface, int glyph, DecodedGlyph* decoded) {
    if (!DecodeGlyph(glyph, decoded)) return nullptr;
    return decoded->face == 0 ? ShapingFaceOf(typeface.get()) : SystemFace(decoded->face);
}

// A shaped line told in characters: for each glyph drawn, left to right, the character it stands
// for (the first of its cluster), and its form: '.' the character's own glyph, 'J' another glyph
// of it (a joining form, a mirrored bracket), 'L' one glyph for it and the character after it.
struct Seen {
    std::string order;
    std::string forms;
};

Seen Describe(const juce::Typeface::Ptr& typeface, const juce::String& text, const ShapedLine& line) {
    std::set<int> clusters;
    for (const ShapedGlyph& g : line.glyphs) clusters.insert(g.cluster);
    juce::String order;
    Seen seen;
    for (const ShapedGlyph& g : line.glyphs) {
        if (g.glyph == kNoGlyph) continue;
        const juce::juce_wchar c = text[g.cluster];
        order += c;
        DecodedGlyph decoded;
        const std::shared_ptr<FontFace> face = FaceOfGlyph(typeface, g.glyph, &decoded);
        if (!face) {
            seen.forms += '?';
            continue;
        }
        const bool ligature = g.cluster + 1 < text.length() && clusters.count(g.cluster + 1) == 0;
        seen.forms += ligature ? 'L' : decoded.glyph == face->NominalGlyph(uint32_t(c)) ? '.' : 'J';
    }
    seen.order = order.toStdString();
    return seen;
}

#ifdef QV_GUI_DATA_DIR
class BundledFontText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { juce::initialiseJuce_GUI(); }
    static void TearDownTestSuite() { juce::shutdownJuce_GUI(); }

    void SetUp() override {
        std::string problem;
        bundled_ = LoadTypefaceFromFile(juce::File(QV_GUI_DATA_DIR "/Fonts/Roboto-Droid-Regular.ttf"), &problem);
        ASSERT_NE(bundled_, nullptr) << problem;
        ASSERT_NE(ShapingFaceOf(bundled_.get()), nullptr);
    }

    // Skips the test where the system has no outline font for a character it draws.
    bool SystemFontsHave(std::initializer_list<uint32_t> characters) {
        for (uint32_t c : characters)
            if (SystemFontFileFor(c).empty()) return false;
        return true;
    }

    juce::Font Font(float height = 20.0f) const { return juce::Font(bundled_).withHeight(height); }

    juce::Typeface::Ptr bundled_;
};

// The strings that came out wrong from the hand-made order and forms, and the cases around them:
// each line against the order its glyphs are seen in and their forms.
TEST_F(BundledFontText, EachLineShowsItsGlyphsInVisualOrderAndForm) {
    if (!SystemFontsHave({0x05D0, 0x0627, 0x06C1, 0x06D2}))
        GTEST_SKIP() << "no system font has Hebrew, Arabic and Urdu letters (fonts-dejavu-core, fonts-noto-core)";
    struct Case {
        const char* name;
        std::string text, order, forms;
    };
    const Case cases[] = {
        // Begins right to left: the paragraph is right to left, the Latin word stands in between.
        {"RTL line with an LTR word", "שלום VST עולם", "םלוע VST םולש", "............."},
        {"LTR line with an RTL word", "Saved שלום.qvpatch", "Saved םולש.qvpatch", ".................."},
        // Numbers keep their digits' order; brackets face the way the line reads.
        {"RTL line with numbers", "שיר 42 (חדש)", ")שדח( 42 ריש", "J...J......."},
        {"RTL line with a decimal", "גרסה 3.14", "3.14 הסרג", "........."},
        // Arabic joins: every letter of these words takes a joining form.
        {"Arabic word", "مرحبا", "ابحرم", "JJJJJ"},
        // Urdu beh, tte, heh goal and yeh barree join too.
        {"Urdu letters", "بٹہے", "ےہٹب", "JJJJ"},
        // Lam and alef make one glyph.
        {"lam alef", "لا", "ل", "L"},
        // Seen joins the ligature; meem follows an alef, which joins nothing after it.
        {"lam alef in a word", "سلام", "ملس", ".LJ"},
        {"plain Latin", "plain text", "plain text", ".........."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const juce::String text = Utf8(c.text);
        const Seen seen = Describe(bundled_, text, ShapeWith(*bundled_, text, TextDirection::kAuto));
        EXPECT_EQ(seen.order, c.order);
        EXPECT_EQ(seen.forms, c.forms);
    }
}

// Points and vowel marks stand over or under their letters: each mark takes no room and its ink
// lies across its letter's (a holam may reach just past its letter's left edge).
TEST_F(BundledFontText, MarksArePlacedOnTheirLetters) {
    constexpr float kMarkReach = 0.05f;   // font heights
    if (!SystemFontsHave({0x05D0, 0x05B8, 0x0628, 0x064E, 0x0651})) GTEST_SKIP() << "no system font has the marks";
    for (const std::string& word : {std::string("שָׁלוֹם"), std::string("بَّ")}) {
        SCOPED_TRACE(word);
        const juce::String text = Utf8(word);
        const ShapedLine line = ShapeWith(*bundled_, text, TextDirection::kAuto);
        int marks = 0;
        for (size_t i = 0; i < line.glyphs.size(); ++i) {
            const ShapedGlyph& mark = line.glyphs[i];
            if (mark.advance != 0.0f || mark.glyph == kNoGlyph) continue;
            ++marks;
            juce::Path markInk, letterInk;
            ASSERT_TRUE(bundled_->getOutlineForGlyph(mark.glyph, markInk));
            // Its letter: the glyph with room of the same cluster.
            const ShapedGlyph* letter = nullptr;
            for (const ShapedGlyph& g : line.glyphs)
                if (g.cluster == mark.cluster && g.advance > 0.0f) letter = &g;
            ASSERT_NE(letter, nullptr) << "mark " << i;
            ASSERT_TRUE(bundled_->getOutlineForGlyph(letter->glyph, letterInk));
            const auto markBox = markInk.getBounds().translated(mark.x, 0.0f);
            const auto letterBox = letterInk.getBounds().translated(letter->x, 0.0f).expanded(kMarkReach, 0.0f);
            EXPECT_LT(markBox.getX(), letterBox.getRight()) << "mark " << i;
            EXPECT_GT(markBox.getRight(), letterBox.getX()) << "mark " << i;
        }
        EXPECT_GE(marks, 1) << "no mark of its own";
    }
}

// A character no outline font has (an emoji only a colour font draws) is a box with room, and the
// rest of the line draws; characters that have no look of their own take no room and no ink.
TEST_F(BundledFontText, WhatNoFontDrawsIsABoxAndIgnorablesAreNothing) {
    const juce::String text = Utf8("A\xF0\x9F\x8E\xB9" "B");   // U+1F3B9, only in a colour font here
    const ShapedLine line = ShapeWith(*bundled_, text, TextDirection::kAuto);
    ASSERT_EQ(line.glyphs.size(), 3u);
    DecodedGlyph box;
    ASSERT_TRUE(DecodeGlyph(line.glyphs[1].glyph, &box));
    EXPECT_EQ(box.face, 0);
    EXPECT_EQ(box.glyph, 0u) << "the emoji is not the font's box";
    EXPECT_GT(line.glyphs[1].advance, 0.1f);
    juce::Path ink;
    ASSERT_TRUE(bundled_->getOutlineForGlyph(line.glyphs[1].glyph, ink));
    EXPECT_FALSE(ink.isEmpty());
    for (int i : {0, 2}) {
        juce::Path letter;
        EXPECT_TRUE(bundled_->getOutlineForGlyph(line.glyphs[size_t(i)].glyph, letter));
        EXPECT_FALSE(letter.isEmpty()) << "glyph " << i;
    }

    const juce::Font font = Font();
    for (const char* ignorable : {"\xEF\xB8\x8F" /* U+FE0F */, "\xE2\x80\x8D" /* U+200D */, "\xE2\x80\x8F" /* U+200F */,
                                  "\xC2\xAD" /* U+00AD */, "\xEF\xBB\xBF" /* U+FEFF */}) {
        const juce::String withIt = "A" + Utf8(ignorable) + "B";
        SCOPED_TRACE(withIt.toStdString());
        EXPECT_FLOAT_EQ(font.getStringWidthFloat(withIt), font.getStringWidthFloat("AB"));
        juce::Path path;
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(font, withIt, 0.0f, 20.0f);
        glyphs.createPath(path);
        juce::Path plain;
        juce::GlyphArrangement plainGlyphs;
        plainGlyphs.addLineOfText(font, "AB", 0.0f, 20.0f);
        plainGlyphs.createPath(plain);
        EXPECT_EQ(path.getBounds(), plain.getBounds());
    }
}

// A right-to-left paragraph wraps in the order it is read: its first line holds its first words,
// the first of them at the right end; the Latin around a Hebrew name keeps its place.
TEST_F(BundledFontText, WrappedLinesBreakInReadingOrder) {
    if (!SystemFontsHave({0x05D0})) GTEST_SKIP() << "no system font has Hebrew";
    const juce::Font font = Font();
    const juce::String first = Utf8("אחת"), second = Utf8("שתיים"), rest = Utf8("שלוש ארבע");
    const juce::String text = first + " " + second + " " + rest;
    const float width = ShapingFont(font).getStringWidthFloat(first + " " + second) + 2.0f;
    juce::GlyphArrangement glyphs;
    AddWrappedText(glyphs, font, text, 0.0f, 20.0f, width, juce::Justification::left, 24.0f);
    const float firstBaseline = glyphs.getGlyph(0).getBaselineY();
    float firstRight = -1.0f, secondRight = -1.0f;
    int onFirstLine = 0;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
        const juce::PositionedGlyph& g = glyphs.getGlyph(i);
        if (g.getBaselineY() != firstBaseline) continue;
        ++onFirstLine;
        EXPECT_TRUE(first.containsChar(g.getCharacter()) || second.containsChar(g.getCharacter()) || g.isWhitespace())
            << "a later word's letter on the first line";
        if (first.containsChar(g.getCharacter())) firstRight = std::max(firstRight, g.getRight());
        if (second.containsChar(g.getCharacter())) secondRight = std::max(secondRight, g.getRight());
    }
    EXPECT_EQ(onFirstLine, first.length() + 1 + second.length());
    EXPECT_GT(firstRight, secondRight) << "the first word read is not the rightmost";
}

// The framework's text editor places words left to right and lays each word out alone; the text
// it shows while not being edited has the words in the order seen and each word's letters in the
// order read, so that it comes out as the line drawn elsewhere.
TEST_F(BundledFontText, AnEditorShowsWordsInTheOrderSeen) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"שלום VST עולם", "עולם VST שלום"},
        {"דוד כהן", "כהן דוד"},
        {"שיר 42", "42 שיר"},
        {"Saved שלום now", "Saved שלום now"},
        // A word of both directions starts with a left-to-right mark and has its parts as seen.
        {"Saved שלום.qvpatch", "Saved \xE2\x80\x8E" "שלום.qvpatch"},
        {"line one\nשורה שתיים", "line one\nשתיים שורה"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(WordsInReadingOrder(Font(), Utf8(c.text), 0.0f).toStdString(), c.shown) << c.text;
    // Broken into lines first, in reading order.
    const float width = ShapingFont(Font()).getStringWidthFloat(Utf8("אחת שתיים")) + 2.0f;
    EXPECT_EQ(WordsInReadingOrder(Font(), Utf8("אחת שתיים שלוש"), width).toStdString(), "שתיים אחת\nשלוש");
}

// The fonts the framework makes by name (its default sans-serif, which the file dialog's list,
// titles and buttons use) draw through the same path once the product's look is the default.
TEST_F(BundledFontText, FrameworkFontsByNameDrawShaped) {
    gui::UseShapedTextByDefault();
    for (const juce::Font& font : {juce::Font(14.0f), juce::Font(14.0f, juce::Font::bold)}) {
        juce::Typeface::Ptr typeface = font.getTypefacePtr();
        ASSERT_NE(typeface, nullptr);
        EXPECT_NE(ShapingFaceOf(typeface.get()), nullptr) << typeface->getName() << " " << typeface->getStyle();
    }
    EXPECT_TRUE(juce::Font(14.0f, juce::Font::bold).getTypefacePtr()->getStyle().containsIgnoreCase("bold"));
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

// The picture: the strings above drawn as the product draws them (a draw list's wrapped text, a
// label, the file dialog's list row through the product's look), written to $QV_WIDGET_SHOTS to
// look at. A line with an emoji draws its letters on both sides of the box.
TEST_F(BundledFontText, ScreenshotOfTheLines) {
    const std::vector<std::string> lines = {"שלום VST עולם", "Saved שלום.qvpatch", "שיר 42 (חדש)", "مرحبا بالعالم",
                                            "بٹہے", "سلام لا", "שָׁלוֹם", "Sound \xF0\x9F\x8E\xB9 Designer"};
    constexpr int kWidth = 360, kLineHeight = 28, kScale = 2;
    juce::Image image(juce::Image::ARGB, kWidth * kScale, kLineHeight * int(lines.size() + 2) * kScale, true);
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(float(kScale)));
        g.fillAll(juce::Colours::white);
        g.setColour(juce::Colours::black);
        for (size_t i = 0; i < lines.size(); ++i) {
            juce::GlyphArrangement glyphs;
            AddWrappedText(glyphs, Font(), Utf8(lines[i]), 4.0f, float(kLineHeight) * float(i + 1) - 8.0f, kWidth - 8.0f,
                           juce::Justification::left, float(kLineHeight));
            glyphs.draw(g);
        }
        // A label with the bundled font, and a line in the framework's default font as the file
        // dialog's list draws its names.
        juce::Label label;
        label.setFont(Font(16.0f));
        label.setText(Utf8("תדר"), juce::dontSendNotification);
        label.setColour(juce::Label::textColourId, juce::Colours::black);
        label.setBounds(0, 0, kWidth / 2, kLineHeight);
        g.saveState();
        g.setOrigin(0, kLineHeight * int(lines.size()));
        label.paintEntireComponent(g, false);
        gui::UseShapedTextByDefault();
        g.setFont(juce::Font(16.0f));
        g.drawText(Utf8("שיר.qvpatch"), kWidth / 2, 0, kWidth / 2, kLineHeight, juce::Justification::centredLeft, true);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        g.restoreState();
    }
    LeaveScreenshot(image, "text-lines");
    // The emoji's line: ink left of the box (Sound), in it, and right of it (Designer).
    const int row = kLineHeight * int(lines.size()) - 14;
    int inkRuns = 0;
    bool inInk = false;
    for (int x = 0; x < kWidth * kScale; ++x) {
        bool ink = false;
        for (int y = (row - 8) * kScale; y <= (row + 4) * kScale && !ink; ++y)
            ink = image.getPixelAt(x, y).getBrightness() < 0.5f;
        if (ink && !inInk) ++inkRuns;
        inInk = ink;
    }
    EXPECT_GE(inkRuns, 3) << "the line with the emoji lost its letters";
}
#endif

}  // namespace
}  // namespace kiv::test
