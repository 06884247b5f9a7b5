#include "core/DeviceId.h"

#include "core/SHA256.h"
#include "core/Utils.h"
#include "platform/Process.h"

namespace pellion {

std::string GetDeviceId(const std::string& machineIdPath) {
  std::string machineId;
  try {
    // Read through cat: the exit status does not matter, an empty output means "no id".
    machineId = TrimControlsAndBlanks(RunProcess("/bin/cat", {machineIdPath}).output);
  } catch (...) {
  }
  if (machineId.empty())
    return kDeviceIdNotAvailable;
  return SHA256ToHex(SHA256OfString(machineId));
}

} // namespace pellion
