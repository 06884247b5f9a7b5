/*
 * Encodes and decodes the messages between the agent and its scanner host. SaneWireWriter appends
 * fields to a body and Message puts the 32-bit length in front of it. SaneWireFramer buffers
 * socket bytes and cuts out whole bodies, and SaneWireReader walks one body field by field,
 * raising ESaneWire when a field runs past its end. The Write functions turn library results into
 * replies on the host, and the matching Read functions rebuild them in the agent, so each pair
 * must write and read the same fields in the same order. Enum values taken off the wire are
 * range-checked before being cast.
 */
#include "devices/scanning/SaneWire.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/TcpConnect.h"

namespace pellion {

namespace {

// A wire number as one of the library's enums, checked before the cast: a value beyond an
// enum's range is no value of its type.
template <typename Enum> Enum Checked(int32_t value, Enum first, Enum last, const char* what) {
  // Compared as int32_t, so a negative wire value falls below `first` and is rejected rather than
  // wrapping.
  if (value < static_cast<int32_t>(first) || value > static_cast<int32_t>(last))
    throw ESaneWire(std::string("Unknown scanner option ") + what + " " + std::to_string(value));
  return static_cast<Enum>(value);
}

} // namespace

void SaneWireFramer::Feed(std::string_view bytes) {
  // Once every buffered byte has been taken out, the buffer is emptied before appending, so
  // consumed messages do not pile up. A partial message (at_ below size) is kept, and the new
  // bytes continue it.
  if (at_ > 0 && at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  }
  buffer_.append(bytes);
}

bool SaneWireFramer::Next(std::string& body) {
  uint32_t length = 0;
  const size_t have = buffer_.size() - at_;
  if (have < sizeof length)
    return false;
  // Copied with memcpy because the length may start at any offset in the buffer.
  std::memcpy(&length, buffer_.data() + at_, sizeof length);
  // Checked before the body has come, so a bad length fails at once instead of the framer
  // buffering up to it. With maxLength 1000, a length of 5000 throws as soon as its four bytes
  // arrive.
  if (length > maxLength_)
    throw ESaneWire("A scanner host message is too long (" + std::to_string(length) + " bytes)");
  // Cannot underflow, because `have` is at least 4 here. With have 10 and length 8, 6 bytes of
  // body are present, so it waits for more.
  if (have - sizeof length < length)
    return false;
  // The body is copied out, so it stays valid after a later Feed or Next clears the buffer.
  body.assign(buffer_, at_ + sizeof length, length);
  at_ += sizeof length + length;
  if (at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  }
  return true;
}

SaneWireWriter& SaneWireWriter::U8(uint8_t value) {
  body_.push_back(static_cast<char>(value));
  return *this;
}

SaneWireWriter& SaneWireWriter::I32(int32_t value) {
  // Host byte order, which the reader on the same machine expects.
  body_.append(reinterpret_cast<const char*>(&value), sizeof value);
  return *this;
}

SaneWireWriter& SaneWireWriter::Text(std::string_view text) {
  // A text or byte string goes out as its length, then its bytes, with no terminator.
  I32(static_cast<int32_t>(text.size()));
  body_.append(text);
  return *this;
}

std::string SaneWireWriter::Message() const {
  // body_ is left untouched, so Message can be called again.
  const uint32_t length = static_cast<uint32_t>(body_.size());
  std::string message(reinterpret_cast<const char*>(&length), sizeof length);
  message += body_;
  return message;
}

std::string_view SaneWireReader::Take(size_t size) {
  // Written as size against the bytes left, so at_ + size is never computed and cannot overflow.
  // The view points into the body the reader was given and lives only as long as that body.
  if (size > body_.size() - at_)
    throw ESaneWire("A message of the scanner host is cut short");
  std::string_view part = body_.substr(at_, size);
  at_ += size;
  return part;
}

uint8_t SaneWireReader::U8() {
  return static_cast<uint8_t>(Take(1)[0]);
}

int32_t SaneWireReader::I32() {
  int32_t value;
  std::memcpy(&value, Take(sizeof value).data(), sizeof value);
  return value;
}

std::string_view SaneWireReader::Text() {
  const int32_t size = I32();
  // A negative length is refused here, before the cast to size_t would turn it into a huge size.
  if (size < 0)
    throw ESaneWire("A message of the scanner host is cut short");
  return Take(static_cast<size_t>(size));
}

ESaneOp SaneWireReader::Op() {
  const uint8_t op = U8();
  // Accepts the operation codes from Init to Exit, which run without gaps.
  if (op < static_cast<uint8_t>(ESaneOp::Init) || op > static_cast<uint8_t>(ESaneOp::Exit))
    throw ESaneWire("Unknown scanner host operation " + std::to_string(op));
  return static_cast<ESaneOp>(op);
}

SANE_Status SaneWireReader::Status() {
  const int32_t status = I32();
  // A backend's own status, or a negative one, becomes SANE_STATUS_IO_ERROR.
  return status >= 0 && status < kSaneStatusTexts ? static_cast<SANE_Status>(status)
                                                  : SANE_STATUS_IO_ERROR;
}

SaneWireRequest SaneReadRequest(SaneWireReader& reader) {
  SaneWireRequest request;
  // Each case reads the fields in the order listed at ESaneOp. `text` stays a view into the
  // reader's body.
  request.op = reader.Op();
  switch (request.op) {
  case ESaneOp::Init:
  case ESaneOp::Exit:
    break;
  case ESaneOp::GetDevices:
    request.localOnly = reader.U8() != 0;
    break;
  case ESaneOp::Open:
    request.text = reader.Text();
    break;
  case ESaneOp::GetOptionDescriptor:
    request.handle = reader.I32();
    request.index = reader.I32();
    break;
  case ESaneOp::ControlOption:
    request.handle = reader.I32();
    request.index = reader.I32();
    request.action = Checked(reader.I32(), SANE_ACTION_GET_VALUE, SANE_ACTION_SET_AUTO, "action");
    request.text = reader.Text();
    break;
  case ESaneOp::Read:
    request.handle = reader.I32();
    request.most = reader.I32();
    break;
  case ESaneOp::Close:
  case ESaneOp::GetParameters:
  case ESaneOp::Start:
  case ESaneOp::Cancel:
    request.handle = reader.I32();
    break;
  }
  // Trailing bytes mean the two ends disagree about the operation, so the request is refused.
  if (!reader.AtEnd())
    throw ESaneWire("A scanner host request is longer than its operation's");
  return request;
}

void SaneWriteInitReply(SaneWireWriter& reply, SANE_Status status,
                        const std::vector<std::string>& statusTexts) {
  reply.I32(status);
  // Exactly kSaneStatusTexts texts are always written, padded with empty ones when fewer are
  // given, so the fixed-count reader stays in step.
  for (int text = 0; text < kSaneStatusTexts; ++text)
    reply.Text(static_cast<size_t>(text) < statusTexts.size() ? statusTexts[text] : "");
}

void SaneWriteDevicesReply(SaneWireWriter& reply, SANE_Status status, const SANE_Device** list) {
  // A null list with GOOD is sent as NO_MEM, so the counting loop never dereferences null. With
  // any status other than GOOD the count stays 0.
  if (status == SANE_STATUS_GOOD && !list)
    status = SANE_STATUS_NO_MEM;
  reply.I32(status);
  int32_t count = 0;
  while (status == SANE_STATUS_GOOD && list[count])
    ++count;
  reply.I32(count);
  // Null fields from the library go out as empty texts.
  auto text = [](SANE_String_Const s) { return std::string_view(s ? s : ""); };
  for (int32_t i = 0; i < count; ++i)
    reply.Text(text(list[i]->name))
        .Text(text(list[i]->vendor))
        .Text(text(list[i]->model))
        .Text(text(list[i]->type));
}

void SaneWriteParametersReply(SaneWireWriter& reply, SANE_Status status, const SANE_Parameters& p) {
  // Same field order as SaneReadParametersReply reads.
  reply.I32(status).I32(p.format).I32(p.last_frame).I32(p.bytes_per_line);
  reply.I32(p.pixels_per_line).I32(p.lines).I32(p.depth);
}

SANE_Status SaneReadInitReply(SaneWireReader& reply, std::vector<std::string>& statusTexts) {
  const SANE_Status status = reply.Status();
  statusTexts.clear();
  for (int i = 0; i < kSaneStatusTexts; ++i)
    statusTexts.emplace_back(reply.Text());
  return status;
}

SANE_Status SaneReadDevicesReply(SaneWireReader& reply, std::vector<TSaneDeviceInfo>& devices) {
  devices.clear();
  const SANE_Status status = reply.Status();
  const int32_t count = reply.I32();
  // The count is bounded before the loop, so a corrupt count cannot make it read or allocate
  // without limit.
  if (count < 0 || count > kSaneMaxListEntries)
    throw ESaneWire("A device list of the scanner host is too long");
  for (int32_t i = 0; i < count; ++i) {
    TSaneDeviceInfo device;
    device.name = reply.Text();
    device.vendor = reply.Text();
    device.model = reply.Text();
    device.type = reply.Text();
    devices.push_back(std::move(device));
  }
  return status;
}

SANE_Status SaneReadParametersReply(SaneWireReader& reply, SANE_Parameters& p) {
  // Reset first, so an unknown format leaves p.format at its zero value.
  p = {};
  SANE_Status status = reply.Status();
  const int32_t format = reply.I32();
  // A frame the library's type does not hold is no frame this agent can read.
  if (format < SANE_FRAME_GRAY || format > SANE_FRAME_BLUE)
    status = status == SANE_STATUS_GOOD ? SANE_STATUS_UNSUPPORTED : status;
  else
    p.format = static_cast<SANE_Frame>(format);
  // These fields are still read when the format was refused, so the whole reply is consumed.
  p.last_frame = reply.I32();
  p.bytes_per_line = reply.I32();
  p.pixels_per_line = reply.I32();
  p.lines = reply.I32();
  p.depth = reply.I32();
  return status;
}

bool SaneWireSend(int fd, std::string_view bytes) {
  // SendAll gives 0 when every byte went out.
  return SendAll(fd, bytes.data(), bytes.size()) == 0;
}

void SaneWriteOption(SaneWireWriter& writer, const SANE_Option_Descriptor& option) {
  auto text = [](SANE_String_Const s) { return std::string_view(s ? s : ""); };
  writer.Text(text(option.name)).Text(text(option.title)).Text(text(option.desc));
  writer.I32(option.type).I32(option.unit).I32(option.size).I32(option.cap);
  SANE_Constraint_Type constraint = option.constraint_type;
  // A constraint without its data is none.
  if ((constraint == SANE_CONSTRAINT_RANGE && !option.constraint.range) ||
      (constraint == SANE_CONSTRAINT_WORD_LIST && !option.constraint.word_list) ||
      (constraint == SANE_CONSTRAINT_STRING_LIST && !option.constraint.string_list))
    constraint = SANE_CONSTRAINT_NONE;
  writer.I32(constraint);
  switch (constraint) {
  case SANE_CONSTRAINT_RANGE:
    writer.I32(option.constraint.range->min)
        .I32(option.constraint.range->max)
        .I32(option.constraint.range->quant);
    break;
  case SANE_CONSTRAINT_WORD_LIST: {
    const SANE_Word* words = option.constraint.word_list;
    // The first word of a word list is its count. It is clamped to 0..kSaneMaxListEntries,
    // matching the bound the reader enforces.
    const int32_t count = std::max<int32_t>(0, std::min(words[0], kSaneMaxListEntries));
    writer.I32(count);
    for (int32_t i = 1; i <= count; ++i)
      writer.I32(words[i]);
    break;
  }
  case SANE_CONSTRAINT_STRING_LIST: {
    int32_t count = 0;
    // Stops at the null terminator or at the maximum, whichever comes first.
    while (option.constraint.string_list[count] && count < kSaneMaxListEntries)
      ++count;
    writer.I32(count);
    for (int32_t i = 0; i < count; ++i)
      writer.Text(option.constraint.string_list[i]);
    break;
  }
  default:
    break;
  }
}

void SaneReadOption(SaneWireReader& reader, SaneWireOption& option) {
  option.name = reader.Text();
  option.title = reader.Text();
  option.desc = reader.Text();
  SANE_Option_Descriptor& d = option.descriptor;
  // The descriptor's text pointers go into this option's own strings. Copying or moving the option
  // would leave them dangling.
  d = {};
  d.name = option.name.c_str();
  d.title = option.title.c_str();
  d.desc = option.desc.c_str();
  d.type = Checked(reader.I32(), SANE_TYPE_BOOL, SANE_TYPE_GROUP, "type");
  d.unit = Checked(reader.I32(), SANE_UNIT_NONE, SANE_UNIT_MICROSECOND, "unit");
  d.size = reader.I32();
  d.cap = reader.I32();
  d.constraint_type =
      Checked(reader.I32(), SANE_CONSTRAINT_NONE, SANE_CONSTRAINT_STRING_LIST, "constraint");
  // Bounds every list count before any entry is read.
  auto count = [&reader] {
    const int32_t n = reader.I32();
    if (n < 0 || n > kSaneMaxListEntries)
      throw ESaneWire("A scanner option list of the scanner host is too long");
    return n;
  };
  switch (d.constraint_type) {
  case SANE_CONSTRAINT_RANGE:
    option.range.min = reader.I32();
    option.range.max = reader.I32();
    option.range.quant = reader.I32();
    d.constraint.range = &option.range;
    break;
  case SANE_CONSTRAINT_WORD_LIST: {
    const int32_t n = count();
    // Rebuilt in the library's layout with the count first: n = 3 gives {3, a, b, c}.
    option.words.assign(1, n);
    for (int32_t i = 0; i < n; ++i)
      option.words.push_back(reader.I32());
    d.constraint.word_list = option.words.data();
    break;
  }
  case SANE_CONSTRAINT_STRING_LIST: {
    const int32_t n = count();
    option.strings.clear();
    for (int32_t i = 0; i < n; ++i)
      option.strings.emplace_back(reader.Text());
    // Built only after `strings` is complete, because growing that vector can move its strings and
    // invalidate earlier c_str pointers.
    option.stringList.clear();
    for (const std::string& s : option.strings)
      option.stringList.push_back(s.c_str());
    // The library's string lists end with a null pointer.
    option.stringList.push_back(nullptr);
    d.constraint.string_list = option.stringList.data();
    break;
  }
  // No default case is needed: Checked already limited constraint_type to these four values.
  case SANE_CONSTRAINT_NONE:
    break;
  }
}

} // namespace pellion
