#pragma once
// Modal message boxes captioned with the product name. Without a screen (the offscreen
// platform) nobody could answer one, so the text goes to standard error and the default
// button is taken.

#include <string>

namespace pellion {

enum class MessageIcon { Information, Warning, Error, Question };
enum class MessageButtons { Ok, YesNo, OkCancel };
enum class MessageResult { Ok, Cancel, Yes, No };

MessageResult ShowMessageBox(const std::string& caption, const std::string& text,
                             MessageIcon icon = MessageIcon::Information,
                             MessageButtons buttons = MessageButtons::Ok);

// True when the GUI runs on a real screen (not the offscreen platform, or no GUI at all).
bool HasScreen();

// Chooses the offscreen platform when there is no display to show windows on.
void ChooseQtPlatform();

} // namespace pellion
