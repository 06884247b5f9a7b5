#pragma once
// A strict JSON reader for text from outside (a page's message, the JSON of a print job): it
// accepts and yields what nlohmann's parser does (numbers, escapes, UTF-8, a byte order mark,
// duplicate members: the last one wins at the first one's place), but without recursion, up to
// kMaxMessageNesting, and within a budget of what its values may take (kParseBudgetPerByte,
// kParseBudgetBase), so that a text of many small values is refused instead of taking many times
// its size. Where it differs from nlohmann, it takes what the JSON grammar allows: a number beyond
// the range of a double is kept as its text, and the escape of a surrogate without its other half
// is read as U+FFFD. The templates read any source of bytes (the page message reads the JSON text
// inside its "data" string through one); ReadJsonText reads a text of its own.

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <locale.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AgentException.h"
#include "platform/InputLimits.h"
#include "platform/JsonWriter.h"
#include "platform/MemoryBudget.h"
#include "platform/Text.h"

namespace pellion {

// A text that is no JSON, or one past the nesting limit or the parse budget.
PELLION_EXCEPTION(EJsonText, EAgent);

// One JSON text, all of it (a byte order mark and white space aside); throws EJsonText with
// "parse error at byte <offset>: <what>".
Json ReadJsonText(std::string_view text);

namespace jsonread {

inline constexpr int kEnd = -1;
// Why a parse stops when the agent's memory budget has no room left for its values.
inline constexpr const char* kAgentMemoryFullText = "more values than the agent has memory for now";

inline bool Continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return c >= low && c <= high;
}

// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF); 0 when there is none.
inline size_t Utf8SequenceAt(const unsigned char* p, const unsigned char* end) {
  size_t have = static_cast<size_t>(end - p);
  unsigned char lead = p[0];
  if (lead >= 0xC2 && lead <= 0xDF)
    return have >= 2 && Continuation(p[1]) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return have >= 3 && Continuation(p[1], low, high) && Continuation(p[2]) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return have >= 4 && Continuation(p[1], low, high) && Continuation(p[2]) && Continuation(p[3])
               ? 4
               : 0;
  }
  return 0;
}

// Appends the code point as UTF-8; returns the byte count.
inline int EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

template <class Source> int DecodeEscape(Source& in, char* out);

// The message text itself.
class TextSource {
public:
  explicit TextSource(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())), p_(begin_),
        end_(begin_ + text.size()) {}
  int Peek() const { return p_ == end_ ? kEnd : *p_; }
  void Skip() { ++p_; }
  size_t Offset() const { return static_cast<size_t>(p_ - begin_); }
  // Takes the longest run of string bytes that need no decoding: plain ASCII, eight bytes at a
  // time, and well-formed UTF-8 sequences, one after another without a call per character.
  std::string_view StringRun() {
    const unsigned char* start = p_;
    while (p_ != end_) {
      p_ += PlainJsonStringRun(
          std::string_view(reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_)));
      if (!TakeUtf8Run())
        break;
    }
    return {reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start)};
  }
  // Appends the run StringRun takes; false when there is none here.
  bool AppendRun(std::string& out) {
    std::string_view run = StringRun();
    out.append(run);
    return !run.empty();
  }
  // The escape after a backslash, decoded into `out` (up to 4 bytes); 0 when it is none.
  int TakeEscape(char* out) {
    Skip();
    return DecodeEscape(*this, out);
  }
  // The text from here on.
  std::string_view Ahead() const {
    return {reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_)};
  }
  // Up to `count` characters from here into `out`, left unread; returns how many.
  size_t Lookahead(char* out, size_t count) const {
    size_t have = std::min(count, static_cast<size_t>(end_ - p_));
    std::copy(p_, p_ + have, out);
    return have;
  }
  void Advance(size_t count) { p_ += count; }
  // Takes a well-formed UTF-8 sequence into `out`; 0 when there is none here.
  size_t TakeUtf8(char* out) {
    size_t length = p_ == end_ ? 0 : Utf8SequenceAt(p_, end_);
    for (size_t i = 0; i < length; ++i)
      out[i] = static_cast<char>(*p_++);
    return length;
  }

private:
  // Takes the UTF-8 sequences here; false when none is (ASCII, ill-formed or the end).
  bool TakeUtf8Run() {
    const unsigned char* start = p_;
    while (p_ != end_ && *p_ >= 0x80) {
      size_t run = TwoByteUtf8Run(p_, static_cast<size_t>(end_ - p_));
      if (run > 0) {
        p_ += run;
        continue;
      }
      size_t length = Utf8SequenceAt(p_, end_);
      if (length == 0)
        break;
      p_ += length;
    }
    return p_ != start;
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
};

// Each byte's value as a hexadecimal digit, -1 for the others.
struct HexDigits {
  int8_t value[256];
  constexpr HexDigits() : value() {
    for (int c = 0; c < 256; ++c)
      value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                 : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                        : -1;
  }
};
inline constexpr HexDigits kHexDigits;

// -1 for kEnd too.
inline int HexDigit(int c) {
  return c < 0 ? -1 : kHexDigits.value[c & 0xFF];
}

template <class Source> bool ReadHex4(Source& in, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = HexDigit(in.Peek());
    if (digit < 0)
      return false;
    in.Skip();
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return true;
}

// The character of a one-letter escape, the letter after the backslash; 0 for any other.
inline char OneLetterEscape(int letter) {
  switch (letter) {
  case '"':
  case '\\':
  case '/':
    return static_cast<char>(letter);
  case 'b':
    return '\b';
  case 'f':
    return '\f';
  case 'n':
    return '\n';
  case 'r':
    return '\r';
  case 't':
    return '\t';
  default:
    return 0;
  }
}

// The escape of a low surrogate stands next: its value into `low`; nothing is read.
template <class Source> bool LowSurrogateAhead(Source& in, uint32_t& low) {
  char ahead[6];
  if (in.Lookahead(ahead, sizeof ahead) < sizeof ahead || ahead[0] != '\\' || ahead[1] != 'u')
    return false;
  low = 0;
  for (size_t i = 2; i < sizeof ahead; ++i) {
    int digit = HexDigit(static_cast<unsigned char>(ahead[i]));
    if (digit < 0)
      return false;
    low = low << 4 | static_cast<uint32_t>(digit);
  }
  return low >= 0xDC00 && low <= 0xDFFF;
}

// Decodes the escape after a backslash into `out` (up to 4 bytes); 0 when it is none.
template <class Source> int DecodeEscape(Source& in, char* out) {
  int c = in.Peek();
  if (c == kEnd)
    return 0;
  in.Skip();
  if (char character = OneLetterEscape(c)) {
    out[0] = character;
    return 1;
  }
  switch (c) {
  case 'u': {
    uint32_t cp = 0;
    if (!ReadHex4(in, cp))
      return 0;
    // A surrogate without its other half is still JSON (a page's string cut inside a character
    // gives one): it stands for U+FFFD, and what follows it is read as it stands.
    uint32_t low = 0;
    if (cp >= 0xD800 && cp <= 0xDBFF && LowSurrogateAhead(in, low)) {
      for (int i = 0; i < 2; ++i) {
        in.Peek();
        in.Skip();
      }
      ReadHex4(in, low);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    return EncodeUtf8(cp, out);
  }
  default:
    return 0;
  }
}

inline locale_t CLocale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

// The members of an object being read, by name. A repeated name keeps its first place and takes
// the later value, as with nlohmann's parser; its own lookup is linear, so past a few members
// the names are found through an index instead (a page may send very many).
class MemberSlots {
public:
  explicit MemberSlots(Json& object)
      : members_(&object.get_ref<Json::object_t&>()), index_(ByName{members_}) {}

  Json& operator[](std::string_view name) {
    auto at = Find(name);
    if (at != members_->end())
      return at->second;
    members_->emplace_back(std::string(name), nullptr);
    if (!index_.empty() || members_->size() > kLinear)
      for (size_t i = index_.size(); i < members_->size(); ++i)
        index_.insert(i);
    return members_->back().second;
  }

private:
  static constexpr size_t kLinear = 16;
  struct ByName {
    using is_transparent = void;
    const Json::object_t* members;
    std::string_view Name(size_t i) const { return (members->begin() + i)->first; }
    bool operator()(size_t a, size_t b) const { return Name(a) < Name(b); }
    bool operator()(size_t a, std::string_view b) const { return Name(a) < b; }
    bool operator()(std::string_view a, size_t b) const { return a < Name(b); }
  };
  Json::object_t::iterator Find(std::string_view name) {
    if (index_.empty()) {
      for (auto it = members_->begin(); it != members_->end(); ++it)
        if (it->first == name)
          return it;
      return members_->end();
    }
    auto at = index_.find(name);
    return at == index_.end() ? members_->end() : members_->begin() + *at;
  }

  Json::object_t* members_;
  std::set<size_t, ByName> index_;
};

// What the values of one parse may still take, in bytes, counted as they are made: the slots
// of containers as they grow (with the copy a vector makes when it grows), string objects and
// their characters, member names and the index of a large object. Close to what the allocator
// really hands out for them, so that the budget bounds the parse's memory. What is taken is also
// charged to the agent's memory budget, in steps of kParseChargeStep: at once when it fits, else
// through `wait` when one is given (it charges `bytes` to `charge` or says no).
class TParseBudget {
public:
  using Wait = std::function<bool(TMemoryCharge& charge, size_t bytes)>;
  explicit TParseBudget(size_t textSize, Wait wait = {})
      : left_(textSize * kParseBudgetPerByte + kParseBudgetBase), wait_(std::move(wait)) {}
  bool Take(size_t bytes) {
    if (bytes > left_) {
      refused_ = true;
      return false;
    }
    left_ -= bytes;
    used_ += bytes;
    while (used_ > charge_.Bytes()) {
      if (!charge_.TryGrow(kParseChargeStep) && !(wait_ && wait_(charge_, kParseChargeStep))) {
        refused_ = agentRefused_ = true;
        return false;
      }
    }
    return true;
  }
  // A Take was refused: the text needs more than its own budget or than the agent has free.
  bool Refused() const { return refused_; }
  bool AgentRefused() const { return agentRefused_; }
  // What the parse charged to the agent: kept by whoever keeps the parsed value.
  TMemoryCharge TakeCharge() { return std::move(charge_); }

  static constexpr size_t kParseChargeStep = size_t(1) << 20;

  // A value's slot in its array or object (16 bytes, held twice over while a vector grows).
  static constexpr size_t kSlot = 48;
  // The heap object of a string, array or object value, with the allocator's overhead and what
  // the heap keeps around it.
  static constexpr size_t kHeapObject = 64;
  // A member beyond its value's slot: the name's place in the member vector (grown as above)
  // and its node in MemberSlots' index.
  static constexpr size_t kMember = 144;
  // A text's own characters, when they do not fit in the string object.
  static size_t Characters(size_t capacity) { return capacity < 16 ? 0 : capacity + 17; }

private:
  size_t left_;
  size_t used_ = 0;
  TMemoryCharge charge_{TMemoryBudget::Agent()};
  Wait wait_;
  bool refused_ = false;
  bool agentRefused_ = false;
};

template <class Source> class Reader {
public:
  Reader(Source& in, TParseBudget& budget) : in_(in), budget_(budget) {}

  // An optional byte order mark, one value, white space, the end.
  bool Document(Json& out) { return SkipByteOrderMark() && Value(out) && AtEnd(); }
  bool SkipByteOrderMark() {
    if (in_.Peek() != 0xEF)
      return true;
    in_.Skip();
    if (in_.Peek() != 0xBB)
      return Fail("a broken byte order mark");
    in_.Skip();
    if (in_.Peek() != 0xBF)
      return Fail("a broken byte order mark");
    in_.Skip();
    return true;
  }
  // As for nlohmann's lexer, a NUL character ends the text: what follows it is not read.
  bool AtEnd() {
    SkipSpace();
    int c = in_.Peek();
    return c == kEnd || c == 0 || Fail("more after the value");
  }
  void SkipSpace() {
    for (int c = in_.Peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = in_.Peek())
      in_.Skip();
  }
  bool Expect(char c, const char* what) {
    SkipSpace();
    if (in_.Peek() != static_cast<unsigned char>(c))
      return Fail(what);
    in_.Skip();
    return true;
  }

  // One value into `root`, which lies inside `depth` containers (without recursion: a page may
  // nest deeply, and is refused past kMaxMessageNesting).
  bool Value(Json& root, size_t depth = 0) {
    std::vector<TOpen> open;
    Json* slot = &root;
    for (;;) {
      bool opened = false;
      if (!Start(*slot, depth + open.size(), open, slot, opened))
        return false;
      if (opened)
        continue; // slot is the new container's first
      // After a whole value: the next element or member, or the end of containers.
      for (;;) {
        if (open.empty())
          return true;
        TOpen& container = open.back();
        const bool array = !container.Members;
        SkipSpace();
        int c = in_.Peek();
        if (c == ',') {
          in_.Skip();
          slot = array ? &container.Array->emplace_back() : Member(*container.Members);
          if (!slot)
            return false;
          break;
        }
        if (c != (array ? ']' : '}'))
          return Fail(array ? "no ',' or ']' in an array" : "no ',' or '}' in an object");
        in_.Skip();
        open.pop_back();
      }
    }
  }

  // After the opening quote; appends the decoded string.
  // The characters are counted as `out` grows beyond what it held (a reused name buffer once).
  bool String(std::string& out) {
    size_t charged = out.capacity();
    for (;;) {
      if (out.capacity() > charged) {
        if (!Take(TParseBudget::Characters(out.capacity()) - TParseBudget::Characters(charged)))
          return false;
        charged = out.capacity();
      }
      if (in_.AppendRun(out))
        continue;
      int c = in_.Peek();
      if (c == '"') {
        in_.Skip();
        return true;
      }
      if (c != '\\')
        return Fail(c == kEnd  ? "an unterminated string"
                    : c < 0x20 ? "a control character in a string"
                               : "ill-formed UTF-8 in a string");
      char decoded[4];
      int length = in_.TakeEscape(decoded);
      if (length == 0)
        return Fail("an invalid escape in a string");
      out.append(decoded, static_cast<size_t>(length));
    }
  }

  // A member's name and colon into `name`.
  bool MemberName(std::string& name) {
    if (!Expect('"', "no member name in an object"))
      return false;
    name.clear();
    return String(name) && Expect(':', "no ':' after a member name");
  }
  // A member's name and colon; the slot of its value (null on failure).
  Json* Member(MemberSlots& object) {
    return MemberName(key_) && TakeMember(key_) ? &object[key_] : nullptr;
  }
  // Counts a member named `name` in the budget; false (failed) past it.
  bool TakeMember(const std::string& name) {
    return Take(TParseBudget::kMember + TParseBudget::Characters(name.size()));
  }
  // Counts `bytes` in the budget; false (failed) past it.
  bool Take(size_t bytes) {
    return budget_.Take(bytes) ||
           Fail(budget_.AgentRefused() ? kAgentMemoryFullText
                                       : "more values than the text's size allows");
  }
  // Reads the numbers of "ipp_message"."data" in a root object into bytes (a binary value), so
  // that a large IPP request costs its bytes, not a JSON value for each.
  void ReadIppBytes() { ippBytes_ = true; }
  // The last scalar read was a number beyond the range of a double, kept as its text.
  bool NumberKeptAsText() const { return numberKeptAsText_; }

  // The text of the last number read, as written.
  const std::string& NumberText() const { return number_; }

  const std::string& Error() const { return error_; }
  bool Fail(const char* what) {
    if (error_.empty())
      error_ = std::string(what) + " at byte " + std::to_string(in_.Offset());
    return false;
  }

  // Refuses a container that would lie inside `depth` others at the limit.
  bool NestingAllowed(size_t depth) {
    static const std::string what =
        "nesting deeper than " + std::to_string(kMaxMessageNesting) + " levels";
    return depth < kMaxMessageNesting || Fail(what.c_str());
  }

private:
  // An array (no Members) or an object being read.
  struct TOpen {
    Json::array_t* Array = nullptr;
    std::unique_ptr<MemberSlots> Members;
    bool IppMessage = false; // the "ipp_message" object of the root object
  };

  // The array being started is "data" of the root's "ipp_message".
  bool InIppBytes(const std::vector<TOpen>& open) const {
    return ippBytes_ && open.size() == 2 && open[0].Members && open[1].IppMessage && key_ == "data";
  }

  // The byte an element of an IPP request stands for, as the request's reader takes it: the
  // low 8 bits of an integer, or of a fraction's integer part; none for any other value.
  static std::optional<uint8_t> ByteOf(const Json& number) {
    if (number.is_number_integer())
      return static_cast<uint8_t>(number.get<int64_t>() & 0xFF);
    if (number.is_number_float() && std::fabs(number.get<double>()) < 9.0e18)
      return static_cast<uint8_t>(static_cast<int64_t>(number.get<double>()) & 0xFF);
    return std::nullopt;
  }

  // After the '[' of an IPP request's numbers (at least one element): read into bytes, each
  // counted as one byte. At an element that is no byte the array goes on as an ordinary one
  // (which the request's reader then refuses), its bytes so far as numbers.
  bool ByteArray(Json& slot, std::vector<TOpen>& open, Json*& next, bool& opened) {
    std::vector<uint8_t> bytes;
    Json number;
    for (;;) {
      SkipSpace();
      int c = in_.Peek();
      if (c != '-' && !(c >= '0' && c <= '9'))
        return OrdinaryArray(slot, bytes, nullptr, open, next, opened);
      if (!Number(number))
        return false;
      auto byte = ByteOf(number);
      if (!byte)
        return OrdinaryArray(slot, bytes, &number, open, next, opened);
      const size_t capacity = bytes.capacity();
      bytes.push_back(*byte);
      if (bytes.capacity() != capacity && !Take(bytes.capacity() - capacity))
        return false;
      SkipSpace();
      c = in_.Peek();
      if (c == ',') {
        in_.Skip();
        continue;
      }
      if (c != ']')
        return Fail("no ',' or ']' in an array");
      in_.Skip();
      slot = Json::binary(std::move(bytes));
      return true;
    }
  }

  // The byte array as an ordinary open array: its bytes as numbers, then `read` (an element
  // already read) when there is one, else the next element's slot.
  bool OrdinaryArray(Json& slot, const std::vector<uint8_t>& bytes, Json* read,
                     std::vector<TOpen>& open, Json*& next, bool& opened) {
    slot = Json::array();
    TOpen& container = open.emplace_back();
    container.Array = &slot.get_ref<Json::array_t&>();
    for (uint8_t byte : bytes) {
      if (!Take(TParseBudget::kSlot))
        return false;
      container.Array->emplace_back(byte);
    }
    if (read) {
      if (!Take(TParseBudget::kSlot))
        return false;
      container.Array->push_back(std::move(*read));
      opened = false; // after a whole element
      return true;
    }
    next = &container.Array->emplace_back();
    opened = true;
    return true;
  }

  // A scalar or an empty container into `slot`, which lies inside `depth` containers, or the
  // start of a container: then it is open and `next` is its first slot.
  bool Start(Json& slot, size_t depth, std::vector<TOpen>& open, Json*& next, bool& opened) {
    numberKeptAsText_ = false;
    if (!Take(TParseBudget::kSlot))
      return false;
    SkipSpace();
    int c = in_.Peek();
    switch (c) {
    case '{':
    case '[': {
      if (!NestingAllowed(depth) || !Take(TParseBudget::kHeapObject))
        return false;
      in_.Skip();
      bool array = c == '[';
      slot = array ? Json::array() : Json::object();
      SkipSpace();
      if (in_.Peek() == (array ? ']' : '}')) {
        in_.Skip();
        return true;
      }
      if (array && InIppBytes(open))
        return ByteArray(slot, open, next, opened);
      const bool ippMessage =
          !array && ippBytes_ && open.size() == 1 && open[0].Members && key_ == "ipp_message";
      TOpen& container = open.emplace_back();
      container.IppMessage = ippMessage;
      if (array) {
        container.Array = &slot.get_ref<Json::array_t&>();
        next = &container.Array->emplace_back();
      } else {
        container.Members = std::make_unique<MemberSlots>(slot);
        next = Member(*container.Members);
      }
      opened = true;
      return next != nullptr;
    }
    case '"': {
      in_.Skip();
      std::string text;
      if (!Take(TParseBudget::kHeapObject) || !String(text))
        return false;
      slot = std::move(text);
      return true;
    }
    case 't':
      return Literal("true") && (slot = true, true);
    case 'f':
      return Literal("false") && (slot = false, true);
    case 'n':
      return Literal("null") && (slot = nullptr, true);
    default:
      if (c == '-' || (c >= '0' && c <= '9'))
        return Number(slot);
      return Fail(c == kEnd ? "the text ends where a value should be" : "no value");
    }
  }

  bool Literal(const char* word) {
    for (const char* p = word; *p; ++p) {
      if (in_.Peek() != static_cast<unsigned char>(*p))
        return Fail("an invalid literal");
      in_.Skip();
    }
    return true;
  }

  bool Digits() {
    size_t before = number_.size();
    for (int c = in_.Peek(); c >= '0' && c <= '9'; c = in_.Peek()) {
      number_ += static_cast<char>(c);
      in_.Skip();
    }
    return number_.size() > before;
  }

  // As nlohmann's lexer: an integer is unsigned when it fits, signed when negative and it fits,
  // else (like every number with a fraction or exponent) a double, which must be finite.
  bool Number(Json& slot) {
    number_.clear();
    bool negative = in_.Peek() == '-';
    if (negative) {
      number_ += '-';
      in_.Skip();
    }
    if (in_.Peek() == '0') {
      number_ += '0';
      in_.Skip();
    } else if (!Digits()) {
      return Fail("an invalid number");
    }
    bool integer = true;
    if (in_.Peek() == '.') {
      integer = false;
      number_ += '.';
      in_.Skip();
      if (!Digits())
        return Fail("an invalid number");
    }
    if (in_.Peek() == 'e' || in_.Peek() == 'E') {
      integer = false;
      number_ += static_cast<char>(in_.Peek());
      in_.Skip();
      if (in_.Peek() == '+' || in_.Peek() == '-') {
        number_ += static_cast<char>(in_.Peek());
        in_.Skip();
      }
      if (!Digits())
        return Fail("an invalid number");
    }
    if (integer) {
      errno = 0;
      if (negative) {
        long long value = std::strtoll(number_.c_str(), nullptr, 10);
        if (errno == 0) {
          slot = static_cast<int64_t>(value);
          return true;
        }
      } else {
        unsigned long long value = std::strtoull(number_.c_str(), nullptr, 10);
        if (errno == 0) {
          slot = static_cast<uint64_t>(value);
          return true;
        }
      }
    }
    double value = strtod_l(number_.c_str(), nullptr, CLocale());
    if (!std::isfinite(value)) {
      // No double holds it: kept as the text it is, which a reader of numbers takes for none.
      if (!Take(TParseBudget::kHeapObject + TParseBudget::Characters(number_.size())))
        return false;
      slot = number_;
      numberKeptAsText_ = true;
      return true;
    }
    slot = value;
    return true;
  }

  Source& in_;
  TParseBudget& budget_;
  bool numberKeptAsText_ = false;
  bool ippBytes_ = false;
  std::string error_;
  std::string key_;
  std::string number_;
};

} // namespace jsonread
} // namespace pellion
