// Bytes on the scanner host's socket as either end gets them: the framer takes the messages
// out, in pieces whose sizes come from the first byte, and each message is taken apart as a
// request (the host's side) and as every kind of reply (the agent's side).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/scanning/SaneWire.h"

namespace {

template <typename Decode> void Try(const std::string& body, Decode decode) {
  try {
    pellion::SaneWireReader reader(body);
    decode(reader);
  } catch (const pellion::ESaneWire&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellion;
  if (size == 0)
    return 0;
  const size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A small maximum, so that lengths near it are reached.
  SaneWireFramer framer(4096);
  std::string body;
  try {
    for (size_t at = 0; at < stream.size(); at += piece) {
      framer.Feed(stream.substr(at, piece));
      while (framer.Next(body)) {
        Try(body, [](SaneWireReader& r) { SaneReadRequest(r); });
        Try(body, [](SaneWireReader& r) {
          std::vector<std::string> texts;
          SaneReadInitReply(r, texts);
        });
        Try(body, [](SaneWireReader& r) {
          std::vector<TSaneDeviceInfo> devices;
          SaneReadDevicesReply(r, devices);
        });
        Try(body, [](SaneWireReader& r) {
          SANE_Parameters parameters;
          SaneReadParametersReply(r, parameters);
        });
        Try(body, [](SaneWireReader& r) {
          if (r.U8()) {
            SaneWireOption option;
            SaneReadOption(r, option);
            // What the agent reads of a descriptor it was handed.
            const SANE_Option_Descriptor& d = option.descriptor;
            size_t seen = std::string(d.name).size();
            if (d.constraint_type == SANE_CONSTRAINT_WORD_LIST)
              for (SANE_Int i = 1; i <= d.constraint.word_list[0]; ++i)
                seen += static_cast<size_t>(d.constraint.word_list[i] & 1);
            if (d.constraint_type == SANE_CONSTRAINT_STRING_LIST)
              for (const SANE_String_Const* s = d.constraint.string_list; *s; ++s)
                seen += std::string(*s).size();
            (void)seen;
          }
        });
      }
    }
  } catch (const ESaneWire&) {
    // A length beyond the maximum ends the stream.
  }
  return 0;
}
