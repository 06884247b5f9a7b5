// Fonts that nothing uses any more leave cairo's cache, and with them their font faces (for a PDF
// page, the fonts embedded in its document).
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <array>

#include "printing/canvas/CairoFontCache.h"

namespace pellion {
namespace {

cairo_user_data_key_t faceGoneKey;

// Every released face is destroyed, the one whose font cairo made last too (cairo keeps that one
// outside its cache until it makes the next).
TEST(CairoFontCache, ReleasedFontsTakeTheirFacesWithThem) {
  std::array<bool, 10> gone{};
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_matrix_t size, identity;
  cairo_matrix_init_scale(&size, 12, 12);
  cairo_matrix_init_identity(&identity);
  for (bool& flag : gone) {
    cairo_font_face_t* face = cairo_user_font_face_create();
    ASSERT_EQ(cairo_font_face_set_user_data(face, &faceGoneKey, &flag,
                                            [](void* data) { *static_cast<bool*>(data) = true; }),
              CAIRO_STATUS_SUCCESS);
    cairo_scaled_font_destroy(cairo_scaled_font_create(face, &size, &identity, options));
    cairo_font_face_destroy(face);
  }
  cairo_font_options_destroy(options);
  // The cache holds each face through its font.
  ASSERT_EQ(std::count(gone.begin(), gone.end(), true), 0);

  ReleaseUnusedCairoFonts();
  for (size_t i = 0; i < gone.size(); ++i)
    EXPECT_TRUE(gone[i]) << "face " << i << " of " << gone.size();
}

} // namespace
} // namespace pellion
