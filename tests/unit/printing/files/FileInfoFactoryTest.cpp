/*
 * Checks how TJobFileInfoFactory builds file infos from JSON. Each object needs a usable file name
 * and copy count, and then range checks for its kind. file_type, or for some values the file
 * name's extension, picks which derived class comes back, and absent or wrongly typed keys fall
 * back to defaults. FailureOf turns a thrown EAgent into its message, so each expected failure is
 * compared as text, and an empty string means the object was built.
 */
#include <gtest/gtest.h>

#include "printing/files/JobFileInfo.h"

namespace pellion {
namespace {

// Only EAgent is caught here; any other exception leaves the test and fails it, and a successful
// parse returns "".
std::string FailureOf(const std::string& text) {
  try {
    TJobFileInfoFactory::CreateFromJSON(Json::parse(text));
  } catch (const EAgent& error) {
    return error.what();
  }
  return "";
}

// copies must be a number above 0: zero, an absent key and the string "2" all fail alike.
// file_name must be a non-empty string. A JSON array fails with the file_name message.
TEST(FileInfoFactory, CommonKeyChecks) {
  const char* copies = "FileInfo invalid. Must have copies property and must be greater than 0";
  const char* name = "FileInfo invalid. Must have file_name property";
  EXPECT_EQ(FailureOf(R"({"file_name": "a.pdf", "copies": 0})"), copies);
  EXPECT_EQ(FailureOf(R"({"file_name": "a.pdf"})"), copies);
  EXPECT_EQ(FailureOf(R"({"file_name": "a.pdf", "copies": "2"})"), copies);
  EXPECT_EQ(FailureOf(R"({"file_name": "", "copies": 1})"), name);
  EXPECT_EQ(FailureOf(R"({"copies": 1})"), name);
  EXPECT_EQ(FailureOf(R"({"file_name": 5, "copies": 1})"), name);
  EXPECT_EQ(FailureOf(R"([1])"), name);
}

// When several keys are out of range, the message names the first one read. For file_type 5
// rotation 4 is reported before sizing 9, and for type 6 alignment 5 before orientation 9. Limits
// seen here: scale 0 fails and 1 passes; sizing 2 fails for types 5 and 8; alignment 4 passes,
// orientation 4 fails.
TEST(FileInfoFactory, KindRangeChecksInReadingOrder) {
  struct Case {
    const char* json;
    const char* failure;
  };
  const Case cases[] = {
      {R"({"file_type": 5, "rotation": 4, "sizing": 9})",
       "FileInfo invalid. PageRotation out of range"},
      {R"({"file_type": 5, "sizing": 2})", "FileInfo invalid. Sizing out of range"},
      {R"({"file_type": 5, "scale": 0})", "FileInfo invalid. Scale out of range"},
      {R"({"file_type": 5, "scale": 1})", ""},
      {R"({"file_type": 8, "rotation": -1})", "FileInfo invalid. PageRotation out of range"},
      {R"({"file_type": 8, "sizing": 2})", "FileInfo invalid. Sizing out of range"},
      {R"({"file_type": 6, "alignment": 5, "orientation": 9})",
       "FileInfo invalid. Alignment out of range"},
      {R"({"file_type": 6, "alignment": 4})", ""},
      {R"({"file_type": 6, "orientation": 4})", "FileInfo invalid. Orientation out of range"},
  };
  for (const Case& c : cases) {
    Json json = Json::parse(c.json);
    // Set after parsing so every case passes the common checks and only the kind's own keys can
    // fail it.
    json["file_name"] = "f";
    json["copies"] = 1;
    EXPECT_EQ(FailureOf(json.dump()), c.failure) << c.json;
  }
}

// file_type 5 yields TJobFilePDFInfo and file_type 6 TJobFileTXTInfo. Keys left out get the kind's
// defaults, such as black text at size 10 with a 0.5 left margin, and FileContentType -1 when the
// key is absent.
TEST(FileInfoFactory, KindsAndDefaults) {
  auto pdf = TJobFileInfoFactory::CreateFromJSON(Json::parse(
      R"({"file_name": "a.pdf", "copies": 2, "doc_name": "Doc", "file_content_type": 4,
          "file_type": 5, "range": "1-2", "manual_duplex": true, "scale": "7"})"));
  auto* info = dynamic_cast<TJobFilePDFInfo*>(pdf.get());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->FileName, "a.pdf");
  EXPECT_EQ(info->DocName, "Doc");
  EXPECT_EQ(info->Copies, 2);
  EXPECT_EQ(info->FileContentType, 4);
  EXPECT_EQ(info->Range, "1-2");
  EXPECT_TRUE(info->ManualDuplex);
  EXPECT_EQ(info->Scale, 100); // a string is no number: the default applies
  EXPECT_TRUE(info->AutoCenterV);
  EXPECT_TRUE(info->SupportsPassword());

  auto text = TJobFileInfoFactory::CreateFromJSON(
      Json::parse(R"({"file_name": "t.txt", "copies": 1, "file_type": 6})"));
  auto* txt = dynamic_cast<TJobFileTXTInfo*>(text.get());
  ASSERT_NE(txt, nullptr);
  EXPECT_EQ(txt->Color, "#000000");
  EXPECT_EQ(txt->FontSize, 10);
  EXPECT_DOUBLE_EQ(txt->MarginLeft, 0.5);
  EXPECT_EQ(txt->FileContentType, -1);
}

// With file_type 1 or 9 the class follows the last extension, matched without regard to case:
// "notes.week.odt" is office, but "a.odt.bin" is generic. An explicit type such as 2 wins over a
// ".pdf" name.
TEST(FileInfoFactory, DetectedKinds) {
  auto kindOf = [](const std::string& name, int fileType) {
    Json json = {{"file_name", name}, {"copies", 1}, {"file_type", fileType}};
    auto info = TJobFileInfoFactory::CreateFromJSON(json);
    if (dynamic_cast<TJobFileImageInfo*>(info.get()))
      return "image";
    if (dynamic_cast<TJobFileDocumentGenericInfo*>(info.get()))
      return "office";
    if (dynamic_cast<TJobFileGenericInfo*>(info.get()))
      return "generic";
    return "other";
  };
  EXPECT_STREQ(kindOf("report.DOCX", 1), "office");
  EXPECT_STREQ(kindOf("notes.odt", 9), "office");
  EXPECT_STREQ(kindOf("data.bin", -1), "generic");
  EXPECT_STREQ(kindOf("photo.png", 1), "image");
  EXPECT_STREQ(kindOf("scan.JPG", 1), "image");
  EXPECT_STREQ(kindOf("notes.week.odt", 1), "office");
  EXPECT_STREQ(kindOf("a.odt.bin", 1), "generic");
  EXPECT_STREQ(kindOf("x.pdf", 2), "office"); // an explicit kind is not detected
}

// Elements come back in array order. A JSON syntax error and a top-level object both throw EAgent,
// like an element that fails its own checks.
TEST(FileInfoFactory, ListsFromText) {
  auto list = TJobFileInfoFactory::CreateListFromText(
      R"([{"file_name": "a", "copies": 1}, {"file_name": "b", "copies": 3}])");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->FileName, "b");
  EXPECT_EQ(list[1]->Copies, 3);
  EXPECT_TRUE(TJobFileInfoFactory::CreateListFromText("[]").empty());
  EXPECT_THROW(TJobFileInfoFactory::CreateListFromText("[{"), EAgent);
  EXPECT_THROW(TJobFileInfoFactory::CreateListFromText(R"({"file_name": "a"})"), EAgent);
  // The first failing element fails the list.
  EXPECT_THROW(TJobFileInfoFactory::CreateListFromText(R"([{"file_name": "a", "copies": 1}, {}])"),
               EAgent);
}

// Folder "/tmp/pfgX/" plus FileName "/sub/a.txt" gives "/tmp/pfgX/sub/a.txt", with one slash at
// the join.
TEST(FileInfoFactory, FilePathDropsALeadingSlash) {
  TJobFileGenericInfo info;
  info.Folder = "/tmp/pfgX/";
  info.FileName = "/sub/a.txt";
  EXPECT_EQ(info.FilePath(), "/tmp/pfgX/sub/a.txt");
}

} // namespace
} // namespace pellion
