// Draws the product's named pictures into double-resolution PNG files ("<name>@2x.png"), so the
// build makes them from code instead of the repository carrying binaries.
// Usage: qv-gui-images <output folder> <font file>
#include "gui_images.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <vector>

namespace qvimages {
namespace {

struct Registered {
    const char* name;
    DrawFamily draw;
};

// The list is a function-local static, built on the first call, so constructors of static
// ImageFamily objects in other source files can add to it whatever order those files are
// initialised in.
std::vector<Registered>& Families() {
    static std::vector<Registered> families;
    return families;
}

}  // namespace

// Only the name pointer is stored, so the text must outlive the list; a string literal does.
ImageFamily::ImageFamily(const char* name, DrawFamily draw) { Families().push_back({name, draw}); }

bool WritePng(const juce::Image& image, const juce::File& file) {
    // FileOutputStream opens an existing file at its end, so without this the new PNG would follow
    // the old bytes.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream(image, out);
}

bool WriteAt2x(const Context& context, const juce::String& name, int index, float width, float height,
               const std::function<void(juce::Graphics&)>& paint) {
    // A width of 17 gives 34 pixels; the floor of 1 keeps a zero size from making an empty image.
    const int w = juce::jmax(1, juce::roundToInt(width * kFileScale));
    const int h = juce::jmax(1, juce::roundToInt(height * kFileScale));
    juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    {
        // The inner scope ends the Graphics before the image is encoded below.
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(kFileScale));
        paint(g);
    }
    const juce::String fileName = name + (index >= 0 ? "-" + juce::String(index) : juce::String()) + "@2x.png";
    const juce::File file = context.folder.getChildFile(fileName);
    if (!WritePng(image, file)) {
        std::fprintf(stderr, "qv-gui-images: cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    return true;
}

}  // namespace qvimages

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: qv-gui-images <output folder> <font file>\n", stderr);
        return 2;
    }
    // Declared first so that it is destroyed last, after the font in the context.
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::File fontFile = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    juce::MemoryBlock fontData;
    if (!folder.createDirectory().wasOk() || !fontFile.loadFileAsData(fontData)) {
        std::fprintf(stderr, "qv-gui-images: cannot use %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    qvimages::Context context{folder, juce::Font(juce::Typeface::createSystemTypefaceFor(fontData.getData(), fontData.getSize()))};
    // Registration order across source files is unspecified, so no family may rely on another's
    // output. The first failure stops the run, leaving earlier pictures on disk.
    for (const qvimages::Registered& family : qvimages::Families()) {
        if (!family.draw(context)) {
            std::fprintf(stderr, "qv-gui-images: family %s failed\n", family.name);
            return 1;
        }
    }
    return 0;
}
