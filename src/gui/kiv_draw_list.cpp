/*
 * Interprets a Lua table as a flat list of drawing operations: a number code, then that code's
 * operands, then the next code. RenderDrawList runs the list inside a protected Lua call and
 * reports an error as text, while RenderDrawListOrThrow throws; both end in a DrawListRun, which
 * copies one operation's operands to the Lua stack, lets Carry draw it, and clears them again. The
 * run counts the graphics states it saves so that its destructor can put the context back, and
 * keeps its own clip rectangle and origin, from which the clip is rebuilt after an intersection or
 * a restore. Coordinates, colours and flags are read leniently, a wrong type counting as 0, while
 * fonts, images and some numbers are checked and throw. LuaRedraw is the script's way to ask for a
 * repaint of all or part of a component.
 */
#include "gui/kiv_draw_list.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/kiv_draw_scaled_image.h"
#include "gui/kiv_new_image.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_lua_bitmap.h"
#include "gui/kiv_lua_component.h"
#include "gui/kiv_lua_font.h"
#include "gui/kiv_lua_userdata.h"
#include "gui/kiv_painter_object.h"
#include "gui/kiv_text_layout.h"
#include "gui/kiv_text_justification.h"
#include "lua/kiv_lua_bind.h"

namespace kiv {
namespace {

// Stack room an operation needs: its operands (at most 17) and a few working slots.
constexpr int kStackRoom = 30;
// The tracked clip of a run starts as this square at the origin.
constexpr int kInitialTrackedClipSize = 20000;
// Rendering engine of a window that draws rounded outlines itself.
constexpr int kNativeOutlineRenderingEngine = 1;
// The width that never wraps the line a shrunk text is measured on.
constexpr float kUnwrappedWidth = 1000000.0f;
// Left edge, vertically centred: how a shrunk text is measured.
constexpr int kMeasureJustification = juce::Justification::left | juce::Justification::verticallyCentred;
// End point nudge that gives a zero-length rounded line a direction to cap.
constexpr float kZeroLengthNudge = 0.00001f;
// Horizontal shift of a horizontally scaled text block.
constexpr float kScaledTextShift = 0.4f;
// A shape whose box is less than this fraction of the clip is drawn clipped to its box.
constexpr int kSmallShapeFactor = 4;
// Opacity bytes are scaled by this.
constexpr float kOpacityByteScale = 0.003921568859368563f;

// Low 32 bits of a number truncated toward zero; 0 for a non-finite one.
int32_t LowWord(lua_Number v) {
    // Numbers outside 32 bits wrap instead of saturating: 4294967297 gives 1 and 2147483648 gives
    // -2147483648. The cast goes through int64_t because converting a double that does not fit the
    // target type is undefined; from 9.2e18 up, fmod first brings the magnitude below 2^32 and the
    // sign is put back afterwards.
    if (!std::isfinite(v)) return 0;
    const lua_Number t = std::trunc(v);
    if (std::fabs(t) < 9.2e18) return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(t)));
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(std::fabs(t), 4294967296.0))) *
                                (t < 0 ? -1 : 1));
}

// The size counts the code itself, so kTranslate with its two operands is 3 and the largest, 18,
// means 17 operands. Run uses it both to fetch operands and to find the next code, so a size that
// disagrees with what Carry reads shifts the rest of the list. An unknown code gives 0.
int OperationSize(DrawListCode code) {
    switch (code) {
        case DrawListCode::kNothing:
        case DrawListCode::kPushClip:
        case DrawListCode::kRestoreClip: return 1;
        case DrawListCode::kTranslate: return 3;
        case DrawListCode::kClipToBitmapAlpha:
        case DrawListCode::kPainter: return 4;
        case DrawListCode::kSetClip:
        case DrawListCode::kScaledImage:
        case DrawListCode::kIntersectClip: return 5;
        case DrawListCode::kCutRoundedRectangle:
        case DrawListCode::kPackedFillRectangle: return 6;
        case DrawListCode::kPixel:
        case DrawListCode::kPackedFillRoundedRectangle:
        case DrawListCode::kFittedImage:
        case DrawListCode::kSingleLineText: return 7;
        case DrawListCode::kPackedLine: return 8;
        case DrawListCode::kFillRectangle:
        case DrawListCode::kColourSquare:
        case DrawListCode::kBoxedText:
        case DrawListCode::kShrunkBoxedText: return 9;
        case DrawListCode::kLine:
        case DrawListCode::kDashedLineHorizontal:
        case DrawListCode::kDashedLineVertical:
        case DrawListCode::kRectangleOutline:
        case DrawListCode::kFillRoundedRectangle:
        case DrawListCode::kWrappedText: return 10;
        case DrawListCode::kRoundedRectangleOutline:
        case DrawListCode::kPie:
        case DrawListCode::kDrawBitmap: return 11;
        case DrawListCode::kArc: return 12;
        case DrawListCode::kDrawBitmapTransformed:
        case DrawListCode::kFillBitmapAlpha: return 14;
        case DrawListCode::kCheckerboard: return 16;
        case DrawListCode::kGradientRectangle: return 17;
        case DrawListCode::kGradientRoundedRectangle:
        case DrawListCode::kTextBlock: return 18;
    }
    return 0;
}

// One run of the interpreter over one list. Operand errors are thrown; the destructor puts the
// context back in the state the run found it in, also when a run ends by an error.
class DrawListRun {
public:
    // Context, state and component are borrowed and must outlive the run. The list must be an
    // absolute stack index, since operands are pushed above it while the run reads from it.
    DrawListRun(juce::Graphics& g, lua_State* L, int list, juce::Component* component)
        : g_(g), L_(L), list_(list), component_(component) {}
    // Undoes whatever saves are still open, such as those of clip operations or of a shape that
    // threw halfway.
    ~DrawListRun() {
        while (depth_ > 0) Restore();
    }
    DrawListRun(const DrawListRun&) = delete;
    DrawListRun& operator=(const DrawListRun&) = delete;

    // Walks entries 1 to n. The count bounds where an operation may start, not where its operands
    // end: with n = 3 and a kTranslate at entry 3, entries 4 and 5 are still read.
    void Run(int n) {
        // Gives the run a state of its own, so that a colour or origin set before the first clip
        // operation does not stay in the caller's context.
        Save();
        if (n < 1) return;
        // Past the last entry every code reads as 0 with zero operands, which only clips: nothing
        // can be drawn any more, so a count far beyond the entries ends the walk there.
        const int64_t lastEntry = n > static_cast<int64_t>(lua_objlen(L_, list_)) ? LastIntegerKey() : n;
        // 64 bits wide so that adding a size near INT_MAX cannot overflow.
        int64_t x = 1;
        while (x <= n) {
            if (x > lastEntry) break;
            lua_rawgeti(L_, list_, static_cast<int>(x));
            // A missing or non-numeric entry reads as code 0. The conversion works on the copy on
            // the stack, so the list itself is not changed.
            const int code = LowWord(lua_tonumber(L_, -1));
            lua_pop(L_, 1);
            const int size = OperationSize(static_cast<DrawListCode>(code));
            // Without a size there is no telling where the next code starts, so the walk ends
            // here; what was drawn before stays.
            if (size == 0) {
                std::fprintf(stderr, "UNKNOWN GC OPERATION: %d\n", code);
                return;
            }
            // Remembered as the list position of the code, which Bitmap quotes in its error
            // message.
            operation_ = static_cast<int>(x);
            base_ = lua_gettop(L_);
            // Operand k lands at stack slot base_ + k, which is what At computes. lua_rawgeti
            // takes an int index, so a position past INT_MAX is given as nil instead.
            for (int k = 1; k < size; ++k)
                if (x + k <= INT_MAX) lua_rawgeti(L_, list_, static_cast<int>(x + k));
                else lua_pushnil(L_);
            Carry(static_cast<DrawListCode>(code));
            // Drops the operands and anything Carry left above them, so stack use does not grow
            // with the length of the list.
            lua_settop(L_, base_);
            x += size;
        }
    }

private:
    // The largest positive integer key of the list (0 when none).
    int64_t LastIntegerKey() const {
        // Visits the whole table, which is why Run calls it just when the count exceeds the length
        // Lua reports, as it may with a list that has holes.
        int64_t last = 0;
        lua_pushnil(L_);
        while (lua_next(L_, list_) != 0) {
            // Removes the value and leaves the key, which the next lua_next call needs in place.
            lua_pop(L_, 1);
            // A string key such as "5" is a different key from the number 5 and must not count,
            // though lua_tonumber would convert it.
            if (lua_type(L_, -1) != LUA_TNUMBER) continue;
            const lua_Number key = lua_tonumber(L_, -1);
            // The upper limit matches lua_rawgeti's int index: a larger key could not be fetched
            // by Run anyway.
            if (key >= 1 && key <= INT_MAX && key == std::floor(key)) last = std::max(last, static_cast<int64_t>(key));
        }
        return last;
    }

    // ---- operands (1-based position after the code) ----
    int At(int k) const { return base_ + k; }
    // Gives 0 for nil and for anything that is not a number or a numeric string, so operands read
    // this way do not raise errors.
    lua_Number Num(int k) const { return lua_tonumber(L_, At(k)); }
    float F(int k) const { return static_cast<float>(Num(k)); }
    int Int(int k) const { return LowWord(Num(k)); }
    // Keeps the low eight bits, so values wrap rather than clamp: 256 becomes 0 and -1 becomes
    // 255.
    uint8_t Byte(int k) const { return static_cast<uint8_t>(Int(k) & 0xff); }
    // Takes four consecutive operands in the order red, green, blue, alpha, starting at k.
    juce::Colour Rgba(int k) const { return juce::Colour(Byte(k), Byte(k + 1), Byte(k + 2), Byte(k + 3)); }
    juce::Colour Packed(int k) const {
        const lua_Number v = Num(k);
        // Keeps the low 32 bits of the number; one that is not finite or is too large for int64_t
        // counts as 0, which is fully transparent.
        const auto word = static_cast<uint32_t>(std::isfinite(v) && std::fabs(v) < 9.2e18 ? static_cast<int64_t>(v) : 0);
        // The list packs red, green, blue, alpha from the top byte down, while juce::Colour wants
        // alpha on top: 0xFF8000C0 becomes 0xC0FF8000.
        return juce::Colour((word >> 8) | (word << 24));
    }
    bool Bool(int k) const { return lua_toboolean(L_, At(k)) != 0; }
    float CheckedNumber(int k) const {
        // Numeric strings pass as well, as lua_isnumber accepts them. The error carries the stack
        // slot, not the operand's position in the list.
        if (!lua_isnumber(L_, At(k)))
            throw lua::ArgumentError(At(k), std::string("number expected, got ") + luaL_typename(L_, At(k)));
        return F(k);
    }
    // Just nil takes the fallback; a value of a wrong type throws instead of being replaced.
    float OptNumber(int k, float fallback) const { return lua_isnoneornil(L_, At(k)) ? fallback : CheckedNumber(k); }
    void OptString(int k) const {
        if (!lua_isnoneornil(L_, At(k)) && !lua_isstring(L_, At(k)))
            throw lua::ArgumentError(At(k), std::string("string expected, got ") + luaL_typename(L_, At(k)));
    }
    // A text as it is kept: the layout puts it in reading order after breaking it into lines.
    juce::String Text(int k) const {
        // Any other type gives an empty text rather than an error.
        if (lua_type(L_, At(k)) != LUA_TSTRING && lua_type(L_, At(k)) != LUA_TNUMBER) return {};
        size_t n = 0;
        // Turns a number into a string in its stack slot, which is a copy, so the list keeps its
        // number. The length is passed along, so the text is not cut at a zero byte.
        const char* s = lua_tolstring(L_, At(k), &n);
        return JuceText(std::string_view(s, n));
    }
    LuaFont& Font(int k) const {
        LuaFont* f = CheckLuaFont(L_, At(k));
        if (!f) throw lua::ArgumentError(At(k), "bad font");
        return *f;
    }
    // A bitmap operand that must hold an image; the operation's own message otherwise.
    const juce::Image& Bitmap(int k, const char* what) const {
        // Callers fetch the image before they change the context, so an invalid one throws with
        // the clip and the colour as they were.
        juce::Image* image = CheckLuaBitmap(L_, At(k));
        if (!image || !image->isValid())
            throw std::runtime_error(std::string(what) + ": invalid image provided at operation " +
                                     std::to_string(operation_) + ".");
        return *image;
    }
    // A bitmap or a PlatformImage; null when it holds no image.
    const juce::Image* AnyImage(int k) const {
        // The userdata of a bitmap holds a pointer to the image, not the image, hence the double
        // indirection and the possible null.
        if (void* p = ToUserdataOf(L_, At(k), kLuaBitmapMetatable)) return *static_cast<juce::Image**>(p);
        // The other accepted kind is recognised by its metatable being the very one the registry
        // holds under the class key of juce::Image. lua_getmetatable pushes nothing when it fails,
        // so the pop of two belongs inside this branch.
        if (lua_type(L_, At(k)) == LUA_TUSERDATA && lua_getmetatable(L_, At(k))) {
            lua_pushlightuserdata(L_, const_cast<void*>(lua::impl::ClassKey<juce::Image>()));
            lua_rawget(L_, LUA_REGISTRYINDEX);
            const bool platformImage = lua_rawequal(L_, -1, -2) != 0;
            lua_pop(L_, 2);
            if (platformImage) return static_cast<const juce::Image*>(static_cast<lua::impl::ObjectBox*>(lua_touserdata(L_, At(k)))->object);
        }
        throw lua::ArgumentError(At(k), std::string("LuaComponent.bitmap or juce::image expected, got ") +
                                            luaL_typename(L_, At(k)));
    }

    // ---- context state ----
    void Save() {
        // Goes through the counter, as does Restore; a direct saveState or restoreState elsewhere
        // in the run would leave the destructor undoing the wrong number of states.
        g_.saveState();
        ++depth_;
    }
    void Restore() {
        // Keeps the run from popping states that belong to the caller.
        if (depth_ == 0) return;
        g_.restoreState();
        --depth_;
    }
    // Reduces the clip afresh from the last saved state, because a clip region can be narrowed but
    // not widened again. That state's colour and font come back too, so drawing operations set
    // their colour or opacity themselves.
    void RebuildClip() {
        Restore();
        Save();
        // Has to come before setOrigin: tracked_ is kept in coordinates without the list's
        // translation, and after setOrigin the rectangle would be shifted by origin_.
        g_.reduceClipRegion(tracked_);
        g_.setOrigin(origin_);
    }

    // Draws a path-based shape that lies within bounds. The framework fills a path through an
    // edge table as tall as the whole clip; clipping first to the shape's own box keeps that
    // table small (the pixels are the same: nothing of the shape lies outside the box).
    template <class Draw>
    void WithinBounds(juce::Rectangle<float> bounds, Draw draw) {
        // Rounded outwards and widened by a pixel, so that antialiased edges stay inside the box.
        const juce::Rectangle<int> box = bounds.getSmallestIntegerContainer().expanded(1);
        const juce::Rectangle<int> clip = g_.getClipBounds();
        // Large shapes gain too little to pay for another saved state. With a 400 x 300 clip
        // (120000), a 100 x 100 box counts 40000 and is clipped, while a 200 x 200 box counts
        // 160000 and is drawn directly. The products are 64 bits wide because the sides can be
        // large.
        if (static_cast<int64_t>(box.getWidth()) * box.getHeight() * kSmallShapeFactor >=
            static_cast<int64_t>(clip.getWidth()) * clip.getHeight()) {
            draw();
            return;
        }
        // The box covers the whole shape, so a box outside the clip means nothing to draw.
        if (!box.intersects(clip)) return;
        Save();
        g_.reduceClipRegion(box);
        draw();
        Restore();
    }
    // The box of a stroke of thickness t along the points, with room for its caps and joints.
    static juce::Rectangle<float> StrokeBounds(juce::Point<float> a, juce::Point<float> b, float t) {
        // The corners may come in any order. A stroke reaches half its thickness to each side, so
        // the full thickness leaves slack for square or round ends: thickness 4 widens the box by
        // 5.
        return juce::Rectangle<float>(a, b).expanded(std::fabs(t) + 1.0f);
    }

    void Carry(DrawListCode code);
    void DashedLine(bool vertical);
    void RoundedOutline();
    void Gradient(bool rounded);
    void ColourSquare();
    void Checkerboard();
    void FittedImage();
    void TextBlock();
    void BoxedText(const LuaFont& font, int firstOperand);
    // One line with its left end, centre or right end (the justification's horizontal part) at x.
    void DrawSingleLine(const juce::Font& font, const juce::String& text, float x, float baseline, int justification);
    void ShrunkBoxedText();
    void WrappedText();
    void IntersectClip();

    juce::Graphics& g_;
    lua_State* L_;
    int list_;
    // May be null; it is used just to ask which rendering engine its window has.
    juce::Component* component_;
    // Number of states saved and not yet restored by this run.
    int depth_ = 0;
    int operation_ = 0;
    int base_ = 0;
    // Sum of the list's kTranslate operations, kept because RebuildClip goes back to a state
    // without them.
    juce::Point<int> origin_;
    // The rectangle made by the kIntersectClip operations, in the run's coordinates before any
    // kTranslate.
    juce::Rectangle<int> tracked_{0, 0, kInitialTrackedClipSize, kInitialTrackedClipSize};
    std::vector<juce::Rectangle<int>> savedClips_;
};

// Draws or applies one operation whose operands lie above base_. Operand numbers here count from 1
// after the code, so Rgba(5) covers operands 5 to 8 and the next free one is 9.
void DrawListRun::Carry(DrawListCode code) {
    switch (code) {
        case DrawListCode::kSetClip:
            // Steps back before clipping so that the new rectangle replaces the one set before;
            // reducing directly would leave their intersection.
            Restore();
            Save();
            g_.reduceClipRegion(Int(1), Int(2), Int(3), Int(4));
            break;
        case DrawListCode::kNothing: break;
        case DrawListCode::kClipToBitmapAlpha: {
            const juce::Image& image = Bitmap(1, "ReduceClippingArea");
            // The mask lasts until an operation that starts with Restore: that drops one state and
            // brings back the clip in force before the mask. The state beneath stays counted and
            // is popped at the end of the run.
            Save();
            Save();
            g_.reduceClipRegion(image, juce::AffineTransform::translation(static_cast<float>(Int(2)), static_cast<float>(Int(3))));
            break;
        }
        case DrawListCode::kCutRoundedRectangle: {
            const juce::Rectangle<float> r(static_cast<float>(Int(1)), static_cast<float>(Int(2)), static_cast<float>(Int(3)),
                                           static_cast<float>(Int(4)));
            const float corner = F(5);
            juce::Path cut;
            // With the even-odd rule a point inside both figures counts as outside, so the path
            // covers the clip area except the rounded rectangle. Nonzero winding could fill the
            // hole.
            cut.setUsingNonZeroWinding(false);
            cut.addRectangle(g_.getClipBounds().toFloat());
            if (corner > 0) cut.addRoundedRectangle(r, corner);
            else cut.addRectangle(r);
            Save();
            Save();
            g_.reduceClipRegion(cut);
            break;
        }
        case DrawListCode::kLine: {
            g_.setColour(Rgba(5));
            const juce::Line<float> line(F(1), F(2), F(3), F(4));
            const float t = F(9);
            WithinBounds(StrokeBounds(line.getStart(), line.getEnd(), t), [&] { g_.drawLine(line, t); });
            break;
        }
        case DrawListCode::kDashedLineHorizontal: DashedLine(false); break;
        case DrawListCode::kDashedLineVertical: DashedLine(true); break;
        case DrawListCode::kPixel:
            g_.setColour(Rgba(3));
            g_.fillRect(juce::Rectangle<float>(static_cast<float>(Int(1)), static_cast<float>(Int(2)), 1.0f, 1.0f));
            break;
        case DrawListCode::kRectangleOutline:
            g_.setColour(Rgba(5));
            g_.drawRect(F(1), F(2), F(3), F(4), F(9));
            break;
        case DrawListCode::kRoundedRectangleOutline: RoundedOutline(); break;
        case DrawListCode::kArc: {
            g_.setColour(Rgba(5));
            const float t = F(11);
            juce::Path arc;
            // Inset by half the thickness so the stroke's outer edge touches the given box: with
            // thickness 4 and width 100 the path is 96 wide and starts 2 in, and the stroke spans
            // the full 100.
            arc.addArc(F(1) + t / 2, F(2) + t / 2, F(3) - t, F(4) - t, F(9), F(10), true);
            WithinBounds(arc.getBounds().expanded(std::fabs(t) + 1.0f), [&] {
                g_.strokePath(arc, juce::PathStrokeType(t, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            });
            break;
        }
        case DrawListCode::kFillRectangle:
            g_.setColour(Rgba(5));
            g_.fillRect(juce::Rectangle<float>(F(1), F(2), F(3), F(4)));
            break;
        case DrawListCode::kGradientRectangle: Gradient(false); break;
        case DrawListCode::kFillRoundedRectangle: {
            g_.setColour(Rgba(5));
            const float corner = F(9);
            const juce::Rectangle<float> r(F(1), F(2), F(3), F(4));
            // A corner of 0 or less takes the plain rectangle, which needs no path.
            if (corner > 0) WithinBounds(r, [&] { g_.fillRoundedRectangle(r, corner); });
            else g_.fillRect(r);
            break;
        }
        case DrawListCode::kGradientRoundedRectangle: Gradient(true); break;
        case DrawListCode::kColourSquare: ColourSquare(); break;
        case DrawListCode::kCheckerboard: Checkerboard(); break;
        case DrawListCode::kPie: {
            g_.setColour(Rgba(5));
            juce::Path pie;
            // The final 0 is the proportion of the inner hole, so the slice reaches the centre.
            pie.addPieSegment(F(1), F(2), F(3), F(4), F(9), F(10), 0.0f);
            WithinBounds(pie.getBounds(), [&] { g_.fillPath(pie); });
            break;
        }
        case DrawListCode::kDrawBitmap: {
            const juce::Image& image = Bitmap(1, "DrawImage");
            // The operand is a byte: 255 gives 1.0 and 128 about 0.5.
            g_.setOpacity(static_cast<float>(Int(10)) * kOpacityByteScale);
            g_.drawImage(image, Int(2), Int(3), Int(4), Int(5), Int(6), Int(7), Int(8), Int(9), false);
            break;
        }
        case DrawListCode::kDrawBitmapTransformed: {
            const juce::Image& image = Bitmap(1, "DrawImage");
            const int sw = Int(8), sh = Int(9);
            g_.setOpacity(static_cast<float>(Int(10)) * kOpacityByteScale);
            // A zero source size has no scale to draw with.
            if (sw == 0 || sh == 0) break;
            // Scales first, then turns around the pivot, then moves, so the pivot is measured in
            // the drawn size from the image's top left corner. For a 50 x 50 source drawn at 100 x
            // 100 the scale is 2, and a pivot of (50, 50) is the centre.
            const auto transform = juce::AffineTransform::scale(static_cast<float>(Int(4)) / sw, static_cast<float>(Int(5)) / sh)
                                       .rotated(F(13), F(11), F(12))
                                       .translated(static_cast<float>(Int(2)), static_cast<float>(Int(3)));
            g_.drawImageTransformed(image, transform, false);
            break;
        }
        case DrawListCode::kFillBitmapAlpha: {
            const juce::Image& image = Bitmap(1, "FillImageAlpha");
            g_.setColour(Rgba(10));
            // The last argument makes the image's alpha a stencil for the current colour; the
            // image's own colours do not show.
            g_.drawImage(image, Int(2), Int(3), Int(4), Int(5), Int(6), Int(7), Int(8), Int(9), true);
            break;
        }
        case DrawListCode::kTextBlock: TextBlock(); break;
        case DrawListCode::kPainter: {
            auto* painter = static_cast<ui::PainterObject*>(
                lua::impl::CheckObjectAs(L_, At(1), lua::impl::ClassKey<ui::PainterObject>()));
            // The painter receives this same context, so it draws under the clip and origin the
            // list has set up.
            if (painter) painter->Paint(Int(2), Int(3), g_);
            break;
        }
        case DrawListCode::kPackedLine: {
            g_.setColour(Packed(5));
            const float x1 = F(1), y1 = F(2), thickness = F(6);
            float x2 = F(3), y2 = F(4);
            if (!Bool(7)) {
                WithinBounds(StrokeBounds({x1, y1}, {x2, y2}, thickness), [&] { g_.drawLine(x1, y1, x2, y2, thickness); });
                break;
            }
            // A line without length has no direction, and stroking it would show no round caps, so
            // a dot is made from a tiny line.
            if (x2 == x1 && y2 == y1) {
                x2 += kZeroLengthNudge;
                y2 += kZeroLengthNudge;
            }
            juce::Path line;
            line.startNewSubPath(x1, y1);
            line.lineTo(x2, y2);
            WithinBounds(StrokeBounds({x1, y1}, {x2, y2}, thickness), [&] {
                g_.strokePath(line, juce::PathStrokeType(thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
            });
            break;
        }
        case DrawListCode::kPackedFillRectangle:
            g_.setColour(Packed(5));
            g_.fillRect(juce::Rectangle<float>(F(1), F(2), F(3), F(4)));
            break;
        case DrawListCode::kPackedFillRoundedRectangle: {
            g_.setColour(Packed(5));
            const juce::Rectangle<float> r(F(1), F(2), F(3), F(4));
            WithinBounds(r, [&] { g_.fillRoundedRectangle(r, F(6)); });
            break;
        }
        case DrawListCode::kScaledImage: {
            const juce::Image* image = AnyImage(3);
            // A fraction of 1 here, not a byte as in the bitmap operations.
            g_.setOpacity(F(4));
            if (image) DrawScaledImage(g_, *image, F(1), F(2), false);
            break;
        }
        case DrawListCode::kFittedImage: FittedImage(); break;
        case DrawListCode::kSingleLineText: {
            // Text, colour, font and justification are all read before drawing, so a bad font
            // throws before the colour changes.
            const juce::String text = Text(3);
            const juce::Colour colour = Packed(4);
            const LuaFont& font = Font(5);
            const int justification = JustificationFromOption(L_, At(6));
            g_.setColour(colour);
            DrawSingleLine(font.font, text, float(Int(1)), float(Int(2)), justification);
            break;
        }
        case DrawListCode::kBoxedText: BoxedText(Font(7), 1); break;
        case DrawListCode::kShrunkBoxedText: ShrunkBoxedText(); break;
        case DrawListCode::kWrappedText: WrappedText(); break;
        // Saves the rectangle but not the origin, so a translation made after it stays in force
        // when the clip is restored.
        case DrawListCode::kPushClip: savedClips_.push_back(tracked_); break;
        case DrawListCode::kRestoreClip:
            // With nothing saved the clip stays as it is.
            if (savedClips_.empty()) break;
            tracked_ = savedClips_.back();
            RebuildClip();
            break;
        case DrawListCode::kIntersectClip: IntersectClip(); break;
        case DrawListCode::kTranslate: {
            // Truncated toward zero, so 2.9 moves by 2 and -2.9 by -2.
            const juce::Point<int> by(static_cast<int>(F(1)), static_cast<int>(F(2)));
            g_.setOrigin(by);
            // setOrigin adds to the context's current origin; the same step is summed here so
            // RebuildClip can apply the total at once.
            origin_ += by;
            break;
        }
    }
}

// Squares of one pixel, dash long, gap apart. Only what the clip can show is walked, and a walk
// that would never end (a negative gap, or dash + gap not above 0) draws nothing.
void DrawListRun::DashedLine(bool vertical) {
    const int x = Int(1), y = Int(2), length = Int(3), dash = Int(8), gap = Int(9);
    g_.setColour(Rgba(4));
    if (length <= 0 || gap < 0 || static_cast<int64_t>(dash) + gap <= 0) return;
    const juce::Rectangle<int> clip = g_.getClipBounds();
    const int fixed = vertical ? x : y;
    // The line is one pixel thick, so its fixed coordinate alone can rule it out.
    if (fixed < (vertical ? clip.getX() : clip.getY()) || fixed >= (vertical ? clip.getRight() : clip.getBottom())) return;
    const int64_t clipStart = vertical ? clip.getY() : clip.getX();
    const int64_t clipEnd = vertical ? clip.getBottom() : clip.getRight();
    // A negative dash draws nothing and counts as 0 in the period.
    const int64_t dashLength = std::max(dash, 0);
    const int64_t period = dashLength + gap;
    int64_t p = vertical ? y : x;
    int64_t remaining = length;
    // Whole periods before the clip draw nothing visible.
    if (p + period <= clipStart) {
        // Skipping whole periods keeps the dash pattern in phase, and the second bound leaves at
        // least one pixel of length. With dash 4, gap 2, length 1000, a start at 0 and the clip at
        // 100, min(16, 166) periods are skipped, so the walk goes on at 96 with 904 left.
        const int64_t skip = std::min((clipStart - p) / period, (remaining - 1) / period);
        p += skip * period;
        remaining -= skip * period;
    }
    while (remaining > 0 && p < clipEnd) {
        if (dashLength > 0) {
            // The last dash is cut to the remaining length: length 8 with dash 4 and gap 2 gives
            // dashes of 4 and 2 pixels.
            const int64_t count = std::min(remaining, dashLength);
            const int64_t last = std::min(p + count, clipEnd);
            for (int64_t i = std::max(p, clipStart); i < last; ++i) {
                const auto at = static_cast<float>(i);
                g_.fillRect(vertical ? juce::Rectangle<float>(static_cast<float>(x), at, 1.0f, 1.0f)
                                     : juce::Rectangle<float>(at, static_cast<float>(y), 1.0f, 1.0f));
            }
            p += count;
            remaining -= count;
        }
        // Gaps use up length as dashes do, so the given length is that of the whole line.
        p += gap;
        remaining -= gap;
    }
}

void DrawListRun::RoundedOutline() {
    const float x = F(1), y = F(2), w = F(3), h = F(4), t = F(9), corner = F(10);
    g_.setColour(Rgba(5));
    if (corner <= 0) {
        g_.drawRect(x, y, w, h, t);
        return;
    }
    // Without a component, or with one that is in no window, the ring drawn below is used.
    const juce::ComponentPeer* peer = component_ ? component_->getPeer() : nullptr;
    if (peer && peer->getCurrentRenderingEngine() == kNativeOutlineRenderingEngine) {
        // The stroke is centred on its path, so the rectangle is inset by half the thickness to
        // keep the outline inside the box.
        WithinBounds(juce::Rectangle<float>(x, y, w, h).expanded(std::fabs(t)),
                     [&] { g_.drawRoundedRectangle(x + t / 2, y + t / 2, w - t, h - t, corner, t); });
        return;
    }
    // A clip shaped as the box minus its inner part, through which the outer rounded rectangle is
    // then filled; what shows is the band between the two rounded edges.
    juce::Path ring;
    ring.setUsingNonZeroWinding(false);
    ring.addRectangle(x, y, w, h);
    // With corner 8 and thickness 2 the inner corner is 7; with corner 3 and thickness 8 it drops
    // to 0 and the inner edge is square.
    const float innerCorner = std::max(corner - t / 2, 0.0f);
    if (innerCorner > 0) ring.addRoundedRectangle(x + t, y + t, w - 2 * t, h - 2 * t, innerCorner);
    else ring.addRectangle(x + t, y + t, w - 2 * t, h - 2 * t);
    WithinBounds({x, y, w, h}, [&] {
        Save();
        g_.reduceClipRegion(ring);
        g_.fillRoundedRectangle(x, y, w, h, corner);
        Restore();
    });
}

void DrawListRun::Gradient(bool rounded) {
    const float x = F(1), y = F(2), w = F(3), h = F(4);
    // The rounded form has its corner radius at operand 13, which moves the gradient's end points
    // along by one.
    const int points = rounded ? 14 : 13;
    // Left out, the end points run from the top left corner straight down to the bottom, giving a
    // vertical gradient.
    const float x1 = OptNumber(points, x), y1 = OptNumber(points + 1, y);
    const float x2 = OptNumber(points + 2, x), y2 = OptNumber(points + 3, y + h);
    g_.setGradientFill(juce::ColourGradient(Rgba(5), x1, y1, Rgba(9), x2, y2, false));
    const juce::Rectangle<float> r(x, y, w, h);
    if (rounded) WithinBounds(r, [&] { g_.fillRoundedRectangle(r, F(13)); });
    else g_.fillRect(juce::Rectangle<float>(x, y, w, h));
}

// Saturation grows to the right, brightness falls downwards; only the part inside the clip is
// computed (its pixels are those of the whole square).
void DrawListRun::ColourSquare() {
    // Of the colour operand just the hue matters; saturation and brightness come from the position
    // in the square.
    const float hue = Rgba(5).getHue();
    const int width = static_cast<int>(F(3)), height = static_cast<int>(F(4));
    if (width < 1 || height < 1) return;
    const juce::Rectangle<int> square(static_cast<int>(F(1)), static_cast<int>(F(2)), width, height);
    const juce::Rectangle<int> visible = square.getIntersection(g_.getClipBounds());
    if (visible.isEmpty()) return;
    juce::Image image =
        gui::NewImage(juce::Image::RGB, visible.getWidth(), visible.getHeight(), false, juce::SoftwareImageType());
    {
        // Lives in a scope of its own so that access to the pixels has ended before the image is
        // drawn. It is write-only, and the loops set each pixel of the image.
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
        for (int row = 0; row < visible.getHeight(); ++row) {
            // Counted from the square's own top, not the visible part's, so a partly clipped
            // square keeps its colours. In a square 100 high, l = 25 gives brightness 0.75.
            const int l = visible.getY() - square.getY() + row;
            for (int column = 0; column < visible.getWidth(); ++column) {
                const int m = visible.getX() - square.getX() + column;
                pixels.setPixelColour(column, row,
                                      juce::Colour(hue, m * (1.0f / width), 1.0f - l * (1.0f / height), 1.0f));
            }
        }
    }
    g_.drawImageAt(image, visible.getX(), visible.getY(), false);
}

void DrawListRun::Checkerboard() {
    const int x0 = static_cast<int>(F(1)), y0 = static_cast<int>(F(2));
    const int w = static_cast<int>(F(3)), h = static_cast<int>(F(4));
    const juce::Colour colour1 = Rgba(5), colour2 = Rgba(9);
    const int cw = static_cast<int>(F(13)), ch = static_cast<int>(F(14));
    const float corner = F(15);
    // Cell sizes are divisors and loop steps below, so zero would divide by zero and a negative
    // one would not advance.
    if (cw <= 0 || ch <= 0) return;
    const juce::Rectangle<int> area(x0, y0, w, h);
    Save();
    // Equal colours make a plain area, filled in one go instead of cell by cell.
    if (colour1 == colour2) {
        g_.setColour(colour1);
        if (corner == 0) g_.fillRect(area);
        else g_.fillRoundedRectangle(area.toFloat(), corner);
        Restore();
        return;
    }
    const juce::Rectangle<int> clipped = g_.getClipBounds().getIntersection(area);
    if (clipped.isEmpty()) {
        Restore();
        return;
    }
    if (corner == 0) {
        g_.reduceClipRegion(clipped);
    } else {
        // The shape uses the whole area, not the clipped part, so the rounded corners stay where
        // they belong when part of the board is hidden.
        juce::Path shape;
        shape.addRoundedRectangle(area.toFloat(), corner);
        g_.reduceClipRegion(shape);
    }
    // Number of whole columns and rows before the visible part. Neither is negative, since clipped
    // lies within area.
    const int nx = (clipped.getX() - x0) / cw, ny = (clipped.getY() - y0) / ch;
    const int startX = x0 + nx * cw, startY = y0 + ny * ch;
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass draws every other cell with one colour. The parity of the skipped cells
        // decides which comes first, so the area's top left cell has colour1 wherever the clip
        // starts: with nx = 1 and ny = 0 the first visible cell belongs to colour2, and pass 0
        // uses that.
        g_.setColour(pass == ((nx ^ ny) & 1) ? colour1 : colour2);
        int row = pass;
        for (int y = startY; y < clipped.getBottom(); y += ch, ++row)
            for (int x = startX + ((row & 1) ? cw : 0); x < clipped.getRight(); x += 2 * cw) g_.fillRect(x, y, cw, ch);
    }
    Restore();
}

void DrawListRun::FittedImage() {
    const float x = F(1), y = F(2), w = F(3), h = F(4);
    const juce::Image* image = AnyImage(5);
    g_.setOpacity(F(6));
    if (!image || !image->isValid()) return;
    const auto s = static_cast<float>(ImageScaling(*image));
    const float iw = image->getWidth() * s, ih = image->getHeight() * s;
    // The smaller factor wins, so the whole image fits with its proportions kept, centred along
    // the other axis. A 50 x 50 image at scaling 1 in a 200 x 100 box has factors 4 and 2; k
    // becomes 2 and offsetX (200 - 100) / 2 = 50.
    const float kx = w / iw, ky = h / ih;
    float k = kx, offsetX = 0, offsetY = 0;
    if (kx < ky) {
        offsetY = (h - ih * k) / 2;
    } else if (kx > ky) {
        k = ky;
        offsetX = (w - iw * k) / 2;
    }
    Save();
    // A transform added later applies first to what is drawn, so the image is scaled about its own
    // corner and then moved. In the opposite order the offset would be scaled too.
    g_.addTransform(juce::AffineTransform::translation(x + offsetX, y + offsetY));
    g_.addTransform(juce::AffineTransform::scale(k));
    DrawScaledImage(g_, *image, 0, 0, false);
    Restore();
}

void DrawListRun::DrawSingleLine(const juce::Font& font, const juce::String& text, float x, float baseline,
                                 int justification) {
    if (text.isEmpty()) return;
    const int horizontal = juce::Justification(justification).getOnlyHorizontalFlags();
    juce::GlyphArrangement glyphs;
    // The line is first laid out with its left end at x, as its width is known only after shaping.
    float width = AddShapedLine(glyphs, font, text, x, baseline);
    if (horizontal == juce::Justification::left) {
        glyphs.draw(g_);
        return;
    }
    if ((horizontal & (juce::Justification::horizontallyCentred | juce::Justification::horizontallyJustified)) != 0)
        width /= 2.0f;
    glyphs.draw(g_, juce::AffineTransform::translation(-width, 0.0f));
}

void DrawListRun::TextBlock() {
    const float x = static_cast<float>(Int(1)), y = F(2), width = F(3);
    const juce::Colour colour = Rgba(4);
    const juce::String text = Text(8);
    const juce::Justification justification = JustificationFromIndex(Int(9), At(9));
    const LuaFont& font = Font(10);
    const float height = OptNumber(11, 0);
    // Called for the type check: the results of this and the next two lines are dropped, but a
    // wrong type throws.
    OptNumber(12, 0);
    OptNumber(13, 1);
    OptString(14);
    const bool fitted = Bool(16);
    const float horizontalScale = OptNumber(17, 1);
    // Comes after the checks, so a bad operand is reported even when there is no text.
    if (text.isEmpty()) return;
    g_.setColour(colour);
    juce::GlyphArrangement glyphs;
    if (!fitted) {
        // Glyphs are placed by baseline, so the ascent is added to make y the top of the first
        // line.
        AddWrappedText(glyphs, font.font, text, x, y + font.font.getAscent(), width, justification, font.font.getHeight());
        glyphs.draw(g_);
    } else if (horizontalScale == 1.0f) {
        // One line at most, and a minimum horizontal scale of 1, so text too long for the width is
        // not squeezed.
        glyphs.addFittedText(ShapingFont(font.font), text, x, y, width, height, justification, 1, 1.0f);
        glyphs.draw(g_);
    } else {
        // Laid out at 0 rather than x, because the transform scales positions as well: with scale
        // 0.5 and x = 100, a glyph at 40 lands at 20 + 100 - 0.4 = 119.6.
        glyphs.addFittedText(ShapingFont(font.font), text, 0, y, width, height, justification, 1, 1.0f);
        glyphs.draw(g_, juce::AffineTransform::scale(horizontalScale, 1.0f).translated(x - kScaledTextShift, 0));
    }
}

// Operands from firstOperand: x, y, w, h, text, packed colour, (font), justification option.
void DrawListRun::BoxedText(const LuaFont& font, int firstOperand) {
    const int o = firstOperand - 1;
    const float x = F(o + 1), y = F(o + 2), w = F(o + 3), h = F(o + 4);
    const juce::String text = Text(o + 5);
    const juce::Colour colour = Packed(o + 6);
    const int justification = JustificationFromOption(L_, At(o + 8));
    g_.setColour(colour);
    Save();
    g_.reduceClipRegion(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    // This is the anchor, not yet the line's left end: the box's left edge, centre or right edge,
    // which DrawSingleLine then turns into a start by subtracting the line's width or half of it.
    float startX = std::ceil(x);
    if (justification == juce::Justification::horizontallyCentred) startX = std::floor(x + 0.5f + w / 2);
    else if (justification == juce::Justification::right) startX = std::floor(x + w);
    // Centres the line by the font's own offset and rounds to a whole pixel: y = 10, h = 20 and an
    // offset of 4 give ceil(23.5) = 24.
    const float baseline = std::ceil(y - 0.5f + h / 2 + font.centringOffset);
    DrawSingleLine(font.font, text, float(static_cast<int>(startX)), float(static_cast<int>(baseline)), justification);
    Restore();
}

void DrawListRun::ShrunkBoxedText() {
    // A copy, because SetHeight below must not change the font object the script holds.
    LuaFont font = Font(7);
    const float w = F(3);
    juce::GlyphArrangement measure;
    AddWrappedText(measure, font.font, Text(5), 0, font.font.getAscent(), kUnwrappedWidth,
                   juce::Justification(kMeasureJustification), font.font.getHeight());
    const float textWidth = measure.getBoundingBox(0, -1, false).getWidth();
    // Shrinks in proportion and does not enlarge: a text 150 wide at height 20 in a box 100 wide
    // gets height 13.33.
    if (textWidth > w) font.SetHeight(font.font.getHeight() * w / textWidth);
    BoxedText(font, 1);
}

// Lines broken as justified text breaks them, spaced by the font height plus the extra spacing.
void DrawListRun::WrappedText() {
    const float x = F(1), y = F(2), w = F(3), h = F(4);
    const juce::String text = Text(5);
    const juce::Colour colour = Packed(6);
    const LuaFont& font = Font(7);
    const int justification = JustificationFromOption(L_, At(8));
    // Required, unlike the optional numbers of a text block: nil throws here, before the clip is
    // touched.
    const float extra = CheckedNumber(9);
    const float lineStep = font.font.getHeight() + extra;

    g_.setColour(colour);
    Save();
    g_.reduceClipRegion(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
    // Starts at the top of the box without vertical centring; lines that run past the bottom are
    // cut by the clip.
    const float firstBaseline = std::ceil(y - 0.5f + font.font.getAscent());
    juce::GlyphArrangement glyphs;
    AddWrappedText(glyphs, font.font, text, x, firstBaseline, w, juce::Justification(justification), lineStep);
    glyphs.draw(g_);
    Restore();
}

void DrawListRun::IntersectClip() {
    // The operand is relative to the current translation, while tracked_ is not: after a move by
    // 50, a rectangle at 10 is compared as one at 60.
    const int x = static_cast<int>(F(1)) + origin_.x, y = static_cast<int>(F(2)) + origin_.y;
    const int w = static_cast<int>(F(3)), h = static_cast<int>(F(4));
    const int left = std::max(tracked_.getX(), x), right = std::min(tracked_.getRight(), x + w);
    const int top = std::max(tracked_.getY(), y), bottom = std::min(tracked_.getBottom(), y + h);
    // An empty result stays empty under further intersections, until a restore brings back a saved
    // rectangle.
    if (right < left || bottom < top) tracked_ = {};
    else tracked_ = {left, top, right - left, bottom - top};
    RebuildClip();
}

// Reads the list's field "n" (ordinary access: a metamethod may run) in a protected call.
int ReadCountProtected(lua_State* L) {
    // Runs as a called function so that an error raised by a metamethod is caught by lua_pcall
    // instead of jumping over the C++ frames of the renderer.
    lua_getfield(L, 1, "n");
    return 1;
}

int ReadCount(lua_State* L, int list) {
    lua_pushcfunction(L, ReadCountProtected);
    // The list must be an absolute index here, since the function just pushed has already moved
    // the top of the stack.
    lua_pushvalue(L, list);
    if (lua_pcall(L, 1, 1, 0) != 0) {
        // Copied before the pop, after which Lua may free the message.
        std::string message = lua::ErrorText(L, -1);
        lua_pop(L, 1);
        throw std::runtime_error(message);
    }
    // A missing or non-numeric count gives 0, so nothing is drawn.
    const int n = lua_isnumber(L, -1) ? LowWord(lua_tonumber(L, -1)) : 0;
    lua_pop(L, 1);
    return n;
}

// Passed by address as light userdata; it sits in RenderDrawList's frame, which stays alive for
// the whole protected call.
struct ProtectedRender {
    juce::Graphics* g;
    juce::Component* component;
};

// Body of the protected call: the list is argument 1, the render record argument 2.
int RenderProtected(lua_State* L) {
    auto* render = static_cast<ProtectedRender*>(lua_touserdata(L, 2));
    RenderDrawListOrThrow(*render->g, L, 1, render->component);
    return 0;
}

}  // namespace

int DrawListOperationSize(int code) { return OperationSize(static_cast<DrawListCode>(code)); }

void RenderDrawListOrThrow(juce::Graphics& g, lua_State* L, int listIndex, juce::Component* component) {
    // A relative index would point elsewhere once something is pushed, so it is made absolute:
    // with five values on the stack, -1 becomes 5. Pseudo-indices, from LUA_REGISTRYINDEX down,
    // are left alone.
    if (listIndex < 0 && listIndex > LUA_REGISTRYINDEX) listIndex = lua_gettop(L) + listIndex + 1;
    // Reserved once for the whole run, because Run clears the stack after each operation and the
    // need does not add up.
    if (!lua_checkstack(L, kStackRoom)) throw std::runtime_error("draw list: no Lua stack room");
    const int top = lua_gettop(L);
    // A list that is not a table draws nothing.
    const int n = lua_istable(L, listIndex) ? ReadCount(L, listIndex) : 0;
    // Declared outside the try so its destructor restores the graphics context on both ways out.
    DrawListRun run(g, L, listIndex, component);
    try {
        run.Run(n);
    } catch (...) {
        // An operand error leaves that operation's operands on the stack; the caller gets it back
        // as it was, along with the exception.
        lua_settop(L, top);
        throw;
    }
    lua_settop(L, top);
}

// Returns false when the list fails and then fills error, which may be null. Operations before the
// failing one have already been drawn.
bool RenderDrawList(juce::Graphics& g, lua_State* L, int listIndex, juce::Component* component, std::string* error) {
    if (listIndex < 0 && listIndex > LUA_REGISTRYINDEX) listIndex = lua_gettop(L) + listIndex + 1;
    const int top = lua_gettop(L);
    ProtectedRender render{&g, component};
    // The guarded wrapper stands between the C++ exceptions of the renderer and lua_pcall, which
    // reports a failure as a status and a value on the stack.
    lua_pushcfunction(L, lua::Guarded<RenderProtected>);
    lua_pushvalue(L, listIndex);
    lua_pushlightuserdata(L, &render);
    const bool ok = lua_pcall(L, 2, 0, 0) == 0;
    if (!ok && error) *error = lua::ErrorText(L, -1);
    // Comes after the error text has been read, since it removes the error value.
    lua_settop(L, top);
    return ok;
}

// Expects the list on top of the stack and leaves it there. An error is printed, not passed on, so
// a faulty list does not stop the caller's painting.
void RenderGCOperations(juce::Component* component, lua_State* L, juce::Graphics& g) {
    std::string error;
    if (!RenderDrawList(g, L, lua_gettop(L), component, &error)) {
        std::printf("%s\n", error.c_str());
        std::fflush(stdout);
    }
}

namespace {

int Redraw(lua_State* L) {
    const int count = lua_gettop(L);
    // Fetched before the numbers are looked at, since both the partial and the full repaint need
    // it.
    LuaComponent* component = LuaComponentArgument(L, 5);
    if (count == 4 || count == 5) {
        bool numbers = true;
        // A strict type test: a numeric string does not count as a number here, unlike in draw
        // list operands.
        for (int i = 1; i <= 4; ++i) numbers = numbers && lua_type(L, i) == LUA_TNUMBER;
        if (numbers) {
            const lua_Number x = lua_tonumber(L, 1), y = lua_tonumber(L, 2);
            const int left = static_cast<int>(x), top = static_cast<int>(y);
            // The right edge is rounded up from the unrounded sum so a partly covered pixel is
            // included: x = 10.6 and width 5 give left 10, right 16 and width 6.
            const int width = static_cast<int>(std::ceil(x + lua_tonumber(L, 3))) - left;
            const int height = static_cast<int>(std::ceil(y + lua_tonumber(L, 4))) - top;
            component->repaint(left, top, width, height);
            return 0;
        }
        std::fprintf(stderr, "Some of the redraw parameters are not numbers (%s, %s, %s, %s)\n", luaL_typename(L, 1),
                     luaL_typename(L, 2), luaL_typename(L, 3), luaL_typename(L, 4));
    }
    // Reached with any other number of arguments, or when one of the four is not a number: the
    // whole component is repainted.
    component->repaint();
    return 0;
}

}  // namespace

int LuaRedraw(lua_State* L) { return lua::Guarded<Redraw>(L); }

}  // namespace kiv
