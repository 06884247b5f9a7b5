/*
 * Tests how TFileBase turns a page range into work. ValidatePageRange checks the range text
 * against a page count, and BuildPageList expands it into page strings, reversed or split into
 * manual duplex passes. DoPrint joins the two on a RecordingFile: it fills an empty range, reports
 * each created job, and prompts between duplex passes. The last test shows a password being
 * decrypted once and only for kinds that have one.
 */
#include <gtest/gtest.h>

#include "printing/files/FileBase.h"

namespace pellion {
namespace {

using Pages = std::vector<std::string>;

// Blank text means the whole file. Every page must lie in 1..count, ranges must ascend, and items
// are separated by single commas with optional spaces. Signs, decimals, open ends and empty items
// all fail.
TEST(PageRange, ValidityOnAThreePageFile) {
  struct Case {
    const char* range;
    bool valid;
  };
  const Case cases[] = {
      {"", true},          {"   ", true},  {"1", true},      {"3", true},     {"1-3", true},
      {"1 - 2 , 3", true}, {"2-2", true},  {"0", false},     {"2-1", false},  {"4", false},
      {"1-", false},       {"-1", false},  {"1-2-3", false}, {"1,,2", false}, {"1,2,", false},
      {"a", false},        {"1-4", false}, {"+1", false},    {"1.5", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TFileBase::ValidatePageRange(c.range, 3), c.valid) << '"' << c.range << '"';
}

// BuildPageList does no validation itself: "3-1" quietly yields nothing and repeats are kept. The
// third argument reverses the whole list.
TEST(PageList, ItemsInOrderWithRepeats) {
  EXPECT_EQ(TFileBase::BuildPageList("5,1-3,3", false, false, 0), (Pages{"5", "1", "2", "3", "3"}));
  EXPECT_EQ(TFileBase::BuildPageList("1 - 2 , 3", false, false, 0), (Pages{"1", "2", "3"}));
  EXPECT_EQ(TFileBase::BuildPageList("3-1", false, false, 0), Pages{});
  EXPECT_EQ(TFileBase::BuildPageList("1-3", false, true, 0), (Pages{"3", "2", "1"}));
}

// Arguments are range, manual duplex, reverse and pass. Pass 0 gives the even pages from high to
// low and pass 1 the odd pages from low to high; reverse swaps the two. With "1-5", pass 0 is 4,2
// and pass 1 is 1,3,5; a single page leaves pass 0 empty.
TEST(PageList, ManualDuplexPasses) {
  EXPECT_EQ(TFileBase::BuildPageList("1-6", true, false, 0), (Pages{"6", "4", "2"}));
  EXPECT_EQ(TFileBase::BuildPageList("1-6", true, false, 1), (Pages{"1", "3", "5"}));
  EXPECT_EQ(TFileBase::BuildPageList("1-6", true, true, 0), (Pages{"1", "3", "5"}));
  EXPECT_EQ(TFileBase::BuildPageList("1-6", true, true, 1), (Pages{"6", "4", "2"}));
  EXPECT_EQ(TFileBase::BuildPageList("1-5", true, false, 0), (Pages{"4", "2"}));
  EXPECT_EQ(TFileBase::BuildPageList("1-5", true, false, 1), (Pages{"1", "3", "5"}));
  EXPECT_EQ(TFileBase::BuildPageList("1", true, false, 0), Pages{});
}

// A file of a fixed page count that records what it was asked to print.
class RecordingFile : public TFileBase {
public:
  RecordingFile(TJobFileInfo* info, int32_t pages)
      : TFileBase("/tmp/x", nullptr, info), pages_(pages) {}
  // Job ids come back as 101, 102, ..., so each id shows which PrintPages call produced it.
  uint32_t PrintPages(const TPageList& pages) override {
    printed.push_back(pages);
    return static_cast<uint32_t>(100 + printed.size());
  }
  int32_t GetPageCount() override { return pages_; }
  std::vector<TPageList> printed;

private:
  int32_t pages_;
};

// An empty range is written back into info as "1-<page count>" before printing, and the returned
// job id reaches OnJobCreated.
TEST(DoPrint, EmptyRangeBecomesTheWholeFile) {
  TJobFileGroupInfo info;
  info.FileName = "doc";
  std::vector<uint32_t> jobs;
  info.OnJobCreated = [&](uint32_t id) { jobs.push_back(id); };
  RecordingFile file(&info, 3);
  file.DoPrint();
  EXPECT_EQ(info.Range, "1-3");
  ASSERT_EQ(file.printed.size(), 1u);
  EXPECT_EQ(file.printed[0], (Pages{"1", "2", "3"}));
  EXPECT_EQ(jobs, (std::vector<uint32_t>{101}));
}

// The prompt carries DuplexMessage and falls between the two passes' jobs, so the user turns the
// paper after the first job is reported.
TEST(DoPrint, ManualDuplexPromptsBetweenTwoReportedJobs) {
  TJobFileGroupInfo info;
  info.FileName = "doc";
  info.Range = "1-6";
  info.ManualDuplex = true;
  info.DuplexMessage = "flip";
  std::vector<std::string> events;
  info.OnJobCreated = [&](uint32_t id) { events.push_back("job " + std::to_string(id)); };
  info.OnManualDuplex = [&](const std::string& text) { events.push_back("prompt " + text); };
  RecordingFile file(&info, 6);
  file.DoPrint();
  EXPECT_EQ(events, (std::vector<std::string>{"job 101", "prompt flip", "job 102"}));
  EXPECT_EQ(file.printed[0], (Pages{"6", "4", "2"}));
  EXPECT_EQ(file.printed[1], (Pages{"1", "3", "5"}));
}

// Validation runs before any printing, and the error text is prefixed with the file name.
TEST(DoPrint, InvalidRangeNamesTheFile) {
  TJobFileGroupInfo info;
  info.FileName = "report.pdf";
  info.Range = "4";
  RecordingFile file(&info, 3);
  try {
    file.DoPrint();
    FAIL();
  } catch (const EAgent& error) {
    EXPECT_STREQ(error.what(), "report.pdf: Invalid Page Range");
  }
  EXPECT_TRUE(file.printed.empty());
}

// The second GetPassword call reuses the first result without calling the callback again. A group
// info returns "" and never calls it.
TEST(Password, DecryptedOnceAndOnlyForKindsWithPasswords) {
  TJobFileDOCInfo doc;
  doc.Password = "secret";
  int calls = 0;
  doc.OnDecryptPassword = [&](const std::string& text) {
    ++calls;
    return "plain-" + text;
  };
  EXPECT_EQ(doc.GetPassword(), "plain-secret");
  EXPECT_EQ(doc.GetPassword(), "plain-secret");
  EXPECT_EQ(calls, 1);

  TJobFileGroupInfo group;
  group.Password = "secret";
  group.OnDecryptPassword = doc.OnDecryptPassword;
  EXPECT_EQ(group.GetPassword(), "");
  EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace pellion
