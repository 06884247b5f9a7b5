#pragma once
// Spool files of printed documents: created exclusively, with a unique name, mode 0600, in a
// private per-user folder (never a name that another user or a second job could predict).

#include <cstdint>
#include <string>

namespace pellion {

// The per-user spool folder (mode 0700, owned by us, not a symlink), created when missing:
// under $XDG_RUNTIME_DIR when that is usable, else under the temporary folder. Raises EPrinter
// when the folder is missing and cannot be made, or exists but is not safely ours.
std::string SpoolFolder();

// Creates a new empty spool file "OutPrinter_<time>_<unique><suffix>" and returns its path.
std::string CreateSpoolFile(const std::string& suffix);

// The libraries' unnamed temporary files (tmpfile(): the PostScript surface gathers its pages
// in one) are made in the spool folder, not in /tmp, and each refuses to grow past the limit
// that BeginSpoolCount set on the thread that writes (kMaxSpoolSize until then).
// SpoolLimitReached is true once a write on this thread was refused so, until BeginSpoolCount.
void BeginSpoolCount(uint64_t limit);
bool SpoolLimitReached();

// The error of a document past its limit.
std::string SpoolTooLargeText(uint64_t limit);

} // namespace pellion
