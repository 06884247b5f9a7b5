/*
 * Writes the layout as JSON into a temporary folder, has the Python builder write the binary
 * message beside it, and reads that back; HexOf gives the layout's hex form.
 */
#include "support/LodexPayload.h"

#include <gtest/gtest.h>

#include "platform/Process.h"
#include "support/TestSupport.h"

namespace pellion::test {

std::string BuildLodexMessage(const Json& layout) {
  TempDir folder("payload");
  WriteFile(folder / "layout.json", layout.dump());
  ProcessResult built =
      RunProcess("/usr/bin/python3", {SourceDir() + "/tests/support/lodex_payload.py", "build",
                                      folder / "message.bin", folder / "layout.json"});
  EXPECT_TRUE(built.Succeeded()) << built.errorOutput;
  // On a failed build the test is already marked failed and an empty string comes back.
  return built.Succeeded() ? ReadFile(folder / "message.bin") : std::string();
}

std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    // High nibble first: byte 0xA5 gives "a5".
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

} // namespace pellion::test
