#pragma once
// Helpers shared by the tests.

#include <string>

namespace pellion::test {

// A fresh private folder, removed (without following symlinks) when the object goes.
class TempDir {
public:
  explicit TempDir(const std::string& prefix = "pellion-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

std::string SourceDir();                          // the repository
std::string BuildDir();                           // the CMake build folder
std::string PellionBinary();                      // the built agent
std::string FixturePath(const std::string& name); // tests/fixtures/<name>
std::string HarnessPath(const std::string& name); // tests/harness/<name>

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Removes a tree without following symlinks.
void RemoveTree(const std::string& path);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLocalPort();

} // namespace pellion::test
