#include "devices/links/TcpHandler.h"

#include "devices/links/LinkParameters.h"
#include "devices/links/TcpClient.h"
#include "server/SiteLists.h"

namespace pellion {

TTcpHandler::~TTcpHandler() {
  StopWriting();
  // Before the member goes: the read thread's last hand-over still reaches client_.
  if (client_)
    client_->Disconnect();
}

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
  client_ = std::make_unique<TTcpClient>();
  client_->SetReceiveBufferSize(parameters->ReceiveBufferSize);
  client_->Address = parameters->Address;
  client_->Port = parameters->Port;
  client_->Timeout = parameters->Timeout;
  client_->OnReadData = [this] { DataReceived(); };
  client_->Backlog = Backlog();
  // A client that did not connect has no thread: it can go at once.
  if (!OpenLink([this] { client_->Connect(); }, "Connected"))
    client_.reset();
}

void TTcpHandler::DataReceived() {
  SendReceived(client_->ReadData());
}

void TTcpHandler::PageCommand(const Json& data) {
  TLinkCommand command = ReadLinkCommand(data);
  if (command.Close) {
    Finish();
    StopWriting();
    client_->Disconnect();
    return;
  }
  if (!command.Data.empty())
    WriteLater(std::string(command.Data));
}

std::string TTcpHandler::WriteToDevice(const std::string& bytes,
                                       const std::function<bool()>& stopped) {
  int error = client_->Send(bytes, LinkWriteWait(stopped));
  if (error == 0 || stopped() || PageGone())
    return "";
  return "Could not send data. Error code: " + std::to_string(error);
}

} // namespace pellion
