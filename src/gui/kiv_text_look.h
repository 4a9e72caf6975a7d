// The product's default look: the framework's own, except that every font it resolves by name
// (its default sans-serif in the file dialogs, titles and list rows) draws through the shaping
// path with the same font file (kiv_text_fallback.h).
#pragma once

namespace kiv::gui {

/** Makes the product's look the framework's default one unless it already is; the typefaces the
 *  framework made by name before are made again. Message thread; the look lives until the
 *  library goes, and the framework's shutdown resets its default anyway. */
void UseShapedTextByDefault();

}  // namespace kiv::gui
