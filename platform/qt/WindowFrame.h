#pragma once
// A top-level window's frame as the window system has it now. QWidget::frameGeometry() keeps
// the frame margins it saw at the window's last move or resize; one taken while the window
// manager was still framing the window can stay wrong (a 0 x 0 frame) until the next move.

class QRect;
class QWidget;

namespace pellion {

QRect WindowFrame(const QWidget* window);

} // namespace pellion
