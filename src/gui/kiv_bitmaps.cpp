/*
 * Gives Lua scripts bitmaps held as JUCE images: decoding and writing PNG, creating, cropping,
 * caching, and rendering a script's drawing into one. The functions take their arguments off the
 * Lua stack, throw when one is wrong, and otherwise push results and return how many they pushed.
 * Bitmaps newly made by CreateBitmap and CropBitmap are also entered among the main component's
 * editable ones, and both render functions refuse a target that is not there (EditableTarget). The
 * cache keeps that mark beside the image, so an editable bitmap fetched from it is entered again
 * for the component that asks.
 */
#include "gui/kiv_bitmaps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "gui/kiv_draw_list.h"
#include "gui/kiv_image_cache.h"
#include "gui/kiv_new_image.h"
#include "gui/kiv_image_resampler.h"
#include "gui/kiv_juce_text.h"
#include "gui/kiv_lua_bitmap.h"
#include "gui/kiv_png.h"
#include "lua/kiv_lua_bind.h"
#include "platform/kiv_whole_file.h"

namespace kiv {
namespace {

// The PNG writer's first buffer.
constexpr size_t kPngWriteBufferBytes = 16384;
// Side of the square Gaussian kernel of renderGCOnBluredBitmap, and its radius.
constexpr int kBlurKernelSize = 6;
constexpr float kBlurRadius = 3.0f;
// Intermediate images of a render scale never exceed what the resampler takes.
constexpr int kMaximumRenderSide = 16384;
// Render scales drawn with the framework's own high-quality resampling.
constexpr double kHalfScale = 0.5;
constexpr double kQuarterScale = 0.25;

constexpr const char* kNotEditableMessage = "Expected editable bitmap object created with createBitmap.";

// Bitmap formats of createBitmap, in the order of its option list.
enum class BitmapFormat { kSingle, kRgb, kRgba };

struct FormatInfo {
    const char* name;
    juce::Image::PixelFormat pixelFormat;
    int bytesPerPixel;
};
// Indexed by BitmapFormat's value, so the rows must stay in the enum's order; FormatArg's loop
// counts the same three rows.
constexpr FormatInfo kFormats[] = {
    {"single", juce::Image::SingleChannel, 1},
    {"rgb", juce::Image::RGB, 3},
    {"rgba", juce::Image::ARGB, 4},
};

juce::Image NewSoftwareImage(juce::Image::PixelFormat format, int width, int height) {
    return gui::NewImage(format, width, height, true, juce::SoftwareImageType());
}

// juce::File expects an absolute path, so a relative one is resolved against the process's working
// directory first.
juce::File FileOfPath(const std::string& path) {
    const juce::String p = JuceText(path);
    return juce::File::isAbsolutePath(p) ? juce::File(p) : juce::File::getCurrentWorkingDirectory().getChildFile(p);
}

std::string StringArg(lua_State* L, int index) { return lua::Stack<std::string>::Get(L, index); }

// Copying a juce::Image shares its pixels rather than duplicating them. The bitmap is not entered
// among the editable ones, so a decoded PNG is not made a render target here.
void PushNewBitmap(lua_State* L, const juce::Image& image) { PushLuaBitmap(L, std::make_unique<juce::Image>(image)); }

int LoadPNGFile(lua_State* L) {
    RequireMainComponentReference(L);
    const std::string path = StringArg(L, 1);
    const juce::File file = FileOfPath(path);
    const WholeFileRead read = ReadRegularFile(file.getFullPathName().toStdString());
    // Tested before the general failure below, so that a file that cannot be opened is reported
    // under the path as the script wrote it, not the resolved one.
    if (read.problem == WholeFileProblem::kCannotOpen) throw std::runtime_error("Could not open PNG file: " + path);
    // A FIFO, a device or a huge file: refused at once, with the reason.
    if (!read.Ok()) throw std::runtime_error("Could not open PNG file " + read.error);
    const juce::Image image = DecodePng(read.bytes.data(), read.bytes.size());
    if (!image.isValid()) throw std::runtime_error("PNG file " + path + " is not valid.");
    PushNewBitmap(L, image);
    return 1;
}

int LoadPNGString(lua_State* L) {
    RequireMainComponentReference(L);
    const std::string data = StringArg(L, 1);
    const juce::Image image = DecodePng(data.data(), data.size());
    if (!image.isValid()) throw std::runtime_error("Provided PNG data is not valid.");
    PushNewBitmap(L, image);
    return 1;
}

// Returns true or false to the script: an absent or invalid image, a failed encoding and a failed
// write all give false instead of an error.
int SavePNGFile(lua_State* L) {
    const juce::Image* image = CheckLuaBitmap(L, 1);
    const std::string path = StringArg(L, 2);
    bool written = false;
    if (image && image->isValid()) {
        // Encoded whole, then written through a temporary file: a failed write keeps the old file.
        juce::MemoryOutputStream encoded(kPngWriteBufferBytes);
        juce::PNGImageFormat png;
        if (png.writeImageToStream(*image, encoded)) {
            const WholeFileWrite result = WriteFileAtomically(
                FileOfPath(path).getFullPathName().toStdString(),
                std::string_view(static_cast<const char*>(encoded.getData()), encoded.getDataSize()));
            written = result.Ok();
        }
    }
    lua_pushboolean(L, written);
    return 1;
}

BitmapFormat FormatArg(lua_State* L, int index) {
    // Checked by type because lua_tostring would also accept a number and convert it in place on
    // the stack.
    if (lua_type(L, index) != LUA_TSTRING)
        throw lua::ArgumentError(index, std::string("string expected, got ") + luaL_typename(L, index));
    const char* name = lua_tostring(L, index);
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(name, kFormats[i].name) == 0) return static_cast<BitmapFormat>(i);
    throw lua::ArgumentError(index, std::string("invalid option '") + name + "'");
}

// The data must hold exactly width * height * bytesPerPixel bytes, which CreateBitmap checks
// beforehand; nothing here tests the length. Its rows are packed without gaps while the image's
// lines may be padded, hence a copy per row: an "rgb" row 5 pixels wide takes 15 bytes in the data
// but can take 16 in the image.
void FillFromData(juce::Image& image, BitmapFormat format, const std::string& data) {
    const int width = image.getWidth(), height = image.getHeight();
    const int bytesPerPixel = kFormats[static_cast<int>(format)].bytesPerPixel;
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    const auto* source = reinterpret_cast<const uint8_t*>(data.data());
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = source + static_cast<size_t>(y) * width * bytesPerPixel;
        if (format != BitmapFormat::kRgba) {
            // Rows are copied as they stand (so "rgb" data are blue, green, red per pixel).
            std::memcpy(pixels.getLinePointer(y), row, static_cast<size_t>(width) * bytesPerPixel);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + x * 4;
            // The data's order is red, green, blue, alpha, while setARGB takes alpha first. It
            // stores the bytes as given, with no multiplication by alpha.
            reinterpret_cast<juce::PixelARGB*>(pixels.getPixelPointer(x, y))->setARGB(p[3], p[0], p[1], p[2]);
        }
    }
}

int CreateBitmap(lua_State* L) {
    const void* main = RequireMainComponentReference(L);
    const int width = lua::Stack<int>::Get(L, 1);
    const int height = lua::Stack<int>::Get(L, 2);
    const BitmapFormat format = FormatArg(L, 3);
    const FormatInfo& info = kFormats[static_cast<int>(format)];
    if (width < 1) throw lua::ArgumentError(1, "bitmap width must be at least 1");
    if (height < 1) throw lua::ArgumentError(2, "bitmap height must be at least 1");
    // The framework addresses an image's pixels with int offsets.
    const int64_t rowBytes = (static_cast<int64_t>(width) * info.bytesPerPixel + 3) & ~int64_t(3);
    if (rowBytes * height > INT_MAX) throw lua::ArgumentError(1, "bitmap of this width and height is too large");
    std::optional<std::string> data;
    if (!lua_isnoneornil(L, 4)) data = StringArg(L, 4);
    if (data) {
        // The script's data carry no row padding, so this is not rowBytes * height: 5 by 2 "rgb"
        // pixels need 30 bytes here, against 32 above.
        const int64_t expected = static_cast<int64_t>(width) * height * info.bytesPerPixel;
        if (static_cast<int64_t>(data->size()) != expected)
            throw std::runtime_error("Data size is " + std::to_string(data->size()) + ", expected " +
                                     std::to_string(expected) + " (width * height * " +
                                     std::to_string(info.bytesPerPixel) + " byte per pixel)");
    }
    auto image = std::make_unique<juce::Image>(NewSoftwareImage(info.pixelFormat, width, height));
    if (data) FillFromData(*image, format, *data);
    // Has to come before the push: std::move hands the image over, and image.get() would then be
    // null.
    AddEditableBitmap(main, image.get());
    PushLuaBitmap(L, std::move(image));
    return 1;
}

// Finds the smallest box around the pixels that are not fully transparent, widened outwards to
// multiples of alignment, and returns the bitmap followed by the box's left, top, width and
// height. A bitmap with no visible pixel returns no values at all.
int CropBitmap(lua_State* L) {
    const void* main = RequireMainComponentReference(L);
    const juce::Image* source = CheckLuaBitmap(L, 1);
    int alignment = 1;
    if (!lua_isnoneornil(L, 2)) alignment = lua::Stack<int>::Get(L, 2);
    if (!source || source->getFormat() != juce::Image::ARGB)
        throw std::runtime_error("cropBitmap: bitmap must be in RGBA format.");
    // A box aligned to less than one pixel has no meaning (and would divide by zero).
    if (alignment < 1) throw lua::ArgumentError(2, "alignment must be at least 1");

    const int width = source->getWidth(), height = source->getHeight();
    // Starting values that the first visible pixel replaces; maxX still at -1 after the scan means
    // there was none.
    int minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1;
    {
        const juce::Image::BitmapData pixels(*source, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (reinterpret_cast<const juce::PixelARGB*>(pixels.getPixelPointer(x, y))->getAlpha() != 0) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
    }
    if (maxX < 0) return 0;
    const int left = minX - minX % alignment, top = minY - minY % alignment;
    // The exclusive right edge, the next multiple of alignment above maxX. With alignment 4 and
    // visible columns 5 to 10, left is 5 - 1 = 4 and right is 10 - 2 + 4 = 12, a box 8 wide.
    // Computed in 64 bits because adding a large alignment could pass INT_MAX.
    const int64_t right = static_cast<int64_t>(maxX) - maxX % alignment + alignment;
    const int64_t bottom = static_cast<int64_t>(maxY) - maxY % alignment + alignment;
    const int boxWidth = static_cast<int>(right - left), boxHeight = static_cast<int>(bottom - top);
    // The box's sides are multiples of alignment. When they equal the bitmap's, the box can only
    // start at 0, 0, so the zeros pushed below are its true offset. The script gets the same
    // bitmap object back, not a copy.
    if (boxWidth == width && boxHeight == height) {
        lua_pushvalue(L, 1);
        lua_pushinteger(L, 0);
        lua_pushinteger(L, 0);
        lua_pushinteger(L, width);
        lua_pushinteger(L, height);
        return 5;
    }
    auto cropped = std::make_unique<juce::Image>(NewSoftwareImage(juce::Image::ARGB, boxWidth, boxHeight));
    {
        juce::Graphics g(*cropped);
        // The negative offset brings the box's corner to 0, 0. Alignment can carry the box past
        // the source's right or bottom edge; nothing is drawn there.
        g.drawImageAt(*source, -left, -top);
    }
    AddEditableBitmap(main, cropped.get());
    PushLuaBitmap(L, std::move(cropped));
    lua_pushinteger(L, left);
    lua_pushinteger(L, top);
    lua_pushinteger(L, boxWidth);
    lua_pushinteger(L, boxHeight);
    return 5;
}

// An unknown key returns no values. A known one returns the bitmap or nil, the text or nil, and
// true, so an entry stored with neither can still be told from a miss.
int GetCachedBitmap(lua_State* L) {
    const void* main = RequireMainComponentReference(L);
    const std::optional<KIVImageCache::Entry> entry = KIVImageCache::Find(StringArg(L, 1));
    if (!entry) return 0;
    if (entry->image) {
        if (KIVImageCache::IsEditable(entry->image)) AddEditableBitmap(main, entry->image);
        PushCachedLuaBitmap(L, entry->image);
    } else {
        lua_pushnil(L);
    }
    if (entry->text) lua::Stack<std::string>::Push(L, *entry->text);
    else lua_pushnil(L);
    lua_pushboolean(L, 1);
    return 3;
}

int AddCachedBitmap(lua_State* L) {
    const void* main = RequireMainComponentReference(L);
    const std::string key = StringArg(L, 1);
    // An explicit nil is accepted and caches an entry without a bitmap; leaving the argument out
    // is an error.
    if (lua_isnone(L, 2)) throw lua::ArgumentError(2, "LuaComponent.bitmap expected, got no value");
    juce::Image* image = lua_isnil(L, 2) ? nullptr : CheckLuaBitmap(L, 2);
    std::optional<std::string> text;
    if (!lua_isnoneornil(L, 3)) text = StringArg(L, 3);
    KIVImageCache::CacheImage(key, image, image && IsEditableBitmap(main, image), text);
    return 0;
}

// The target of a render: a bitmap of the main component's editable ones.
juce::Image& EditableTarget(lua_State* L) {
    const void* main = RequireMainComponentReference(L);
    juce::Image* image = CheckLuaBitmap(L, 2);
    if (!image || !image->isValid() || !IsEditableBitmap(main, image)) throw lua::ArgumentError(2, kNotEditableMessage);
    return *image;
}

// Renders the drawing at the target's size divided by scale, then brings it to the target's size.
// A target 100 wide is rendered 200 wide at scale 0.5, and 334 wide at 0.3 (333.3 rounded up).
// Filter and gamma are checked at every scale, though they take effect only where ImageResampler
// runs.
int RenderGCOnBitmap(lua_State* L) {
    juce::Image& target = EditableTarget(L);
    double scale = 1.0;
    if (!lua_isnoneornil(L, 3)) scale = lua::Stack<double>::Get(L, 3);
    std::string filter = kDefaultResampleFilter;
    if (!lua_isnoneornil(L, 4)) filter = StringArg(L, 4);
    double gamma = 1.0;
    if (!lua_isnoneornil(L, 5)) gamma = lua::Stack<double>::Get(L, 5);
    // Not above 0 has no size to render at (the size would divide by it).
    if (!(scale > 0.0) || !std::isfinite(scale)) throw lua::ArgumentError(3, "render scale must be above 0");
    if (!FindResampleFilter(filter)) throw lua::ArgumentError(4, "unknown filter '" + filter + "'");
    if (!(gamma > 0.0) || !std::isfinite(gamma)) throw lua::ArgumentError(5, "gamma must be above 0");
    const int width = target.getWidth(), height = target.getHeight();
    // Kept as doubles until the limit is checked, since a tiny scale gives sizes that an int
    // cannot hold. The negated comparisons above also turn away NaN.
    const double renderWidth = std::ceil(width * (1.0 / scale)), renderHeight = std::ceil(height * (1.0 / scale));
    if (renderWidth > kMaximumRenderSide || renderHeight > kMaximumRenderSide)
        throw lua::ArgumentError(3, "render scale gives an image larger than 16384 pixels");
    // Leaves the value at index 1, which RenderDrawListOrThrow reads. Scale, filter and gamma must
    // have been read before this.
    lua_settop(L, 1);

    // Nothing to resample, so the drawing goes straight over what the target already holds.
    if (scale == 1.0) {
        juce::Graphics g(target);
        RenderDrawListOrThrow(g, L, 1, nullptr);
        return 0;
    }
    const juce::Image rendered = NewSoftwareImage(target.getFormat(), static_cast<int>(renderWidth),
                                                  static_cast<int>(renderHeight));
    {
        juce::Graphics g(rendered);
        RenderDrawListOrThrow(g, L, 1, nullptr);
    }
    // Exact comparison works because 0.5 and 0.25 have exact binary forms; a scale merely close to
    // them takes the resampler below.
    if (scale == kHalfScale || scale == kQuarterScale) {
        juce::Image step = rendered;
        // A quarter is reached by two halvings: for a target 100 wide, 400 to 200 here, then 200
        // to 100 below.
        if (scale == kQuarterScale) {
            step = NewSoftwareImage(target.getFormat(), width * 2, height * 2);
            juce::Graphics g(step);
            g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
            g.drawImage(rendered, 0, 0, width * 2, height * 2, 0, 0, rendered.getWidth(), rendered.getHeight());
        }
        juce::Graphics g(target);
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(step, 0, 0, width, height, 0, 0, step.getWidth(), step.getHeight());
        return 0;
    }
    const juce::Image resampled = ImageResampler(rendered, width, height, filter, gamma);
    juce::Graphics g(target);
    // Drawn over the target, so its earlier contents stay visible wherever the rendering is
    // transparent.
    g.drawImageAt(resampled, 0, 0);
    return 0;
}

// Renders at the target's own size into a separate image, because the kernel needs an unblurred
// source to read while it writes. The blurred pixels replace the target's contents instead of
// being drawn over them.
int RenderGCOnBluredBitmap(lua_State* L) {
    juce::Image& target = EditableTarget(L);
    lua_settop(L, 1);
    const juce::Image rendered = NewSoftwareImage(target.getFormat(), target.getWidth(), target.getHeight());
    {
        juce::Graphics g(rendered);
        RenderDrawListOrThrow(g, L, 1, nullptr);
    }
    juce::ImageConvolutionKernel kernel(kBlurKernelSize);
    kernel.createGaussianBlur(kBlurRadius);
    kernel.applyToImage(target, rendered, target.getBounds());
    return 0;
}

}  // namespace

// The functions above report errors by throwing, and a C++ exception must not unwind through Lua's
// C frames, so scripts should be given these guarded forms and not the inner ones.
int LuaLoadPNGFile(lua_State* L) { return lua::Guarded<LoadPNGFile>(L); }
int LuaLoadPNGString(lua_State* L) { return lua::Guarded<LoadPNGString>(L); }
int LuaSavePNGFile(lua_State* L) { return lua::Guarded<SavePNGFile>(L); }
int LuaCreateBitmap(lua_State* L) { return lua::Guarded<CreateBitmap>(L); }
int LuaCropBitmap(lua_State* L) { return lua::Guarded<CropBitmap>(L); }
int LuaGetCachedBitmap(lua_State* L) { return lua::Guarded<GetCachedBitmap>(L); }
int LuaAddCachedBitmap(lua_State* L) { return lua::Guarded<AddCachedBitmap>(L); }
int LuaRenderGCOnBitmap(lua_State* L) { return lua::Guarded<RenderGCOnBitmap>(L); }
int LuaRenderGCOnBluredBitmap(lua_State* L) { return lua::Guarded<RenderGCOnBluredBitmap>(L); }

}  // namespace kiv
