#pragma once
// Secret settings at rest: AES-256-GCM under a random per-user key kept in a 0600 file, the
// stored text marked so that clear-text values of older files are still recognised.

#include <optional>
#include <string>

namespace pellion {

// True when `stored` carries the mark of a protected value.
bool IsProtectedSecret(const std::string& stored);

// The protected form of `clearText`; `name` (the setting's key) is bound into the tag, so a value
// copied to another key does not open. Creates the key file when it does not exist yet; raises
// EAgent when it cannot.
std::string ProtectSecret(const std::string& keyFile, const std::string& name,
                          const std::string& clearText);

// The clear text of a protected value; nothing when the key is missing or the value was altered.
std::optional<std::string> UnprotectSecret(const std::string& keyFile, const std::string& name,
                                           const std::string& stored);

} // namespace pellion
