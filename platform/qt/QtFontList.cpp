/*
 * Returns the sorted family names of the fonts Qt knows, read once per process and then cached.
 * The reading runs on the main thread through its hand-over when one exists, and on the calling
 * thread otherwise.
 */
#include "platform/FontList.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/AgentException.h"
#include "platform/MainThread.h"

namespace pellion {
namespace {

std::vector<std::string> ReadFontNames() {
  std::vector<std::string> names;
  // Without a GUI application the list is empty, and that empty list is cached like any other.
  if (!QGuiApplication::instance())
    return names;
  for (const QString& family : QFontDatabase::families())
    names.push_back(family.toStdString());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

std::vector<std::string> GetScreenFontNames() {
  static std::mutex mutex;
  static std::optional<std::vector<std::string>> cached;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (cached)
      return *cached;
  }
  // Not under the lock: the hand-over may wait for a main thread that is itself asking.
  std::vector<std::string> names;
  if (HasMainThread()) {
    if (!GetMainThread().Invoke([&] { names = ReadFontNames(); }))
      throw EAgent("The font list is not available while the agent shuts down.");
  } else {
    names = ReadFontNames();
  }
  std::lock_guard<std::mutex> lock(mutex);
  // Two threads may read at once; the first result stored is what every caller gets.
  if (!cached)
    cached = names;
  return *cached;
}

} // namespace pellion
