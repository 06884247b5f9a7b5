#pragma once
// A stable identifier of the machine that does not reveal the machine id: the SHA-256 of the
// trimmed machine id in upper-case hexadecimal.

#include <string>

namespace pellion {

inline constexpr const char* kDeviceIdNotAvailable = "DEVICE_ID_NOT_AVAILABLE";

// 64 upper-case hexadecimal digits, or "DEVICE_ID_NOT_AVAILABLE" when the file is missing,
// unreadable or blank. Never raises. `machineIdPath` is fixed in the agent; tests name others.
std::string GetDeviceId(const std::string& machineIdPath = "/etc/machine-id");

} // namespace pellion
