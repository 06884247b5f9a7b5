#pragma once
// The scanner hosts of the tests, and the logging fake backend (tests/fakes/FakeSaneBackend.cpp)
// as the only backend of the hosts this process starts while the object lives: the calls the
// hosts' library made come back one a line. Needs the SaneTestBackend's folder.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/SaneTestBackend.h"
#include "support/TestSupport.h"

namespace pellion::test {

class FakeSaneBackend {
public:
  explicit FakeSaneBackend(SaneTestBackend& sane);
  // Puts the test backend back.
  ~FakeSaneBackend();
  FakeSaneBackend(const FakeSaneBackend&) = delete;
  FakeSaneBackend& operator=(const FakeSaneBackend&) = delete;

  // The backend kills its process at the n-th call of that name ("sane_open:2"); empty: never.
  void CrashAt(const std::string& call);
  // The calls logged so far, in order.
  std::vector<std::string> Calls() const;
  // The file the calls are logged in (emptied, a test starts afresh).
  const std::string& LogPath() const { return log_; }
  // Waits (up to about a minute) until `call` has been logged.
  bool WaitForCall(const std::string& call) const;

private:
  SaneTestBackend& sane_;
  TempDir folder_{"pellion-fakesane"};
  std::string log_;
  ScopedEnv logEnv_;
  ScopedEnv libraryPath_;
  std::optional<ScopedEnv> crash_;
};

} // namespace pellion::test
