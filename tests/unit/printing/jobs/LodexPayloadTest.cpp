// Golden payloads made by tests/support/lodex_payload.py: each case gives the exact answer (or
// its start, where it embeds a JSON reader's message) and leaves no temporary folder behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/InputLimits.h"
#include "platform/Process.h"
#include "platform/Stream.h"
#include "platform/net/TcpConnect.h"
#include "printing/jobs/LodexJobGroupParser.h"
#include "printing/jobs/LodexJobParser.h"
#include "support/LodexPayload.h"
#include "support/ResidentSize.h"
#include "support/TestSupport.h"

namespace pellion {
namespace {

namespace fs = std::filesystem;

using test::HexOf;

// Parses payloads that lodex_payload.py writes once per suite into a shared folder. Each test sets
// TEMP to its own empty folder, so TempIsEmpty shows whether a parser removed its temporary files.
class LodexPayloads : public ::testing::Test {
protected:
  // A failed script run stops the suite's setup, so no test runs without the golden files.
  static void SetUpTestSuite() {
    golden_ = new test::TempDir("golden");
    ProcessResult result =
        RunProcess("/usr/bin/python3", {test::SourceDir() + "/tests/support/lodex_payload.py",
                                        "golden", golden_->Path()});
    ASSERT_TRUE(result.Succeeded()) << result.errorOutput;
  }
  static void TearDownTestSuite() { delete golden_; }

  void SetUp() override { setenv("TEMP", temp_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("TEMP"); }

  // Loads the golden file name.bin into a memory stream that a parser can read.
  static std::shared_ptr<TMemoryStream> Payload(const std::string& name) {
    std::string bytes = test::ReadFile(*golden_ / (name + ".bin"));
    return std::make_shared<TMemoryStream>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  bool TempIsEmpty() const { return fs::is_empty(temp_.Path()); }

  static test::TempDir* golden_;
  test::TempDir temp_{"jobtemp"};
};

test::TempDir* LodexPayloads::golden_ = nullptr;

// With "prefix" set, the message must start with the expected text and also be longer than it,
// since a JSON reader's own message follows.
void ExpectError(const Json& c, const std::function<void()>& action) {
  std::string expected = c["error"];
  try {
    action();
    ADD_FAILURE() << c["name"] << ": no error, expected " << expected;
  } catch (const EAgent& error) {
    std::string message = error.what();
    if (c.value("prefix", false)) {
      EXPECT_EQ(message.rfind(expected, 0), 0u) << c["name"] << ": " << message;
      EXPECT_GT(message.size(), expected.size()) << c["name"] << ": the reader's message";
    } else {
      EXPECT_EQ(message, expected) << c["name"];
    }
  }
}

// Checks only the keys that the case's "ok" object names, so each golden case asserts just what it
// sets out.
void CheckParsed(const Json& c, TLodexJobParser& parser) {
  const Json ok = c.value("ok", Json::object());
  if (ok.contains("copies")) {
    EXPECT_EQ(parser.Files.at(0)->Copies, ok["copies"]) << c["name"];
  }
  if (ok.contains("doc_name")) {
    EXPECT_EQ(parser.Files.at(0)->DocName, ok["doc_name"]) << c["name"];
  }
  if (ok.contains("file_type")) {
    EXPECT_EQ(parser.FileType, ok["file_type"]) << c["name"];
  }
  if (ok.contains("kind")) {
    EXPECT_NE(dynamic_cast<TDefaultPrinter*>(parser.PrinterInfo.get()), nullptr) << c["name"];
  }
  if (ok.contains("files")) {
    std::vector<std::string> names;
    for (const auto& info : parser.Files)
      names.push_back(info->FileName);
    EXPECT_EQ(Json(names), ok["files"]) << c["name"];
  }
  // A raw entry is named "raw" plus 32 characters (35 in all). It exists on disk only after
  // ExtractFile, which returns the temp folder with a trailing slash.
  if (ok.contains("data")) {
    TJobFileInfo& raw = *parser.Files.at(0);
    EXPECT_EQ(raw.FileName.rfind("raw", 0), 0u);
    EXPECT_EQ(raw.FileName.size(), 35u);
    EXPECT_FALSE(fs::exists(parser.GetTempFolder() + "/" + raw.FileName))
        << "a raw file is written only when it is extracted";
    std::string folder = parser.ExtractFile(raw.FileName, raw.FileContentType);
    EXPECT_EQ(folder, parser.GetTempFolder() + "/");
    EXPECT_EQ(HexOf(test::ReadFile(folder + raw.FileName)), ok["data"]) << c["name"];
  }
  if (c.contains("extract")) {
    for (const auto& [name, content] : c["extract"].items()) {
      // Uses -1 as the content type when no parsed file carries that name.
      int32_t type = -1;
      for (const auto& info : parser.Files)
        if (info->FileName == name)
          type = info->FileContentType;
      std::string folder = parser.ExtractFile(name, type);
      EXPECT_EQ(test::ReadFile(folder + name), content.get<std::string>()) << c["name"];
    }
  }
}

// The JSON of a job and of a group's index is read as a page message is: deeper than the nesting
// limit, or of more small values than its size allows, it is refused, and the refusal costs at
// most the parse budget (and the text's copies) in memory.
TEST_F(LodexPayloads, JsonDeeperThanTheLimitOrPastTheBudgetIsRefused) {
  // One million opening brackets followed by one million closing ones, far past the 64-level
  // limit.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  // Smaller under a sanitizer (see the budget test of the page messages).
  const size_t manySize = test::kSanitizerHoldsMemory ? size_t(4) << 20 : size_t(32) << 20;
  std::string many = R"({"type": 0, "x": [)";
  // Each "\"\"," adds one value per 3 bytes of text, which is more values than the size rule
  // allows.
  while (many.size() < manySize)
    many += "\"\",";
  many += "0]}";
  auto job = [](const std::string& json) { return std::string("\x02\0\0\0ab", 6) + json; };
  // A job payload and a group payload differ only in the bytes placed ahead of the same JSON text.
  auto group = [](const std::string& json) { return std::string(8, '\0') + json; };
  const std::string jobError = "Invalid LodexJob: JSON data is invalid: parse error: ";
  const std::string groupError = "Invalid LodexJobGroup: JSON data is not valid: parse error: ";
  struct Case {
    const char* name;
    std::string payload;
    bool isGroup;
    std::string error;
  } cases[] = {
      {"deep job", job(deep), false, jobError + "nesting deeper than 64 levels"},
      {"deep index", group(deep), true, groupError + "nesting deeper than 64 levels"},
      {"small values in a job", job(many), false,
       jobError + "more values than the text's size allows"},
      {"small values in an index", group(many), true,
       groupError + "more values than the text's size allows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream payload(std::vector<uint8_t>(c.payload.begin(), c.payload.end()));
    // Resetting the peak first makes the measurement cover only this one case.
    ASSERT_TRUE(test::ResetPeakResident());
    const int64_t before = test::PeakResidentBytes();
    std::string error;
    try {
      if (c.isGroup) {
        TLodexJobGroupParser parser(payload);
      } else {
        TLodexJobParser parser(payload);
      }
    } catch (const EAgent& refused) {
      error = refused.what();
    }
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // The parser reads the text out of the payload and makes it valid UTF-8: two copies.
    const int64_t budget =
        static_cast<int64_t>((kParseBudgetPerByte + 2) * c.payload.size() + kParseBudgetBase);
    // Under a sanitizer the resident size reflects memory the sanitizer keeps, so the budget is
    // not enforced.
    if (!test::kSanitizerHoldsMemory) {
      EXPECT_LE(test::PeakResidentBytes() - before, budget);
    }
  }
  EXPECT_TRUE(TempIsEmpty());
}

// Dispatches each golden case on its stage. Every case must leave TEMP empty once its parser is
// gone.
TEST_F(LodexPayloads, GoldenCases) {
  Json cases = Json::parse(test::ReadFile(*golden_ / "cases.json"));
  // More than 40 cases guards against an empty or cut-short cases.json passing trivially.
  ASSERT_GT(cases.size(), 40u);
  for (const Json& c : cases) {
    std::string name = c["name"];
    std::string stage = c["stage"];
    auto payload = Payload(name);
    if (stage == "parse" && c.contains("error")) {
      ExpectError(c, [&] { TLodexJobParser parser(*payload); });
    } else if (stage == "parse") {
      TLodexJobParser parser(*payload);
      ASSERT_TRUE(fs::is_directory(parser.GetTempFolder())) << name;
      std::string base = fs::path(parser.GetTempFolder()).filename();
      // The job folder is named "pfg" plus 32 characters and only its owner may read, write or
      // enter it.
      EXPECT_EQ(base.rfind("pfg", 0), 0u);
      EXPECT_EQ(base.size(), 35u);
      EXPECT_EQ(fs::status(parser.GetTempFolder()).permissions() & fs::perms::all,
                fs::perms::owner_all);
      CheckParsed(c, parser);
    } else if (stage == "extract") {
      TLodexJobParser parser(*payload);
      // Extraction errors are checked once parsing has succeeded, and a refused extraction must
      // write evil.bin neither into TEMP nor into /etc.
      ExpectError(c, [&] { parser.ExtractFile(c["file"], c.value("content_type", -1)); });
      EXPECT_FALSE(fs::exists(temp_ / "evil.bin")) << name;
      EXPECT_FALSE(fs::exists("/etc/evil.bin")) << name;
    } else if (stage == "group" && c.contains("error")) {
      ExpectError(c, [&] { TLodexJobGroupParser parser(*payload); });
    } else if (stage == "group") {
      TLodexJobGroupParser parser(*payload);
      EXPECT_EQ(parser.Count, c["ok"]["count"]) << name;
      for (uint32_t i = 0; i < parser.Count; ++i) {
        // Each job in a group is parsed only when GetJob asks for it, and each one here holds
        // exactly one file.
        TLodexGroupJob job = parser.GetJob(static_cast<int32_t>(i));
        EXPECT_EQ(job.Parser->Files.size(), 1u);
      }
    } else if (stage == "group-job") {
      TLodexJobGroupParser parser(*payload);
      ExpectError(c, [&] { parser.GetJob(c["job"]); });
    } else {
      ADD_FAILURE() << "unknown stage " << stage;
    }
    EXPECT_TRUE(TempIsEmpty()) << name << " left a temporary folder";
  }
}

// Both jobs of one group extract their raw files while the group parser is alive, and both folders
// are gone once it ends.
TEST_F(LodexPayloads, GroupJobsAreParsedOneByOne) {
  auto payload = Payload("group-two");
  TLodexJobGroupParser parser(*payload);
  std::vector<std::string> contents;
  for (int32_t i = 0; i < 2; ++i) {
    TLodexGroupJob job = parser.GetJob(i);
    TJobFileInfo& raw = *job.Parser->Files.at(0);
    std::string folder = job.Parser->ExtractFile(raw.FileName, raw.FileContentType);
    contents.push_back(test::ReadFile(folder + raw.FileName));
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(TempIsEmpty());
}

} // namespace
} // namespace pellion

namespace pellion {
namespace {

// A plain web server on 127.0.0.1 serving one folder; stopped by its PID.
class LocalWebServer {
public:
  // Forks a Python http.server on a free local port, and the child exits with 127 if exec fails.
  // The constructor polls up to 300 times, 50 ms apart, until a TCP connect succeeds. If the
  // server never starts, it returns anyway and the tests fail later.
  LocalWebServer() {
    test::WriteFile(root_ / "doc.pdf", "downloaded body");
    port_ = test::FreeLocalPort();
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", "-m", "http.server", "--bind", "127.0.0.1",
            "--directory", root_.Path().c_str(), std::to_string(port_).c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 300; ++i) {
      int error = 0;
      int fd = ConnectTcp("127.0.0.1", port_, 1000, error);
      if (fd >= 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Stops the server and reaps the child so no zombie is left behind.
  ~LocalWebServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }

private:
  test::TempDir root_{"web"};
  int port_ = 0;
  pid_t pid_ = -1;
};

class UrlEntries : public ::testing::Test {
protected:
  void SetUp() override { setenv("TEMP", temp_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("TEMP"); }

  // Parses a job whose one entry names `url` and extracts that entry.
  std::string Extract(const std::string& url) {
    // The built job file is deleted before parsing, so TEMP afterwards holds only what the parser
    // left behind.
    std::string file = temp_ / "job.bin";
    ProcessResult built =
        RunProcess("/usr/bin/python3",
                   {test::SourceDir() + "/tests/support/lodex_payload.py", "url-job", file, url});
    EXPECT_TRUE(built.Succeeded()) << built.errorOutput;
    std::string bytes = test::ReadFile(file);
    std::remove(file.c_str());
    TMemoryStream payload(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    TLodexJobParser parser(payload);
    std::string folder = parser.ExtractFile("doc.bin", 4);
    return test::ReadFile(folder + "doc.bin");
  }

  test::TempDir temp_{"jobtemp"};
};

// One URL entry succeeds, one fails with a 404 status, and one fails with no response. Even after
// the failures TEMP must be empty.
TEST_F(UrlEntries, DownloadReplacesTheEntryAndFailuresFailTheFile) {
  LocalWebServer server;
  EXPECT_EQ(Extract(server.Url("doc.pdf")), "downloaded body");
  try {
    Extract(server.Url("missing.pdf"));
    ADD_FAILURE() << "a 404 page was taken for the document";
  } catch (const EAgent& error) {
    EXPECT_EQ(std::string(error.what()),
              "The download of " + server.Url("missing.pdf") + " failed with HTTP status 404");
  }
  // A freshly chosen free port with no listener on it, so the request gets no answer.
  std::string nowhere = "http://127.0.0.1:" + std::to_string(test::FreeLocalPort()) + "/x";
  try {
    Extract(nowhere);
    ADD_FAILURE() << "no response was taken for a document";
  } catch (const EAgent& error) {
    EXPECT_EQ(std::string(error.what()), "The download of " + nowhere + " got no response");
  }
  EXPECT_TRUE(std::filesystem::is_empty(temp_.Path()));
}

} // namespace
} // namespace pellion
