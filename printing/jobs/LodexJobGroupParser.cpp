/*
 * Parses a job group from its payload: a little-endian job count at byte 0, the length of the jobs
 * area at byte 4, the jobs area from byte 8, and a JSON index from the end of that area to the end
 * of the payload. The constructor checks the header and turns the index into Jobs. GetJob later
 * cuts one job's window out of the payload and parses it as a single job.
 */
#include "printing/jobs/LodexJobGroupParser.h"

#include "core/OstFileStream.h"
#include "platform/JsonKeys.h"
#include "platform/Stream.h"

namespace pellion {

namespace {

const char kIndexError[] = "Invalid LodexJobGroup: The data indexes are not consistent";

uint32_t ReadLittleEndian32(TStream& stream, int64_t offset) {
  uint8_t b[4];
  stream.SetPosition(offset);
  stream.ReadBuffer(b, 4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

} // namespace

TLodexJobGroupParser::TLodexJobGroupParser(TStream& payload) : payload_(payload) {
  int64_t size = payload_.GetSize();
  if (size < 8)
    throw EJobParser(kIndexError);
  Count = ReadLittleEndian32(payload_, 0);
  uint32_t jobsLength = ReadLittleEndian32(payload_, 4);
  // With a jobs length of 100 the index starts at byte 108; a length that runs past the payload is
  // refused.
  int64_t indexStart = 8 + int64_t{jobsLength};
  if (indexStart > size)
    throw EJobParser(kIndexError);
  std::string text(static_cast<size_t>(size - indexStart), '\0');
  payload_.SetPosition(indexStart);
  payload_.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  Json index = Json::array();
  // A blank index stays an empty array, so it passes only when Count is 0.
  if (!IsBlankText(text)) {
    try {
      index = ParseJsonText(text);
    } catch (const EJsonText& error) {
      throw EJobParser("Invalid LodexJobGroup: JSON data is not valid: " +
                       JsonReaderMessage(error));
    }
  }
  ValidateJobs(index);
}

TLodexJobGroupParser::~TLodexJobGroupParser() = default;

void TLodexJobGroupParser::ValidateJobs(const Json& index) {
  // Anything but an array counts as an index of that one element.
  const Json elements = index.is_array() ? index : Json::array({index});
  if (elements.size() != Count)
    throw EJobParser("Invalid LodexJobGroup: Jobs Count does not match JSON metadata value");
  for (const Json& element : elements) {
    if (!element.is_object() || !element.contains("startIndex") || !element.contains("endIndex"))
      throw EJobParser("Invalid LodexJobGroup: JSON metadata is not complete");
    Jobs.push_back({ReadJsonInt(element, "startIndex", 0), ReadJsonInt(element, "endIndex", 0)});
  }
}

TLodexGroupJob TLodexJobGroupParser::GetJob(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= Count)
    throw EJobParser("LodexJobGroup parsing error: Index overflow");
  const TLodexJobInfo& job = Jobs[static_cast<size_t>(index)];
  // Indexes count from the start of the jobs area: StartIndex 0 and EndIndex 99 give start 8 and
  // end 108.
  int64_t start = 8 + int64_t{job.StartIndex};
  int64_t end = 9 + int64_t{job.EndIndex};
  // A window may not start before the jobs area, run backwards or leave the payload.
  if (start < 8 || start > end || end > payload_.GetSize())
    throw EJobParser(kIndexError);
  TLodexGroupJob result;
  result.Window = std::make_unique<TOstFileStream>(payload_, static_cast<int32_t>(start),
                                                   static_cast<int32_t>(end));
  // The window is built first and handed to the parser, which reads it while it is constructed; a
  // parse error propagates, and the window goes with result.
  result.Parser = std::make_unique<TLodexJobParser>(*result.Window);
  return result;
}

} // namespace pellion
