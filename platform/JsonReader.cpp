/*
 * Parses one whole text within a budget scaled to its size, throwing EJsonText with the reader's
 * error.
 */
#include "platform/JsonReader.h"

namespace pellion {

Json ReadJsonText(std::string_view text) {
  jsonread::TextSource in(text);
  jsonread::TParseBudget budget(text.size());
  jsonread::Reader<jsonread::TextSource> reader(in, budget);
  Json value;
  if (!reader.Document(value))
    throw EJsonText("parse error: " + reader.Error());
  return value;
}

} // namespace pellion
