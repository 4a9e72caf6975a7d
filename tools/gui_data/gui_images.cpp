// Draws the product's named pictures into double-resolution PNG files ("<name>@2x.png"), so the
// build makes them from code instead of the repository carrying binaries.
// Usage: qv-gui-images <output folder> <font file>
#include <juce_graphics/juce_graphics.h>
#include <juce_events/juce_events.h>

#include <cstdio>

namespace {

// Files are drawn at twice the size they are shown at.
constexpr float kFileScale = 2.0f;
constexpr int kSyncWidth = 36;
constexpr int kSyncHeight = 14;
constexpr float kSyncFontPoints = 10.0f;
const juce::Colour kSyncText(0xffdfdfdf);

// Menu images of the tempo-sync ratios, by image name, with the note value each shows.
struct SyncImage {
    const char* name;
    const char* label;
};
constexpr SyncImage kSyncImages[] = {
    {"sync-4x-whole", "4/1"},         {"sync-2x-whole", "2/1"},          {"sync-whole", "1/1"},
    {"sync-half-dotted", "1/2 D"},    {"sync-half", "1/2"},              {"sync-half-triplet", "1/2 T"},
    {"sync-quarter-dotted", "1/4 D"}, {"sync-quarter", "1/4"},           {"sync-quarter-triplet", "1/4 T"},
    {"sync-eighth-dotted", "1/8 D"},  {"sync-eighth", "1/8"},            {"sync-eighth-triplet", "1/8 T"},
    {"sync-sixteenth-dotted", "1/16 D"}, {"sync-sixteenth", "1/16"},     {"sync-sixteenth-triplet", "1/16 T"},
    {"sync-thirty-second-dotted", "1/32 D"}, {"sync-thirty-second", "1/32"}, {"sync-thirty-second-triplet", "1/32 T"},
};

bool WritePng(const juce::Image& image, const juce::File& file) {
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}

juce::Image SyncImageOf(const juce::Font& font, const char* label) {
    juce::Image image(juce::Image::ARGB, static_cast<int>(kSyncWidth * kFileScale), static_cast<int>(kSyncHeight * kFileScale),
                      true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(kFileScale));
    g.setColour(kSyncText);
    g.setFont(font);
    g.drawText(label, juce::Rectangle<float>(0, 0, kSyncWidth, kSyncHeight), juce::Justification::centredLeft, false);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: qv-gui-images <output folder> <font file>\n", stderr);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::File fontFile = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    juce::MemoryBlock fontData;
    if (!folder.createDirectory().wasOk() || !fontFile.loadFileAsData(fontData)) {
        std::fprintf(stderr, "qv-gui-images: cannot use %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    juce::Font font(juce::Typeface::createSystemTypefaceFor(fontData.getData(), fontData.getSize()));
    font.setHeight(kSyncFontPoints / font.getTypefacePtr()->getHeightToPointsFactor());
    for (const SyncImage& s : kSyncImages) {
        const juce::File file = folder.getChildFile(juce::String(s.name) + "@2x.png");
        if (!WritePng(SyncImageOf(font, s.label), file)) {
            std::fprintf(stderr, "qv-gui-images: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    return 0;
}
