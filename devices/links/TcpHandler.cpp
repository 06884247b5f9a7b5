#include "devices/links/TcpHandler.h"

#include "devices/links/TcpClient.h"
#include "printing/JsonKeys.h"
#include "server/SiteLists.h"

namespace pellion {

bool IsPlainTcpHost(const std::string& address) {
  if (address.empty())
    return false;
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7F || c == '/' || c == '@' || c == '?' || c == '#' || c == '[' ||
        c == ']' || c == '\\')
      return false;
  return true;
}

TTcpHandler::~TTcpHandler() {
  // Before the member goes: the read thread's last hand-over still reaches client_.
  if (client_)
    client_->Disconnect();
}

void TTcpHandler::Execute() {
  if (RefusedByEdition())
    return;
  const Json& data = Data();
  int32_t port = ReadJsonInt(data, "port", 0);
  std::string address = ReadJsonString(data, "address");
  int32_t timeout = ReadJsonInt(data, "timeout", 1000);
  int32_t receiveBufferSize = ReadJsonInt(data, "receive_buffer_size", 8192);
  if (port < 1 || !IsPlainTcpHost(address)) {
    Refuse("TCP Comm required parameters were not specified or are invalid");
    return;
  }
  std::string endpoint = address + ":" + std::to_string(port);
  if (CheckSite(endpoint) != sdAllowed) {
    Refuse("Cannot connect to `" + endpoint + "` because it's not in the allow list.");
    return;
  }
  client_ = std::make_unique<TTcpClient>();
  client_->SetReceiveBufferSize(receiveBufferSize);
  client_->Address = address;
  client_->Port = port;
  client_->Timeout = timeout;
  client_->OnReadData = [this] { DataReceived(); };
  // A client that did not connect has no thread: it can go at once.
  if (!OpenLink([this] { client_->Connect(); }, "Connected"))
    client_.reset();
}

void TTcpHandler::DataReceived() {
  SendReceived(client_->ReadData());
}

void TTcpHandler::PageCommand(const Json& data) {
  if (ReadJsonBool(data, "close", false)) {
    Finish();
    client_->Disconnect();
    return;
  }
  std::string text = ReadJsonString(data, "data");
  if (text.empty())
    return;
  if (int error = client_->Send(text))
    Refuse("Could not send data. Error code: " + std::to_string(error));
}

} // namespace pellion
