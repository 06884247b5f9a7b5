#pragma once
// The agent's end of a decoding helper (printing/files/DecodeWire.h): the child process that
// reads one document's images, frames or pages with the image library, the TIFF codec or the
// PDF engine, under an address-space and a CPU limit, and hands back each as PostScript code or
// pixels, read straight into the memory the canvas keeps. A file that crashes a decoder, loops
// in it or makes it allocate without end takes only the helper down: its call raises
// EDecodeHostLost, and the job fails with its kind's error. The helper leads a process group
// of its own, is killed with it when its page leaves (within kDecodeHostCancelLook), when a
// call overruns its deadline or when this object goes, and ends itself when the agent does.
// Used from one thread at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/AgentException.h"
#include "platform/InputLimits.h"
#include "platform/MemoryBudget.h"
#include "platform/image/ArgbBitmap.h"
#include "printing/canvas/PostScriptImage.h"
#include "printing/files/DecodeWire.h"

namespace pellion {

class TChannelProcess;
class TCUPSPrinter;

// The helper crashed, reached a limit, did not answer in time, or answered what it cannot have
// meant; the message says which.
PELLION_EXCEPTION(EDecodeHostLost, EAgent);

struct DecodeHostSetup {
  // Empty: the one installed with the agent (TDecodeHost::InstalledProgram). Tests and
  // benchmarks name theirs.
  std::string program;
  // 0: none (the sanitizers' runtime reserves far more address space than any limit).
  uint64_t addressSpace = kDecodeHostAddressSpace;
  std::chrono::seconds cpuTime = kDecodeHostCpuTime;
  std::chrono::milliseconds progressDeadline = kDecodeHostProgressDeadline;
};

// What a call brought back: its reply, the reply's text and its picture.
// The picture is charged to the agent's memory budget (in Code.Charge, or PixelsCharge), as
// long as it is kept.
struct TDecodeAnswer {
  DecodeReply Reply;
  std::string Text;
  TPostScriptImage Code;
  ArgbBitmap Pixels;
  TMemoryCharge PixelsCharge;
};

class TDecodeHost {
public:
  // What every helper is started with; tests and benchmarks set their program here.
  static DecodeHostSetup& Defaults();
  // The helper installed with the agent (InstalledHelperProgram, platform/CheckedProgram.h).
  static std::string InstalledProgram();

  // Starts the helper; raises EDecodeHostLost when it cannot. `printer`, when given, is the
  // printer whose page's leaving stops the helper (its StopWhenCancelled raises then); it is
  // asked only from this object's thread. `stopped`, when given, stops it as well (a worker's
  // helper whose job is ending), from any thread.
  explicit TDecodeHost(const TCUPSPrinter* printer, std::function<bool()> stopped = {},
                       const DecodeHostSetup& setup = Defaults());
  ~TDecodeHost();
  TDecodeHost(const TDecodeHost&) = delete;
  TDecodeHost& operator=(const TDecodeHost&) = delete;

  // Sends the request and waits for its whole answer. Raises EDecodeHostLost (the helper is
  // then ended, and every later call raises it again) or, once the page has gone, the
  // printer's error.
  TDecodeAnswer Call(const DecodeRequest& request, std::string_view text = {});

private:
  // The page has gone or the job is stopped.
  bool Stopped() const;
  // Room for a picture of `bytes` in the agent's memory budget: waited for while other
  // documents hold it (at most kMemoryBudgetWait, then taken anyway, so that documents that
  // wait for each other go on).
  TMemoryCharge TakeRoom(size_t bytes);
  // Reads `size` bytes of the answer, each wait at most the progress deadline.
  void Receive(void* into, size_t size);
  [[noreturn]] void Lose(const std::string& why);
  // The page has gone or the job is stopped: the helper is told to stop, then killed.
  [[noreturn]] void StopForPage();

  const TCUPSPrinter* printer_;
  std::function<bool()> stopped_;
  DecodeHostSetup setup_;
  std::unique_ptr<TChannelProcess> process_;
  std::string lost_;
};

} // namespace pellion
