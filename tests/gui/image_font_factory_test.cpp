// The image and font factories and link files: file names by name and index, extra folders,
// the cache deciding once, links followed one level, and the fallback font.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

#include "gui/kiv_font_factory.h"
#include "gui/kiv_image_factory.h"
#include "gui/kiv_link_files.h"

namespace kiv::test {
namespace {

// Fills a temporary folder with small pictures and link files, then checks which file a lookup
// picks, what gets loaded and what is reported on stderr. Every test gets a fresh folder, but the
// factories are called without an object and keep their results, so an earlier request can decide
// what a later one returns. Pictures are told apart by their width, and fonts by comparing
// pointers, since an equal pointer shows that the cached font was handed out again.
class FactoryTest : public ::testing::Test {
protected:
    // The framework is started before the first test and shut down after the last, not around each
    // test; SetUp and TearDown renew only the folder.
    static void SetUpTestSuite() { juce::initialiseJuce_GUI(); }
    static void TearDownTestSuite() { juce::shutdownJuce_GUI(); }

    void SetUp() override {
        // createTempFile only picks an unused name, so the folder itself still has to be made.
        root_ = juce::File::createTempFile("factories");
        ASSERT_TRUE(root_.createDirectory().wasOk());
    }
    void TearDown() override { root_.deleteRecursively(); }

    // Creating a folder that already exists does no harm, so tests may ask for the same name
    // repeatedly, as the link cases do with Shared.
    juce::File Folder(const char* name) const {
        juce::File f = root_.getChildFile(name);
        f.createDirectory();
        return f;
    }
    // A PNG of the given width (height 2) named file in folder.
    static void WritePng(const juce::File& folder, const char* file, int width) {
        juce::Image image(juce::Image::ARGB, width, 2, true);
        image.clear(image.getBounds(), juce::Colours::red);
        // A FileOutputStream appends to a file that already exists, so each name should be written
        // only once per folder. The stream is flushed and closed when the helper returns.
        juce::FileOutputStream out(folder.getChildFile(file));
        // A failed ASSERT here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    static std::string Path(const juce::File& f) { return f.getFullPathName().toStdString(); }

    juce::File root_;
};

TEST_F(FactoryTest, IndexedImageIsLoadedAtHalfScaleAndCachedUnderItsKey) {
    const juce::File bitmaps = Folder("Bitmaps");
    WritePng(bitmaps, "N-3@2x.png", 8);
    WritePng(bitmaps, "N@2x.png", 4);
    const juce::Image image = ImageFactory::GetImage(Path(bitmaps), "N", 3, {});
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(8, image.getWidth());
    EXPECT_EQ(0.5, static_cast<double>(const_cast<juce::Image&>(image).getProperties()->getWithDefault("scaling", 0)));
    EXPECT_EQ(4, ImageFactory::GetImage(Path(bitmaps), "N", ImageFactory::kNoIndex, {}).getWidth());

    // The first call decided: other extra folders, or the file gone, get the cached image.
    const juce::File extra = Folder("Extra");
    WritePng(extra, "N-3@2x.png", 16);
    bitmaps.getChildFile("N-3@2x.png").deleteFile();
    // The width tells the outcomes apart: 16 would mean the extra folder was searched, an invalid
    // image that the deleted file was looked for, and 8 that the cached image was returned.
    EXPECT_EQ(8, ImageFactory::GetImage(Path(bitmaps), "N", 3, {Path(extra)}).getWidth());
}

TEST_F(FactoryTest, ExtraFoldersComeBeforeTheBitmapFolderAndEmptyOnesAreSkipped) {
    const juce::File bitmaps = Folder("Bitmaps"), extra = Folder("Extra");
    WritePng(bitmaps, "Pick@2x.png", 4);
    WritePng(extra, "Pick@2x.png", 6);
    // FindImageFile gives different answers for the same name as the folders change, so unlike
    // GetImage it does not keep its first result.
    EXPECT_EQ(Path(extra.getChildFile("Pick@2x.png")),
              Path(ImageFactory::FindImageFile(Path(bitmaps), "Pick", -1, {"", Path(extra)})));
    EXPECT_EQ(Path(bitmaps.getChildFile("Pick@2x.png")),
              Path(ImageFactory::FindImageFile(Path(bitmaps), "Pick", -1, {Path(Folder("Empty"))})));
    EXPECT_EQ(juce::File(), ImageFactory::FindImageFile(Path(bitmaps), "Missing", -1, {}));
}

TEST_F(FactoryTest, AMissingImageStaysMissing) {
    const juce::File bitmaps = Folder("Bitmaps");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ImageFactory::GetImage(Path(bitmaps), "Gone", 1, {}).isValid());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("ImageFactory::GetImage: file not found for Gone\n")) << err;
    // The brackets hold the path of the file that was found, which is empty here because the
    // search found none.
    EXPECT_NE(std::string::npos, err.find("ImageFactory::GetImage: failed to load Gone ()\n")) << err;
    // This is exactly the file the first call wanted. The image must still be invalid, because the
    // failure was cached as well.
    WritePng(bitmaps, "Gone-1@2x.png", 4);
    EXPECT_FALSE(ImageFactory::GetImage(Path(bitmaps), "Gone", 1, {}).isValid());
}

TEST_F(FactoryTest, DamagedPictureFilesLoadAsNoImage) {
    // Bad PNG data once took the process down inside the framework's PNG reader.
    const juce::File bitmaps = Folder("Bitmaps");
    WritePng(bitmaps, "Whole@2x.png", 8);
    juce::MemoryBlock png;
    ASSERT_TRUE(bitmaps.getChildFile("Whole@2x.png").loadFileAsData(png));
    // The damage comes at different depths: half of a real PNG, only its 8-byte signature with the
    // 4-byte length of the first chunk, and 13 characters of text without the closing zero.
    const std::pair<const char*, juce::MemoryBlock> files[] = {
        {"Cut", juce::MemoryBlock(png.getData(), png.getSize() / 2)},
        {"Header", juce::MemoryBlock(png.getData(), 12)},
        {"Text", juce::MemoryBlock("not a picture", 13)},
    };
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(bitmaps.getChildFile(juce::String(name) + "@2x.png").replaceWithData(bytes.getData(), bytes.getSize()));
        // Only one stderr capture can be open at a time. The check that follows is an EXPECT, so
        // even when it fails the capture is closed before the next round.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ImageFactory::GetImage(Path(bitmaps), name, -1, {}).isValid()) << name;
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("failed to load")) << name;
    }
    // Shows that the file the damaged ones were cut from does load, so the failures come from the
    // damage.
    EXPECT_TRUE(ImageFactory::GetImage(Path(bitmaps), "Whole", -1, {}).isValid());
}

TEST_F(FactoryTest, ImagesAreFoundThroughALinkFileOneLevelDeep) {
    // Bitmaps/L-3.kivlink names the sibling folder Shared, which holds the file.
    const juce::File bitmaps = Folder("Bitmaps"), shared = Folder("Shared");
    WritePng(shared, "L-3@2x.png", 10);
    // The link file has the wanted file's name with its extension replaced, and its text is a
    // folder relative to the link's own. The trailing newline must not become part of the path.
    ASSERT_TRUE(bitmaps.getChildFile("L-3@2x.kivlink").replaceWithText("../Shared\n"));
    const juce::Image image = ImageFactory::GetImage(Path(bitmaps), "L", 3, {});
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(10, image.getWidth());

    struct Case {
        const char* name;
        const char* linkText;       // written beside Bitmaps/<name>.png; null for no link
        const char* targetFolder;   // where the file really is
        bool found;
        const char* message;
    };
    // Only the first line of a link counts, as crlf shows. The abs row has no link, so the wanted
    // path comes back without a search elsewhere. For twice, the link leads to Hop, which holds
    // just another link to Final, and the lookup stops there.
    const Case cases[] = {
        {"abs", nullptr, "Shared", false, ""},
        {"rel", "../Shared", "Shared", true, ""},
        {"crlf", "../Shared\r\nignored", "Shared", true, ""},
        {"empty", "", "Shared", false, "invalid kivlink file or bad permissions"},
        {"nowhere", "../Nowhere", "Shared", false, "doesn't exist (linked from"},
        // A link in the linked folder is not followed again.
        {"twice", "../Hop", "Final", false, "doesn't exist (linked from"},
    };
    ASSERT_TRUE(Folder("Hop").getChildFile("twice.kivlink").replaceWithText("../Final"));
    for (const Case& c : cases) {
        const juce::File wanted = bitmaps.getChildFile(juce::String(c.name) + ".png");
        // The target file is written even for the rows that must fail, so a failure comes from the
        // link and not from a missing picture.
        Folder(c.targetFolder).getChildFile(wanted.getFileName()).replaceWithText("x");
        // Null writes no link file at all, while an empty string writes an empty one, which is
        // reported as invalid.
        if (c.linkText) {
            ASSERT_TRUE(bitmaps.getChildFile(juce::String(c.name) + ".kivlink").replaceWithText(c.linkText));
        }
        testing::internal::CaptureStderr();
        const juce::File got = GetJuceFileAtPath(wanted);
        const std::string err = testing::internal::GetCapturedStderr();
        // When nothing is found the wanted path comes back unchanged, although no file exists
        // there.
        if (c.found) EXPECT_EQ(Path(root_.getChildFile(c.targetFolder).getChildFile(wanted.getFileName())), Path(got)) << c.name;
        else EXPECT_EQ(Path(wanted), Path(got)) << c.name;
        // An empty message matches any output, so those rows are decided by the returned path
        // alone.
        EXPECT_NE(std::string::npos, err.find(c.message)) << c.name << ": " << err;
    }
}

TEST_F(FactoryTest, FontsBeforeAFolderIsSetFallBackToTheDefaultFontAtTheSizeAsHeight) {
    // The font folder is process-wide and this runs first only in its own process: check what
    // does not depend on that (an unknown file name gives the same fallback either way).
    testing::internal::CaptureStderr();
    const juce::Font* font = FontFactory::GetFont("NoSuchFont.ttf", 17.0f, juce::Font::bold);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, font);
    // Without a typeface from a file, the requested size is used directly as the height. For a
    // loaded file it is taken as a point size instead.
    EXPECT_FLOAT_EQ(17.0f, font->getHeight());
    EXPECT_TRUE(font->isBold());
    EXPECT_NE(std::string::npos, err.find("FontFactory::GetFont: could not load font data from")) << err;
    EXPECT_EQ(font, FontFactory::GetFont("NoSuchFont.ttf", 17.0f, juce::Font::bold)) << "cached";
}

#ifdef QV_GUI_DATA_DIR
TEST_F(FactoryTest, FontFilesAreLoadedOncePerSizeAtTheirPointSize) {
    FontFactory::SetFontPath(QV_GUI_DATA_DIR "/Fonts");
    const juce::Font* twelve = FontFactory::GetFont("Roboto-Droid-Medium.ttf", 12.0f, 0);
    const juce::Font* fourteen = FontFactory::GetFont("Roboto-Droid-Medium.ttf", 14.0f, 0);
    ASSERT_NE(nullptr, twelve);
    ASSERT_NE(twelve, fourteen);
    EXPECT_EQ(twelve, FontFactory::GetFont("Roboto-Droid-Medium.ttf", 12.0f, 0));
    const float factor = twelve->getTypefacePtr()->getHeightToPointsFactor();
    // The font's height is larger or smaller than 12 depending on the typeface; multiplying it by
    // the typeface's factor has to give the requested points back.
    EXPECT_NEAR(12.0f, twelve->getHeight() * factor, 1e-3f);
    EXPECT_NEAR(14.0f, fourteen->getHeight() * factor, 1e-3f);
}

TEST_F(FactoryTest, AFontAskedForWhileItsFileWasMissingIsLoadedOnceAFolderHasIt) {
    // Another instance's editor (without the data folder) asked first: its stand-in must not
    // stay the font of every later editor.
    FontFactory::SetFontPath(root_.getFullPathName().toStdString());
    // The capture only keeps the expected complaint out of the test output; its text is dropped.
    testing::internal::CaptureStderr();
    const juce::Font* standIn = FontFactory::GetFont("Roboto-Droid-Medium.ttf", 13.0f, 0);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, standIn);
    EXPECT_EQ(standIn, FontFactory::GetFont("Roboto-Droid-Medium.ttf", 13.0f, 0)) << "kept for its folder";
    FontFactory::SetFontPath(QV_GUI_DATA_DIR "/Fonts");
    // The same name, size and style as before, so only the change of folder can lead to a
    // different font.
    const juce::Font* loaded = FontFactory::GetFont("Roboto-Droid-Medium.ttf", 13.0f, 0);
    ASSERT_NE(nullptr, loaded);
    EXPECT_NE(loaded->getTypefaceName(), standIn->getTypefaceName()) << "the file's typeface, not the stand-in";
    EXPECT_EQ(loaded, FontFactory::GetFont("Roboto-Droid-Medium.ttf", 13.0f, 0));
    EXPECT_FLOAT_EQ(13.0f, standIn->getHeight()) << "the stand-in a caller still holds stays valid";
}

TEST_F(FactoryTest, TheBuildDrawsTheNamedPicturesAtDoubleResolution) {
    const juce::Image image = ImageFactory::GetImage(QV_GUI_DATA_DIR "/Bitmaps", "sync-quarter-triplet", -1, {});
    ASSERT_TRUE(image.isValid());
    // A picture at double resolution has two pixels for each unit of width, so its width must be
    // even.
    EXPECT_EQ(0, image.getWidth() % 2);
    // The search ends at the first pixel that is not fully transparent; a blank picture would load
    // correctly and still fail here.
    bool drawn = false;
    for (int x = 0; x < image.getWidth() && !drawn; ++x)
        for (int y = 0; y < image.getHeight() && !drawn; ++y) drawn = image.getPixelAt(x, y).getAlpha() > 0;
    EXPECT_TRUE(drawn);
}
#endif

}  // namespace
}  // namespace kiv::test
