// The text shaping library, reached through the loader at first use rather than linked: its
// names are unversioned, and a host exporting a copy of its own would serve calls linked to
// them. Where the system has no copy, text is drawn unshaped (one glyph per character from the
// font's character map) and nothing else changes.
#pragma once

#include <hb.h>

namespace kiv {

/// Every call used, for the table below and its loader.
#define KIV_HARFBUZZ_CALLS(X) \
    X(hb_blob_create) \
    X(hb_blob_destroy) \
    X(hb_face_create) \
    X(hb_face_destroy) \
    X(hb_font_create) \
    X(hb_font_destroy) \
    X(hb_font_make_immutable) \
    X(hb_font_get_nominal_glyph) \
    X(hb_buffer_create) \
    X(hb_buffer_destroy) \
    X(hb_buffer_allocation_successful) \
    X(hb_buffer_add_utf32) \
    X(hb_buffer_set_direction) \
    X(hb_buffer_set_script) \
    X(hb_buffer_set_flags) \
    X(hb_buffer_guess_segment_properties) \
    X(hb_buffer_get_glyph_infos) \
    X(hb_buffer_get_glyph_positions) \
    X(hb_shape) \
    X(hb_unicode_funcs_get_default) \
    X(hb_unicode_script) \
    X(hb_unicode_general_category)

/** The shaping calls this library uses, each from the system's libharfbuzz.so.0. */
struct HarfBuzzCalls {
#define KIV_HARFBUZZ_FIELD(name) decltype(&::name) name = nullptr;
    KIV_HARFBUZZ_CALLS(KIV_HARFBUZZ_FIELD)
#undef KIV_HARFBUZZ_FIELD
};

/** The calls, loaded once (any thread); null when the library or one of its calls is missing,
 *  or when KIV_NO_HARFBUZZ is set in the environment (for tests of the unshaped drawing). */
const HarfBuzzCalls* HarfBuzz();

}  // namespace kiv
