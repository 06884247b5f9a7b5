#pragma once
// The SANE test backend as the only scanner library backend of the scanner hosts this process
// starts: a private configuration folder (dll.conf "test", and a test.conf the test may change)
// that SANE_CONFIG_DIR points at. The folder is the same for every object of a process; each
// object starts from the backend's defaults, and every host reads the files afresh.

#include <map>
#include <string>

#include "devices/scanning/SaneHost.h"

namespace pellion::test {

// The scanner host of this build, as tests and benchmarks hand it in.
SaneHostSetup BuiltScanHost();

class SaneTestBackend {
public:
  SaneTestBackend();
  ~SaneTestBackend();
  SaneTestBackend(const SaneTestBackend&) = delete;
  SaneTestBackend& operator=(const SaneTestBackend&) = delete;

  // Writes test.conf with the backend's defaults and these settings over them (values as the
  // file writes them, strings in double quotes).
  void Configure(const std::map<std::string, std::string>& settings = {});
  // The backends the library loads (dll.conf), one a line.
  void UseBackends(const std::string& lines);
  const std::string& Folder() const;
};

} // namespace pellion::test
