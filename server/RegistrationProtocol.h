#pragma once
// The texts of the registration exchange between instances and the master's handling of them.
// The texts are written by hand without blanks and read by plain text search: both sides are
// this program.

#include <cstdint>
#include <string>

#include "platform/net/Socket.h"
#include "server/AppInstanceManager.h"

namespace pellion {

class TServerCore;

std::string RegInstanceText(int32_t port, const TUserInfo& user);
std::string CheckHealthText(const std::string& uid);
std::string UnregInstanceText(int32_t port);

// The value after "name":" up to the next quote; empty when absent.
std::string ReadTextField(const std::string& message, const std::string& name);
// The decimal digits after "name":; 0 when absent.
int64_t ReadIntField(const std::string& message, const std::string& name);

// Reads one frame from `socket` and answers it (master side). firstByte as for
// TSocketJSONHelper::ReceiveMessage. False when no valid frame could be read.
bool HandleRegistrationMessage(TServerCore& core, TcpSocket& socket, uint8_t firstByte);

} // namespace pellion
