// What the first text drawn reads of the system, read when the caller chooses.
#pragma once

namespace kiv::gui {

/// Makes the framework's list of the system's fonts, which the first typeface of any kind asks
/// for, now: it opens every font file under the system's font folders once per process. A caller
/// that must know when those files are opened (a host that closed its standard descriptors, where
/// each would land on 0-2 for a moment) calls this while they are held. Message thread.
void ReadSystemFontList();

/// Loads what the first text drawn loads otherwise, now, for the same callers: the text shaping
/// library (the loader opens its files and those of the libraries it needs) and the font
/// configuration that finds a system font for a character the product's fonts lack. Any thread.
void LoadTextDrawingLibraries();

}  // namespace kiv::gui
