#include "core/AgentStartup.h"

#include <csignal>

#include "core/Branding.h"
#include "platform/Allocator.h"

namespace pellion {

void StartAgentProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  TuneAllocatorForStreams();
  InitBrandingValues();
}

} // namespace pellion
