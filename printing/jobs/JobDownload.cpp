#include "printing/jobs/JobDownload.h"

#include <algorithm>
#include <cctype>

#include "core/HTTPClient.h"
#include "platform/Stream.h"
#include "platform/TempFiles.h"
#include "platform/Text.h"
#include "printing/jobs/LodexJobParser.h"

namespace pellion {

namespace {

bool IsWebUrl(const std::string& url) {
  std::string head = AsciiLowerCase(url.substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

} // namespace

void DownloadToFile(const std::string& url, const std::string& folder, const std::string& name) {
  // The page names the URL: only web downloads, never local files or other schemes.
  if (!IsWebUrl(url))
    throw EJobParser("Only http and https URLs can be downloaded: " + url);
  if (!IsSafeRelativeName(name))
    throw EJobParser("Invalid LodexJob: Invalid ZIP file");
  HTTPResult status = 0;
  {
    TFileStream file(folder + "/" + name, TFileStream::Mode::Create);
    HTTPClient client;
    status = client.Get(url, "", file);
  }
  // An error page or an empty body is never printed in place of the document.
  if (status == 0)
    throw EJobParser("The download of " + url + " got no response");
  if (status < 200 || status > 299)
    throw EJobParser("The download of " + url + " failed with HTTP status " +
                     std::to_string(status));
}

} // namespace pellion
