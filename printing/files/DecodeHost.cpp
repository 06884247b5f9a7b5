/*
 * Runs the decoding helper as a child process and carries each request over the process's socket.
 * Call writes the request and its text, then Receive reads the reply, its text and any picture;
 * sizes are taken from a reply only after DecodeReplyHolds has accepted it. The first failure is
 * recorded in lost_ by Lose or StopForPage, which end the helper and raise EDecodeHostLost, and
 * every later Call raises again without using the socket. Pictures are charged to the agent's
 * memory budget through TakeRoom before their buffers are filled.
 */
#include "printing/files/DecodeHost.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/EventLog.h"
#include "platform/CheckedProgram.h"
#include "platform/Process.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

namespace {

constexpr const char* kHostProgram = "pellion-decodehost";
// How long the helper may take to end after its Exit has been answered (it ends at once).
constexpr int kExitWaitMs = 1000;

} // namespace

DecodeHostSetup& TDecodeHost::Defaults() {
  // The setup is built once, on first use; callers change the returned reference for every helper
  // started later.
  static DecodeHostSetup setup = [] {
    DecodeHostSetup defaults;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Either sanitizer's shadow memory alone is terabytes of address space.
    defaults.addressSpace = 0;
#endif
    return defaults;
  }();
  return setup;
}

std::string TDecodeHost::InstalledProgram() {
  return InstalledHelperProgram(kHostProgram);
}

TDecodeHost::TDecodeHost(const TCUPSPrinter* printer, std::function<bool()> stopped,
                         const DecodeHostSetup& setup)
    : printer_(printer), stopped_(std::move(stopped)), setup_(setup) {
  // An empty program in the setup means the installed one, and an empty lookup result means no
  // helper can be started.
  const std::string program = setup.program.empty() ? InstalledProgram() : setup.program;
  if (program.empty())
    throw EDecodeHostLost(std::string("The decoding helper could not be started: ") + kHostProgram +
                          " is not installed beside the agent");
  try {
    // The CPU time is the helper's to give to each image, frame or page it decodes.
    process_ = std::make_unique<TChannelProcess>(
        program, std::vector<std::string>{std::to_string(setup.cpuTime.count())},
        HelperProcessOptions(setup.addressSpace, 0));
  } catch (const EProcessError& error) {
    // A start failure is raised as EDecodeHostLost, the same error a later loss of the helper
    // raises.
    throw EDecodeHostLost(std::string("The decoding helper could not be started: ") + error.what());
  }
}

TDecodeHost::~TDecodeHost() {
  // A lost helper has already been killed or waited for, and one that no longer runs needs no
  // Exit.
  if (!lost_.empty() || !process_->Running())
    return;
  // A helper that ends as asked leaves its end to itself; one that does not is killed.
  DecodeRequest exit;
  exit.Op = EDecodeOp::Exit;
  if (DecodeWireWrite(process_->Fd(), &exit, sizeof exit))
    process_->WaitForExit(kExitWaitMs);
  // Kill also runs after a successful wait, so a helper that outlasts kExitWaitMs is not left
  // behind.
  process_->Kill();
}

void TDecodeHost::Lose(const std::string& why) {
  // Only the first loss kills and logs; its reason, with how the process ended, stays in lost_ and
  // is raised again each time.
  if (lost_.empty()) {
    process_->Kill();
    lost_ = why + " (" + process_->EndText() + ")";
    if (auto log = GetAppLog())
      log->Warning("Decoding helper: " + lost_);
  }
  throw EDecodeHostLost(lost_);
}

void TDecodeHost::StopForPage() {
  if (lost_.empty()) {
    // SIGTERM gives the helper kDecodeHostStopGrace to end on its own before it is killed.
    process_->Signal(SIGTERM);
    if (!process_->WaitForExit(static_cast<int>(kDecodeHostStopGrace.count())))
      process_->Kill();
    lost_ = "The decoding was stopped";
  }
  // When the printer's StopWhenCancelled raises, its error replaces EDecodeHostLost.
  if (printer_)
    printer_->StopWhenCancelled();
  throw EDecodeHostLost(lost_);
}

bool TDecodeHost::Stopped() const {
  // Cancelled is a callable that may be empty, so it is tested before it is called.
  return (printer_ && printer_->Cancelled && printer_->Cancelled()) || (stopped_ && stopped_());
}

TMemoryCharge TDecodeHost::TakeRoom(size_t bytes) {
  TMemoryBudget& budget = TMemoryBudget::Agent();
  TMemoryCharge charge;
  if (budget.CanEverHold(bytes))
    charge = TMemoryCharge::Take(
        budget, bytes, [this] { return Stopped(); }, kMemoryBudgetWait);
  // Not taken means too large for the budget, stopped, or timed out; only a stop ends the helper,
  // otherwise the room is taken anyway so the document goes on.
  if (!charge.Taken()) {
    if (Stopped())
      StopForPage();
    charge = TMemoryCharge::TakeAnyway(budget, bytes);
  }
  return charge;
}

void TDecodeHost::Receive(void* into, size_t size) {
  char* at = static_cast<char*>(into);
  const int fd = process_->Fd();
  auto deadline = std::chrono::steady_clock::now() + setup_.progressDeadline;
  while (size > 0) {
    if (Stopped())
      StopForPage();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      Lose("The decoding helper did not answer in time");
    pollfd ready{fd, POLLIN, 0};
    // Each poll waits at most kDecodeHostCancelLook, so Stopped is checked at that interval even
    // while the deadline is far away.
    const int polled =
        poll(&ready, 1, static_cast<int>(std::min(left, kDecodeHostCancelLook).count()));
    if (polled < 0 && errno != EINTR)
      Lose(std::string("The decoding helper cannot be reached: ") + std::strerror(errno));
    // Zero means the slice ran out and a negative result here means a signal interrupted poll;
    // both go back to the checks.
    if (polled <= 0)
      continue;
    // MSG_DONTWAIT keeps recv from blocking if the readiness poll reported no longer holds; EAGAIN
    // then loops like EINTR.
    const ssize_t got = recv(fd, at, size, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    // Zero bytes after POLLIN means the helper closed its end; any other error is a loss as well.
    if (got <= 0)
      Lose("The decoding helper has ended");
    at += got;
    size -= static_cast<size_t>(got);
    // The deadline bounds each wait for progress, not the whole read, so a large picture arriving
    // steadily does not overrun.
    deadline = std::chrono::steady_clock::now() + setup_.progressDeadline;
  }
}

TDecodeAnswer TDecodeHost::Call(const DecodeRequest& request, std::string_view text) {
  // After a loss the socket is not touched again.
  if (!lost_.empty()) {
    if (printer_)
      printer_->StopWhenCancelled();
    throw EDecodeHostLost(lost_);
  }
  DecodeRequest sent = request;
  // The length sent is that of the actual text, whatever the caller's request held.
  sent.TextLength = static_cast<uint32_t>(text.size());
  if (!DecodeWireWrite(process_->Fd(), &sent, sizeof sent) ||
      !DecodeWireWrite(process_->Fd(), text.data(), text.size()))
    Lose("The decoding helper has ended");
  TDecodeAnswer answer;
  Receive(&answer.Reply, sizeof answer.Reply);
  const DecodeReply& reply = answer.Reply;
  // The buffers below are sized only after this check, so they stay within the bounds it enforces.
  if (!DecodeReplyHolds(reply))
    Lose("The decoding helper's answer does not hold together");
  answer.Text.resize(reply.TextLength);
  Receive(answer.Text.data(), answer.Text.size());
  if (reply.Picture == EDecodePicture::Code) {
    // Room is taken before the buffer grows, and the charge stays with the answer as long as the
    // picture does.
    answer.Code.Charge = TakeRoom(reply.PictureLength);
    answer.Code.Width = reply.PictureWidth;
    answer.Code.Height = reply.PictureHeight;
    answer.Code.Code.resize(reply.PictureLength);
    Receive(answer.Code.Code.data(), answer.Code.Code.size());
  } else if (reply.Picture == EDecodePicture::Pixels) {
    answer.PixelsCharge = TakeRoom(reply.PictureLength);
    answer.Pixels.Reset(reply.PictureWidth, reply.PictureHeight);
    // PictureLength was checked to be exactly four bytes for each pixel of this width and height.
    Receive(answer.Pixels.Data(), reply.PictureLength);
  }
  return answer;
}

} // namespace pellion
