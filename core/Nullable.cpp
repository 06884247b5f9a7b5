/*
 * Writes a nullable string, boolean or 32-bit value as one JSON member, all three through one
 * template: the value when HasValue is set, JSON null otherwise.
 */
#include "core/Nullable.h"

namespace pellion {
namespace {

template <typename T>
void AddNullableToJSON(Json& object, const std::string& name, const TNullable<T>& value) {
  // HasValue is tested first, so GetValue never raises ENullableError here.
  object[name] = value.HasValue ? Json(value.GetValue()) : Json(nullptr);
}

} // namespace

void AddNullableStringToJSON(Json& object, const std::string& name, const TNullableString& value) {
  AddNullableToJSON(object, name, value);
}

void AddNullableBooleanToJSON(Json& object, const std::string& name,
                              const TNullableBoolean& value) {
  AddNullableToJSON(object, name, value);
}

void AddNullableLongWordToJSON(Json& object, const std::string& name,
                               const TNullableLongWord& value) {
  AddNullableToJSON(object, name, value);
}

} // namespace pellion
