/*
 * Shared test helpers: a temporary folder removed with its contents, an environment variable set
 * for a scope and then put back, paths to the checkout and build taken from macros, whole-file
 * reads and writes, tree removal, and a probe for a free loopback port. Loading the file also
 * points the decode host's defaults at the program named by PELLION_DECODE_HOST.
 */
#include "support/TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "printing/files/DecodeHost.h"

namespace pellion::test {

namespace {
// Test and benchmark programs are not installed beside the decoding helper: they name it.
[[maybe_unused]] const bool kDecodeHostNamed = [] {
  // Runs while the program's statics are set up, before any test.
  TDecodeHost::Defaults().program = PELLION_DECODE_HOST;
  return true;
}();
} // namespace

TempDir::TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // Unlike ReachableTempBase, $TMPDIR is taken as it is, and mkdtemp makes the folder 0700, so
  // other users may not reach it.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  RemoveTree(path_);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied before setenv can replace the string that getenv pointed at.
  if (const char* old = std::getenv(name))
    old_ = old;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_, old_->c_str(), 1);
  else
    unsetenv(name_);
}

std::string SourceDir() {
  // A test child run as another user gets copies of what it needs in a folder it can reach.
  const char* copies = std::getenv("PELLION_TEST_SOURCE_DIR");
  // An empty variable counts as unset.
  return copies && *copies ? copies : PELLION_SOURCE_DIR;
}
std::string BuildDir() {
  return PELLION_BUILD_DIR;
}
std::string PellionBinary() {
  return PELLION_BINARY;
}
std::string FixturePath(const std::string& name) {
  return SourceDir() + "/tests/fixtures/" + name;
}
std::string HarnessPath(const std::string& name) {
  return SourceDir() + "/tests/harness/" + name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("Cannot read " + path);
  std::ostringstream out;
  // Binary mode and rdbuf return the file's bytes unchanged.
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    throw std::runtime_error("Cannot write " + path);
  out << content;
}

void RemoveTree(const std::string& path) {
  std::error_code error;
  // Errors are dropped, so a missing path or a failed removal passes silently.
  std::filesystem::remove_all(path, error); // remove_all does not follow symlinks
}

int FreeLocalPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, and getsockname reads it back. The socket is closed
  // before returning, so another process may take the port before the caller binds it.
  address.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

} // namespace pellion::test
