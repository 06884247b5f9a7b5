/*
 * Records the call stack at the moment an agent exception is built.
 */
#include "platform/AgentException.h"

#include <execinfo.h>

namespace pellion {

std::vector<void*> CaptureStack(int skip) {
  void* addresses[64];
  int count = backtrace(addresses, 64);
  std::vector<void*> frames;
  for (int i = 1 + skip; i < count; ++i)
    frames.push_back(addresses[i]);
  return frames;
}

// Skip 1 drops the constructor's own frame, so Frames starts where the exception was made.
EAgent::EAgent(const std::string& message) : std::runtime_error(message), frames_(CaptureStack(1)) {}

} // namespace pellion
