#pragma once
// Downloads a job file whose archive entry only names a URL.

#include <string>

namespace pellion {

// Replaces folder/name with the body of `url` (http or https only); raises when the URL is of
// another kind, when no response came, or when the status is not 2xx.
void DownloadToFile(const std::string& url, const std::string& folder, const std::string& name);

} // namespace pellion
