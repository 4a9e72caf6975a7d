// Font data checked before the GUI framework sees it: the framework's FreeType typeface takes any
// bytes and crashes later on data FreeType cannot open (a cut-short or garbage font file).
#pragma once

#include <cstddef>
#include <string>

namespace kiv {

/** Why the bytes cannot serve as a font: empty when FreeType opens them as a face with a
 *  Unicode character map and loads its glyphs (those of printable ASCII and the last one, where
 *  a cut-short file ends); otherwise a short reason such as "not font data (...)". Any thread. */
std::string ProblemWithFontData(const void* data, size_t size);

}  // namespace kiv
