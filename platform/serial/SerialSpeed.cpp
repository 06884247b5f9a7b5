/*
 * Sets and reads a terminal's speed through the kernel's termios2 ioctls, which take any bit rate
 * as a number.
 */
#include "platform/serial/SerialSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace pellion {

bool SetTermios2Speed(int fd, int baudRate) {
  termios2 tty{};
  if (ioctl(fd, TCGETS2, &tty) != 0)
    return false;
  // Clearing both speed fields and setting BOTHER makes the kernel use c_ispeed and c_ospeed as
  // plain rates.
  tty.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  tty.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tty.c_ispeed = static_cast<speed_t>(baudRate);
  tty.c_ospeed = static_cast<speed_t>(baudRate);
  return ioctl(fd, TCSETS2, &tty) == 0;
}

int GetTermios2Speed(int fd) {
  termios2 tty{};
  if (ioctl(fd, TCGETS2, &tty) != 0)
    return -1;
  return static_cast<int>(tty.c_ospeed);
}

} // namespace pellion
