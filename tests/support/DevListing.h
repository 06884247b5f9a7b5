#pragma once
// What a serial-port listing must show, read independently of the agent's code.

#include <string>
#include <vector>

namespace pellion::test {

// The full paths of the non-folder entries of /dev whose names match "tty*", in listing order.
std::vector<std::string> DevTtyEntries();

} // namespace pellion::test
