#pragma once
// The agent's end of a scanner host (devices/scanning/SaneWire.h): the child process that makes
// the scanner library's calls for one listing or one scan job, started with it and ended with
// it, so that no backend thread ever runs in the agent. The calls mirror the library's; a host
// that has gone (crashed, killed, or killed because a call overran its deadline) answers every
// later call with kSaneHostLost. Used from one thread at a time, and by the thread that
// started it: the host ends itself when that thread goes.

#include <sane/sane.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/scanning/SaneWire.h"
#include "platform/Process.h"

namespace pellion {

PELLION_EXCEPTION(EScanner, EAgent);

// The status of a call through the host: one of the library's statuses, or kSaneHostLost, which
// is none of them (the host has gone, or its answer made no sense).
using TSaneHostStatus = int32_t;
inline constexpr TSaneHostStatus kSaneHostLost = -1;

// A device open in the host; 0 is none.
using SaneHandle = int32_t;

// Which host program runs, and how long its calls may take.
struct SaneHostSetup {
  // Empty: the one installed with the agent (TSaneHost::InstalledProgram). Tests and
  // benchmarks name theirs.
  std::string program;
  // A call of a listing or of a device's set-up.
  std::chrono::milliseconds callDeadline = kSaneHostCallDeadline;
  // A start, and the reads of a frame together: the longest a scan may go without a byte.
  std::chrono::milliseconds progressDeadline = kSaneHostProgressDeadline;
  // The longest wait for the scanner lock.
  std::chrono::milliseconds lockWait = kScannerLockWait;
  // From a cancel to the host's end: its cancel, close and exit.
  std::chrono::milliseconds closeGrace = kSaneHostCloseGrace;
};

class TSaneHost {
public:
  // Starts the host program as a checked helper (platform/CheckedProgram.h: opened once, run
  // from that descriptor); raises EScanner when it cannot, or when the check refuses it.
  explicit TSaneHost(const SaneHostSetup& setup);
  // Kills the host when it has not left after Exit.
  ~TSaneHost();
  TSaneHost(const TSaneHost&) = delete;
  TSaneHost& operator=(const TSaneHost&) = delete;

  // Asked before every call and while a call waits for the host: when it holds, the host
  // cancels its device at once, the call answers SANE_STATUS_CANCELLED, no other call is sent
  // from then on, and the device's cancel, close and exit have what is left of the close grace
  // before the host is killed.
  void SetCancelled(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  TSaneHostStatus Init();
  // The library's text for a status (learned at Init), or why the host has gone.
  std::string StatusText(TSaneHostStatus status) const;
  TSaneHostStatus GetDevices(bool localOnly, std::vector<TSaneDeviceInfo>& devices);
  TSaneHostStatus Open(const std::string& name, SaneHandle& handle);
  void Close(SaneHandle handle);
  // Valid until the handle is closed; null when the device has no such option.
  const SANE_Option_Descriptor* OptionDescriptor(SaneHandle handle, SANE_Int index);
  // `value` holds `size` bytes and receives what the library leaves there.
  TSaneHostStatus ControlOption(SaneHandle handle, SANE_Int index, SANE_Action action, void* value,
                                size_t size, SANE_Int* info);
  TSaneHostStatus GetParameters(SaneHandle handle, SANE_Parameters& parameters);
  TSaneHostStatus Start(SaneHandle handle);
  // Up to `most` bytes (at most kSaneReadMax); `length` receives how many came. After a read
  // that brought nothing the next waits kSaneEmptyReadPause first; once no byte has come for
  // the progress deadline since the start or the last byte, the host is lost ("The scanner
  // sent nothing in time").
  TSaneHostStatus Read(SaneHandle handle, uint8_t* into, size_t most, size_t& length);
  void Cancel(SaneHandle handle);
  // sane_exit; the host then ends.
  void Exit();
  // The host has gone: every call from now on answers kSaneHostLost (or, after a cancel,
  // SANE_STATUS_CANCELLED).
  bool Lost() const { return !lostText_.empty(); }

  // The host installed with the agent (InstalledHelperProgram, platform/CheckedProgram.h).
  static std::string InstalledProgram();

private:
  // Sends the request and waits for its reply at most `wait`. False when the host has gone
  // (it is then ended) or the wait was cancelled.
  // Once the page has gone, only calls that `windsDown` (cancel, close, exit) are sent.
  bool Call(const SaneWireWriter& request, std::string& reply, std::chrono::milliseconds wait,
            bool windsDown = false);
  // Waits kSaneEmptyReadPause before the read after an empty one; false when the page has gone
  // meanwhile.
  bool PauseAfterEmptyRead();
  // A call whose reply `readReply` (SaneWireReader& -> TSaneHostStatus) takes apart; a host that
  // has gone, or a reply that does not hold together, gives kSaneHostLost. The reply goes into
  // `body` when given.
  template <typename ReadReply>
  TSaneHostStatus Ask(const SaneWireWriter& request, std::chrono::milliseconds wait,
                      ReadReply readReply, std::string* body = nullptr);
  void Lose(const std::string& why);
  // The cancel has been noticed: the host cancels its device, the grace begins.
  void BeginCancel();

  SaneHostSetup setup_;
  std::unique_ptr<TChannelProcess> process_;
  SaneWireFramer framer_;
  std::string received_; // room for what one receive takes
  std::function<bool()> cancelled_;
  bool wasCancelled_ = false;
  std::chrono::steady_clock::time_point graceEnd_;
  std::vector<std::string> statusTexts_;
  std::string lostText_;
  std::string readReply_; // kept: a scan's reads reuse its room
  // Since the last start or the last read that brought bytes.
  std::chrono::steady_clock::time_point progressSince_ = std::chrono::steady_clock::now();
  bool lastReadEmpty_ = false;
  // The descriptors handed out, kept until their handle closes.
  std::map<std::pair<SaneHandle, SANE_Int>, SaneWireOption*> options_;
  std::deque<std::pair<SaneHandle, std::unique_ptr<SaneWireOption>>> optionStore_;
};

} // namespace pellion
