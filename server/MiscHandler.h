#pragma once
// The handler of the small queries: one data reply and the closing reply, or an error reply.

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

} // namespace pellion
