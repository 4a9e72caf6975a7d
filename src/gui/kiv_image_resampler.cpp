/*
 * Resizes an image in two passes, first across and then down, with a filter kernel chosen by name.
 * ImageResampler splits the pixels into float planes through a gamma table, lets MakeWeights work
 * out for each destination column and row which source samples count and how much, and runs
 * Resample on each plane. The planes are then encoded back to bytes through a second table.
 * Kernels take a signed distance and are not normalised, since MakeWeights divides by their sum.
 */
#include "gui/kiv_image_resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace kiv {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaximumSourceSide = 16384;
constexpr int kEncodedSteps = 4096;
// Windowed-sinc kernels give exactly 0 below this magnitude.
constexpr double kKernelFloor = 0.0000125;

double Clean(double v) { return std::fabs(v) < kKernelFloor ? 0.0 : v; }

// Close to zero the quotient would become 0/0, so a short series takes over; at x = 0 it gives
// exactly 1.
double Sinc(double x) {
    const double px = kPi * x;
    if (std::fabs(px) < 0.01) return 1.0 - px * px / 6.0 + px * px * px * px / 120.0;
    return std::sin(px) / px;
}

// Expects x from -1 to 1, which is why callers divide t by their support. The three factors add up
// to 1 at x = 0, and about 0.007 is left at either end.
double BlackmanWindow(double x) { return 0.42659071 + 0.49656062 * std::cos(kPi * x) + 0.07684867 * std::cos(2.0 * kPi * x); }

double Box(double t) { return (t >= -0.5 && t < 0.5) ? 1.0 : 0.0; }
double Tent(double t) {
    t = std::fabs(t);
    return t < 1.0 ? 1.0 - t : 0.0;
}
double Bell(double t) {
    t = std::fabs(t);
    if (t < 0.5) return 0.75 - t * t;
    if (t < 1.5) return 0.5 * (t - 1.5) * (t - 1.5);
    return 0.0;
}
double BSpline(double t) {
    t = std::fabs(t);
    if (t < 1.0) return 0.5 * t * t * t - t * t + 2.0 / 3.0;
    if (t < 2.0) return (2.0 - t) * (2.0 - t) * (2.0 - t) / 6.0;
    return 0.0;
}
// At whole distances the values are 8/9 for 0 and 1/18 for 1, which add up to 1 over the three
// samples but blur slightly, as the centre sample does not get the full weight.
double Mitchell(double t) {
    constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
    t = std::fabs(t);
    const double t2 = t * t, t3 = t2 * t;
    if (t < 1.0) return ((12 - 9 * B - 6 * C) * t3 + (-18 + 12 * B + 6 * C) * t2 + (6 - 2 * B)) / 6.0;
    if (t < 2.0) return ((-B - 6 * C) * t3 + (6 * B + 30 * C) * t2 + (-12 * B - 48 * C) * t + (8 * B + 24 * C)) / 6.0;
    return 0.0;
}
template <int N>
double Lanczos(double t) {
    return std::fabs(t) < N ? Clean(Sinc(t) * Sinc(t / N)) : 0.0;
}
double Blackman(double t) { return std::fabs(t) < 3.0 ? Clean(Sinc(t) * BlackmanWindow(t / 3.0)) : 0.0; }
// The argument is already halved. Terms shrink once k passes x, so the loop ends; for x = 0 the
// first term is 0 and the result is 1.
double BesselI0(double x) {
    // Power series with x = a/2, summed until a term falls below 1e-16 of the sum.
    double sum = 1.0, term = 1.0;
    for (int k = 1;; ++k) {
        term *= (x / k) * (x / k);
        sum += term;
        if (term < sum * 1e-16) return sum;
    }
}
// The early return for distances of 3 and more also keeps the value under the square root above
// zero.
double Kaiser(double t) {
    constexpr double kHalfAlpha = 2.0612938;
    if (std::fabs(t) >= 3.0) return 0.0;
    const double ratio = t / 3.0;
    return Clean(Sinc(t) * BesselI0(kHalfAlpha * std::sqrt(1.0 - ratio * ratio)) / BesselI0(kHalfAlpha));
}
double Gaussian(double t) {
    if (std::fabs(t) >= 1.25) return 0.0;
    return Clean(std::exp(-2.0 * t * t) * std::sqrt(2.0 / kPi) * BlackmanWindow(t / 1.25));
}
// Gives 1 at distance 0 and 0 at distances 1 and 2, so a sample that falls exactly on a source
// pixel keeps its value.
double CatmullRom(double t) {
    t = std::fabs(t);
    if (t < 1.0) return 1.5 * t * t * t - 2.5 * t * t + 1.0;
    if (t < 2.0) return -0.5 * t * t * t + 2.5 * t * t - 4.0 * t + 2.0;
    return 0.0;
}
double QuadraticInterp(double t) {
    t = std::fabs(t);
    if (t <= 0.5) return 1.0 - 2.0 * t * t;
    return t < 1.5 ? t * t - 2.5 * t + 1.5 : 0.0;
}
double QuadraticApprox(double t) {
    t = std::fabs(t);
    if (t <= 0.5) return 0.75 - t * t;
    return t < 1.5 ? 0.5 * t * t - 1.5 * t + 1.125 : 0.0;
}
double QuadraticMix(double t) {
    t = std::fabs(t);
    if (t <= 0.5) return 0.9 - 1.6 * t * t;
    return t < 1.5 ? 0.8 * t * t - 2.1 * t + 1.35 : 0.0;
}

// The support must be no smaller than the distance where the kernel reaches zero, because
// MakeWeights samples no further than that. FindResampleFilter returns pointers into this table,
// which stay valid as it has static storage.
constexpr std::array<ResampleFilter, 16> kFilters{{
    {"box", 0.5, Box},
    {"tent", 1.0, Tent},
    {"bell", 1.5, Bell},
    {"b-spline", 2.0, BSpline},
    {"mitchell", 2.0, Mitchell},
    {"lanczos3", 3.0, Lanczos<3>},
    {"blackman", 3.0, Blackman},
    {"lanczos4", 4.0, Lanczos<4>},
    {"lanczos6", 6.0, Lanczos<6>},
    {"lanczos12", 12.0, Lanczos<12>},
    {"kaiser", 3.0, Kaiser},
    {"gaussian", 1.25, Gaussian},
    {"catmullrom", 2.0, CatmullRom},
    {"quadratic_interp", 1.5, QuadraticInterp},
    {"quadratic_approx", 1.5, QuadraticApprox},
    {"quadratic_mix", 1.5, QuadraticMix},
}};

struct Tap {
    int index;
    float weight;
};
using AxisWeights = std::vector<std::vector<Tap>>;

AxisWeights MakeWeights(int sourceSize, int destSize, const ResampleFilter& filter) {
    const double q = static_cast<double>(destSize) / sourceSize;
    const double reach = q >= 1.0 ? filter.support : filter.support / q;
    AxisWeights all(static_cast<size_t>(destSize));
    for (int i = 0; i < destSize; ++i) {
        // Pixel centres lie half a pixel in, hence the shift by 0.5 on both sides of the division.
        const double centre = (i + 0.5) / q - 0.5;
        std::vector<Tap>& taps = all[static_cast<size_t>(i)];
        double sum = 0.0;
        std::vector<double> raw;
        const int first = static_cast<int>(std::floor(centre - reach));
        const int last = static_cast<int>(std::ceil(centre + reach));
        for (int j = first; j <= last; ++j) {
            // When shrinking, the kernel is stretched over 1/q source pixels, so that every source
            // pixel has a share and fine detail does not alias.
            const double w = q >= 1.0 ? filter.kernel(centre - j) : filter.kernel((centre - j) * q);
            raw.push_back(w);
            sum += w;
        }
        // Avoids a division by zero; where all raw weights are 0 the list stays empty and the
        // sample becomes 0.
        if (sum == 0.0) sum = 1.0;
        float total = 0.0f;
        size_t largest = 0;
        for (int j = first; j <= last; ++j) {
            const auto w = static_cast<float>(raw[static_cast<size_t>(j - first)] / sum);
            if (w == 0.0f) continue;
            taps.push_back({std::clamp(j, 0, sourceSize - 1), w});
            total += w;
            if (std::fabs(w) > std::fabs(taps[largest].weight)) largest = taps.size() - 1;
        }
        // Rounding to float can leave the total slightly off 1. The difference goes to the largest
        // tap, where it matters least, so even areas keep their brightness.
        if (!taps.empty() && total != 1.0f) taps[largest].weight += 1.0f - total;
    }
    return all;
}

// One channel plane of floats, row-major.
using Plane = std::vector<float>;

// The first pass gives a plane of dw by sh, the second one of dw by dh, so wx needs dw entries and
// wy needs dh. Both passes clamp, since kernels with negative lobes overshoot at hard edges.
Plane Resample(const Plane& in, int sw, int sh, int dw, int dh, const AxisWeights& wx, const AxisWeights& wy) {
    Plane across(static_cast<size_t>(dw) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < dw; ++x) {
            float v = 0.0f;
            for (const Tap& t : wx[static_cast<size_t>(x)]) v += t.weight * in[static_cast<size_t>(y) * sw + t.index];
            across[static_cast<size_t>(y) * dw + x] = std::clamp(v, 0.0f, 1.0f);
        }
    Plane out(static_cast<size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            float v = 0.0f;
            for (const Tap& t : wy[static_cast<size_t>(y)]) v += t.weight * across[static_cast<size_t>(t.index) * dw + x];
            out[static_cast<size_t>(y) * dw + x] = std::clamp(v, 0.0f, 1.0f);
        }
    return out;
}

// Sides below 1 are raised to 1, so a request for 0 by 20 gives 1 by 20.
juce::Image Cleared(const juce::Image& source, int w, int h) {
    return juce::Image(source.getFormat(), std::max(w, 1), std::max(h, 1), true, juce::SoftwareImageType());
}

}  // namespace

const ResampleFilter* FindResampleFilter(const std::string& name) {
    for (const ResampleFilter& f : kFilters)
        if (name == f.name) return &f;
    return nullptr;
}

juce::Image ImageResampler(const juce::Image& source, int destWidth, int destHeight, const std::string& filterName,
                           double gamma) {
    const int sw = source.getWidth(), sh = source.getHeight();
    if (std::max(sw, sh) > kMaximumSourceSide) {
        std::puts("Image is too large!");
        return Cleared(source, destWidth, destHeight);
    }
    const ResampleFilter* filter = FindResampleFilter(filterName);
    if (!filter || sw < 1 || sh < 1 || destWidth < 1 || destHeight < 1) {
        std::puts("Out of memory!");
        return Cleared(source, destWidth, destHeight);
    }
    try {
        std::array<float, 256> toLinear{};
        // With gamma 2.2 the byte 128 becomes about 0.22.
        for (int i = 0; i < 256; ++i) toLinear[static_cast<size_t>(i)] = static_cast<float>(std::pow(i / 255.0, gamma));
        std::array<uint8_t, kEncodedSteps> toEncoded{};
        for (int i = 0; i < kEncodedSteps; ++i) {
            // Entry i stands for i/4096. With gamma 2.2 the value 0.22 lands near step 899, which
            // leads back to 128.
            const int v = static_cast<int>(255.0 * std::pow(static_cast<double>(i) / kEncodedSteps, 1.0 / gamma) + 0.5);
            toEncoded[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
        const bool argb = source.getFormat() == juce::Image::ARGB;
        const int channels = argb ? 4 : source.getFormat() == juce::Image::RGB ? 3 : 1;
        const AxisWeights wx = MakeWeights(sw, destWidth, *filter);
        const AxisWeights wy = MakeWeights(sh, destHeight, *filter);

        // Planes in byte order of the pixel in memory; for ARGB the alpha plane is channel 3.
        std::vector<Plane> planes(static_cast<size_t>(channels), Plane(static_cast<size_t>(sw) * sh));
        const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                const uint8_t* p = in.getPixelPointer(x, y);
                const size_t at = static_cast<size_t>(y) * sw + x;
                // The ARGB planes hold red, green, blue and alpha in that order, and the write
                // loop below relies on it.
                if (argb) {
                    const juce::PixelARGB pixel = *reinterpret_cast<const juce::PixelARGB*>(p);
                    const int a = pixel.getAlpha();
                    // Undoes the premultiplication: colour 64 at alpha 128 becomes 127. Alpha 0
                    // has no colour to recover and would divide by zero, and the cap covers a
                    // colour larger than its alpha.
                    const auto straight = [a](int c) { return a == 0 ? 0 : a == 255 ? c : std::min(255, c * 255 / a); };
                    planes[0][at] = toLinear[static_cast<size_t>(straight(pixel.getRed()))];
                    planes[1][at] = toLinear[static_cast<size_t>(straight(pixel.getGreen()))];
                    planes[2][at] = toLinear[static_cast<size_t>(straight(pixel.getBlue()))];
                    // Alpha is coverage and not light, so it skips the gamma table here and on the
                    // way back.
                    planes[3][at] = a / 255.0f;
                } else {
                    for (int c = 0; c < channels; ++c) planes[static_cast<size_t>(c)][at] = toLinear[p[c]];
                }
            }
        // From here on the planes have the destination size and are indexed with destWidth.
        for (Plane& plane : planes) plane = Resample(plane, sw, sh, destWidth, destHeight, wx, wy);

        juce::Image result(source.getFormat(), destWidth, destHeight, true, juce::SoftwareImageType());
        const juce::Image::BitmapData out(result, juce::Image::BitmapData::writeOnly);
        const auto encode = [&toEncoded](float v) {
            return toEncoded[static_cast<size_t>(std::clamp(static_cast<int>(std::lround(v * kEncodedSteps)), 0, kEncodedSteps - 1))];
        };
        for (int y = 0; y < destHeight; ++y)
            for (int x = 0; x < destWidth; ++x) {
                uint8_t* p = out.getPixelPointer(x, y);
                const size_t at = static_cast<size_t>(y) * destWidth + x;
                if (argb) {
                    const int a = std::clamp(static_cast<int>(std::lround(planes[3][at] * 255.0f)), 0, 255);
                    // Colour 200 at alpha 128 gives 100. Alpha 255 is handled apart because the
                    // shift would turn 255 into 254.
                    const auto premultiplied = [a](int c) { return a == 255 ? c : a == 0 ? 0 : (c * a + 127) >> 8; };
                    reinterpret_cast<juce::PixelARGB*>(p)->setARGB(
                        static_cast<uint8_t>(a), static_cast<uint8_t>(premultiplied(encode(planes[0][at]))),
                        static_cast<uint8_t>(premultiplied(encode(planes[1][at]))),
                        static_cast<uint8_t>(premultiplied(encode(planes[2][at]))));
                } else {
                    for (int c = 0; c < channels; ++c) p[c] = encode(planes[static_cast<size_t>(c)][at]);
                }
            }
        return result;
    } catch (const std::bad_alloc&) {
        std::puts("Out of memory!");
        return Cleared(source, destWidth, destHeight);
    }
}

}  // namespace kiv
