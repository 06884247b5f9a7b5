#pragma once
// Limits of the agent's own process.

namespace pellion {

// Raises the soft limit of open descriptors to the hard one: a desktop session starts programs
// with a soft limit of 1024, which a few hundred pages with their sockets and helpers reach.
// False when it could not be read or set (the limit stays as it was).
bool RaiseOpenFilesLimit();

} // namespace pellion
