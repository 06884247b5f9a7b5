// Draws the agent's own images (tray states, program icon, About background) into PNG files.
// Run at build time: DrawImages <output folder>. Shapes only, no fonts, so the output is the
// same on every machine.

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cstdio>

namespace {

// The light colour starts the tile gradient at the top left and tints the About waves; the dark
// one ends the gradient at the bottom right.
const QColor kBrandDark(24, 62, 112);
const QColor kBrandLight(52, 120, 196);

// The mark: a rounded tile with a plug-like "P" (a stem and a bowl) cut out of it.
void DrawMark(QPainter& painter, const QRectF& box) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient tileGradient(box.topLeft(), box.bottomRight());
  tileGradient.setColorAt(0, kBrandLight);
  tileGradient.setColorAt(1, kBrandDark);
  // The corner radius is 22% of the width: 13.2 px for the 60 px tray box.
  double radius = box.width() * 0.22;
  painter.setPen(Qt::NoPen);
  painter.setBrush(tileGradient);
  painter.drawRoundedRect(box, radius, radius);

  // The letter is laid out on a 16 x 16 grid scaled to the box, so a 60 px box gives a 3.75 px
  // unit.
  double unit = box.width() / 16.0;
  QPointF origin = box.topLeft();
  auto at = [&](double x, double y) { return origin + QPointF(x * unit, y * unit); };
  QPainterPath letter;
  letter.addRoundedRect(QRectF(at(4.2, 3.2), at(6.6, 13.0)), unit * 0.6, unit * 0.6);
  QPainterPath bowl;
  bowl.addEllipse(QRectF(at(4.6, 3.2), at(12.4, 9.6)));
  QPainterPath hole;
  hole.addEllipse(QRectF(at(6.8, 5.2), at(10.2, 7.6)));
  // Stem and bowl are merged and the hole is then cut out, so the tile shows through the P's
  // counter.
  letter = letter.united(bowl).subtracted(hole);
  painter.setBrush(Qt::white);
  painter.drawPath(letter);
  painter.restore();
}

// A status badge in the lower right corner.
enum class Badge { Online, Download, Offline };

void DrawBadge(QPainter& painter, const QRectF& box, Badge badge) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The badge is 46% of the box width (27.6 px in a 60 px box) and sits flush with the lower-right
  // corner.
  double size = box.width() * 0.46;
  QRectF circle(box.right() - size, box.bottom() - size, size, size);
  QColor fill = badge == Badge::Online     ? QColor(40, 170, 70)
                : badge == Badge::Download ? QColor(240, 160, 20)
                                           : QColor(200, 40, 40);
  painter.setPen(QPen(Qt::white, size * 0.1));
  painter.setBrush(fill);
  // The inset of 5% per side equals half the 10% pen width, so the white outline ends exactly on
  // the badge's outer edge.
  painter.drawEllipse(circle.adjusted(size * 0.05, size * 0.05, -size * 0.05, -size * 0.05));

  QPen symbolPen(Qt::white, size * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(symbolPen);
  painter.setBrush(Qt::NoBrush);
  QPointF c = circle.center();
  // s is the symbols' half-extent, 22% of the badge: about 6.1 px in the tray icon.
  double s = size * 0.22;
  switch (badge) {
  case Badge::Online: // a tick
    painter.drawPolyline(
        QPolygonF({c + QPointF(-s, 0), c + QPointF(-s * 0.3, s * 0.7), c + QPointF(s, -s * 0.6)}));
    break;
  case Badge::Download: // an arrow down
    painter.drawLine(c + QPointF(0, -s), c + QPointF(0, s));
    painter.drawPolyline(QPolygonF(
        {c + QPointF(-s * 0.7, s * 0.3), c + QPointF(0, s), c + QPointF(s * 0.7, s * 0.3)}));
    break;
  case Badge::Offline: // a cross
    painter.drawLine(c + QPointF(-s * 0.7, -s * 0.7), c + QPointF(s * 0.7, s * 0.7));
    painter.drawLine(c + QPointF(-s * 0.7, s * 0.7), c + QPointF(s * 0.7, -s * 0.7));
    break;
  }
  painter.restore();
}

QImage NewImage(int width, int height, QColor fill) {
  // A premultiplied alpha format, so that the transparent fill and antialiased edges blend
  // correctly.
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(fill);
  return image;
}

QImage TrayImage(Badge badge) {
  // A 2 px margin around the 60 px box leaves room for antialiased edges inside the 64 px image.
  QImage image = NewImage(64, 64, Qt::transparent);
  QPainter painter(&image);
  QRectF box(2, 2, 60, 60);
  DrawMark(painter, box);
  DrawBadge(painter, box, badge);
  return image;
}

QImage ProgramIcon() {
  QImage image = NewImage(256, 256, Qt::transparent);
  QPainter painter(&image);
  DrawMark(painter, QRectF(8, 8, 240, 240));
  return image;
}

// 500 x 300, white; the mark and soft waves on the left, the right part left plain for the text.
QImage AboutBackground() {
  QImage image = NewImage(500, 300, Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The glow lies behind the mark, whose box spans 55 to 195 in x, and fades to white over 200 px.
  QRadialGradient glow(QPointF(120, 150), 200);
  glow.setColorAt(0, QColor(220, 234, 250));
  glow.setColorAt(1, Qt::white);
  painter.fillRect(QRectF(0, 0, 500, 300), glow);
  for (int i = 0; i < 5; ++i) {
    QPainterPath wave;
    // Five waves at y = 230, 242, 254, 266 and 278, with alpha falling from 60 to 20 so the lower
    // ones are fainter.
    double y = 230 + i * 12;
    wave.moveTo(0, y);
    wave.cubicTo(120, y - 40, 300, y + 40, 500, y - 10);
    QColor color = kBrandLight;
    color.setAlpha(60 - i * 10);
    painter.setPen(QPen(color, 3));
    painter.drawPath(wave);
  }
  DrawMark(painter, QRectF(55, 70, 140, 140));
  painter.setPen(QPen(QColor(210, 220, 232), 1));
  // A thin rule at x 240 separates the mark from the plain right part.
  painter.drawLine(QPointF(240, 60), QPointF(240, 220));
  return image;
}

bool Save(const QImage& image, const QString& folder, const char* name) {
  QString path = folder + "/" + name;
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
    return false;
  }
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  // The offscreen platform lets the program run without a display; it must be set before
  // QGuiApplication is built.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QString folder = QString::fromLocal8Bit(argv[1]);
  // && stops at the first failed save, so the later images are not written.
  bool ok = Save(TrayImage(Badge::Online), folder, "trayicon_online.png") &&
            Save(TrayImage(Badge::Download), folder, "trayicon_download.png") &&
            Save(TrayImage(Badge::Offline), folder, "trayicon_offline.png") &&
            Save(ProgramIcon(), folder, "orva_ico.png") &&
            Save(AboutBackground(), folder, "about_back.png");
  // Exit 1 on a write failure, 2 on wrong usage.
  return ok ? 0 : 1;
}
