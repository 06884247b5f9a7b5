#pragma once
// A page's link to a TCP endpoint on the allow list ("tcp"): every block of bytes the endpoint
// sends becomes a data reply, and the page writes to it with follow-up messages.

#include "devices/links/StreamLinkHandler.h"
#include "devices/links/TcpClient.h"

namespace pellion {

class TTcpHandler : public TStreamLinkHandler<TTcpClient> {
public:
  using TStreamLinkHandler::TStreamLinkHandler;

  void Execute() override;

private:
  std::string WriteToDevice(const std::string& bytes,
                            const std::function<bool()>& stopped) override;
  std::string WriteErrorText(int error) override;
};

} // namespace pellion
