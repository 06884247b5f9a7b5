#pragma once
// Any bit rate through termios2 (BOTHER). Kept apart: the kernel's termios headers that declare
// termios2 clash with the C library's <termios.h>.

namespace pellion {

// Sets input and output speed to `baudRate`; false with errno set on failure.
bool SetTermios2Speed(int fd, int baudRate);
// The output speed in bits per second; -1 with errno set on failure.
int GetTermios2Speed(int fd);

} // namespace pellion
