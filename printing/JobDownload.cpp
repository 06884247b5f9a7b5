#include "printing/JobDownload.h"

#include <algorithm>
#include <cctype>

#include "printing/LodexJobParser.h"

namespace pellion {

namespace {

bool IsWebUrl(const std::string& url) {
  std::string head = url.substr(0, 8);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

} // namespace

void DownloadToFile(const std::string& url, const std::string&, const std::string&) {
  // The page names the URL: only web downloads, never local files or other schemes.
  if (!IsWebUrl(url))
    throw EJobParser("Only http and https URLs can be downloaded: " + url);
  throw EJobParser("Downloading " + url + " is not supported by this version");
}

} // namespace pellion
