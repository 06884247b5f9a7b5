/*
 * Reads resident sizes from the kernel's /proc status files, and resets this process's peak mark
 * through /proc/self/clear_refs.
 */
#include "support/ResidentSize.h"

#include <fstream>
#include <string>

namespace pellion::test {

namespace {
int64_t StatusBytes(const std::string& path, const std::string& field) {
  std::ifstream status(path);
  // A line reads like "VmRSS:   1234 kB": stoll skips the spaces and stops at the unit, and the
  // figure times 1024 gives bytes. The result is -1 when the field is not found.
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0)
      return std::stoll(line.substr(field.size() + 1)) * 1024;
  return -1;
}
} // namespace

bool ResetPeakResident() {
  std::ofstream refs("/proc/self/clear_refs");
  // Writing 5 asks the kernel to reset the peak resident size.
  refs << "5";
  refs.flush();
  return refs.good();
}

int64_t PeakResidentBytes() {
  return StatusBytes("/proc/self/status", "VmHWM");
}

int64_t ResidentBytes(pid_t pid) {
  return StatusBytes(pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status",
                     "VmRSS");
}

} // namespace pellion::test
