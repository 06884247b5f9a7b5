#pragma once
// Reading keys of page-supplied JSON by type: a value of another JSON type counts as absent, so
// its default applies (a "copies" sent as a string is no number).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "platform/Text.h"

namespace pellion {

std::string ReadJsonString(const Json& object, const char* key, const std::string& fallback = {});
// Numbers are taken as integers (a fraction is cut off) and clamped to the 32-bit range.
int32_t ReadJsonInt(const Json& object, const char* key, int32_t fallback);
// The same held at the 64-bit bounds, for a caller that checks the range itself: a number beyond
// them stays beyond every 32-bit range instead of wrapping into it.
std::optional<int64_t> ReadJsonInt64(const Json& object, const char* key);
double ReadJsonDouble(const Json& object, const char* key, double fallback);
bool ReadJsonBool(const Json& object, const char* key, bool fallback);
bool HasJsonKey(const Json& object, const char* key);

} // namespace pellion

namespace pellion {

bool IsBlankText(const std::string& text);
// Parses text from a page (sanitised first), within the nesting limit and the parse budget;
// raises EJsonText with the reader's error.
Json ParseJsonText(const std::string& text);
// The JSON reader's message of a parse failure, without the library's bracketed error id.
std::string JsonReaderMessage(const std::exception& error);

} // namespace pellion
