#pragma once
// The handler of the small queries: one data reply and the closing reply, or an error reply.

#include "server/Capability.h"
#include "server/Subscriber.h"

namespace pellion {

class TMiscHandler : public TSubscriber {
public:
  using TSubscriber::TSubscriber;
  // Never throws: a failure becomes an error reply (ekQuery) and the closing reply.
  void Execute() override;

  static Json GetFontsJSON();
  static Json GetSerialPortsJSON();
  Json GetScannersJSON();
  Json GetSessionCertificateJSON();
  Json GetAppInstancesJSON();
  // Failures are answered inside the result ({"result": text}), not as error replies.
  Json RelayIPPMessage();
  Json EditSiteLists();
  static Json GetVideoInputsJSON() { return Json::array(); }

private:
  Json Answer();
};

// The server's own requests: the small queries, answered by TMiscHandler. Printer, scanner and
// Bluetooth answers come through the device query providers (server/DeviceQueries.h).
class TSmallQueriesCapability : public ICapability {
public:
  std::vector<int> TextTypes() const override;
  std::shared_ptr<TSubscriber> CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                                 int typeCode, const std::string& id,
                                                 Json data) override;
};

} // namespace pellion
