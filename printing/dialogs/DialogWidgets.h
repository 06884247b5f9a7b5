#pragma once
// Small pieces the print dialog's forms share: captions, object names and the pictures by name
// ("printer", "printer_remote", "printer_stopped", "collate", "uncollate_rev", "portrait",
// "pagesheet_2", ...), drawn when asked for. A label showing a picture keeps its name in the
// property "imageName".

#include <QString>

#include <string>

class QLabel;
class QScrollArea;
class QSize;
class QWidget;

namespace pellion {

inline QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Group captions have a blank before and after the text.
inline QString GroupCaption(const char* text) {
  return QString(" %1 ").arg(text);
}

template <class T> T* Named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

void ShowDialogImage(QLabel* label, const std::string& name);

// A frameless scroll area around `content` that asks for the whole content's size: it scrolls
// only where its window cannot have that much room.
QScrollArea* ScrollingWhenTooLarge(QWidget* content);

// The largest client area of `window` whose frame still fits the available area of its screen
// (before the window is shown its frame is not known: room for a common one is left).
QSize RoomOnScreen(QWidget* window);

// Moves a shown window that has grown past the edge of its screen back onto it.
void KeepOnScreen(QWidget* window);

} // namespace pellion
