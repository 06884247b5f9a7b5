#pragma once
// Replacing a file as a whole: the new content goes to a temporary file in the same folder,
// which is then renamed over the old one, so a crash leaves either the old or the new file.

#include <string>
#include <sys/types.h>

namespace pellion {

// Writes `content` to `path` with the given mode; raises EAgent (errno text) on failure and
// leaves no temporary file behind.
void WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode);

} // namespace pellion
