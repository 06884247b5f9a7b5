#pragma once
// Helpers shared by the tests.

#include <optional>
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

// Sets (or unsets, for nullopt) an environment variable for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  const char* name_;
  std::optional<std::string> old_;
};

// Qt makes $TMPDIR/runtime-<user> when XDG_RUNTIME_DIR is unset and leaves it behind: a test
// program that starts a Qt application gives it a private one for the run instead.
class PrivateRuntimeFolder {
public:
  PrivateRuntimeFolder()
      : folder_("pellion-runtime"), variable_("XDG_RUNTIME_DIR", folder_.Path()) {}

private:
  TempDir folder_;
  ScopedEnv variable_;
};

std::string SourceDir();                          // the repository (or a child's copies of it)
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
