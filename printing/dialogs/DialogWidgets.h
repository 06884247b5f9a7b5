#pragma once
// Small pieces the print dialog's forms share: captions, object names and the pictures by name
// ("printer", "printer_remote", "printer_stopped", "collate", "uncollate_rev", "portrait",
// "pagesheet_2", ...), drawn when asked for. A label showing a picture keeps its name in the
// property "imageName".

#include <QString>

#include <functional>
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
// only where its window cannot have that much room. A change of what the content asks for reaches
// the window's layout.
QScrollArea* ScrollingWhenTooLarge(QWidget* content);

// The size of `window` (laid out round `area`, one of the above) that shows the whole content of
// `area`, or as much as the room on its screen allows, with a scroll bar beside and below the
// content where it then needs one. Texts that wrap take their lines at the width they get.
QSize SizeForContent(QWidget* window, QScrollArea* area);

// The largest client area of `window` whose frame still fits the available area of its screen
// (before the window is shown its frame is not known: room for a common one is left).
QSize RoomOnScreen(QWidget* window);

// Runs `fit` again once the window manager has framed `window`, and whenever its frame changes:
// before a window is shown its frame can only be guessed (RoomOnScreen).
void RefitWhenFramed(QWidget* window, std::function<void()> fit);

// Moves a shown window that has grown past the edge of its screen back onto it.
void KeepOnScreen(QWidget* window);

} // namespace pellion
