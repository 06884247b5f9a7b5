#pragma once
// Frees a parsed value without allocating. nlohmann's destructor flattens a container onto a
// vector it allocates first, so freeing a large value while unwinding from a failed allocation
// would itself fail and end the process. Taken apart from the leaves up instead, each container
// is empty by the time it is freed, and an empty one allocates nothing. Recurses once per level:
// for values within kMaxMessageNesting, as every parsed message is.

#include <vector>

#include "platform/JsonWriter.h"

namespace pellion {

inline void DismantleJson(Json& value) noexcept {
  if (value.is_array()) {
    auto& items = value.get_ref<Json::array_t&>();
    while (!items.empty()) {
      DismantleJson(items.back());
      items.pop_back();
    }
  } else if (value.is_object()) {
    // The ordered map is a vector of members underneath: its back is freed without a search.
    auto& members =
        static_cast<std::vector<Json::object_t::value_type>&>(value.get_ref<Json::object_t&>());
    while (!members.empty()) {
      DismantleJson(members.back().second);
      members.pop_back();
    }
  }
}

// Dismantles a value when it goes out of scope, also while an exception unwinds.
class JsonTeardown {
public:
  explicit JsonTeardown(Json& value) : value_(value) {}
  ~JsonTeardown() { DismantleJson(value_); }
  JsonTeardown(const JsonTeardown&) = delete;
  JsonTeardown& operator=(const JsonTeardown&) = delete;

private:
  Json& value_;
};

} // namespace pellion
