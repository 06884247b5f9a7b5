/*
 * Lists /dev entries whose names begin with "tty" as full paths, skipping directories; when /dev
 * cannot be opened the list is empty.
 */
#include "support/DevListing.h"

#include <dirent.h>
#include <fnmatch.h>

namespace pellion::test {

std::vector<std::string> DevTtyEntries() {
  std::vector<std::string> entries;
  DIR* dir = opendir("/dev");
  if (!dir)
    return entries;
  while (dirent* entry = readdir(dir))
    if (fnmatch("tty*", entry->d_name, 0) == 0 && entry->d_type != DT_DIR)
      entries.push_back(std::string("/dev/") + entry->d_name);
  closedir(dir);
  return entries;
}

} // namespace pellion::test
