// The upgrade head parser fed in two pieces (the split taken from the first byte), then the
// upgrade checks on a complete head.
#include <cstddef>
#include <cstdint>

#include "platform/net/HttpHead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  size_t split = data[0] % size;
  const uint8_t* input = data + 1;
  size_t length = size - 1;
  split = split > length ? length : split;

  pellion::HttpHeadParser parser;
  size_t consumed = 0;
  auto state = parser.Feed(input, split, consumed);
  if (state == pellion::HttpHeadParser::State::NeedMore)
    state = parser.Feed(input + split, length - split, consumed);
  if (state == pellion::HttpHeadParser::State::Complete) {
    std::string error;
    if (auto accept = pellion::WebSocketAcceptFor(parser.Head(), error))
      pellion::UpgradeResponse(*accept);
    parser.Head().Origin();
    parser.Head().Header("Sec-WebSocket-Key");
  }
  return 0;
}
