#pragma once
// Message boxes owned by a window: the box opens above its owner (also one that stays on top)
// and is modal for it alone, never for the whole application.

#include "platform/MessageBox.h"

class QWidget;

namespace pellion {

// Without an owner the box belongs to the window that is modal at the moment, if any.
MessageResult ShowMessageBox(QWidget* owner, const std::string& caption, const std::string& text,
                             MessageIcon icon = MessageIcon::Information,
                             MessageButtons buttons = MessageButtons::Ok);

} // namespace pellion
