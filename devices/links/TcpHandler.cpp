/*
 * Opens a page's TCP link. Execute checks the edition, the parameters and the allow list in that
 * order, and refuses at the first check that fails. It then sets up a TTcpClient whose data and
 * room come back to this link, and connects it through OpenLink. Writes reach the endpoint through
 * WriteToDevice.
 */
#include "devices/links/TcpHandler.h"

#include "devices/links/LinkParameters.h"
#include "devices/links/TcpClient.h"
#include "server/SiteLists.h"

namespace pellion {

void TTcpHandler::Execute() {
  if (RefusedByEdition())
    return;
  std::optional<TTcpLinkParameters> parameters = ReadTcpLinkParameters(Data());
  if (!parameters) {
    Refuse("TCP Comm required parameters were not specified or are invalid");
    return;
  }
  std::string endpoint = parameters->Endpoint();
  if (CheckSite(endpoint) != sdAllowed) {
    Refuse("Cannot connect to `" + endpoint + "` because it's not in the allow list.");
    return;
  }
  device_ = std::make_unique<TTcpClient>();
  device_->SetReceiveBufferSize(parameters->ReceiveBufferSize);
  device_->Address = parameters->Address;
  device_->Port = parameters->Port;
  device_->Timeout = parameters->Timeout;
  device_->OnReadData = [this] { DataReceived(); };
  device_->Backlog = Backlog();
  // A client that did not connect has no thread: it can go at once.
  if (!OpenLink([this] { device_->Connect(); }, "Connected"))
    device_.reset();
}

std::string TTcpHandler::WriteToDevice(const std::string& bytes,
                                       const std::function<bool()>& stopped) {
  int error = device_->Send(bytes, LinkWriteWait(stopped));
  // A send that fails while the write was stopped, or after the page has gone, gives empty text,
  // so only errors the page can still see are reported.
  if (error == 0 || stopped() || PageGone())
    return "";
  return WriteErrorText(error);
}

std::string TTcpHandler::WriteErrorText(int error) {
  return "Could not send data. Error code: " + std::to_string(error);
}

} // namespace pellion
