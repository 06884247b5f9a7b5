/*
 * Tests how the log path is chosen, how entries are written and rotated, and how exceptions are
 * reported. The path comes from the XDG and HOME variables, falling back to a per-user folder
 * under TMPDIR and then to the system log. The LogPlaces fixture unsets the six place variables in
 * SetUp and restores them in TearDown, so each test sets only the ones it needs. It also provides
 * a path below a plain file that can never be created. ParseEntry splits an entry line into its
 * level and text, so tests can check both while ignoring the changing timestamp.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "core/Branding.h"
#include "app/Log.h"
#include "platform/MessageBox.h"
#include "platform/AgentException.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::ReadFile;
using pellion::test::TempDir;
using pellion::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Splits at newline characters. A trailing newline adds no empty element, so a file of five
// entries gives five lines and an empty file gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Sets the variables the log places depend on and restores them afterwards.
class LogPlaces : public ::testing::Test {
protected:
  // These are the variables a log place may be derived from. All are unset for each test, so
  // values from the machine running it cannot change the chosen path.
  const std::vector<std::string> names_{"XDG_STATE_HOME", "XDG_DATA_HOME", "HOME",
                                        "TEMP",           "TMP",           "TMPDIR"};
  void SetUp() override {
    for (const auto& name : names_) {
      const char* value = std::getenv(name.c_str());
      // An unset variable is recorded as nullopt so TearDown unsets it again instead of setting it
      // to an empty string. The code under test treats an empty HOME differently from an unset
      // one.
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name.c_str());
    }
    WriteFile(dir_ / "file", ""); // folders below a file cannot be created, not even by root
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
  void Set(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  // The per-user folder expected under TMPDIR ends in the effective user id; for example, uid 1000
  // gives a name ending in -1000.
  std::string Private() const { return dir_ / ("tmp/pellion-" + std::to_string(geteuid())); }

  TempDir dir_;
  // The parent of this path is a regular file, so no folder can be made there. Assigning it to a
  // variable makes that place unusable.
  std::string blocked_ = dir_ / "file/sub";
  // Holds the original values keyed by variable name. SetUp fills it and TearDown replays it.
  std::map<std::string, std::optional<std::string>> saved_;
};

// " [yyyy-mm-dd hh:nn:ss.zzz Level] text"; parsed by hand, as std::regex recurses per character.
bool ParseEntry(const std::string& line, std::string& level, std::string& text) {
  // Only the 23-character timestamp is matched by the regex. The level and text are found with
  // plain string searches.
  static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
  // The offsets follow from the layout. " [" takes two characters and the timestamp 23, so index
  // 25 must be the blank before the level, the level starts at 26, and a valid line has at least
  // 27 characters.
  if (line.size() < 27 || line.compare(0, 2, " [") != 0 || line[25] != ' ' ||
      !std::regex_match(line.substr(2, 23), stamp))
    return false;
  // The level ends at the first "] " after it, so a text that itself contains "] " stays whole.
  auto close = line.find("] ", 26);
  if (close == std::string::npos)
    return false;
  level = line.substr(26, close - 26);
  text = line.substr(close + 2);
  return true;
}

} // namespace

// LogBaseName drops the folders and the last extension, but a leading dot alone is not treated as
// an extension. AddLogCandidate skips an empty folder or an empty name and joins with exactly one
// slash, so "/y/" gives "/y/a.log".
TEST(LogNames, BaseNameAndCandidates) {
  EXPECT_EQ(LogBaseName("/usr/local/pellion/pellion"), "pellion");
  EXPECT_EQ(LogBaseName("bin/tool.bin"), "tool");
  EXPECT_EQ(LogBaseName(".hidden"), ".hidden");
  std::vector<std::string> list;
  AddLogCandidate(list, "", "a.log");
  AddLogCandidate(list, "/x", "");
  AddLogCandidate(list, "/x", "a.log");
  AddLogCandidate(list, "/y/", "a.log");
  EXPECT_EQ(list, (std::vector<std::string>{"/x/a.log", "/y/a.log"}));
}

// With only HOME set, the first candidate is the XDG state default below the home folder. The file
// must be created readable and writable by its owner only.
TEST_F(LogPlaces, FirstCandidateAndEntryFormat) {
  Set("HOME", dir_ / "home");
  std::string path;
  auto log = SetupLog("/usr/local/pellion/pellion", path);
  EXPECT_EQ(path, dir_ / "home/.local/state/pellion/pellion.log");
  EXPECT_TRUE(log->Active());
  log->Error("first");
  log->Warning("second");
  log->Info("third");
  log->Debug("fourth");
  log->Message("fifth");
  auto lines = Lines(ReadFile(path));
  ASSERT_EQ(lines.size(), 5u);
  // Message writes at a custom level shown as "Custom (0)". The other four methods write under
  // their own level names.
  const char* levels[] = {"Error", "Warning", "Info", "Debug", "Custom (0)"};
  const char* texts[] = {"first", "second", "third", "fourth", "fifth"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string level, text;
    ASSERT_TRUE(ParseEntry(lines[i], level, text)) << lines[i];
    EXPECT_EQ(level, levels[i]);
    EXPECT_EQ(text, texts[i]);
  }
  // Only the nine permission bits are compared, so the result must be exactly 0600 with nothing
  // for group or others.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// Blocking the places one at a time walks the fallback order. The order is XDG_STATE_HOME, then
// XDG_DATA_HOME, then a hidden folder in HOME, then the private folder below TMPDIR.
TEST_F(LogPlaces, FallbackChain) {
  struct Case {
    const char* what;
    bool stateBlocked, dataBlocked, homeBlocked;
    std::string expected;
  };
  const Case cases[] = {
      {"state", false, false, false, dir_ / "state/pellion/pellion.log"},
      {"data", true, false, false, dir_ / "data/pellion/pellion.log"},
      {"home", true, true, false, dir_ / "home/.pellion/pellion.log"},
      {"private temp", true, true, true, Private() + "/pellion.log"},
  };
  for (const auto& c : cases) {
    // Each case sets all three variables again, because the fixture restores them only after the
    // whole test.
    Set("XDG_STATE_HOME", c.stateBlocked ? blocked_ : dir_ / "state");
    Set("XDG_DATA_HOME", c.dataBlocked ? blocked_ : dir_ / "data");
    Set("HOME", c.homeBlocked ? blocked_ : dir_ / "home");
    Set("TMPDIR", dir_ / "tmp");
    // TMPDIR itself must exist for the last case; creating the private folder below it is left to
    // SetupLog.
    fs::create_directories(dir_ / "tmp");
    std::string path;
    auto log = SetupLog("pellion", path);
    EXPECT_EQ(path, c.expected) << c.what;
    // Releases this case's log before its file is read, so the next case sets up a new one.
    log.reset();
    auto lines = Lines(ReadFile(path));
    // Only the first choice writes nothing. Every fallback writes one warning that names the path
    // actually used.
    if (&c == &cases[0]) {
      EXPECT_TRUE(lines.empty()) << c.what;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.what;
      std::string level, text;
      ASSERT_TRUE(ParseEntry(lines[0], level, text)) << lines[0];
      EXPECT_EQ(level, "Warning");
      EXPECT_EQ(text, "Primary log path(s) not writable. Using fallback: " + path);
    }
  }
  // The private temporary folder is created with mode 0700.
  EXPECT_EQ(fs::status(Private()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// When no place can be written, the path comes back empty and the log is not a file log. It starts
// inactive until Activate switches it on.
TEST_F(LogPlaces, SystemLogWhenNothingIsUsable) {
  Set("XDG_STATE_HOME", blocked_);
  Set("XDG_DATA_HOME", blocked_);
  Set("HOME", blocked_);
  Set("TMPDIR", blocked_);
  // The non-empty start value shows that SetupLog clears the path rather than leaving it as it
  // was.
  std::string path = "unchanged";
  auto log = SetupLog("pellion", path);
  EXPECT_EQ(path, "");
  EXPECT_FALSE(log->IsFileLog());
  EXPECT_FALSE(log->Active());
  log->Activate();
  EXPECT_TRUE(log->Active());
}

// The private folder's name is a symlink to another folder. SetupLog must not follow it, so
// nothing may appear in the link's target.
TEST_F(LogPlaces, PlantedTempFolderIsNotUsed) {
  Set("XDG_STATE_HOME", blocked_);
  Set("XDG_DATA_HOME", blocked_);
  Set("HOME", blocked_);
  Set("TMPDIR", dir_ / "tmp");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(dir_ / "tmp");
  fs::create_directory_symlink(dir_ / "elsewhere", Private());
  std::string path;
  auto log = SetupLog("pellion", path);
  EXPECT_EQ(path, "");
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));

  // A log file that is a symlink is not followed either.
  fs::remove(Private());
  // This time the private folder is real, with its attributes copied from dir_'s folder, so only
  // the symlinked log file is tested.
  fs::create_directory(Private(), dir_.Path());
  fs::create_symlink(dir_ / "elsewhere/target", Private() + "/pellion.log");
  log = SetupLog("pellion", path);
  EXPECT_EQ(path, "");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere/target"));
}

// An empty HOME is treated as a home in the private temp folder: the usual .local/state path is
// built below that folder.
TEST_F(LogPlaces, EmptyHomeUsesThePrivateTempFolder) {
  Set("HOME", "");
  Set("TMPDIR", dir_ / "tmp");
  fs::create_directories(dir_ / "tmp");
  std::string path;
  SetupLog("pellion", path);
  EXPECT_EQ(path, Private() + "/.local/state/pellion/pellion.log");
}

// IsFolderWritable is false for an empty path or a missing folder and accepts a trailing slash.
// The probe it writes must be gone afterwards.
TEST(LogFolder, WriteTest) {
  TempDir dir;
  EXPECT_FALSE(IsFolderWritable(""));
  EXPECT_FALSE(IsFolderWritable(dir / "missing"));
  EXPECT_TRUE(IsFolderWritable(dir.Path()));
  EXPECT_TRUE(IsFolderWritable(dir.Path() + "/"));
  EXPECT_TRUE(fs::is_empty(dir.Path())) << "the probe is removed";
}

// RotateLogFile(path, 100, 3) rotates once the size reaches the limit. Each numbered file moves up
// by one, the log becomes .1, and nothing beyond .3 is kept.
TEST(LogRotation, ShiftsAndDrops) {
  struct Case {
    const char* what;
    uintmax_t size;
    std::vector<int> present;                 // old files before
    std::map<std::string, std::string> after; // suffix -> content ("" suffix: the log)
  };
  // In "gap" the old .3 is dropped even though .2 is missing, and .1 still moves to .2.
  const Case cases[] = {
      {"below", 99, {}, {{"", "log"}}},
      {"at the limit", 100, {}, {{".1", "log"}}},
      {"full set", 100, {1, 2, 3}, {{".1", "log"}, {".2", "old1"}, {".3", "old2"}}},
      {"gap", 100, {1, 3}, {{".1", "log"}, {".2", "old1"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string path = dir / "pellion.log";
    WriteFile(path, "log");
    // resize_file pads with zero bytes, so for any size of three or more the content still starts
    // with "log".
    fs::resize_file(path, c.size);
    for (int i : c.present)
      WriteFile(path + "." + std::to_string(i), "old" + std::to_string(i));
    RotateLogFile(path, 100, 3);
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      after[entry.path().string().substr(path.size())] = ReadFile(entry.path()).substr(0, 4);
    for (auto& [suffix, content] : after)
      if (content.rfind("log", 0) == 0)
        content = "log";
    EXPECT_EQ(after, c.after) << c.what;
  }
}

// SetupLog rotates an existing log at start-up once it reaches kLogRotateSize. One byte less
// leaves the log in place; the limit itself moves it to .1 and leaves an empty new log.
TEST_F(LogPlaces, StartUpRotatesAtFiveMebibytes) {
  Set("XDG_STATE_HOME", dir_ / "state");
  std::string path = dir_ / "state/pellion/pellion.log";
  fs::create_directories(dir_ / "state/pellion");
  for (uintmax_t size : {kLogRotateSize - 1, kLogRotateSize}) {
    // Removes the .1 left by the previous round so each size is judged on its own.
    fs::remove(path + ".1");
    WriteFile(path, "");
    fs::resize_file(path, size);
    std::string chosen;
    SetupLog("pellion", chosen);
    EXPECT_EQ(fs::exists(path + ".1"), size == kLogRotateSize) << size;
    EXPECT_EQ(fs::file_size(path), size == kLogRotateSize ? 0 : size) << size;
  }
  // 5242880 is 5 × 1024 × 1024.
  EXPECT_EQ(kLogRotateSize, 5242880u);
}

// Eight threads each write 300 entries through the shared app log. Every line must parse whole,
// stay in its thread's order and carry its full text.
TEST(EventLog, ThreadsWriteWholeLines) {
  TempDir dir;
  SetAppLog(TEventLog::OpenFile(dir / "t.log"));
  constexpr int kThreads = 8;
  // Entry text lengths come from 1 + (i * 37) % 9000, which ranges from 1 to 9000 characters; for
  // example, i = 243 gives 1 + 8991 = 8992.
  constexpr int kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) // long entries: a write without the lock would tear them
        LogError(std::to_string(t) + ":" + std::to_string(i) + ":" +
                 std::string(static_cast<size_t>(1 + (i * 37) % 9000), static_cast<char>('a' + t)));
    });
  for (auto& thread : threads)
    thread.join();
  // Detaches the file log before it is read, so later tests don't write into it.
  SetAppLog(nullptr);
  auto lines = Lines(ReadFile(dir / "t.log"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  std::map<int, int> next;
  for (const auto& line : lines) {
    std::string level, text;
    ASSERT_TRUE(ParseEntry(line, level, text)) << line.substr(0, 80);
    EXPECT_EQ(level, "Error");
    // stoi reads the leading digits and stops at the first ':', which gives the thread number. The
    // text after that ':' gives the entry index.
    int t = std::stoi(text);
    int i = std::stoi(text.substr(text.find(':') + 1));
    // next[t] starts at 0 through the map's default value, so each thread's indexes must appear as
    // 0, 1, 2 and so on in file order.
    EXPECT_EQ(i, next[t]++) << "entries of one thread keep their order";
    std::string tail = text.substr(text.rfind(':') + 1);
    EXPECT_EQ(tail,
              std::string(static_cast<size_t>(1 + (i * 37) % 9000), static_cast<char>('a' + t)));
  }
}

namespace {

// noinline keeps the throw in a function of its own instead of merging it into the test body.
[[noreturn]] __attribute__((noinline)) void FailDeep() {
  throw EAgent("broken thing");
}

} // namespace

// The report starts with "Stacktrace:" and a blank line, then the class and message lines. After
// those comes one line per captured frame: two blanks, a "$" and 16 upper-case hex digits, with
// the raise address first.
TEST(ExceptionReport, Format) {
  try {
    FailDeep();
  } catch (const EAgent& error) {
    auto lines = Lines(GetExceptionReport(&error));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Stacktrace:");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Exception class: EAgent");
    EXPECT_EQ(lines[3], "Message: broken thing");
    EXPECT_EQ(lines.size(), 4 + error.Frames().size()) << "raise address, then each caller";
    for (size_t i = 4; i < lines.size(); ++i)
      EXPECT_THAT(lines[i], ::testing::MatchesRegex("  \\$[0-9A-F]{16}"));
    // Formats the first frame the same way the report does, so the two can be compared exactly.
    char expected[32];
    std::snprintf(expected, sizeof expected, "  $%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(error.Frames()[0])));
    EXPECT_EQ(lines[4], expected);
  }
  // A standard exception carries no frames, so its report ends in a single zero address. A null
  // pointer also drops the class and message lines.
  std::runtime_error plain("plain");
  EXPECT_EQ(
      GetExceptionReport(&plain),
      "Stacktrace:\n\nException class: std::runtime_error\nMessage: plain\n  $0000000000000000");
  EXPECT_EQ(GetExceptionReport(nullptr), "Stacktrace:\n\n  $0000000000000000");
}

// HandleAppException logs the full report at Error level after "Program halted:" and prints a
// short notice to stderr. InitBrandingValues runs first so the notice carries the product name.
TEST(ExceptionReport, ProgramHaltedIsLoggedAndShown) {
  InitBrandingValues();
  TempDir dir;
  SetAppLog(TEventLog::OpenFile(dir / "t.log"));
  ::testing::internal::CaptureStderr();
  std::runtime_error error("out of paper");
  HandleAppException(&error);
  std::string shown = ::testing::internal::GetCapturedStderr();
  SetAppLog(nullptr);
  EXPECT_EQ(shown, "Pellion: Program halted, please review the logs for error details.\n");
  std::string logged = ReadFile(dir / "t.log");
  EXPECT_NE(logged.find("Error] Program halted: Stacktrace:\n\nException class: "
                        "std::runtime_error\nMessage: out of paper\n"),
            std::string::npos)
      << logged;
}
