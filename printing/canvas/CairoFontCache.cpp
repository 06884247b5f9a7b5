#include "printing/canvas/CairoFontCache.h"

#include <cairo.h>

namespace pellion {

void ReleaseUnusedCairoFonts() {
  // cairo offers no call for it: the cache drops its oldest font for each new one it takes, so as
  // many scaled fonts of an empty font face of our own, each at its own size and released at
  // once, take every place. A new face each time, so none of them is found in the cache instead.
  // One more than the cache holds: cairo also keeps the font it made last outside the cache, and
  // only lets it into the cache when it makes the next one.
  cairo_font_face_t* face = cairo_user_font_face_create();
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_matrix_t identity;
  cairo_matrix_init_identity(&identity);
  for (int i = 1; i <= kCairoHeldScaledFonts + 1; ++i) {
    cairo_matrix_t size;
    cairo_matrix_init_scale(&size, i, i);
    cairo_scaled_font_destroy(cairo_scaled_font_create(face, &size, &identity, options));
  }
  cairo_font_options_destroy(options);
  cairo_font_face_destroy(face);
}

} // namespace pellion
