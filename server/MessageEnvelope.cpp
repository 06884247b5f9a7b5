#include "server/MessageEnvelope.h"

#include "platform/JsonReader.h"
#include "platform/JsonTeardown.h"

namespace pellion {

namespace {

using namespace jsonread;

// The content of a string of the message text, decoded as it is read: the JSON text that a
// "data" member holds. It ends at the string's closing quote, which it leaves to the message.
class EscapedSource {
public:
  explicit EscapedSource(TextSource& outer) : outer_(outer) {}
  int Peek() {
    if (at_ < count_)
      return static_cast<unsigned char>(decoded_[at_]);
    int c = outer_.Peek();
    if (c == '"' || c == kEnd || failed_)
      return kEnd;
    if (c != '\\' && c < 0x80 && c >= 0x20)
      return c;
    if (!DecodeNext())
      return kEnd;
    return static_cast<unsigned char>(decoded_[0]);
  }
  void Skip() {
    if (at_ < count_)
      ++at_;
    else
      outer_.Skip();
  }
  size_t Offset() const { return outer_.Offset(); }
  std::string_view StringRun() {
    if (at_ < count_) {
      // A decoded character: plain unless it is one byte that means something in a string.
      if (count_ - at_ == 1 && PlainJsonStringRun(std::string_view(decoded_ + at_, 1)) == 0)
        return {};
      std::string_view run(decoded_ + at_, count_ - at_);
      at_ = count_;
      return run;
    }
    if (failed_)
      return {};
    // What needs no decoding in the message needs none in the data text either: quotes and
    // backslashes of the data text come escaped.
    std::string_view run = outer_.StringRun();
    if (!run.empty() || outer_.Peek() != '\\' || !DecodeNext())
      return run;
    // An escape: its character goes on the run unless it means something in a string.
    return StringRun();
  }
  // Appends the string's characters up to the next one that is not plain (or a decoded
  // character that is); false when there is none here. The forms a page's JSON writer gives the
  // data text (its escapes behind the message's escaped backslash: \\n, \\u00XX, \\\\, \\\")
  // are decoded straight from the message, without a call per character.
  bool AppendRun(std::string& out) {
    const size_t before = out.size();
    if (at_ == count_ && !failed_) {
      for (;;) {
        outer_.AppendRun(out);
        // The escapes that follow, gathered for one append.
        std::string_view ahead = outer_.Ahead();
        char decoded[256];
        size_t have = 0;
        size_t used = 0;
        while (have + 4 <= sizeof decoded && ahead.size() - used >= 2 && ahead[used] == '\\' &&
               ahead[used + 1] == '\\') {
          size_t taken = 0;
          int length = PlainEscape(ahead.substr(used + 2), decoded + have, taken);
          if (length == 0)
            break;
          have += static_cast<size_t>(length);
          used += 2 + taken;
        }
        if (used == 0)
          break;
        out.append(decoded, have);
        outer_.Advance(used);
      }
    }
    out.append(StringRun());
    return out.size() != before;
  }
  // The data text's escape after its backslash, decoded into `out`; 0 when it is none. One that
  // stands plain in the message is read there at once.
  int TakeEscape(char* out) {
    Skip();
    if (at_ == count_ && !failed_) {
      size_t used = 0;
      int length = PlainEscape(outer_.Ahead(), out, used);
      if (length != 0) {
        outer_.Advance(used);
        return length;
      }
    }
    return DecodeEscape(*this, out);
  }
  // Reads the rest of the string up to its closing quote; false when the message text is broken
  // there (which makes the whole message no JSON).
  bool Drain() {
    at_ = count_ = 0;
    while (!failed_) {
      outer_.StringRun();
      int c = outer_.Peek();
      if (c == '"')
        return true;
      if (!DecodeNext())
        break;
      at_ = count_;
    }
    return false;
  }
  bool Failed() const { return failed_; }
  // Up to `count` characters of the data text from here into `out`, left unread; fewer where the
  // string ends or breaks.
  size_t Lookahead(char* out, size_t count) const {
    size_t have = 0;
    for (size_t i = at_; i < count_ && have < count; ++i)
      out[have++] = decoded_[i];
    TextSource scout(outer_.Ahead());
    while (have < count && !failed_) {
      int c = scout.Peek();
      if (c == '"' || c == kEnd)
        break;
      char piece[4] = {static_cast<char>(c)};
      int length = 1;
      if (c == '\\' || c >= 0x80 || c < 0x20)
        length = DecodeStandIn(scout, piece);
      else
        scout.Skip();
      if (length == 0)
        break;
      for (int i = 0; i < length && have < count; ++i)
        out[have++] = piece[i];
    }
    return have;
  }

private:
  // The data text's escape (after its backslash) as it stands in the message at `ahead`, when
  // every character of it stands there plain or as the message's \\ or \" (no surrogate): its
  // character into `out`, the message bytes it takes into `used`; 0 for any other escape.
  static int PlainEscape(std::string_view ahead, char* out, size_t& used) {
    if (ahead.empty())
      return 0;
    switch (ahead[0]) {
    case '\\':
      if (ahead.size() < 2 || (ahead[1] != '\\' && ahead[1] != '"'))
        return 0;
      out[0] = ahead[1];
      used = 2;
      return 1;
    case 'u': {
      if (ahead.size() < 5)
        return 0;
      uint32_t cp = 0;
      for (size_t i = 1; i < 5; ++i) {
        int digit = HexDigit(static_cast<unsigned char>(ahead[i]));
        if (digit < 0)
          return 0;
        cp = cp << 4 | static_cast<uint32_t>(digit);
      }
      if (cp >= 0xD800 && cp <= 0xDFFF)
        return 0;
      used = 5;
      return EncodeUtf8(cp, out);
    }
    case '"':
      return 0; // the end of the message's string
    default: {
      char character = OneLetterEscape(static_cast<unsigned char>(ahead[0]));
      if (character == 0)
        return 0;
      out[0] = character;
      used = 1;
      return 1;
    }
    }
  }

  // The escape or UTF-8 sequence at `in`, decoded into `out`; 0 when it is broken or a control
  // character stands there.
  static int DecodeStandIn(TextSource& in, char* out) {
    int c = in.Peek();
    if (c == '\\') {
      in.Skip();
      return DecodeEscape(in, out);
    }
    return c >= 0x80 ? static_cast<int>(in.TakeUtf8(out)) : 0;
  }

  // Decodes the escape or UTF-8 sequence at the outer position; false (failed) when it is
  // broken or a control character stands there.
  bool DecodeNext() {
    at_ = 0;
    count_ = 0;
    int length = DecodeStandIn(outer_, decoded_);
    if (length == 0) {
      failed_ = true;
      return false;
    }
    count_ = static_cast<size_t>(length);
    return true;
  }

  TextSource& outer_;
  char decoded_[4] = {};
  size_t at_ = 0;
  size_t count_ = 0;
  bool failed_ = false;
};

[[noreturn]] void Malformed(const std::string& error) {
  throw EMalformedMessage("Invalid JSON message: " + error);
}

// A "data" member's string (after its opening quote), parsed as the JSON text it holds.
void ReadDataText(Reader<TextSource>& outer, TextSource& in, TParseBudget& budget,
                  TPageMessage& message) {
  EscapedSource text(in);
  Reader<EscapedSource> inner(text, budget);
  inner.ReadIppBytes();
  Json data;
  JsonTeardown teardown(data);
  bool parsed = inner.Document(data);
  if (!text.Drain())
    outer.Fail("a broken \"data\" string");
  else
    in.Skip(); // its closing quote
  message.Data = parsed ? std::move(data) : Json::object();
  message.DataError = parsed ? std::string() : "\"data\": " + inner.Error();
}

bool IntegerText(const std::string& number) {
  return number.find_first_of(".eE") == std::string::npos;
}

bool ReadEnvelope(Reader<TextSource>& reader, TextSource& in, TParseBudget& budget,
                  TPageMessage& message) {
  in.Skip(); // '{'
  message.Envelope = Json::object();
  MemberSlots members(message.Envelope);
  reader.SkipSpace();
  if (in.Peek() == '}') {
    in.Skip();
    return true;
  }
  std::string name;
  for (;;) {
    if (!reader.MemberName(name) || !reader.TakeMember(name))
      return false;
    reader.SkipSpace();
    if (name != "data") {
      Json& value = members[name];
      if (!reader.Value(value, 1))
        return false;
      if (name == "id") {
        const bool asText = value.is_string() && reader.NumberKeptAsText();
        message.IdNumberText = (value.is_number() || asText) && IntegerText(reader.NumberText())
                                   ? reader.NumberText()
                                   : std::string();
        // A number beyond a double's range with a fraction or exponent is no id, as any other.
        if (asText && message.IdNumberText.empty())
          value = nullptr;
      }
    } else if (in.Peek() == '"') {
      in.Skip();
      ReadDataText(reader, in, budget, message);
      if (!reader.Error().empty())
        return false;
    } else {
      Json ignored;
      if (!reader.Value(ignored, 1))
        return false;
      message.Data = Json::object();
      message.DataError.clear();
    }
    reader.SkipSpace();
    int c = in.Peek();
    if (c != '}' && c != ',')
      return reader.Fail("no ',' or '}' in an object");
    in.Skip();
    if (c == '}')
      return true;
  }
}

} // namespace

TPageMessage::~TPageMessage() {
  DismantleJson(Envelope);
  DismantleJson(Data);
}

TPageMessage ParsePageMessage(std::string_view text, TParseBudget::Wait wait) {
  TextSource in(text);
  TParseBudget budget(text.size(), std::move(wait));
  Reader<TextSource> reader(in, budget);
  TPageMessage message;
  if (!reader.SkipByteOrderMark())
    Malformed(reader.Error());
  reader.SkipSpace();
  bool read =
      in.Peek() == '{' ? ReadEnvelope(reader, in, budget, message) : reader.Value(message.Envelope);
  if (budget.Refused()) {
    // The refusal of the data text is its DataError; of the envelope, the reader's error.
    std::string why = !reader.Error().empty() ? reader.Error() : message.DataError;
    std::string id;
    bool idRead = false;
    if (message.Envelope.is_object()) {
      auto it = message.Envelope.find("id");
      if (it != message.Envelope.end() && it->is_string()) {
        id = it->get<std::string>();
        idRead = true;
      } else if (!message.IdNumberText.empty()) {
        id = message.IdNumberText;
        idRead = true;
      }
    }
    throw EMessageOverBudget("Invalid JSON message: " + why, std::move(id), idRead);
  }
  if (!read || !reader.AtEnd())
    Malformed(reader.Error());
  message.Charge = budget.TakeCharge();
  return message;
}

} // namespace pellion
