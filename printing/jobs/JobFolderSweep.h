#pragma once
// The folders that print jobs keep their documents in, as a run of the agent that ended without
// cleaning up leaves them: each job makes one in the temporary folder, named kJobFolderPrefix and
// 32 hexadecimal digits, and removes it when the job is done.

#include <string>

namespace pellion {

inline constexpr const char* kJobFolderPrefix = "pfg";

// Removes from `tempFolder` every job folder of this user: entries named as job folders that
// are folders themselves (a symlink is never followed nor counted) owned by this process's
// user. Anything else stays. Returns how many were removed. Only while no other run of this
// user can have jobs there (the single-instance guard is held).
int RemoveJobFoldersOfThisUser(const std::string& tempFolder);

} // namespace pellion
