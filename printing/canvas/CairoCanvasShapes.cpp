// Shapes of the cairo printer canvas: pen and brush, lines, rectangles, ellipses and arcs,
// polygons and curves, clipping.
#include <cmath>

#include "printing/canvas/CairoCanvas.h"

namespace pellion {

namespace {

// TColor keeps red in the low byte, green in the next and blue in the third; for example 0x0000FF
// gives red 1.0, green 0 and blue 0.
void SetSourceColor(cairo_t* context, TColor color) {
  cairo_set_source_rgb(context, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                       ((color >> 16) & 0xFF) / 255.0);
}

// ApplyPen uses butt caps for these styles whatever the pen's end cap is.
bool IsDashed(TPenStyle style) {
  return style == TPenStyle::psDash || style == TPenStyle::psDot || style == TPenStyle::psDashDot ||
         style == TPenStyle::psDashDotDot;
}

// Angle of a point seen from the centre, 0 to the right, growing downwards.
double PointAngle(double dx, double dy) {
  // The sign of dx picks the half-plane, because atan only covers -π/2 to π/2, so points left of
  // the centre add π; for example dx=-1, dy=1 gives atan(-1)+π = 3π/4. With dx zero the point is
  // straight below (π/2) or above (-π/2), and the centre itself counts as above.
  if (dx > 0)
    return std::atan(dy / dx);
  if (dx < 0)
    return std::atan(dy / dx) + M_PI;
  return dy > 0 ? M_PI / 2 : -M_PI / 2;
}

} // namespace

// Sets colour, operator, width, dash, cap and join from Pen before a stroke. The colour is set
// first so pmBlack and pmWhite can override it; both Xor and NotXor change only the operator.
void TCairoPrinterCanvas::ApplyPen() {
  SetSourceColor(Context, Pen.Color);
  cairo_set_operator(Context, CAIRO_OPERATOR_OVER);
  switch (Pen.Mode) {
  case TPenMode::pmBlack:
    SetSourceColor(Context, clBlack);
    break;
  case TPenMode::pmWhite:
    SetSourceColor(Context, clWhite);
    break;
  case TPenMode::pmXor:
  case TPenMode::pmNotXor:
    cairo_set_operator(Context, CAIRO_OPERATOR_XOR);
    break;
  default:
    break;
  }
  // Width 0 strokes a half-unit line. Widths scale by ScaleY only, so a pen keeps one width in
  // both directions; for example width 2 at ScaleY 1.5 gives 3.
  cairo_set_line_width(Context, (Pen.Width == 0 ? 0.5 : Pen.Width) * ScaleY);
  // Dash lengths are fixed units and are not multiplied by the pen width or by ScaleY.
  static const double dash[] = {18, 6};
  static const double dot[] = {3, 3};
  static const double dashDot[] = {9, 6, 3, 6};
  static const double dashDotDot[] = {9, 3, 3, 3, 3, 3};
  switch (Pen.Style) {
  case TPenStyle::psDash:
    cairo_set_dash(Context, dash, 2, 0);
    break;
  case TPenStyle::psDot:
    cairo_set_dash(Context, dot, 2, 0);
    break;
  case TPenStyle::psDashDot:
    cairo_set_dash(Context, dashDot, 4, 0);
    break;
  case TPenStyle::psDashDotDot:
    cairo_set_dash(Context, dashDotDot, 6, 0);
    break;
  default:
    // Any other style, solid or clear included, removes a dash pattern left by an earlier pen.
    cairo_set_dash(Context, nullptr, 0, 0);
    break;
  }
  cairo_line_cap_t cap = Pen.EndCap == TPenEndCap::pecRound    ? CAIRO_LINE_CAP_ROUND
                         : Pen.EndCap == TPenEndCap::pecSquare ? CAIRO_LINE_CAP_SQUARE
                                                               : CAIRO_LINE_CAP_BUTT;
  cairo_set_line_cap(Context, IsDashed(Pen.Style) ? CAIRO_LINE_CAP_BUTT : cap);
  cairo_set_line_join(Context, Pen.JoinStyle == TPenJoinStyle::pjsRound   ? CAIRO_LINE_JOIN_ROUND
                               : Pen.JoinStyle == TPenJoinStyle::pjsBevel ? CAIRO_LINE_JOIN_BEVEL
                                                                          : CAIRO_LINE_JOIN_MITER);
}

// Fills the current path with the brush and strokes it with the pen; fill_preserve keeps the path
// for the stroke. When both are clear the path is discarded so it does not join the next shape's
// path.
void TCairoPrinterCanvas::FillAndStroke() {
  const bool fill = Brush.Style != TBrushStyle::bsClear;
  const bool stroke = Pen.Style != TPenStyle::psClear;
  if (fill) {
    SetSourceColor(Context, Brush.Color);
    if (stroke)
      cairo_fill_preserve(Context);
    else
      cairo_fill(Context);
  }
  if (stroke) {
    ApplyPen();
    cairo_stroke(Context);
  }
  if (!fill && !stroke)
    cairo_new_path(Context);
}

void TCairoPrinterCanvas::StrokeOnly() {
  // A clear pen discards the path rather than leaving it to be added to the next operation.
  if (Pen.Style == TPenStyle::psClear) {
    cairo_new_path(Context);
    return;
  }
  ApplyPen();
  cairo_stroke(Context);
}

// Only records the position; nothing is drawn and no context is made.
void TCairoPrinterCanvas::MoveTo(int32_t x, int32_t y) {
  PenPos = {x, y};
}

void TCairoPrinterCanvas::LineTo(int32_t x, int32_t y) {
  StartDrawing();
  // The segment starts at the recorded PenPos, and PenPos then moves to the end point even when
  // the pen is clear.
  cairo_move_to(Context, MapX(PenPos.X), MapY(PenPos.Y));
  cairo_line_to(Context, MapX(x), MapY(y));
  StrokeOnly();
  PenPos = {x, y};
  Changed();
}

// Maps the top-left corner through the work rect offset and scales the size; a reversed rect gives
// a negative width or height.
void TCairoPrinterCanvas::RectanglePath(const TRect& r) {
  cairo_rectangle(Context, MapX(r.Left), MapY(r.Top), (r.Right - r.Left) * ScaleX,
                  (r.Bottom - r.Top) * ScaleY);
}

void TCairoPrinterCanvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  StartDrawing();
  RectanglePath({x1, y1, x2, y2});
  FillAndStroke();
  Changed();
}

// Uses only the brush and ignores the pen, unlike Rectangle.
void TCairoPrinterCanvas::FillRect(const TRect& rect) {
  StartDrawing();
  RectanglePath(rect);
  if (Brush.Style == TBrushStyle::bsClear) {
    cairo_new_path(Context);
  } else {
    SetSourceColor(Context, Brush.Color);
    cairo_fill(Context);
  }
  Changed();
}

void TCairoPrinterCanvas::OutlineRect(const TRect& rect, TColor color) {
  StartDrawing();
  RectanglePath(rect);
  SetSourceColor(Context, color);
  // The width is set directly rather than through ApplyPen, so Pen.Width is not used.
  cairo_set_line_width(Context, 1);
  cairo_stroke(Context);
  Changed();
}

// Frame outlines in the pen colour and FrameRect in the brush colour; neither one fills.
void TCairoPrinterCanvas::Frame(const TRect& rect) {
  OutlineRect(rect, Pen.Color);
}

void TCairoPrinterCanvas::FrameRect(const TRect& rect) {
  OutlineRect(rect, Brush.Color);
}

// Draws an arc of the unit circle under a translate and scale, so one cairo arc gives an ellipse
// with radii rx and ry; save and restore keep that scale out of later paths and stroke widths. A
// zero radius adds nothing, since scaling by 0 would put the context in error. With continuePath
// false, the move_to starts a new subpath at the arc's start, so no line joins it to the previous
// point.
void TCairoPrinterCanvas::EllipticArc(bool positive, bool continuePath, double cx, double cy,
                                      double rx, double ry, double a1, double a2) {
  if (rx == 0 || ry == 0)
    return;
  cairo_save(Context);
  cairo_translate(Context, MapX(cx), MapY(cy));
  cairo_scale(Context, rx * ScaleX, ry * ScaleY);
  if (!continuePath)
    cairo_move_to(Context, std::cos(a1), std::sin(a1));
  if (positive)
    cairo_arc(Context, 0, 0, 1, a1, a2);
  else
    cairo_arc_negative(Context, 0, 0, 1, a1, a2);
  cairo_restore(Context);
}

// The centre and half-sides of the bounding box give the ellipse; for example (0,0,100,50) gives
// centre (50,25) and radii 50 and 25.
void TCairoPrinterCanvas::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  StartDrawing();
  EllipticArc(true, false, (x1 + x2) / 2.0, (y1 + y2) / 2.0, (x2 - x1) / 2.0, (y2 - y1) / 2.0, 0,
              2 * M_PI);
  FillAndStroke();
  Changed();
}

void TCairoPrinterCanvas::ArcByAngles(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                      int32_t start16, int32_t end16) {
  // Angles come in sixteenths of a degree, counter-clockwise. k converts them to radians (π/2880 =
  // π/(180·16)) and negates them because y grows downwards; for example start16 = 1440 (90°) gives
  // -π/2, the top. The arc is drawn negative, which is counter-clockwise on the page.
  const double k = -M_PI / 2880;
  EllipticArc(false, false, (x1 + x2) / 2.0, (y1 + y2) / 2.0, (x2 - x1) / 2.0, (y2 - y1) / 2.0,
              start16 * k, end16 * k);
}

void TCairoPrinterCanvas::ArcByPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t sx,
                                      int32_t sy, int32_t ex, int32_t ey) {
  // The start and end angles are those of the given points as seen from the box centre; the points
  // need not lie on the ellipse.
  const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
  EllipticArc(false, false, cx, cy, (x2 - x1) / 2.0, (y2 - y1) / 2.0, PointAngle(sx - cx, sy - cy),
              PointAngle(ex - cx, ey - cy));
}

void TCairoPrinterCanvas::Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start16,
                              int32_t end16) {
  StartDrawing();
  ArcByAngles(x1, y1, x2, y2, start16, end16);
  StrokeOnly();
  Changed();
}

void TCairoPrinterCanvas::Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t sx,
                              int32_t sy, int32_t ex, int32_t ey) {
  StartDrawing();
  ArcByPoints(x1, y1, x2, y2, sx, sy, ex, ey);
  StrokeOnly();
  Changed();
}

void TCairoPrinterCanvas::Chord(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start16,
                                int32_t end16) {
  StartDrawing();
  ArcByAngles(x1, y1, x2, y2, start16, end16);
  // Closing joins the arc's two ends with a straight line, which gives the chord.
  cairo_close_path(Context);
  FillAndStroke();
  Changed();
}

void TCairoPrinterCanvas::Chord(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t sx,
                                int32_t sy, int32_t ex, int32_t ey) {
  StartDrawing();
  ArcByPoints(x1, y1, x2, y2, sx, sy, ex, ey);
  cairo_close_path(Context);
  FillAndStroke();
  Changed();
}

void TCairoPrinterCanvas::RadialPie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t start16,
                                    int32_t end16) {
  StartDrawing();
  ArcByAngles(x1, y1, x2, y2, start16, end16);
  // The line to the centre and the close form the two radii of the pie.
  cairo_line_to(Context, MapX((x1 + x2) / 2.0), MapY((y1 + y2) / 2.0));
  cairo_close_path(Context);
  FillAndStroke();
  Changed();
}

void TCairoPrinterCanvas::Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t sx,
                              int32_t sy, int32_t ex, int32_t ey) {
  StartDrawing();
  ArcByPoints(x1, y1, x2, y2, sx, sy, ex, ey);
  cairo_line_to(Context, MapX((x1 + x2) / 2.0), MapY((y1 + y2) / 2.0));
  cairo_close_path(Context);
  FillAndStroke();
  Changed();
}

// Starts on the top edge just past the top-left corner and goes clockwise through four quarter
// arcs, each continuing the path; rx and ry are corner radii. With rx or ry at 0 the arcs add
// nothing and the lines give a plain rectangle.
void TCairoPrinterCanvas::RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t rx,
                                    int32_t ry) {
  StartDrawing();
  cairo_move_to(Context, MapX(x1 + rx), MapY(y1));
  cairo_line_to(Context, MapX(x2 - rx), MapY(y1));
  EllipticArc(true, true, x2 - rx, y1 + ry, rx, ry, -M_PI / 2, 0);
  cairo_line_to(Context, MapX(x2), MapY(y2 - ry));
  EllipticArc(true, true, x2 - rx, y2 - ry, rx, ry, 0, M_PI / 2);
  cairo_line_to(Context, MapX(x1 + rx), MapY(y2));
  EllipticArc(true, true, x1 + rx, y2 - ry, rx, ry, M_PI / 2, M_PI);
  cairo_line_to(Context, MapX(x1), MapY(y1 + ry));
  EllipticArc(true, true, x1 + rx, y1 + ry, rx, ry, M_PI, 3 * M_PI / 2);
  FillAndStroke();
  Changed();
}

void TCairoPrinterCanvas::Polyline(const TPoint* points, int count) {
  StartDrawing();
  // StartDrawing still runs for an empty list, so the context exists even when nothing is drawn.
  if (count < 1)
    return;
  cairo_move_to(Context, MapX(points[0].X), MapY(points[0].Y));
  for (int i = 1; i < count; ++i)
    cairo_line_to(Context, MapX(points[i].X), MapY(points[i].Y));
  StrokeOnly();
  Changed();
}

// The winding flag is ignored: the nonzero winding rule is always set, and it stays on the context
// for later fills.
void TCairoPrinterCanvas::Polygon(const TPoint* points, int count, bool /*winding*/) {
  StartDrawing();
  if (count < 1)
    return;
  cairo_move_to(Context, MapX(points[0].X), MapY(points[0].Y));
  for (int i = 1; i < count; ++i)
    cairo_line_to(Context, MapX(points[i].X), MapY(points[i].Y));
  cairo_close_path(Context);
  cairo_set_fill_rule(Context, CAIRO_FILL_RULE_WINDING);
  FillAndStroke();
  Changed();
}

void TCairoPrinterCanvas::PolyBezier(const TPoint* points, int count, bool filled,
                                     bool continuous) {
  StartDrawing();
  // Points come as a start followed by groups of three: two control points and an end. With
  // continuous, each curve starts at the previous end; otherwise each curve takes its own start
  // point, so four points. Trailing points short of a full group are dropped; for example 6
  // continuous points give a start, one curve from 1–3, and points 4–5 are left over.
  int i = 0;
  while (i < count) {
    if (i == 0 || !continuous) {
      cairo_move_to(Context, MapX(points[i].X), MapY(points[i].Y));
      ++i;
    }
    if (i + 3 > count)
      break;
    cairo_curve_to(Context, MapX(points[i].X), MapY(points[i].Y), MapX(points[i + 1].X),
                   MapY(points[i + 1].Y), MapX(points[i + 2].X), MapY(points[i + 2].Y));
    i += 3;
  }
  if (filled) {
    cairo_close_path(Context);
    FillAndStroke();
  } else {
    StrokeOnly();
  }
  Changed();
}

void TCairoPrinterCanvas::SetPixel(int32_t x, int32_t y, TColor color) {
  StartDrawing();
  SetSourceColor(Context, color);
  // A one-unit square at the mapped position, not scaled by ScaleX or ScaleY, and filled without
  // using the pen or brush.
  cairo_rectangle(Context, MapX(x), MapY(y), 1, 1);
  cairo_fill(Context);
  Changed();
}

// ---- clipping

void TCairoPrinterCanvas::SetClipRect(const TRect& r) {
  // Stored in mapped surface units so SetClipping can reapply it later. It replaces any earlier
  // clip rather than intersecting with it.
  MakeSureOfContext();
  UserClipRect = TClipRect{MapX(r.Left), MapY(r.Top), (r.Right - r.Left) * ScaleX,
                           (r.Bottom - r.Top) * ScaleY};
  cairo_reset_clip(Context);
  cairo_rectangle(Context, UserClipRect->X, UserClipRect->Y, UserClipRect->Width,
                  UserClipRect->Height);
  cairo_clip(Context);
}

TRect TCairoPrinterCanvas::GetClipRect() {
  MakeSureOfContext();
  double x1, y1, x2, y2;
  cairo_clip_extents(Context, &x1, &y1, &x2, &y2);
  // Converts surface units back to canvas pixels by undoing the scale and the work rect offset,
  // rounding to the nearest; for example x 150 at ScaleX 1.5 with WorkRect.Left 20 gives 150/1.5 −
  // 20 = 80.
  auto back = [](double v, double scale, int32_t offset) {
    return static_cast<int32_t>(std::nearbyint(v / scale - offset));
  };
  return {back(x1, ScaleX, WorkRect.Left), back(y1, ScaleY, WorkRect.Top),
          back(x2, ScaleX, WorkRect.Left), back(y2, ScaleY, WorkRect.Top)};
}

void TCairoPrinterCanvas::SetClipping(bool on) {
  MakeSureOfContext();
  cairo_reset_clip(Context);
  if (!on) {
    // Turning clipping off forgets the rectangle, so a later SetClipping(true) clips nothing until
    // SetClipRect is called again.
    UserClipRect.reset();
    return;
  }
  if (UserClipRect) {
    cairo_rectangle(Context, UserClipRect->X, UserClipRect->Y, UserClipRect->Width,
                    UserClipRect->Height);
    cairo_clip(Context);
  }
}

} // namespace pellion
