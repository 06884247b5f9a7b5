// Text on the cairo printer canvas: pango lays out and draws, the cairo toy font gives the
// ascent and the metrics. Sizes are "px" of the unscaled context, i.e. points on paper.
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/Text.h"
#include "printing/canvas/CairoCanvas.h"

namespace pellion {

namespace {

struct LayoutDeleter {
  void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using TLayout = std::unique_ptr<PangoLayout, LayoutDeleter>;

// std::nearbyint rounds in the current rounding mode, which by default sends halves to the even
// neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundToInt(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

// Pango measures in units of 1/PANGO_SCALE of a point, so 10240 units give 10 points.
double PangoToPoints(int units) {
  return static_cast<double>(units) / PANGO_SCALE;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again; a tab turned into eight spaces is left as it is.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The sign is dropped and anything under 0.001 counts as unset: -12 gives 12, and 0 gives 10.
double FontSize(const TFont& font) {
  double size = std::fabs(font.Size);
  return size < 0.001 ? 10 : size;
}

} // namespace

// Bold italic "Arial" at 11.6 gives "Arial bold italic  12px". An empty name, or "default" in any
// case, becomes "monospace" for fixed pitch and "sans-serif" otherwise.
std::string PangoFontText(const TFont& font) {
  std::string family = font.Name;
  if (family.empty() || AsciiLowerCase(family) == "default")
    family = font.Pitch == TFontPitch::fpFixed ? "monospace" : "sans-serif";
  std::string style;
  if (font.Bold)
    style += "bold ";
  if (font.Italic)
    style += "italic ";
  return family + " " + style + " " + std::to_string(RoundToInt(FontSize(font))) + "px";
}

// Each initializer uses the one before it. The 1x1 alpha surface exists only to give the layout a
// cairo context. The destructor frees them in the reverse order.
TTextMeasure::TTextMeasure(const TFont& font)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)), context_(cairo_create(surface_)),
      layout_(pango_cairo_create_layout(context_)),
      font_(pango_font_description_from_string(PangoFontText(font).c_str())) {
  pango_layout_set_font_description(layout_, font_);
}

TTextMeasure::~TTextMeasure() {
  pango_font_description_free(font_);
  g_object_unref(layout_);
  cairo_destroy(context_);
  cairo_surface_destroy(surface_);
}

// Both sizes come back in pango units; Width and Height convert them to points.
void TTextMeasure::Lay(const std::string& text, int& width, int& height) {
  pango_layout_set_text(layout_, text.c_str(), static_cast<int>(text.size()));
  pango_layout_get_size(layout_, &width, &height);
}

double TTextMeasure::Width(const std::string& text) {
  int w = 0, h = 0;
  Lay(text, w, h);
  return PangoToPoints(w);
}

double TTextMeasure::Height(const std::string& text) {
  int w = 0, h = 0;
  Lay(text, w, h);
  return PangoToPoints(h);
}

// The pango description is rebuilt only when its text changes, so repeated calls with the same
// font reuse it. The cairo toy font is selected on every call at size times FontScale, because
// TextOut and GetTextMetrics read its extents.
void TCairoPrinterCanvas::SelectFont() {
  MakeSureOfContext();
  std::string text = PangoFontText(Font);
  if (!FontDesc || text != FontDescText) {
    if (FontDesc)
      pango_font_description_free(FontDesc);
    FontDesc = pango_font_description_from_string(text.c_str());
    FontDescText = text;
  }
  const double size = FontSize(Font);
  cairo_select_font_face(Context, Font.Name.c_str(),
                         Font.Italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         Font.Bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(Context, size * FontScale);
  // TColor keeps red in the low byte, so 0x0000FF sets pure red.
  cairo_set_source_rgb(Context, (Font.Color & 0xFF) / 255.0, ((Font.Color >> 8) & 0xFF) / 255.0,
                       ((Font.Color >> 16) & 0xFF) / 255.0);
}

// With neither underline nor strikeout set, the layout is left untouched. An existing list is
// extended. A list made here is unreferenced after set_attributes, which holds its own reference.
void TCairoPrinterCanvas::ApplyFontDecoration(PangoLayout* layout) {
  if (!Font.Underline && !Font.StrikeOut)
    return;
  PangoAttrList* attributes = pango_layout_get_attributes(layout);
  const bool created = attributes == nullptr;
  if (created)
    attributes = pango_attr_list_new();
  pango_attr_list_insert(
      attributes,
      pango_attr_underline_new(Font.Underline ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE));
  pango_attr_list_insert(attributes, pango_attr_strikethrough_new(Font.StrikeOut));
  pango_layout_set_attributes(layout, attributes);
  if (created)
    pango_attr_list_unref(attributes);
  pango_cairo_update_layout(Context, layout);
}

void TCairoPrinterCanvas::TextOut(int32_t x, int32_t y, const std::string& text) {
  StartDrawing();
  SelectFont();
  cairo_font_extents_t extents;
  cairo_font_extents(Context, &extents);
  cairo_save(Context);
  TLayout layout(pango_cairo_create_layout(Context));
  pango_layout_set_font_description(layout.get(), FontDesc);
  ApplyFontDecoration(layout.get());
  // The ascent is added to y so that the first line's baseline, where pango_cairo_show_layout_line
  // starts, puts the top of the text at y.
  if (Font.Orientation == 0) {
    cairo_move_to(Context, MapX(x), MapY(y) + extents.ascent);
  } else {
    // When rotated, the ascent is added to x instead. The angle is negated because cairo's y axis
    // points down: 900 tenths becomes -π/2.
    cairo_move_to(Context, MapX(x) + extents.ascent, MapY(y));
    cairo_rotate(Context, -(Font.Orientation / 10.0) * M_PI / 180);
  }
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  pango_cairo_update_layout(Context, layout.get());
  // Only the first line of the text is drawn.
  if (PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0))
    pango_cairo_show_layout_line(Context, line);
  layout.reset();
  // Undoes the move and the rotation, so later drawing is not turned.
  cairo_restore(Context);
  Changed();
}

TPoint TCairoPrinterCanvas::TextExtent(const std::string& text) {
  SelectFont();
  TLayout layout(pango_cairo_create_layout(Context));
  pango_layout_set_font_description(layout.get(), FontDesc);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  int width = 0, height = 0;
  pango_layout_get_size(layout.get(), &width, &height);
  // The size of the whole layout, with every line, is turned into canvas units: 20 points of width
  // at ScaleX 2 gives 10.
  return {RoundToInt(PangoToPoints(width) / ScaleX), RoundToInt(PangoToPoints(height) / ScaleY)};
}

// The metrics come from the cairo toy font selected by SelectFont, not from pango.
bool TCairoPrinterCanvas::GetTextMetrics(TTextMetric& metric) {
  SelectFont();
  cairo_font_extents_t extents;
  cairo_font_extents(Context, &extents);
  metric = {};
  metric.Ascender = RoundToInt(extents.ascent / ScaleY);
  metric.Descender = RoundToInt(extents.descent / ScaleY);
  metric.Height = RoundToInt(extents.height / ScaleY);
  return true;
}

void TCairoPrinterCanvas::TextRect(const TRect& r, int32_t x, int32_t y, const std::string& text,
                                   const TTextStyle& style) {
  StartDrawing();
  cairo_save(Context);
  // w and h are in device units. The clip below is widened by the pen width.
  double w = (r.Right - r.Left) * ScaleX, h = (r.Bottom - r.Top) * ScaleY;
  const double rx = MapX(r.Left), ry = MapY(r.Top);
  if (style.Clipping) {
    cairo_rectangle(Context, rx, ry, w + Pen.Width, h + Pen.Width);
    cairo_clip(Context);
  }
  // At 90 or 270 degrees the text runs along the rectangle's height, so the two sides trade
  // places.
  if (Font.Orientation == 900 || Font.Orientation == 2700)
    std::swap(w, h);
  std::string body = ReplaceAll(text, "\t", style.ExpandTabs ? "        " : " ");
  if (style.SingleLine)
    body = ReplaceAll(ReplaceAll(ReplaceAll(body, "\r\n", " "), "\r", " "), "\n", " ");
  if (style.Opaque) {
    cairo_set_source_rgb(Context, (Brush.Color & 0xFF) / 255.0, ((Brush.Color >> 8) & 0xFF) / 255.0,
                         ((Brush.Color >> 16) & 0xFF) / 255.0);
    cairo_rectangle(Context, rx, ry, w, h);
    cairo_fill(Context);
  }
  // No system font below the GUI: the canvas font serves.
  SelectFont();
  TLayout layout(pango_cairo_create_layout(Context));
  pango_layout_set_font_description(layout.get(), FontDesc);
  ApplyFontDecoration(layout.get());
  const std::vector<std::string> lines = SplitLines(body);
  // Pango wraps and aligns within w only here. Without a word break, lines keep their full length
  // and are aligned in the loop below.
  if (style.Wordbreak) {
    pango_layout_set_width(layout.get(), RoundToInt(w * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout.get(),
                               style.Alignment == TAlignment::taRightJustify ? PANGO_ALIGN_RIGHT
                               : style.Alignment == TAlignment::taCenter     ? PANGO_ALIGN_CENTER
                                                                             : PANGO_ALIGN_LEFT);
  }
  pango_layout_set_text(layout.get(), body.c_str(), static_cast<int>(body.size()));
  int lw = 0, lh = 0;
  pango_layout_get_size(layout.get(), &lw, &lh);
  // The height of the whole body places the block vertically: with h 100 and 30 points of text,
  // tlCenter starts at 35.
  const double total = PangoToPoints(lh);
  double top = style.Layout == TTextLayout::tlCenter   ? h / 2 - total / 2
               : style.Layout == TTextLayout::tlBottom ? h - total
                                                       : 0;
  cairo_translate(Context, MapX(x), MapY(y));
  cairo_rotate(Context, -(Font.Orientation / 10.0) * M_PI / 180);
  // Each line is laid out and drawn on its own, and the next one starts below it by that line's
  // height.
  for (const std::string& line : lines) {
    pango_layout_set_text(layout.get(), line.c_str(), static_cast<int>(line.size()));
    pango_cairo_update_layout(Context, layout.get());
    pango_layout_get_size(layout.get(), &lw, &lh);
    double left = 0;
    if (!style.Wordbreak) {
      // Aligns this line on its own width: a 40-point line in a w of 100 starts at 60 when
      // right-aligned and at 30 when centred.
      if (style.Alignment == TAlignment::taRightJustify)
        left = w - PangoToPoints(lw);
      else if (style.Alignment == TAlignment::taCenter)
        left = w / 2 - PangoToPoints(lw) / 2;
    }
    cairo_move_to(Context, left, top);
    pango_cairo_show_layout(Context, layout.get());
    top += PangoToPoints(lh);
  }
  layout.reset();
  cairo_restore(Context);
  Changed();
}

} // namespace pellion
