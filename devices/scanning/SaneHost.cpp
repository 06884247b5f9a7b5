/*
 * Drives the scanner host process over a framed socket. Each public call builds a request, and Ask
 * hands it to Call, which sends it and polls both the socket and the process's end descriptor
 * until the framer yields one whole reply; a reader lambda then takes that reply apart. A cancel
 * flag is checked before and during each wait; it triggers BeginCancel once, and from then on only
 * calls marked windsDown go out, within the close grace. Lose kills the process and keeps its
 * reason, so every later call fails at once. Option descriptors are cached per handle and index
 * until Close, and reads measure the time since the last byte against the progress deadline.
 */
#include "devices/scanning/SaneHost.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/CheckedProgram.h"

namespace pellion {

namespace {

// The helper looked up beside the agent when the setup names no program, and named in the start
// error.
constexpr const char* kHostProgram = "pellion-scanhost";
// How often a waiting call looks whether its page has gone.
constexpr auto kCancelPoll = std::chrono::milliseconds(100);

// The status a failed call reports.
TSaneHostStatus Failed(bool cancelled) {
  // After a cancel, a failed call reports the cancellation rather than a lost host, even when the
  // host is then killed.
  return cancelled ? SANE_STATUS_CANCELLED : kSaneHostLost;
}

// Negative once `end` has passed; callers treat zero or less as expired.
std::chrono::milliseconds Left(std::chrono::steady_clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(end -
                                                               std::chrono::steady_clock::now());
}

} // namespace

std::string TSaneHost::InstalledProgram() {
  return InstalledHelperProgram(kHostProgram);
}

TSaneHost::TSaneHost(const SaneHostSetup& setup) : setup_(setup) {
  const std::string program = setup.program.empty() ? InstalledProgram() : setup.program;
  if (program.empty())
    throw EScanner(std::string("The scanner host could not be started: ") + kHostProgram +
                   " is not installed beside the agent");
  try {
    // Checked and run from its descriptor, in a folder no other user may fill (the library
    // reads ./dll.conf first), killed when the thread that started it ends.
    process_ = std::make_unique<TChannelProcess>(program, std::vector<std::string>{},
                                                 HelperProcessOptions(0, 0));
  } catch (const EProcessError& error) {
    throw EScanner(std::string("The scanner host could not be started: ") + error.what());
  }
  // Room for a read reply of kSaneReadMax bytes plus 4096 more for framing; one recv never takes
  // more than this.
  received_.resize(kSaneReadMax + 4096);
}

TSaneHost::~TSaneHost() = default; // a host still running is killed with its process

// Only the first reason is kept: lostText_ is never empty after this, so Lost() holds for good.
void TSaneHost::Lose(const std::string& why) {
  if (Lost())
    return;
  process_->Kill();
  lostText_ = why + " (" + process_->EndText() + ")";
}

// The grace end is set once, here; every later wait is clamped to it.
void TSaneHost::BeginCancel() {
  wasCancelled_ = true;
  graceEnd_ = std::chrono::steady_clock::now() + setup_.closeGrace;
  process_->Signal(kSaneCancelSignal);
}

bool TSaneHost::Call(const SaneWireWriter& request, std::string& reply,
                     std::chrono::milliseconds wait, bool windsDown) {
  // A host that is lost or no longer running is not asked; Ask turns the false into Failed.
  if (Lost() || !process_->Running())
    return false;
  // Once the page has gone, only the device's cancel, close and exit still go to the host.
  if (!windsDown && (wasCancelled_ || (cancelled_ && cancelled_()))) {
    // A cancel noticed before anything is sent still signals the host, but only once.
    if (!wasCancelled_)
      BeginCancel();
    return false;
  }
  const int fd = process_->Fd();
  if (!SaneWireSend(fd, request.Message())) {
    Lose("The scanner host has ended");
    return false;
  }
  // The wait runs from now but never past the grace. For example, a 30 s wait with 2 s of grace
  // left becomes 2 s.
  auto end = std::chrono::steady_clock::now() + wait;
  if (wasCancelled_)
    end = std::min(end, graceEnd_);
  for (;;) {
    // A cancel noticed mid-wait shortens the wait that is already running.
    if (!wasCancelled_ && cancelled_ && cancelled_()) {
      BeginCancel();
      end = std::min(end, graceEnd_);
    }
    const auto left = Left(end);
    if (left.count() <= 0) {
      Lose(wasCancelled_ ? "The scanner host did not stop in time"
                         : "The scanner host did not answer in time");
      return false;
    }
    // While a cancel could still come, poll wakes at least every 100 ms to ask; otherwise it
    // sleeps for all that is left.
    const bool watch = cancelled_ && !wasCancelled_;
    pollfd ready[2] = {{fd, POLLIN, 0}, {process_->EndFd(), POLLIN, 0}};
    const int polled = poll(
        ready, 2, static_cast<int>(watch ? std::min(left, kCancelPoll).count() : left.count()));
    if (polled < 0 && errno != EINTR) {
      Lose("The scanner host cannot be reached");
      return false;
    }
    // On a timeout or EINTR, loop back; Left at the top decides whether the deadline has passed.
    if (polled <= 0)
      continue;
    // Poll returned without the socket ready, so only the end descriptor can have fired.
    if (!(ready[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      // Ended with nothing more to say, also when a child of it keeps the socket open.
      Lose("The scanner host has ended");
      return false;
    }
    // One recv may bring part of a reply or several pieces; the framer joins them.
    const ssize_t n = recv(fd, received_.data(), received_.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0) {
      Lose("The scanner host has ended");
      return false;
    }
    try {
      framer_.Feed(std::string_view(received_.data(), static_cast<size_t>(n)));
      // Next is false while the reply is still incomplete: wait for more bytes.
      if (!framer_.Next(reply))
        continue;
    } catch (const ESaneWire& error) {
      Lose(error.what());
      return false;
    }
    // Calls go one at a time, so bytes left after a reply mean host and agent are out of step.
    if (!framer_.Empty()) {
      Lose("The scanner host sent what was not asked for");
      return false;
    }
    return true;
  }
}

std::string TSaneHost::StatusText(TSaneHostStatus status) const {
  if (status == kSaneHostLost)
    return lostText_.empty() ? "The scanner host has ended" : lostText_;
  // Statuses index the texts learned at Init; anything outside that range is shown as a number.
  if (status >= 0 && static_cast<size_t>(status) < statusTexts_.size())
    return statusTexts_[status];
  return "SANE status " + std::to_string(static_cast<int>(status));
}

template <typename ReadReply>
TSaneHostStatus TSaneHost::Ask(const SaneWireWriter& request, std::chrono::milliseconds wait,
                               ReadReply readReply, std::string* body) {
  std::string own;
  // With `body` given, the reply lands in the caller's string (Read reuses readReply_ across a
  // scan).
  std::string& reply = body ? *body : own;
  if (!Call(request, reply, wait))
    return Failed(wasCancelled_);
  try {
    SaneWireReader reader(reply);
    const TSaneHostStatus status = readReply(reader);
    // The reader must use up every byte; a longer reply, like a short one, loses the host.
    if (!reader.AtEnd())
      throw ESaneWire("A reply of the scanner host is longer than its call's");
    return status;
  } catch (const ESaneWire& error) {
    Lose(error.what());
    return kSaneHostLost;
  }
}

TSaneHostStatus TSaneHost::Init() {
  return Ask(SaneWireWriter().Op(ESaneOp::Init), setup_.callDeadline,
             [this](SaneWireReader& reply) { return SaneReadInitReply(reply, statusTexts_); });
}

TSaneHostStatus TSaneHost::GetDevices(bool localOnly, std::vector<TSaneDeviceInfo>& devices) {
  devices.clear();
  const TSaneHostStatus status =
      Ask(SaneWireWriter().Op(ESaneOp::GetDevices).U8(localOnly ? 1 : 0), setup_.callDeadline,
          [&devices](SaneWireReader& reply) { return SaneReadDevicesReply(reply, devices); });
  // A reply that broke partway may have filled some devices; none are handed out.
  if (status == kSaneHostLost)
    devices.clear();
  return status;
}

TSaneHostStatus TSaneHost::Open(const std::string& name, SaneHandle& handle) {
  handle = 0;
  return Ask(SaneWireWriter().Op(ESaneOp::Open).Text(name), setup_.callDeadline,
             [&handle](SaneWireReader& reply) {
               const TSaneHostStatus status = reply.Status();
               handle = reply.I32();
               // A good status with a handle of 0 or less becomes SANE_STATUS_INVAL, since 0 means
               // no device.
               return status == SANE_STATUS_GOOD && handle <= 0 ? SANE_STATUS_INVAL : status;
             });
}

void TSaneHost::Close(SaneHandle handle) {
  std::string body;
  // Close goes out even after a cancel and ignores its outcome; the cached options of the handle
  // are dropped either way.
  Call(SaneWireWriter().Op(ESaneOp::Close).I32(handle), body, setup_.closeGrace, true);
  // The map holds raw pointers into optionStore_, so its entries go first.
  std::erase_if(options_, [handle](const auto& entry) { return entry.first.first == handle; });
  std::erase_if(optionStore_, [handle](const auto& entry) { return entry.first == handle; });
}

const SANE_Option_Descriptor* TSaneHost::OptionDescriptor(SaneHandle handle, SANE_Int index) {
  // A cached null answers "no such option" without asking the host again.
  auto known = options_.find({handle, index});
  if (known != options_.end())
    return known->second ? &known->second->descriptor : nullptr;
  SaneWireOption* kept = nullptr;
  const TSaneHostStatus status =
      Ask(SaneWireWriter().Op(ESaneOp::GetOptionDescriptor).I32(handle).I32(index),
          setup_.callDeadline, [&](SaneWireReader& reply) {
            // A leading byte tells whether the device has this option at all.
            if (reply.U8()) {
              auto option = std::make_unique<SaneWireOption>();
              SaneReadOption(reply, *option);
              kept = option.get();
              optionStore_.emplace_back(handle, std::move(option));
            }
            return SANE_STATUS_GOOD;
          });
  // A failed ask is not cached, so the next call asks again.
  if (status != SANE_STATUS_GOOD)
    return nullptr;
  options_[{handle, index}] = kept;
  return kept ? &kept->descriptor : nullptr;
}

TSaneHostStatus TSaneHost::ControlOption(SaneHandle handle, SANE_Int index, SANE_Action action,
                                         void* value, size_t size, SANE_Int* info) {
  // A null `value` sends an empty text.
  const std::string_view sent(static_cast<const char*>(value), value ? size : 0);
  return Ask(
      SaneWireWriter().Op(ESaneOp::ControlOption).I32(handle).I32(index).I32(action).Text(sent),
      setup_.callDeadline, [&](SaneWireReader& reply) {
        const TSaneHostStatus status = reply.Status();
        const SANE_Int given = reply.I32();
        const std::string_view back = reply.Text();
        // At most `size` bytes are copied back; a shorter answer leaves the rest of `value` as it
        // was.
        if (value)
          std::memcpy(value, back.data(), std::min(size, back.size()));
        if (info)
          *info = given;
        // Options may have changed their kind or constraints: learn them afresh (the
        // descriptors handed out stay valid until the handle closes).
        if (given & SANE_INFO_RELOAD_OPTIONS)
          std::erase_if(options_,
                        [handle](const auto& entry) { return entry.first.first == handle; });
        return status;
      });
}

TSaneHostStatus TSaneHost::GetParameters(SaneHandle handle, SANE_Parameters& p) {
  p = {};
  return Ask(SaneWireWriter().Op(ESaneOp::GetParameters).I32(handle), setup_.callDeadline,
             [&p](SaneWireReader& reply) { return SaneReadParametersReply(reply, p); });
}

TSaneHostStatus TSaneHost::Start(SaneHandle handle) {
  const TSaneHostStatus status =
      Ask(SaneWireWriter().Op(ESaneOp::Start).I32(handle), setup_.progressDeadline,
          [](SaneWireReader& reply) { return reply.Status(); });
  // The progress clock restarts after every start, even a failed one, and the empty-read pause is
  // cleared.
  progressSince_ = std::chrono::steady_clock::now();
  lastReadEmpty_ = false;
  return status;
}

bool TSaneHost::PauseAfterEmptyRead() {
  const auto end = std::chrono::steady_clock::now() + kSaneEmptyReadPause;
  // The pause is spent in slices of at most 100 ms, so a cancel is noticed while it lasts.
  for (auto left = Left(end); left.count() > 0; left = Left(end)) {
    if (cancelled_ && cancelled_())
      return false;
    pollfd ended{process_->EndFd(), POLLIN, 0};
    // True here lets the read go ahead and find that the host is gone.
    if (poll(&ended, 1, static_cast<int>(std::min(left, kCancelPoll).count())) > 0)
      return true; // the read tells that the host has gone
  }
  return true;
}

TSaneHostStatus TSaneHost::Read(SaneHandle handle, uint8_t* into, size_t most, size_t& length) {
  length = 0;
  most = std::min<size_t>(most, kSaneReadMax);
  // A device that answers with nothing is asked again after a pause, not at once; the time
  // without a byte counts across its reads.
  if (lastReadEmpty_ && !PauseAfterEmptyRead()) {
    if (!wasCancelled_)
      BeginCancel();
    return SANE_STATUS_CANCELLED;
  }
  // The time left before the progress deadline. For example, a 60 s deadline with the last byte 45
  // s ago leaves 15 s as this read's wait.
  const auto left = Left(progressSince_ + setup_.progressDeadline);
  if (!Lost() && left.count() <= 0) {
    Lose("The scanner sent nothing in time");
    return kSaneHostLost;
  }
  // The wait is at least 1 ms, since a host that is already lost skips the expiry check above with
  // no time left.
  const TSaneHostStatus status = Ask(
      SaneWireWriter().Op(ESaneOp::Read).I32(handle).I32(static_cast<int32_t>(most)),
      std::max(left, std::chrono::milliseconds(1)),
      [&](SaneWireReader& reply) {
        const TSaneHostStatus status = reply.Status();
        const std::string_view bytes = reply.Text();
        if (bytes.size() > most)
          throw ESaneWire("The scanner host sent more than was asked for");
        std::memcpy(into, bytes.data(), bytes.size());
        length = bytes.size();
        return status;
      },
      &readReply_);
  // Only a good read that brought no bytes makes the next read pause first.
  lastReadEmpty_ = status == SANE_STATUS_GOOD && length == 0;
  if (length > 0)
    progressSince_ = std::chrono::steady_clock::now();
  return status;
}

void TSaneHost::Cancel(SaneHandle handle) {
  std::string body;
  // Sent even after a cancel, within the close grace; its outcome is ignored.
  Call(SaneWireWriter().Op(ESaneOp::Cancel).I32(handle), body, setup_.closeGrace, true);
}

void TSaneHost::Exit() {
  std::string body;
  // The host is waited for only when it answered Exit, and killed if it has not left by
  // kSaneHostExitWait. When the call failed, the host is already gone or has been killed.
  if (Call(SaneWireWriter().Op(ESaneOp::Exit), body, setup_.closeGrace, true) &&
      !process_->WaitForExit(static_cast<int>(kSaneHostExitWait.count())))
    process_->Kill();
}

} // namespace pellion
