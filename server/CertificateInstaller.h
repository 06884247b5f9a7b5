#pragma once
// Teaches the desktop user's browsers to trust the agent's CA: adds it, from its DER copy, with
// trust "C,," to the NSS databases in ~/.pki/nssdb and in every Firefox profile.

#include <string>

#include "platform/crypto/Certificate.h"

namespace pellion {

enum TNSSKind { nkLegacy = 0, nkSQL = 1, nkNone = 2 };

// Loads the vault (which may create it) and installs its CA everywhere. Failures to load the
// vault reach the caller; a database that cannot be updated is passed over.
void InstallCertificates();
// cert9.db + key4.db: SQL (tested first); cert8.db + key3.db: legacy; else none.
TNSSKind DetectNSSKind(const std::string& folder);
void InstallIntoUserNSS(const TCertificateStorage& storage);
void InstallIntoFirefoxProfiles(const TCertificateStorage& storage);

} // namespace pellion
