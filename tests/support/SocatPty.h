#pragma once
// A pair of linked pseudo terminals made by socat (raw, no echo): bytes written to one end come
// out of the other. Stops exactly the socat it started.

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/TestSupport.h"

namespace pellion::test {

class SocatPty {
public:
  SocatPty();
  ~SocatPty();
  SocatPty(const SocatPty&) = delete;
  SocatPty& operator=(const SocatPty&) = delete;

  // The two ends (symlinks to /dev/pts/N).
  std::string A() const { return folder_.Path() + "/a"; }
  std::string B() const { return folder_.Path() + "/b"; }
  // Reads from end B until `size` bytes arrived or the wait ran out.
  std::string ReadB(size_t size, int timeoutMs = 30000);
  // Writes every byte to end B; false on failure.
  bool WriteB(const std::string& bytes);

private:
  void Stop();

  TempDir folder_{"socat"};
  pid_t pid_ = -1;
  int readerB_ = -1;
};

} // namespace pellion::test
