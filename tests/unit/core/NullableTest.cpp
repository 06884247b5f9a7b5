/*
 * Pins the nullable value wrappers: reading an empty one throws, and the JSON helpers write an
 * absent value as null and a present one in its plain JSON form, replacing any member of the same
 * name in place.
 */
#include <gtest/gtest.h>

#include "core/Nullable.h"

using namespace pellion;

TEST(Nullable, HoldsOrLacksAValue) {
  TNullableString empty;
  EXPECT_FALSE(empty.HasValue);
  try {
    // GetValue on a default-constructed wrapper must throw ENullableError with exactly this
    // message.
    empty.GetValue();
    FAIL() << "no exception";
  } catch (const ENullableError& error) {
    EXPECT_STREQ(error.what(), "Variable has no value");
  }
  TNullableLongWord number(7);
  EXPECT_TRUE(number.HasValue);
  EXPECT_EQ(number.GetValue(), 7u);
  TNullableDateTime date(45000.5);
  EXPECT_DOUBLE_EQ(date.GetValue(), 45000.5);
  // The throw must also be catchable as EAgent, so callers catching the general error type see it.
  EXPECT_THROW(TNullableBoolean().GetValue(), EAgent);
}

TEST(Nullable, JsonMembers) {
  struct Case {
    std::function<void(Json&)> add;
    // The exact text WriteJson must produce for the resulting one-member object.
    std::string expected;
  } cases[] = {
      {[](Json& o) { AddNullableStringToJSON(o, "s", TNullableString()); }, "{ \"s\" : null }"},
      {[](Json& o) { AddNullableStringToJSON(o, "s", TNullableString("")); }, "{ \"s\" : \"\" }"},
      {[](Json& o) { AddNullableStringToJSON(o, "s", TNullableString("a\"b")); },
       "{ \"s\" : \"a\\\"b\" }"},
      {[](Json& o) { AddNullableBooleanToJSON(o, "b", TNullableBoolean(false)); },
       "{ \"b\" : false }"},
      {[](Json& o) { AddNullableBooleanToJSON(o, "b", TNullableBoolean(true)); },
       "{ \"b\" : true }"},
      {[](Json& o) { AddNullableBooleanToJSON(o, "b", TNullableBoolean()); }, "{ \"b\" : null }"},
      {[](Json& o) { AddNullableLongWordToJSON(o, "n", TNullableLongWord(4294967295u)); },
       "{ \"n\" : 4294967295 }"},
      {[](Json& o) { AddNullableLongWordToJSON(o, "n", TNullableLongWord(0)); }, "{ \"n\" : 0 }"},
      {[](Json& o) { AddNullableLongWordToJSON(o, "n", TNullableLongWord()); }, "{ \"n\" : null }"},
  };
  // The cases require an empty string to stay distinct from null, a quote to be escaped, false not
  // to collapse to null, and the largest 32-bit value to be written without sign or rounding.
  for (const auto& c : cases) {
    Json object = Json::object();
    c.add(object);
    EXPECT_EQ(WriteJson(object), c.expected);
  }
}

TEST(Nullable, AddsExactlyOneMemberInOrder) {
  Json object = {{"first", 1}};
  AddNullableStringToJSON(object, "name", TNullableString("x"));
  AddNullableLongWordToJSON(object, "count", TNullableLongWord());
  AddNullableStringToJSON(object, "name", TNullableString()); // replaces, adds nothing
  // The replaced member keeps its place between first and count, which shows the key is
  // overwritten, not appended a second time.
  EXPECT_EQ(WriteJson(object), "{ \"first\" : 1, \"name\" : null, \"count\" : null }");
}
