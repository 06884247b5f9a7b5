#pragma once
// Spool files of printed documents: created exclusively, with a unique name, mode 0600, in a
// private per-user folder (never a name that another user or a second job could predict).

#include <string>

namespace pellion {

// The per-user spool folder (mode 0700, owned by us, not a symlink), created when missing:
// under $XDG_RUNTIME_DIR when that is usable, else under the temporary folder. Raises EPrinter
// when the folder is missing and cannot be made, or exists but is not safely ours.
std::string SpoolFolder();

// Creates a new empty spool file "OutPrinter_<time>_<unique><suffix>" and returns its path.
std::string CreateSpoolFile(const std::string& suffix);

} // namespace pellion
