#pragma once
// The agent's JSON text form: objects as { "name" : value, ... }, arrays as [a, b], {} when empty.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace pellion {

using Json = nlohmann::ordered_json;

} // namespace pellion

// dump()'s serializer is compiled once, in JsonWriter.cpp, and every other source calls that copy:
// less to compile, and a test program built without optimisation runs the agent's own code, whose
// stack depth its tests measure, instead of an unoptimised copy of its own.
extern template class nlohmann::detail::serializer<pellion::Json>;

namespace pellion {

std::string WriteJson(const Json& value);

// Appends the bytes as one JSON string, each byte as the code point of the same value (so the
// text is valid UTF-8 whatever the bytes), escaped as WriteJson escapes strings. One pass, for
// device data of any size.
void AppendLatin1JsonString(std::string& out, std::string_view bytes);

// The length of the leading bytes that a JSON string holds as they stand: printable ASCII
// other than the quote and the backslash. Eight bytes at a time, for device data of any size.
size_t PlainJsonStringRun(std::string_view bytes);

// A request member's value as text: a string unchanged, any other value as its JSON text.
std::string JsonValueText(const Json& value);

} // namespace pellion
