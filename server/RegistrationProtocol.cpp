/*
 * Builds and reads the registration frames exchanged between agent instances and the master. The
 * texts are written by concatenation in a fixed order and read back by searching for "name":
 * prefixes. HandleRegistrationMessage reads one frame and acts on reg_instance, unreg_instance or
 * check_health_instance. Each action takes effect only when the connection's peer socket belongs
 * to a known uid; registration and health checks also require the claimed sid to equal it. User
 * and domain travel Base64-encoded, while the sid and the port are written as they are.
 */
#include "server/RegistrationProtocol.h"

#include <charconv>

#include "platform/InputLimits.h"
#include "server/ServerCore.h"
#include "server/SocketUtils.h"

namespace pellion {

namespace {
// kRegMissing answers every refused registration, not only one with missing fields.
const char* const kRegOk = R"({"action":"reg_instance","status":"ok"})";
const char* const kRegMissing =
    R"({"action":"reg_instance","status":"error","reason":"missing_fields"})";
const char* const kHealthOk = R"({"action":"check_health_instance","status":"ok"})";
const char* const kHealthRemoved = R"({"action":"check_health_instance","status":"removed"})";
} // namespace

std::string RegInstanceText(int32_t port, const TUserInfo& user) {
  return R"({"action":"reg_instance","port":)" + std::to_string(port) + R"(,"user":")" +
         TSocketJSONHelper::EncodeBase64(user.UserName) + R"(","domain":")" +
         TSocketJSONHelper::EncodeBase64(user.Domain) + R"(","sid":")" + user.Uid + R"("})";
}

std::string CheckHealthText(const std::string& uid) {
  return R"({"action":"check_health_instance","sid":")" + uid + R"("})";
}

std::string UnregInstanceText(int32_t port) {
  return R"({"action":"unreg_instance","port":)" + std::to_string(port) + "}";
}

// Returns the value after the first occurrence of the key; escapes are not undone. Without a
// closing quote, the rest of the message is returned. Example: {"sid":"S-1"} with name "sid" gives
// "S-1".
std::string ReadTextField(const std::string& message, const std::string& name) {
  std::string key = "\"" + name + "\":\"";
  size_t start = message.find(key);
  if (start == std::string::npos)
    return {};
  start += key.size();
  size_t end = message.find('"', start);
  return message.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int64_t ReadIntField(const std::string& message, const std::string& name) {
  std::string key = "\"" + name + "\":";
  size_t start = message.find(key);
  if (start == std::string::npos)
    return 0;
  start += key.size();
  size_t end = start;
  // At most 10 digits are read. A sign or blank right after the colon stops the loop at once,
  // giving 0. Example: "port":8080} gives 8080.
  while (end < message.size() && end - start < 10 && message[end] >= '0' && message[end] <= '9')
    ++end;
  int64_t value = 0;
  // With no digits from_chars leaves value at 0. Ten digits always fit in int64, and callers check
  // the port range.
  std::from_chars(message.data() + start, message.data() + end, value);
  return value;
}

bool HandleRegistrationMessage(TServerCore& core, TcpSocket& socket, uint8_t firstByte) {
  std::string message;
  if (!TSocketJSONHelper::ReceiveMessage(&socket, message, firstByte, kRegistrationFrameWaitMs))
    return false;
  std::string action = ReadTextField(message, "action");
  // An unknown action is ignored but still counts as a frame read (true).
  if (action != "reg_instance" && action != "unreg_instance" && action != "check_health_instance")
    return true;
  // The sender must be who it says: the owner of the connection's other end.
  std::string senderUid =
      TSocketJSONHelper::GetUidTextOfConnection(socket.PeerEndpoint(), socket.LocalEndpoint());
  if (action == "reg_instance") {
    TUserInfo user;
    user.UserName = TSocketJSONHelper::DecodeBase64(ReadTextField(message, "user"));
    user.Domain = TSocketJSONHelper::DecodeBase64(ReadTextField(message, "domain"));
    user.Uid = ReadTextField(message, "sid");
    int64_t port = ReadIntField(message, "port");
    // The port must lie in 1–65535, and the claimed sid must be non-empty and equal to the peer's
    // uid.
    bool valid = !user.Uid.empty() && port > 0 && port <= 65535 && !senderUid.empty() &&
                 user.Uid == senderUid;
    if (valid)
      core.RegistryAdd(static_cast<int32_t>(port), user);
    // A reply goes out whether the registration was accepted or refused.
    TSocketJSONHelper::SendMessage(&socket, valid ? kRegOk : kRegMissing);
  } else if (action == "unreg_instance") {
    int64_t port = ReadIntField(message, "port");
    // No reply is sent; the registry removes only the entry with this port and the sender's uid.
    if (port > 0 && port <= 65535 && !senderUid.empty())
      core.RegistryRemovePort(static_cast<int32_t>(port), senderUid);
  } else {
    std::string uid = ReadTextField(message, "sid");
    // RegistryTouch is also false on an instance that is not master, so the answer is then
    // "removed".
    bool alive = !senderUid.empty() && uid == senderUid && core.RegistryTouch(uid);
    TSocketJSONHelper::SendMessage(&socket, alive ? kHealthOk : kHealthRemoved);
  }
  return true;
}

} // namespace pellion
