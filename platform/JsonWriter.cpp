#include "platform/JsonWriter.h"

namespace pellion {
namespace {

void Write(const Json& value, std::string& out) {
  switch (value.type()) {
  case Json::value_t::object: {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += "{ ";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first)
        out += ", ";
      first = false;
      out += Json(it.key()).dump();
      out += " : ";
      Write(it.value(), out);
    }
    out += " }";
    return;
  }
  case Json::value_t::array: {
    out += "[";
    bool first = true;
    for (const auto& element : value) {
      if (!first)
        out += ", ";
      first = false;
      Write(element, out);
    }
    out += "]";
    return;
  }
  default:
    // Scalars: nlohmann's text is locale-free and escapes strings as JSON requires.
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

} // namespace

std::string WriteJson(const Json& value) {
  std::string out;
  Write(value, out);
  return out;
}

std::string JsonValueText(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace pellion
