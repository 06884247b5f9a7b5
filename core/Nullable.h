#pragma once
// A value that may be absent (fields that CUPS or the system bus may or may not report), and
// the helpers that write one into a JSON object, absent as null.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/AgentException.h"
#include "platform/JsonWriter.h"

namespace pellion {

PELLION_EXCEPTION(ENullableError, EAgent);

template <typename T> class TNullable {
public:
  TNullable() = default;
  explicit TNullable(T value) : HasValue(true), value_(std::move(value)) {}

  // Raises ENullableError "Variable has no value" when empty.
  const T& GetValue() const {
    if (!HasValue)
      throw ENullableError("Variable has no value");
    return value_;
  }

  // No setter: a record that learns a new value replaces the nullable.
  bool HasValue = false;

private:
  T value_{};
};

// A date-time is a day count with the time of day as fraction.
using TDateTime = double;

using TNullableString = TNullable<std::string>;
using TNullableBoolean = TNullable<bool>;
using TNullableDateTime = TNullable<TDateTime>;
using TNullableLongWord = TNullable<uint32_t>;

// Each adds exactly one member `name` to `object`: the value, or null when empty.
void AddNullableStringToJSON(Json& object, const std::string& name, const TNullableString& value);
void AddNullableBooleanToJSON(Json& object, const std::string& name, const TNullableBoolean& value);
void AddNullableLongWordToJSON(Json& object, const std::string& name,
                               const TNullableLongWord& value);

} // namespace pellion
