// The platformGUI bitmap and font functions as scripts call them: sizes and data checks,
// cropping, rendering into bitmaps at scales, the bitmap cache, PNG files, fonts and text
// measurement.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "gui/kiv_lua_bitmap.h"
#include "gui/kiv_lua_font.h"
#include "scripted_gui_fixture.h"

namespace kiv::test {
namespace {

// Tests drive the platformGUI functions by running Lua chunks through the fixture's Run, where ""
// means the chunk raised nothing, and read values back as text through Eval. Results that Lua
// cannot show, such as pixel colours, are checked from C++ on the image behind a Lua global.
class BitmapsFontsTest : public ScriptedGuiFixture {
protected:
    // The image of the bitmap in the global name.
    juce::Image* Global(const char* name) {
        // The lock covers only the lookup. After the pop it is the global itself that keeps the
        // bitmap from being collected, so use the returned pointer before a later chunk assigns
        // that name again.
        ScopedLock guard(lock_);
        lua_getglobal(L_, name);
        juce::Image* image = ToLuaBitmap(L_, -1);
        lua_pop(L_, 1);
        return image;
    }
    // The error the chunk raises, or "" when it raises none.
    std::string ErrorOf(const std::string& chunk) { return Run(chunk); }
};

// Matching a part lets the tables leave out whatever Lua puts around a message, such as the chunk
// position. An empty part is found in every text, so tables that use "" for success have to test
// for it separately.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(BitmapsFontsTest, CreateBitmapChecksItsSizesAndData) {
    struct Case {
        const char* call;
        const char* error;   // "" for none
    };
    // The expected sizes are width * height * bytes per pixel: 3 * 2 * 3 = 18 for rgb, 2 * 2 * 4 =
    // 16 for rgba and 5 * 1 * 1 = 5 for single. The last row asks for 100000 * 100000 * 4 =
    // 40,000,000,000 bytes, more than 32 bits can count, so the size check has to hold for
    // products of that size.
    const Case cases[] = {
        {"createBitmap(3, 2, 'rgb', string.rep('x', 18))", ""},
        {"createBitmap(3, 2, 'rgb', string.rep('x', 17))", "Data size is 17, expected 18 (width * height * 3 byte per pixel)"},
        {"createBitmap(2, 2, 'rgba', string.rep('x', 15))", "Data size is 15, expected 16 (width * height * 4 byte per pixel)"},
        {"createBitmap(5, 1, 'single', '12345')", ""},
        {"createBitmap(4, 4, 'bgr')", "invalid option 'bgr'"},
        {"createBitmap(4, 4)", "string expected, got no value"},
        {"createBitmap(0, 4, 'rgb')", "width must be at least 1"},
        {"createBitmap(4, -1, 'rgb')", "height must be at least 1"},
        {"createBitmap(100000, 100000, 'rgba')", "too large"},
    };
    for (const Case& c : cases) {
        const std::string error = ErrorOf(std::string("b = platformGUI.") + c.call);
        // The first character decides the branch: a row with "" must run without error, and the
        // others must fail with their text somewhere in the message.
        if (*c.error) EXPECT_TRUE(Contains(error, c.error)) << c.call << " gave " << error;
        else EXPECT_EQ("", error) << c.call;
    }
}

TEST_F(BitmapsFontsTest, CreateBitmapCopiesRowsIntoPaddedImageRows) {
    // rgb data are blue, green, red per pixel; rows of 3 pixels (9 bytes) land in 12-byte rows.
    ASSERT_EQ("", Run("b = platformGUI.createBitmap(3, 2, 'rgb', '\\0\\0\\255' .. '\\0\\255\\0' .. '\\255\\0\\0' .. "
                      "'\\1\\1\\1' .. '\\2\\2\\2' .. '\\0\\0\\255')"));
    const juce::Image* rgb = Global("b");
    ASSERT_NE(nullptr, rgb);
    // The first three bytes are 0, 0, 255, so blue and green are 0 and red is 255. The data carry
    // no alpha, and the pixel reads back as opaque.
    EXPECT_EQ(juce::Colour(0xffff0000), rgb->getPixelAt(0, 0));
    EXPECT_EQ(juce::Colour(0xff00ff00), rgb->getPixelAt(1, 0));
    EXPECT_EQ(juce::Colour(0xff0000ff), rgb->getPixelAt(2, 0));
    // This is the pixel that shows the row padding. Its data start at byte 1 * 9 + 2 * 3 = 15, but
    // in the image it lies at 1 * 12 + 2 * 3 = 18, so copying all 18 bytes in one run would not
    // reach it.
    EXPECT_EQ(juce::Colour(0xffff0000), rgb->getPixelAt(2, 1));
    // rgba groups are red, green, blue, alpha.
    ASSERT_EQ("", Run("c = platformGUI.createBitmap(1, 1, 'rgba', '\\255\\0\\0\\255')"));
    // The first byte is 255 and gives red here, whereas in rgb data the first byte of a pixel is
    // blue.
    EXPECT_EQ(juce::Colour(0xffff0000), Global("c")->getPixelAt(0, 0));
}

TEST_F(BitmapsFontsTest, EditableBitmapsGoWithTheirMainComponent) {
    ASSERT_EQ("", Run("b = platformGUI.createBitmap(2, 2, 'rgba')"));
    const juce::Image* image = Global("b");
    // The reference has to be taken while the component exists, because main_ is empty after the
    // reset and the second check still needs the same key.
    const void* reference = main_->Reference();
    EXPECT_TRUE(IsEditableBitmap(reference, image));
    main_.reset();
    // The Lua global b still holds the bitmap at this point, so the answer changes because the
    // component is gone and not because the bitmap was collected.
    EXPECT_FALSE(IsEditableBitmap(reference, image));
    // Without a main component the functions that need it refuse.
    EXPECT_TRUE(Contains(ErrorOf("platformGUI.createBitmap(1, 1, 'rgb')"),
                         "No main component is associated to this Lua state."));
}

TEST_F(BitmapsFontsTest, CropBitmapAlignsTheOpaqueBounds) {
    // A 10 x 10 bitmap whose only opaque pixel is (5, 5).
    ASSERT_EQ("", Run("local d = {} for i = 1, 100 do d[i] = (i == 56) and '\\255\\0\\0\\255' or '\\0\\0\\0\\0' end "
                      "src = platformGUI.createBitmap(10, 10, 'rgba', table.concat(d))"));
    // Aligning to 4 moves the left and top edges from 5 down to 4 and the right and bottom edges
    // from 6 up to 8, which gives the area 4, 4 with size 4 x 4.
    ASSERT_EQ("", Run("c, x, y, w, h = platformGUI.cropBitmap(src, 4)"));
    EXPECT_EQ("4 4 4 4", Eval("x .. ' ' .. y .. ' ' .. w .. ' ' .. h"));
    EXPECT_EQ("4 4", Eval("c:Width() .. ' ' .. c:Height()"));
    // Positions in the crop count from its own corner, so the source pixel (5, 5) is found at (5 -
    // 4, 5 - 4).
    EXPECT_EQ(juce::Colour(0xffff0000), Global("c")->getPixelAt(1, 1));
    // Without an alignment the bounds stay exact, one pixel at (5, 5). The select drops the bitmap
    // and leaves the four numbers.
    EXPECT_EQ("5 5 1 1", Eval("table.concat({select(2, platformGUI.cropBitmap(src))}, ' ')"));
    // With 5 the near edges already lie on a multiple and the far edges go from 6 to 10, which is
    // just the edge of the source.
    EXPECT_EQ("5 5 5 5", Eval("table.concat({select(2, platformGUI.cropBitmap(src, 5))}, ' ')"));

    // Fully clear: nothing. Opaque everywhere: the same bitmap and its whole area.
    ASSERT_EQ("", Run("clear = platformGUI.createBitmap(6, 6, 'rgba')"));
    // Counting with '#' tells returning no value at all from returning nil, which would count as
    // 1.
    EXPECT_EQ("0", Eval("select('#', platformGUI.cropBitmap(clear))"));
    ASSERT_EQ("", Run("full = platformGUI.createBitmap(2, 2, 'rgba', string.rep('\\9\\9\\9\\255', 4))"));
    // The function receives the bitmap apart from the numbers, so one call checks both that the
    // result equals the argument and that the area is 0, 0, 2, 2.
    EXPECT_EQ("true 0 0 2 2", Eval("(function(b, ...) return tostring(b == full) .. ' ' .. table.concat({...}, ' ') end)"
                                   "(platformGUI.cropBitmap(full))"));

    // An alignment below 1 is refused rather than dividing by it; other formats are refused too.
    for (const char* alignment : {"0", "-4"})
        EXPECT_TRUE(Contains(ErrorOf(std::string("platformGUI.cropBitmap(src, ") + alignment + ")"), "alignment"))
            << alignment;
    EXPECT_TRUE(Contains(ErrorOf("platformGUI.cropBitmap(platformGUI.createBitmap(2, 2, 'rgb'))"),
                         "cropBitmap: bitmap must be in RGBA format."));
}

TEST_F(BitmapsFontsTest, RenderIntoBitmapsAtScales) {
    // The entry fills a rectangle, given as position and size, with a colour in red, green, blue,
    // alpha order. At 100 x 100 it still covers the 8 x 8 target at the smallest scale, where 100
    // * 0.25 = 25.
    const char* red = "{250, 0, 0, 100, 100, 255, 0, 0, 255, n = 9}";
    // Both members are pasted into the chunk as Lua source, so a filter name carries its own
    // quotes while nil stands bare.
    struct Case {
        const char* scale;
        const char* filter;
    };
    // 1 draws directly; 0.5 and 0.25 through the framework's resampling; others through the
    // named filters.
    const Case cases[] = {{"1", "nil"}, {"0.5", "nil"}, {"0.25", "nil"}, {"0.3", "nil"}, {"2", "'box'"},
                          {"0.7", "'mitchell'"}, {"1.5", "'kaiser'"}, {"0.4", "'gaussian'"}, {"3", "'quadratic_mix'"}};
    for (const Case& c : cases) {
        // Each case makes a new target, so red left by an earlier scale cannot make a later one
        // pass.
        const std::string chunk = std::string("t = platformGUI.createBitmap(8, 8, 'rgba') platformGUI.renderGCOnBitmap(") +
                                  red + ", t, " + c.scale + ", " + c.filter + ")";
        ASSERT_EQ("", Run(chunk)) << c.scale;
        const juce::Image* t = Global("t");
        // The pixel checked is in the middle, away from the borders, and must come out as exact
        // red whichever resampling path ran.
        EXPECT_EQ(juce::Colour(0xffff0000), t->getPixelAt(4, 4)) << c.scale << " " << c.filter;
    }
    // Scale 1 draws over what is there; the blur replaces it.
    ASSERT_EQ("", Run("k = platformGUI.createBitmap(20, 20, 'rgba') "
                      "platformGUI.renderGCOnBitmap({250, 0, 0, 20, 20, 0, 0, 255, 255, n = 9}, k) "
                      "platformGUI.renderGCOnBitmap({250, 0, 0, 5, 5, 255, 0, 0, 255, n = 9}, k)"));
    // The red rectangle ends at 5, so (15, 15) still shows the blue drawn by the call before it.
    EXPECT_EQ(juce::Colour(0xff0000ff), Global("k")->getPixelAt(15, 15));
    ASSERT_EQ("", Run("platformGUI.renderGCOnBluredBitmap({250, 0, 0, 5, 5, 255, 0, 0, 255, n = 9}, k)"));
    // The same pixel was opaque blue a moment ago. Alpha 0 shows that the blurred drawing cleared
    // the old content instead of blending over it.
    EXPECT_EQ(0, Global("k")->getPixelAt(15, 15).getAlpha());
    // Blurring spreads the red over its surroundings, so only its presence is checked and not an
    // exact value.
    EXPECT_GT(Global("k")->getPixelAt(2, 2).getRed(), 0);
}

TEST_F(BitmapsFontsTest, RenderRefusals) {
    ASSERT_EQ("", Run("t = platformGUI.createBitmap(8, 8, 'rgba')"));
    struct Case {
        const char* call;
        const char* error;
    };
    // The calls are only text here. The globals they name (pngPath, cutPath, fifoPath, pngData)
    // are set further down, before the loop runs them. The scale 1e-9 is above 0, but 8 / 1e-9 is
    // 8,000,000,000 pixels, far over the limit of 16384.
    const Case cases[] = {
        // Not above 0 would size the intermediate image by dividing by the scale.
        {"platformGUI.renderGCOnBitmap({n = 0}, t, 0)", "render scale must be above 0"},
        {"platformGUI.renderGCOnBitmap({n = 0}, t, -1)", "render scale must be above 0"},
        {"platformGUI.renderGCOnBitmap({n = 0}, t, 1e-9)", "larger than 16384"},
        {"platformGUI.renderGCOnBitmap({n = 0}, t, 0.3, 'nearest')", "unknown filter 'nearest'"},
        {"platformGUI.renderGCOnBitmap({n = 0}, platformGUI.loadPNGFile(pngPath))",
         "Expected editable bitmap object created with createBitmap."},
        {"platformGUI.renderGCOnBluredBitmap({n = 0}, 5)", "LuaComponent.bitmap expected"},
        // An operand error of the list becomes the call's error.
        {"platformGUI.renderGCOnBitmap({300, 'x', n = 11}, t)", "LuaComponent.bitmap expected"},
        {"platformGUI.loadPNGFile('/nonexistent/x.png')", "Could not open PNG file: /nonexistent/x.png"},
        {"platformGUI.loadPNGString('not a png')", "Provided PNG data is not valid."},
        {"platformGUI.loadPNGString(pngData:sub(1, 40))", "Provided PNG data is not valid."},
        {"platformGUI.loadPNGFile(cutPath)", "is not valid."},
        // Refused at once, never waited on or read without end.
        {"platformGUI.loadPNGFile(fifoPath)", ": not a regular file (a FIFO)"},
        {"platformGUI.loadPNGFile('/dev/zero')", "Could not open PNG file /dev/zero: not a regular file (a character device)"},
    };
    const juce::File png = juce::File::createTempFile(".png");
    {
        // The inner block ends the stream's life, so the PNG is completely written before Lua
        // opens and reads it.
        juce::Image small(juce::Image::ARGB, 2, 2, true);
        juce::FileOutputStream out(png);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(small, out));
    }
    // This file exists and can be opened but holds no complete image, so its case reaches the
    // decoder, unlike the path that does not exist.
    const juce::File cut = juce::File::createTempFile(".png");
    ASSERT_TRUE(cut.replaceWithText("\x89PNG\r\n\x1a\nthen nothing"));
    const std::string fifo = cut.getFullPathName().toStdString() + ".fifo";
    // Nothing opens the other end of this FIFO. An ordinary blocking open for reading would wait
    // for a writer and hang the test, so the loader has to look at the file type first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The paths go into single-quoted Lua strings, so they must not contain a quote or a
    // backslash. The PNG is read in binary mode, which lets the pngData case cut off real PNG
    // bytes after 40.
    ASSERT_EQ("", Run("pngPath = '" + png.getFullPathName().toStdString() + "' fifoPath = '" + fifo + "' cutPath = '" +
                      cut.getFullPathName().toStdString() + "' local f = io.open(pngPath, 'rb') pngData = f:read('*a') f:close()"));
    for (const Case& c : cases) {
        const std::string error = ErrorOf(c.call);
        // EXPECT keeps the loop going after a mismatch, so every row is reported and the files
        // below are still removed.
        EXPECT_TRUE(Contains(error, c.error)) << c.call << " gave " << error;
    }
    png.deleteFile();
    cut.deleteFile();
    ::unlink(fifo.c_str());
}

TEST_F(BitmapsFontsTest, SavePNGFileReplacesTheWholeFile) {
    const juce::File file = juce::File::createTempFile(".png");
    // The three colour channels repeat with the different periods 251, 253 and 255, so the large
    // image compresses far less well than the four equal pixels of the small one. The size
    // comparison below depends on that gap.
    ASSERT_EQ("", Run("path = '" + file.getFullPathName().toStdString() +
                      "' "
                      "local d = {} for i = 1, 64 * 64 do d[i] = string.char(i % 251, (i * 7) % 253, (i * 13) % 255, 255) end "
                      "big = platformGUI.createBitmap(64, 64, 'rgba', table.concat(d)) "
                      "small = platformGUI.createBitmap(2, 2, 'rgba', string.rep('\\255\\0\\0\\255', 4))"));
    EXPECT_EQ("true", Eval("platformGUI.savePNGFile(big, path)"));
    // The size is copied now because the next save writes to the same path.
    const juce::int64 bigSize = file.getSize();
    EXPECT_EQ("true", Eval("platformGUI.savePNGFile(small, path)"));
    EXPECT_LT(file.getSize(), bigSize) << "no bytes of the earlier file trail the new PNG";
    // Encoding the same image in memory gives the exact length the file must have, a stricter
    // check than merely being shorter than before.
    juce::MemoryOutputStream expected;
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(*Global("small"), expected));
    EXPECT_EQ(static_cast<juce::int64>(expected.getDataSize()), file.getSize());
    EXPECT_EQ("2 2", Eval("(function(b) return b:Width() .. ' ' .. b:Height() end)(platformGUI.loadPNGFile(path))"));
    // A destination that cannot be written is reported through the return value and not as a Lua
    // error.
    EXPECT_EQ("false", Eval("platformGUI.savePNGFile(small, '/nonexistent/folder/x.png')"));
    file.deleteFile();
}

TEST_F(BitmapsFontsTest, BitmapCacheKeepsTheFirstImageOnceAndThenReplaces) {
    // The widths 1, 2 and 3 serve as labels: the width of a cached bitmap tells which of the three
    // the cache holds.
    ASSERT_EQ("", Run("a = platformGUI.createBitmap(1, 1, 'rgba') b = platformGUI.createBitmap(2, 2, 'rgba') "
                      "c = platformGUI.createBitmap(3, 3, 'rgba')"));
    // An unknown key returns no values, which differs from an entry cached without an image, whose
    // first value is nil.
    EXPECT_EQ("0", Eval("select('#', platformGUI.getCachedBitmap('bf-key'))"));
    // Capturing has to begin before the chunk and ends when the text is fetched. The whole text is
    // compared, so the second add must print its line once and the third add must print nothing.
    testing::internal::CaptureStderr();
    ASSERT_EQ("", Run("platformGUI.addCachedBitmap('bf-key', a, 'first') platformGUI.addCachedBitmap('bf-key', b) "
                      "w1 = platformGUI.getCachedBitmap('bf-key'):Width() "
                      "platformGUI.addCachedBitmap('bf-key', c, 'third') "
                      "w3 = platformGUI.getCachedBitmap('bf-key'):Width()"));
    EXPECT_EQ("KIVImageCache::CacheImage called twice with the same key: bf-key\n", testing::internal::GetCapturedStderr());
    // The second add, of width 2, was reported and left the first image in place. The third add
    // then took effect, so the width read after it is 3.
    EXPECT_EQ("1", Eval("w1"));
    EXPECT_EQ("3", Eval("w3"));
    EXPECT_EQ("third true", Eval("select(2, platformGUI.getCachedBitmap('bf-key')) .. ' ' .. "
                                 "tostring(select(3, platformGUI.getCachedBitmap('bf-key')))"));
    // Cached without an image: nil, its text, true. A cached editable image stays editable.
    ASSERT_EQ("", Run("platformGUI.addCachedBitmap('bf-none', nil, 'txt')"));
    // Each call is cut to a single value, by tostring or by not being last in the table, so the
    // three results line up as three words.
    EXPECT_EQ("nil txt true", Eval("table.concat({tostring(platformGUI.getCachedBitmap('bf-none')), "
                                   "select(2, platformGUI.getCachedBitmap('bf-none')), "
                                   "tostring(select(3, platformGUI.getCachedBitmap('bf-none')))}, ' ')"));
    // Leaving the bitmap out is an error, although an explicit nil is accepted above, so the
    // function tells a missing argument from nil.
    EXPECT_TRUE(Contains(ErrorOf("platformGUI.addCachedBitmap('bf-x')"), "LuaComponent.bitmap expected"));
    // Collecting every userdata of a cached image leaves the cache's image alive.
    ASSERT_EQ("", Run("a, b, c = nil, nil, nil collectgarbage() collectgarbage() "
                      "platformGUI.renderGCOnBitmap({250, 0, 0, 3, 3, 255, 0, 0, 255, n = 9}, "
                      "(platformGUI.getCachedBitmap('bf-key')))"));
}

TEST_F(BitmapsFontsTest, CreateFontArgumentsAndTheSharedCache) {
    struct Case {
        const char* call;
        const char* error;
    };
    // Style flags combine 1, 2 and 4, so 7 is the largest valid value and 8 and -1 fall outside.
    // The getFontSizeInPoints row fails on argument 4 because the font is expected there and is
    // passed first.
    const Case cases[] = {
        {"platformGUI.createFont(4)", "expected integer between 1 and 3, or string"},
        {"platformGUI.createFont(0)", "expected integer between 1 and 3, or string"},
        {"platformGUI.createFont(1, 8)", "expected a combination of style flags 0, 1, 2 and 4"},
        {"platformGUI.createFont(1, -1)", "expected a combination of style flags 0, 1, 2 and 4"},
        {"platformGUI.createFont(1, 'Bold', 20)", ""},
        {"platformGUI.createFont()", ""},
        {"platformGUI.createFont(2, 7, 12, 'Hg')", ""},
        {"platformGUI.getFontSizeInPoints(platformGUI.createFont(1))", "bad argument #4"},
        {"platformGUI.createFontInPoints('/no/such/font.ttf', 10)", "Font file /no/such/font.ttf does not exist.\n"},
        {"platformGUI.measureText('x', 100, 4, platformGUI.createFont(1), false)", "expected justification integer 1, 2 or 3"},
    };
    for (const Case& c : cases) {
        // The assignment turns the call into a statement, and a local keeps the created font out
        // of the globals.
        const std::string error = ErrorOf(std::string("local f = ") + c.call);
        if (*c.error) EXPECT_TRUE(Contains(error, c.error)) << c.call << " gave " << error;
        else EXPECT_EQ("", error) << c.call;
    }
    // One cache entry per (name, flags): heights scale the centring offset with them.
    ScopedLock guard(lock_);
    // The C++ code works on the Lua stack directly here, so the lock stays held to the end of the
    // test. The three fonts remain on the stack while their pointers are in use, which keeps them
    // from being collected.
    ASSERT_EQ(0, luaL_dostring(L_, "return platformGUI.createFont(1, 1, 20), platformGUI.createFont(1, 1, 20), "
                                   "platformGUI.createFont(1, 1, 30)"));
    const LuaFont* a = ToLuaFont(L_, -3);
    const LuaFont* b = ToLuaFont(L_, -2);
    const LuaFont* c = ToLuaFont(L_, -1);
    ASSERT_TRUE(a && b && c);
    // Each call returns its own object even for equal arguments, while the fonts inside compare
    // equal.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->font, b->font);
    EXPECT_TRUE(a->font.isBold());
    // The heights are 30 and 20, so the offsets must have the ratio 30 / 20 = 1.5.
    EXPECT_NEAR(1.5f, c->centringOffset / a->centringOffset, 1e-3f);
    lua_settop(L_, 0);
}

TEST_F(BitmapsFontsTest, TextMeasurement) {
    ASSERT_EQ("", Run("f = platformGUI.createFont(1, 0, 20)"));
    // One short line: its right edge rounded up and one line height (the font height rounded up).
    ASSERT_EQ("", Run("w, h = platformGUI.measureText('Hi', 1000, 1, f, false)"));
    EXPECT_EQ(Eval("math.ceil(f:ExactHeight())"), Eval("h"));
    // The measured width is rounded up, so the bound is rounded up as well. Comparing it with the
    // unrounded text width could fail by a fraction of a pixel.
    EXPECT_EQ("true", Eval("w > 0 and w <= math.ceil(platformGUI.getTextWidth{text = 'Hi', font = f})"));
    // Two lines by a line break, and with a given line height.
    EXPECT_EQ("true", Eval("select(2, platformGUI.measureText('Hi\\nHo', 1000, 1, f, false)) >= 2 * f:ExactHeight()"));
    // Two lines of 20 measured in lines of 15: the bottom (40) rounds to three of them.
    EXPECT_EQ("45", Eval("select(2, platformGUI.measureText('Hi\\nHo', 1000, 1, f, false, 15))"));
    // With true as the last argument the call returns four values instead of the width and height
    // alone.
    EXPECT_EQ("4", Eval("select('#', platformGUI.measureText('Hi', 1000, 1, f, true))"));
    // Lua would readily turn the number 5 into a string, but here a text that is not a string
    // measures as 0, as does a missing font on the next line.
    EXPECT_EQ("0", Eval("platformGUI.getTextWidth{text = 5, font = f}"));
    EXPECT_EQ("0", Eval("platformGUI.getTextWidth{text = 'x'}"));
    EXPECT_EQ("3 true", Eval("(function(t) return #t .. ' ' .. tostring(t[1] < t[3]) end)"
                             "(platformGUI.getMultiTextWidth{font = f, text = {'i', 'ii', 'iiii'}})"));
    // The raw length of the table is 3. A result of 2 shows that the count comes from the __len
    // metamethod.
    EXPECT_EQ("2", Eval("#platformGUI.getMultiTextWidth{font = f, "
                        "text = setmetatable({'a', 'b', 'c'}, {__len = function() return 2 end})}"));
    // Without a font the result is an empty table and not an error.
    EXPECT_EQ("0", Eval("#platformGUI.getMultiTextWidth{text = {'a'}}"));
}

#ifdef QV_GUI_DATA_DIR
TEST_F(BitmapsFontsTest, FontFilesByPathAndInPoints) {
    // The directory macro has to expand to a string literal, since it is joined to the file name
    // at compile time.
    const std::string path = QV_GUI_DATA_DIR "/Fonts/Roboto-Droid-Regular.ttf";
    ASSERT_EQ("", Run("p = platformGUI.createFontInPoints('" + path + "', 12) f = platformGUI.createFont('" + path +
                      "', 0, 16)"));
    // The font is the fourth argument, so three nils stand before it. One decimal place is enough
    // to show that the 12 points survive the conversion, without depending on float rounding.
    EXPECT_EQ("12.0", Eval("string.format('%.1f', platformGUI.getFontSizeInPoints(nil, nil, nil, p))"));
    EXPECT_EQ("9.0", Eval("string.format('%.1f', platformGUI.getFontSizeInPoints(nil, nil, nil, "
                          "platformGUI.copyFontWithPoints(p, 9)))"));
    // The third argument of createFont is a height, not a size in points, so 16 comes back
    // unchanged.
    EXPECT_EQ("16", Eval("f:ExactHeight()"));
    // A path that names no file prints its line and falls back to a system font.
    testing::internal::CaptureStderr();
    ASSERT_EQ("", Run("g = platformGUI.createFont('/no/such/dir/x.ttf', 0, 16)"));
    EXPECT_EQ("../juce_gui/lua_component:4028: font file not found /no/such/dir/x.ttf\n",
              testing::internal::GetCapturedStderr());
}

// A font file that is there but cannot serve (cut short, other bytes, empty, a FIFO, a folder,
// a device) never reaches the framework's typeface, which would crash on it: each is named in one
// line with the reason, and the font falls back as for a missing file. A FIFO is not waited on.
TEST_F(BitmapsFontsTest, AnUnusableFontFileIsNamedAndFallsBackAsAMissingOne) {
    const std::string real = QV_GUI_DATA_DIR "/Fonts/Roboto-Droid-Regular.ttf";
    // createTempFile only picks an unused name and creates nothing, so the name is free to become
    // a directory.
    const juce::File folder = juce::File::createTempFile("fonts");
    ASSERT_TRUE(folder.createDirectory().wasOk());
    juce::MemoryBlock roboto;
    ASSERT_TRUE(juce::File(real).loadFileAsData(roboto));
    // Writes the bytes as a file in the folder and returns its path. It uses EXPECT because ASSERT
    // returns without a value, which does not compile in a lambda that returns a string.
    const auto make = [&](const char* name, const void* data, size_t size) {
        const juce::File f = folder.getChildFile(name);
        EXPECT_TRUE(f.replaceWithData(data, size));
        return f.getFullPathName().toStdString();
    };
    std::string garbage(3000, '\0');
    // The bytes run 7, 138, 13 and so on. As 131 is odd, every 256 steps go through all byte
    // values, and the content is the same on each run.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 131 + 7) & 0xff);
    const std::string fifo = folder.getChildFile("fifo.ttf").getFullPathName().toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string empty = folder.getChildFile("empty.ttf").getFullPathName().toStdString();
    // Opening the stream creates the file, and the temporary closes it at the end of the
    // statement. The helper above would not do, because replaceWithData deletes the file when it
    // is given no bytes.
    std::ofstream(empty, std::ios::binary).flush();
    const struct {
        std::string path;
        std::string reason;
    } rows[] = {
        {make("cut.ttf", roboto.getData(), 3000), "not font data"},
        {make("garbage.ttf", garbage.data(), garbage.size()), "not font data"},
        {empty, "empty file"},
        {fifo, "not a regular file (a FIFO)"},
    };
    for (const auto& row : rows) {
        // Adds the path to each failure message, since the rows share the same checks.
        SCOPED_TRACE(row.path);
        testing::internal::CaptureStderr();
        ASSERT_EQ("", Run("g = platformGUI.createFont('" + row.path + "', 0, 16)"));
        const std::string said = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix: nothing may be printed before the line.
        EXPECT_EQ(said.rfind("../juce_gui/lua_component:4028: font file not usable " + row.path + ": ", 0), 0u) << said;
        EXPECT_NE(said.find(row.reason), std::string::npos) << said;
        // Counting line breaks makes sure that the problem is reported once, with no second
        // message for the same call.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // A font that measures and draws like the missing file's.
        EXPECT_EQ(Eval("g:ExactHeight()"), "16");
        testing::internal::CaptureStderr();
        // createFontInPoints words its message differently, so it is checked separately, and a
        // part match suffices there.
        ASSERT_EQ("", Run("h = platformGUI.createFontInPoints('" + row.path + "', 12)"));
        const std::string inPoints = testing::internal::GetCapturedStderr();
        EXPECT_NE(inPoints.find("could not load font data from " + row.path + ": "), std::string::npos) << inPoints;
    }
    // Removes the FIFO along with the ordinary files.
    folder.deleteRecursively();
}
#endif

}  // namespace
}  // namespace kiv::test
