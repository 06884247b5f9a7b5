#include "printing/dialogs/DialogWidgets.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "platform/qt/WindowFrame.h"

namespace pellion {

namespace {

constexpr int kSize = 48;

// A title bar and borders as window managers commonly draw them, for a window not shown yet.
constexpr QSize kUnknownFrame{12, 40};

class FittingScrollArea : public QScrollArea {
public:
  QSize sizeHint() const override {
    QSize size = widget() ? widget()->sizeHint() : QSize();
    const int frame = 2 * frameWidth();
    return size + QSize(frame, frame);
  }

protected:
  // The content's layout changed: what this area asks for changes with it (the window's layout
  // would otherwise keep the first size it was told).
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
      updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }
};

// Watches its window for a new frame: at its moves and when it becomes active.
class FrameWatch : public QObject {
public:
  FrameWatch(QWidget* window, std::function<void()> fit)
      : QObject(window), window_(window), fit_(std::move(fit)) {
    window->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A window manager frames a window before it makes it active, and need not move it then.
    const bool framed = event->type() == QEvent::Move || event->type() == QEvent::WindowActivate;
    if (watched == window_ && framed && window_->isVisible()) {
      const QSize frame = WindowFrame(window_).size() - window_->size();
      if (!frame.isNull() && frame != fitted_) {
        fitted_ = frame;
        fit_();
      }
    }
    return false;
  }

private:
  QWidget* window_;
  std::function<void()> fit_;
  QSize fitted_;
};

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void DrawPrinter(QPainter& painter, const std::string& name) {
  painter.setPen(QPen(Qt::black, 2));
  painter.setBrush(QColor(230, 230, 230));
  painter.drawRect(6, 18, 36, 18);
  painter.setBrush(Qt::white);
  painter.drawRect(12, 6, 24, 12);
  painter.drawRect(12, 30, 24, 12);
  if (name.find("remote") != std::string::npos) {
    painter.setPen(QPen(QColor(40, 90, 180), 2));
    painter.drawArc(30, 2, 16, 16, 0, 90 * 16);
    painter.drawArc(34, 6, 8, 8, 0, 90 * 16);
  }
  if (EndsWith(name, "_stopped")) {
    painter.setPen(QPen(QColor(200, 30, 30), 4));
    painter.drawLine(10, 10, 38, 38);
    painter.drawLine(38, 10, 10, 38);
  }
}

void DrawSheet(QPainter& painter, const QRect& sheet, const QString& label) {
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::white);
  painter.drawRect(sheet);
  painter.drawText(sheet, Qt::AlignCenter, label);
}

void DrawCollate(QPainter& painter, const std::string& name) {
  const bool collated = name.rfind("collate", 0) == 0;
  const bool reversed = EndsWith(name, "_rev");
  // Two copies of two pages, in the order they come out.
  QString pages[4] = {"1", "2", "1", "2"};
  if (!collated) {
    pages[1] = "1";
    pages[2] = "2";
  }
  for (int i = 0; i < 4; ++i) {
    int slot = reversed ? 3 - i : i;
    DrawSheet(painter, QRect(2 + slot * 11, 10 + (slot % 2) * 4, 12, 24), pages[i]);
  }
}

void DrawOrientation(QPainter& painter, const std::string& name) {
  const bool landscape = name.find("landscape") != std::string::npos;
  QRect sheet = landscape ? QRect(4, 12, 40, 26) : QRect(11, 4, 26, 40);
  DrawSheet(painter, sheet, QString());
  painter.save();
  painter.translate(sheet.center());
  if (EndsWith(name, "rev_portrait") || EndsWith(name, "rev_landscape"))
    painter.rotate(180);
  painter.drawText(QRect(-10, -10, 20, 20), Qt::AlignCenter, "A");
  painter.restore();
}

void DrawPagesPerSheet(QPainter& painter, const std::string& name) {
  int count = name.back() - '0';
  DrawSheet(painter, QRect(11, 4, 26, 40), QString());
  int columns = count >= 2 ? (count == 2 ? 1 : 2) : 1;
  int rows = count == 1 ? 1 : 2;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      painter.drawRect(13 + c * (22 / columns), 6 + r * (36 / rows), 22 / columns - 2,
                       36 / rows - 2);
}

} // namespace

void ShowDialogImage(QLabel* label, const std::string& name) {
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  if (name.rfind("printer", 0) == 0)
    DrawPrinter(painter, name);
  else if (name.find("collate") != std::string::npos)
    DrawCollate(painter, name);
  else if (name.rfind("pagesheet_", 0) == 0)
    DrawPagesPerSheet(painter, name);
  else
    DrawOrientation(painter, name);
  painter.end();
  label->setPixmap(pixmap);
  label->setProperty("imageName", QString::fromStdString(name));
}

QScrollArea* ScrollingWhenTooLarge(QWidget* content) {
  auto* area = new FittingScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  // Not a Tab stop of its own: the focus goes to the content, which scrolls into view with it.
  area->setFocusPolicy(Qt::NoFocus);
  area->setWidgetResizable(true);
  area->setWidget(content);
  return area;
}

QSize SizeForContent(QWidget* window, QScrollArea* area) {
  QWidget* content = area->widget();
  // What the content asks for now, not what the window's layout last heard.
  area->updateGeometry();
  if (window->layout())
    window->layout()->invalidate();
  const QSize hint = window->sizeHint();
  const QSize whole = content->sizeHint();
  const QSize least = content->minimumSizeHint();
  const QSize room = RoomOnScreen(window);
  const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
  QSize size = hint.boundedTo(room);
  // What the window lacks across comes off the content, unless the rest of the window (its
  // buttons) is the wider part.
  const QMargins margins = window->layout() ? window->layout()->contentsMargins() : QMargins();
  const int spare =
      std::max(0, hint.width() - margins.left() - margins.right() - area->sizeHint().width());
  const int contentWidth = whole.width() - std::max(0, hint.width() - size.width() - spare);
  // Narrower, wrapped texts take more lines; narrower than it can be, the content scrolls across.
  int contentHeight = whole.height();
  if (contentWidth < whole.width() && content->hasHeightForWidth())
    contentHeight =
        std::max(contentHeight, content->heightForWidth(std::max(contentWidth, least.width())));
  const bool across = contentWidth < least.width();
  const int height = hint.height() + (contentHeight - whole.height()) + (across ? bar : 0);
  if (height <= room.height()) {
    size.setHeight(height);
    return size;
  }
  // Too tall for the room: the content scrolls down, its bar beside it.
  size.setHeight(room.height());
  size.setWidth(std::min(room.width(), size.width() + bar));
  return size;
}

QSize RoomOnScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (!screen)
    return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  const QSize framed = WindowFrame(window).size();
  const QSize frame =
      window->isVisible() && framed != window->size() ? framed - window->size() : kUnknownFrame;
  return screen->availableGeometry().size() - frame;
}

void RefitWhenFramed(QWidget* window, std::function<void()> fit) {
  new FrameWatch(window, std::move(fit));
}

void KeepOnScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (!window->isVisible() || !screen)
    return;
  const QRect area = screen->availableGeometry();
  const QRect frame = WindowFrame(window);
  int left = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
  int top = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
  if (left != frame.left() || top != frame.top())
    window->move(left, top);
}

} // namespace pellion
