#include "devices/links/LinkParameters.h"

#include <gtest/gtest.h>

using namespace pellion;

// A port beyond 65535 would be checked against the allow list as itself but connected to modulo
// 65536 (70000 reaches 4464).
TEST(LinkParameters, ATcpPortIsOneOf1To65535) {
  struct Case {
    Json port;
    bool accepted;
  } cases[] = {{0, false}, {1, true}, {65535, true}, {65536, false}, {70000, false}, {-1, false},
               {1e12, false}};
  for (const Case& c : cases) {
    auto parameters = ReadTcpLinkParameters({{"address", "127.0.0.1"}, {"port", c.port}});
    EXPECT_EQ(parameters.has_value(), c.accepted) << c.port;
    if (parameters) {
      EXPECT_EQ(parameters->Endpoint(), "127.0.0.1:" + c.port.dump());
    }
  }
}
