#pragma once
// Private temporary folders and the files placed in them. Folders are made exclusively with
// mode 0700; names that come from outside are checked before use; removal never follows
// symlinks.

#include <string>

#include "platform/AgentException.h"

namespace pellion {

PELLION_EXCEPTION(ETempFiles, EAgent);

// TEMP, else TMP, else TMPDIR, else "/tmp/"; always with a trailing "/".
std::string SystemTempFolder();

// Creates `path` (a new folder, mode 0700) and any missing parents; raises when it exists.
void CreatePrivateFolder(const std::string& path);

// Removes a folder and everything in it without following symlinks; nothing when missing.
void RemoveTree(const std::string& path);

// A relative name that stays below its folder: not empty, not absolute, no "." or ".." segment,
// no empty segment, no NUL.
bool IsSafeRelativeName(const std::string& name);

// Creates (or truncates) folder/name for writing, mode 0600, making the sub-folders of the name
// (mode 0700); symlinks are followed nowhere below `folder`. The name must pass
// IsSafeRelativeName. Returns the open descriptor; raises ETempFiles.
int CreateFileBelow(const std::string& folder, const std::string& name);

} // namespace pellion
