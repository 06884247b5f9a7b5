/*
 * Relays an IPP Get-Printer-Attributes request through the subscriber dispatcher to a private CUPS
 * server and checks the reply that comes back as JSON. GetPrinterAttributes builds the request
 * bytes with AppendAttribute. Relay wraps them with the device URI in an ipp_message text,
 * delivers it on a fake connection and returns the result object of the first text sent back.
 */
#include <gtest/gtest.h>

#include "server/SubscriberManager.h"
#include "support/Cupsd.h"
#include "support/FakeConnection.h"
#include "support/PrivateHome.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// Registering during static initialization makes gtest own the environment and set it up before
// any test runs. The pointer is kept only so that the call happens.
auto* cupsd = testing::AddGlobalTestEnvironment(new CupsdEnvironment);

void AppendAttribute(std::vector<uint8_t>& out, uint8_t tag, const std::string& name,
                     const std::string& value) {
  // Each attribute is the tag, a two-byte big-endian name length, the name, a two-byte value
  // length and the value. For example, "en" under the 27-byte name attributes-natural-language
  // gives the lengths 0x00 0x1B and 0x00 0x02.
  out.push_back(tag);
  out.push_back(static_cast<uint8_t>(name.size() >> 8));
  out.push_back(static_cast<uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(static_cast<uint8_t>(value.size() >> 8));
  out.push_back(static_cast<uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// IPP/2.0 Get-Printer-Attributes for `printerUri`.
std::vector<uint8_t> GetPrinterAttributes(const std::string& printerUri) {
  std::vector<uint8_t> request = {0x02, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x01};
  AppendAttribute(request, 0x47, "attributes-charset", "utf-8");
  AppendAttribute(request, 0x48, "attributes-natural-language", "en");
  AppendAttribute(request, 0x45, "printer-uri", printerUri);
  request.push_back(0x03);
  return request;
}

class IppRelayTest : public ::testing::Test {
protected:
  Json Relay(const std::string& uri, const std::vector<uint8_t>& bytes) {
    auto connection = std::make_shared<FakeConnection>();
    auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
    Json data = {{"device_uri", uri}, {"ipp_message", {{"data", bytes}}}};
    connection->Deliver(
        WriteJson(Json{{"id", 1}, {"type", "ipp_message"}, {"data", WriteJson(data)}}));
    auto texts = connection->Texts();
    // The count is checked right after Deliver with no wait, so the relay's texts must already be
    // on the connection when Deliver returns. An empty list yields a null Json instead of indexing
    // texts[0].
    EXPECT_EQ(texts.size(), 2u);
    return texts.empty() ? Json() : Json::parse(texts[0])["data"]["result"];
  }
  PrivateHome home_{"localhost:*\n"};
};

} // namespace

TEST_F(IppRelayTest, GetPrinterAttributesFromCups) {
  PrivateCupsd& cups = CupsdEnvironment::Get();
  std::string uri = "ipp://" + cups.Server() + "/printers/" + cups.RawQueue();
  Json result = Relay(uri, GetPrinterAttributes(uri));
  ASSERT_TRUE(result.contains("responseCode")) << WriteJson(result);
  EXPECT_EQ(result["responseCode"], 200);
  std::vector<uint8_t> response = result["responseData"].get<std::vector<uint8_t>>();
  ASSERT_GT(response.size(), 8u);
  EXPECT_EQ(response[2], 0x00); // status successful-ok
  EXPECT_EQ(response[3], 0x00);
  std::string text(response.begin(), response.end());
  EXPECT_NE(text.find(cups.RawQueue()), std::string::npos);
}

TEST_F(IppRelayTest, AnUnknownQueueIsAnIppErrorInsideA200) {
  PrivateCupsd& cups = CupsdEnvironment::Get();
  std::string uri = "ipp://" + cups.Server() + "/printers/no_such_queue";
  Json result = Relay(uri, GetPrinterAttributes(uri));
  EXPECT_EQ(result["responseCode"], 200);
  std::vector<uint8_t> response = result["responseData"].get<std::vector<uint8_t>>();
  ASSERT_GT(response.size(), 4u);
  EXPECT_EQ(response[2], 0x04); // client-error-not-found (0x0406)
  EXPECT_EQ(response[3], 0x06);
}
