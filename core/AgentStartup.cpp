/*
 * Runs the process-wide start-up settings an agent process needs before any other work.
 */
#include "core/AgentStartup.h"

#include <csignal>

#include "core/Branding.h"
#include "platform/Allocator.h"
#include "platform/ResourceLimits.h"

namespace pellion {

void StartAgentProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  TuneAllocatorForStreams();
  RaiseOpenFilesLimit();
  InitBrandingValues();
}

} // namespace pellion
