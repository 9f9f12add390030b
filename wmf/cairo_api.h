// Cairo, its FreeType bridge, fontconfig and FreeType as the metafile player
// calls them: through function pointers looked up when the first metafile
// is played. A program that never plays one never loads these libraries, nor
// the X11 and font stack they pull in, which is most of a small conversion's
// start-up time.
#pragma once

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

// Every function the player calls, by library.
#define GIFENGINE_CAIRO_FUNCTIONS(X)       \
  X(cairo_arc)                             \
  X(cairo_arc_negative)                    \
  X(cairo_clip)                            \
  X(cairo_close_path)                      \
  X(cairo_create)                          \
  X(cairo_destroy)                         \
  X(cairo_fill)                            \
  X(cairo_fill_preserve)                   \
  X(cairo_font_face_destroy)               \
  X(cairo_font_options_create)             \
  X(cairo_font_options_destroy)            \
  X(cairo_font_options_set_antialias)      \
  X(cairo_font_options_set_hint_metrics)   \
  X(cairo_font_options_set_hint_style)     \
  X(cairo_ft_font_face_create_for_pattern) \
  X(cairo_ft_scaled_font_lock_face)        \
  X(cairo_ft_scaled_font_unlock_face)      \
  X(cairo_get_scaled_font)                 \
  X(cairo_glyph_free)                      \
  X(cairo_identity_matrix)                 \
  X(cairo_image_surface_create)            \
  X(cairo_image_surface_get_data)          \
  X(cairo_image_surface_get_stride)        \
  X(cairo_line_to)                         \
  X(cairo_matrix_init_identity)            \
  X(cairo_matrix_init_scale)               \
  X(cairo_matrix_init_translate)           \
  X(cairo_move_to)                         \
  X(cairo_new_path)                        \
  X(cairo_pattern_create_for_surface)      \
  X(cairo_pattern_create_rgb)              \
  X(cairo_pattern_destroy)                 \
  X(cairo_pattern_reference)               \
  X(cairo_pattern_set_extend)              \
  X(cairo_pattern_set_filter)              \
  X(cairo_pattern_set_matrix)              \
  X(cairo_rectangle)                       \
  X(cairo_region_contains_point)           \
  X(cairo_region_copy)                     \
  X(cairo_region_create)                   \
  X(cairo_region_create_rectangle)         \
  X(cairo_region_destroy)                  \
  X(cairo_region_get_extents)              \
  X(cairo_region_get_rectangle)            \
  X(cairo_region_intersect)                \
  X(cairo_region_num_rectangles)           \
  X(cairo_region_status)                   \
  X(cairo_region_subtract)                 \
  X(cairo_region_subtract_rectangle)       \
  X(cairo_region_translate)                \
  X(cairo_region_union_rectangle)          \
  X(cairo_reset_clip)                      \
  X(cairo_restore)                         \
  X(cairo_rotate)                          \
  X(cairo_save)                            \
  X(cairo_scale)                           \
  X(cairo_scaled_font_create)              \
  X(cairo_scaled_font_destroy)             \
  X(cairo_scaled_font_glyph_extents)       \
  X(cairo_scaled_font_status)              \
  X(cairo_scaled_font_text_to_glyphs)      \
  X(cairo_set_antialias)                   \
  X(cairo_set_dash)                        \
  X(cairo_set_fill_rule)                   \
  X(cairo_set_font_face)                   \
  X(cairo_set_font_matrix)                 \
  X(cairo_set_font_options)                \
  X(cairo_set_line_cap)                    \
  X(cairo_set_line_join)                   \
  X(cairo_set_line_width)                  \
  X(cairo_set_operator)                    \
  X(cairo_set_source)                      \
  X(cairo_set_source_rgb)                  \
  X(cairo_show_glyphs)                     \
  X(cairo_status)                          \
  X(cairo_stroke)                          \
  X(cairo_stroke_preserve)                 \
  X(cairo_surface_destroy)                 \
  X(cairo_surface_flush)                   \
  X(cairo_surface_mark_dirty)              \
  X(cairo_surface_status)                  \
  X(cairo_toy_font_face_create)            \
  X(cairo_translate)

// LoadApi in cairo_api.cpp expands this list a second time and looks each name up in
// libfontconfig.so.1, so a name belongs in the list of the library that exports it, not the one
// that uses it. The cairo_ft functions stand in the Cairo list for that reason, although they work
// with fontconfig patterns and FreeType faces. A new function needs one more X line here and no
// edit to the loader; every line but the last must end in a backslash, or the list is cut short.
#define GIFENGINE_FONTCONFIG_FUNCTIONS(X) \
  X(FcConfigSubstitute)                   \
  X(FcDefaultSubstitute)                  \
  X(FcFontMatch)                          \
  X(FcPatternAddInteger)                  \
  X(FcPatternAddString)                   \
  X(FcPatternCreate)                      \
  X(FcPatternDestroy)                     \
  X(FcPatternGetString)                   \
  X(FcWeightFromOpenType)

// An entry also needs its declaration in scope, because the member's type is taken from it.
// FreeType spreads these over several headers: FT_Get_Advance comes from FT_ADVANCES_H and
// FT_Get_Sfnt_Table from FT_TRUETYPE_TABLES_H, so another function may need another include above.
#define GIFENGINE_FREETYPE_FUNCTIONS(X) \
  X(FT_Get_Advance)                     \
  X(FT_Get_Char_Index)                  \
  X(FT_Get_Sfnt_Table)

namespace gifengine::wmf {

// One member per function, named and typed as the library declares it.
struct TCairoApi {
// The operand of decltype is never evaluated, so naming the function here takes its type without
// making the program link to the library. The leading :: picks the library's global function
// rather than the member of the same name being declared. For example, FcPatternDestroy becomes a
// pointer to a function taking an FcPattern pointer and returning void, null until LoadApi fills
// it. The semicolon is part of the macro because the lists put no separator between entries.
#define GIFENGINE_API_MEMBER(name) decltype(&::name) name = nullptr;
  // These are the same three lists that LoadApi walks, so a member cannot be declared here and
  // left out of the loading. A name put in two lists would declare its member twice and fail to
  // compile. Cairo() assigns a whole filled table to its static one, so the struct has to stay
  // copyable, and with only plain pointers in it there is nothing to destroy at exit.
  GIFENGINE_CAIRO_FUNCTIONS(GIFENGINE_API_MEMBER)
  GIFENGINE_FONTCONFIG_FUNCTIONS(GIFENGINE_API_MEMBER)
  GIFENGINE_FREETYPE_FUNCTIONS(GIFENGINE_API_MEMBER)
#undef GIFENGINE_API_MEMBER
};

// The libraries' functions, loaded on the first call (thread-safe). Raises
// EOutOfResources, naming the library, when one is missing; later calls try
// again.
const TCairoApi& Cairo();

}  // namespace gifengine::wmf
