#pragma once
// The names of the screen fonts that the GUI toolkit knows, read on the GUI thread.

#include <string>
#include <vector>

namespace pellion {

// Sorted; loaded once on first use through a blocking hand-over. Empty without a GUI
// application. Throws when the hand-over is refused because the agent is shutting down.
std::vector<std::string> GetScreenFontNames();

} // namespace pellion
