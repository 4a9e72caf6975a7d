// Separable filtered image resize with named filter kernels, done in linear light (gamma) and,
// for ARGB, on straight (not premultiplied) colour.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace kiv {

// A named filter kernel: k(t) for a distance t in source pixels, zero at and beyond support.
struct ResampleFilter {
    const char* name;
    double support;
    double (*kernel)(double t);
};

// The filter of that name ("box", "tent", ..., "lanczos4", ..., "quadratic_mix"), or null.
const ResampleFilter* FindResampleFilter(const std::string& name);
// Name of the filter used when none is given.
inline constexpr const char* kDefaultResampleFilter = "lanczos4";

// A new image of the source's format and the destination size. A source side above 16384 prints
// "Image is too large!" and an unknown filter or no memory prints "Out of memory!" (both on
// stdout); each then gives a cleared image.
juce::Image ImageResampler(const juce::Image& source, int destWidth, int destHeight,
                           const std::string& filterName, double gamma);

}  // namespace kiv
