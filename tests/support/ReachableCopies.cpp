/*
 * Builds a folder under a temporary base that every user may enter, and fills it with copies whose
 * modes let others read them and run the programs among them. ReachableTempBase picks $TMPDIR only
 * when each folder from the root down to it has the others' execute bit, else /tmp. The
 * constructor makes a fresh folder there and opens it to 0755. Each Add copies into it and opens
 * up every folder between it and the copy, then the copy itself and, for a folder, everything
 * inside. The destructor removes the tree.
 */
#include "support/ReachableCopies.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace pellion::test {

namespace {

// Every folder from the root down to `path` lets others pass.
bool PassableByOthers(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  if (error)
    return false;
  // Walks up from the resolved path and stops at the root, whose parent_path is itself. One folder
  // that fails stat, is not a folder or lacks the others' execute bit fails the whole chain.
  for (fs::path folder = real;; folder = folder.parent_path()) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !(info.st_mode & S_IXOTH))
      return false;
    if (folder == folder.root_path())
      return true;
  }
}

// Programs stay runnable and everything readable by others, whoever made the original.
void OpenUp(const fs::path& path) {
  struct stat info {};
  // lstat leaves a symlink alone, since chmod would change the file it points at.
  if (lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
    return;
  // A folder, or a file its owner may run, becomes 0755; anything else becomes 0644.
  bool program = S_ISDIR(info.st_mode) || (info.st_mode & S_IXUSR);
  chmod(path.c_str(), program ? 0755 : 0644);
}

} // namespace

std::string ReachableTempBase() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp && PassableByOthers(tmp) ? std::string(tmp) : std::string("/tmp");
}

ReachableCopies::ReachableCopies() {
  std::string pattern = ReachableTempBase() + "/pellion-reachable-XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed for " + pattern);
  folder_ = pattern;
  // mkdtemp makes the folder 0700, and others must pass through it.
  chmod(folder_.c_str(), 0755);
}

ReachableCopies::~ReachableCopies() {
  RemoveTree(folder_);
}

std::string ReachableCopies::Add(const std::string& path, const std::string& name) {
  fs::path target = fs::path(folder_) / (name.empty() ? fs::path(path).filename() : fs::path(name));
  fs::create_directories(target.parent_path());
  // Opens each folder from the target's parent up to, but not including, folder_ itself. For the
  // name "source/tests/x" it opens .../source/tests and then .../source.
  for (fs::path folder = target.parent_path(); folder.string().size() > folder_.size();
       folder = folder.parent_path())
    OpenUp(folder);
  fs::copy(path, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  OpenUp(target);
  // symlink_status keeps a copy that is itself a symlink from being walked through.
  if (fs::is_directory(fs::symlink_status(target)))
    for (const auto& entry : fs::recursive_directory_iterator(target))
      OpenUp(entry.path());
  return target.string();
}

std::string ReachableCopies::AddFromSource(const std::string& relative) {
  return Add(SourceDir() + "/" + relative, "source/" + relative);
}

} // namespace pellion::test
