/*
 * Uses the native window's frame for a top-level widget that has one, and QWidget's own frame
 * geometry otherwise.
 */
#include "platform/qt/WindowFrame.h"

#include <QRect>
#include <QWidget>
#include <QWindow>

namespace pellion {

QRect WindowFrame(const QWidget* window) {
  if (const QWindow* handle = window->windowHandle(); handle && window->isWindow())
    return handle->frameGeometry();
  return window->frameGeometry();
}

} // namespace pellion
