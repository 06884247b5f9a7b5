#pragma once
// Copies of what a test runs as another user (a test program, the agent, harness scripts,
// fixtures). The checkout may sit in a folder only its owner can enter (what `mktemp -d` and a
// new home folder give), so the other user gets a fresh folder of its own under the temporary
// folder instead: folders and programs 0755, other files 0644. The checkout itself is never
// touched. Everything is removed (without following symlinks) when the object goes.

#include <string>

namespace pellion::test {

class ReachableCopies {
public:
  ReachableCopies();
  ~ReachableCopies();
  ReachableCopies(const ReachableCopies&) = delete;
  ReachableCopies& operator=(const ReachableCopies&) = delete;

  const std::string& Folder() const { return folder_; }

  // Copies the file or folder `path` to Folder()/`name` (its own base name when empty) and
  // returns the copy's path. Symlinks inside a copied folder stay symlinks.
  std::string Add(const std::string& path, const std::string& name = "");

  // A stand-in checkout for the other user: copies <checkout>/<relative> to the same relative
  // place under SourceFolder() and returns the copy's path.
  std::string AddFromSource(const std::string& relative);
  std::string SourceFolder() const { return folder_ + "/source"; }

private:
  std::string folder_;
};

// The folder the copies go under: $TMPDIR when every user may pass through it, else /tmp.
std::string ReachableTempBase();

} // namespace pellion::test
