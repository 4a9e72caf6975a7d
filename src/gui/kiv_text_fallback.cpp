#include "gui/kiv_text_fallback.h"

#include <map>
#include <mutex>
#include <utility>

#include "gui/kiv_font_factory.h"
#include "platform/kiv_library_unload.h"

namespace kiv {
namespace {

std::u32string Utf32(const juce::String& text) {
    std::u32string out;
    out.reserve(size_t(text.length()));
    for (auto t = text.getCharPointer(); !t.isEmpty();) out.push_back(char32_t(t.getAndAdvance()));
    return out;
}

// The framework's typeface of the same file gives the metrics, so that sizes and line heights
// stay as the framework computes them; glyphs come from the face by their numbers in the font.
class ShapingTypeface : public juce::Typeface {
public:
    ShapingTypeface(juce::Typeface::Ptr bundled, std::shared_ptr<FontFace> face)
        : Typeface(bundled->getName(), bundled->getStyle()), bundled_(std::move(bundled)), face_(std::move(face)) {}

    float getAscent() const override { return bundled_->getAscent(); }
    float getDescent() const override { return bundled_->getDescent(); }
    float getHeightToPointsFactor() const override { return bundled_->getHeightToPointsFactor(); }
    bool isHinted() const override { return bundled_->isHinted(); }

    float getStringWidth(const juce::String& text) override { return Shape(text).width; }

    // The framework lays a text out from these: a label, a list row, a menu item, a word of its
    // text editor. The glyphs come left to right as drawn.
    void getGlyphPositions(const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& offsets) override {
        const ShapedLine line = Shape(text);
        glyphs.ensureStorageAllocated(int(line.glyphs.size()));
        offsets.ensureStorageAllocated(int(line.glyphs.size()) + 1);
        for (const ShapedGlyph& g : line.glyphs) {
            glyphs.add(g.glyph);
            offsets.add(g.x);
        }
        offsets.add(line.width);
    }

    bool getOutlineForGlyph(int glyph, juce::Path& path) override {
        DecodedGlyph decoded;
        if (!DecodeGlyph(glyph, &decoded)) return false;
        const std::shared_ptr<FontFace> face = decoded.face == 0 ? face_ : SystemFace(decoded.face);
        if (!face || !face->Outline(decoded.glyph, path)) return false;
        // A system font's letters as large as the product font's (the same em).
        if (decoded.face != 0) path.applyTransform(juce::AffineTransform::scale(face->ScaleBeside(*face_) / face->Scale()));
        if (decoded.dy != 0.0f) path.applyTransform(juce::AffineTransform::translation(0.0f, decoded.dy));
        return true;
    }

    const std::shared_ptr<FontFace>& Face() const { return face_; }

    // The framework measures a text and then draws it, often many times over (labels, list
    // rows): the lines shaped last are kept.
    ShapedLine Shape(const juce::String& text, TextDirection direction = TextDirection::kAuto) const {
        const auto key = std::make_pair(text, direction);
        {
            std::lock_guard<std::mutex> hold(shapedLock_);
            const auto known = shaped_.find(key);
            if (known != shaped_.end()) return known->second;
        }
        ShapedLine line = ShapeLine(*face_, Utf32(text), direction);
        std::lock_guard<std::mutex> hold(shapedLock_);
        if (shaped_.size() >= kKeptLines) shaped_.clear();
        shaped_.emplace(key, line);
        return line;
    }

private:
    static constexpr size_t kKeptLines = 512;

    juce::Typeface::Ptr bundled_;
    std::shared_ptr<FontFace> face_;
    mutable std::mutex shapedLock_;   // guards shaped_
    mutable std::map<std::pair<juce::String, TextDirection>, ShapedLine> shaped_;
};

struct SystemTypefaces {
    std::mutex lock;   // guards made
    std::map<std::pair<juce::String, juce::String>, juce::Typeface::Ptr> made;
};

SystemTypefaces& Made() {
    static FreedWithLibrary<SystemTypefaces> made(new SystemTypefaces());
    return *made;
}

bool StyleHas(const juce::String& style, const char* word) { return style.containsIgnoreCase(word); }

}  // namespace

juce::Typeface::Ptr WithSystemFallback(juce::Typeface::Ptr bundled, const void* fontData, size_t size) {
    if (!bundled) return bundled;
    std::shared_ptr<FontFace> face = FontFace::FromBytes(std::string(static_cast<const char*>(fontData), size));
    if (!face) return bundled;
    return new ShapingTypeface(bundled, std::move(face));
}

std::shared_ptr<FontFace> ShapingFaceOf(const juce::Typeface* typeface) {
    const auto* shaping = dynamic_cast<const ShapingTypeface*>(typeface);
    return shaping ? shaping->Face() : nullptr;
}

ShapedLine ShapeWith(const juce::Typeface& typeface, const juce::String& line, TextDirection direction) {
    const auto* shaping = dynamic_cast<const ShapingTypeface*>(&typeface);
    jassert(shaping != nullptr);
    return shaping ? shaping->Shape(line, direction) : ShapedLine{};
}

juce::Typeface::Ptr ShapingSystemTypeface(const juce::String& family, const juce::String& style) {
    SystemTypefaces& made = Made();
    const auto key = std::make_pair(family, style);
    {
        std::lock_guard<std::mutex> hold(made.lock);
        const auto known = made.made.find(key);
        if (known != made.made.end()) return known->second;
    }
    // Loaded outside the lock: the file read and the checks take a while.
    juce::Typeface::Ptr typeface;
    const std::string file = SystemFontFileForFamily(family.toStdString(), StyleHas(style, "bold"),
                                                     StyleHas(style, "italic") || StyleHas(style, "oblique"));
    if (!file.empty()) typeface = LoadTypefaceFromFile(juce::File(juce::String::fromUTF8(file.c_str())));
    std::lock_guard<std::mutex> hold(made.lock);
    return made.made.emplace(key, typeface).first->second;
}

}  // namespace kiv
