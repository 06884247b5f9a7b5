#include "devices/scanning/SaneHost.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace pellion {

namespace {

constexpr const char* kHostProgram = "pellion-scanhost";
// How long the host may take to cancel, close and exit a device before it is killed: a real
// scanner parks its carriage first, a backend thread cancelled at the wrong moment never ends.
constexpr int kCloseWaitMs = 10000;
// How long the host may take to end after its Exit has been answered.
constexpr int kExitWaitMs = 2000;
// How often a waiting call looks whether its page has gone.
constexpr int kCancelPollMs = 100;

// The status a failed call reports.
SANE_Status Failed(bool cancelled) {
  return cancelled ? SANE_STATUS_CANCELLED : kSaneHostLost;
}

} // namespace

std::string TSaneHost::ProgramPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (const std::filesystem::path& candidate :
         {self.parent_path() / kHostProgram,
          self.parent_path().parent_path() / "libexec" / "pellion" / kHostProgram})
      if (access(candidate.c_str(), X_OK) == 0)
        return candidate.string();
  }
#ifdef PELLION_SCAN_HOST_BUILD_PATH
  // Test and benchmark programs live elsewhere in the build tree.
  return PELLION_SCAN_HOST_BUILD_PATH;
#else
  return (self.parent_path() / kHostProgram).string();
#endif
}

TSaneHost::TSaneHost() {
  try {
    process_ = std::make_unique<TChannelProcess>(ProgramPath(), std::vector<std::string>{});
  } catch (const EProcessError& error) {
    throw EScanner(std::string("The scanner host could not be started: ") + error.what());
  }
}

TSaneHost::~TSaneHost() = default; // a host still running is killed with its process

void TSaneHost::Lose(const std::string& why) {
  if (!process_->Running() && !lostText_.empty())
    return;
  process_->Kill();
  lostText_ = why + " (" + process_->EndText() + ")";
}

bool TSaneHost::Call(const SaneWireWriter& request, std::string& reply, int waitMs) {
  if (!process_->Running())
    return false;
  const int fd = process_->Fd();
  if (!SaneWireSend(fd, request.Message())) {
    Lose("The scanner host has ended");
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // The reply's length, then its body.
  uint32_t length = 0;
  size_t got = 0;
  bool haveLength = false;
  for (;;) {
    if (cancelled_ && cancelled_()) {
      wasCancelled_ = true;
      Lose("The scan was cancelled");
      return false;
    }
    int pollMs = cancelled_ ? kCancelPollMs : -1;
    if (waitMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        Lose("The scanner host did not answer in time");
        return false;
      }
      pollMs = pollMs < 0 ? static_cast<int>(left) : std::min<int>(pollMs, static_cast<int>(left));
    }
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, pollMs);
    if (polled < 0 && errno != EINTR) {
      Lose("The scanner host cannot be reached");
      return false;
    }
    if (polled <= 0)
      continue;
    char* into = haveLength ? reply.data() + got : reinterpret_cast<char*>(&length) + got;
    const size_t want = haveLength ? reply.size() - got : sizeof length - got;
    const ssize_t n = recv(fd, into, want, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0) {
      Lose("The scanner host has ended");
      return false;
    }
    got += static_cast<size_t>(n);
    if (!haveLength && got == sizeof length) {
      if (length > kSaneWireMaxMessage) {
        Lose("The scanner host sent a message too long");
        return false;
      }
      haveLength = true;
      got = 0;
      reply.resize(length);
    }
    if (haveLength && got == reply.size())
      return true;
  }
}

std::string TSaneHost::StatusText(SANE_Status status) const {
  if (status == kSaneHostLost)
    return lostText_.empty() ? "The scanner host has ended" : lostText_;
  if (status >= 0 && static_cast<size_t>(status) < statusTexts_.size())
    return statusTexts_[status];
  return "SANE status " + std::to_string(static_cast<int>(status));
}

template <typename ReadReply>
SANE_Status TSaneHost::Ask(const SaneWireWriter& request, ReadReply readReply, std::string* body) {
  std::string own;
  std::string& reply = body ? *body : own;
  if (!Call(request, reply))
    return Failed(wasCancelled_);
  try {
    SaneWireReader reader(reply);
    return readReply(reader);
  } catch (const ESaneWire& error) {
    Lose(error.what());
    return kSaneHostLost;
  }
}

SANE_Status TSaneHost::Init() {
  return Ask(SaneWireWriter().Op(ESaneOp::Init), [this](SaneWireReader& reply) {
    const SANE_Status status = reply.Status();
    statusTexts_.clear();
    for (int i = 0; i < kSaneStatusTexts; ++i)
      statusTexts_.emplace_back(reply.Text());
    return status;
  });
}

SANE_Status TSaneHost::GetDevices(bool localOnly, std::vector<TSaneDeviceInfo>& devices) {
  devices.clear();
  const SANE_Status status = Ask(SaneWireWriter().Op(ESaneOp::GetDevices).U8(localOnly ? 1 : 0),
                                 [&devices](SaneWireReader& reply) {
                                   const SANE_Status status = reply.Status();
                                   const int32_t count = reply.I32();
                                   for (int32_t i = 0; i < count; ++i) {
                                     TSaneDeviceInfo device;
                                     device.name = reply.Text();
                                     device.vendor = reply.Text();
                                     device.model = reply.Text();
                                     device.type = reply.Text();
                                     devices.push_back(std::move(device));
                                   }
                                   return status;
                                 });
  if (status == kSaneHostLost)
    devices.clear();
  return status;
}

SANE_Status TSaneHost::Open(const std::string& name, SaneHandle& handle) {
  handle = 0;
  return Ask(SaneWireWriter().Op(ESaneOp::Open).Text(name), [&handle](SaneWireReader& reply) {
    const SANE_Status status = reply.Status();
    handle = reply.I32();
    return status == SANE_STATUS_GOOD && handle <= 0 ? SANE_STATUS_INVAL : status;
  });
}

void TSaneHost::Close(SaneHandle handle) {
  std::string body;
  Call(SaneWireWriter().Op(ESaneOp::Close).I32(handle), body, kCloseWaitMs);
  std::erase_if(options_, [handle](const auto& entry) { return entry.first.first == handle; });
  std::erase_if(optionStore_, [handle](const auto& entry) { return entry.first == handle; });
}

const SANE_Option_Descriptor* TSaneHost::OptionDescriptor(SaneHandle handle, SANE_Int index) {
  auto known = options_.find({handle, index});
  if (known != options_.end())
    return known->second ? &known->second->descriptor : nullptr;
  SaneWireOption* kept = nullptr;
  const SANE_Status status =
      Ask(SaneWireWriter().Op(ESaneOp::GetOptionDescriptor).I32(handle).I32(index),
          [&](SaneWireReader& reply) {
            if (reply.U8()) {
              auto option = std::make_unique<SaneWireOption>();
              SaneReadOption(reply, *option);
              kept = option.get();
              optionStore_.emplace_back(handle, std::move(option));
            }
            return SANE_STATUS_GOOD;
          });
  if (status != SANE_STATUS_GOOD)
    return nullptr;
  options_[{handle, index}] = kept;
  return kept ? &kept->descriptor : nullptr;
}

SANE_Status TSaneHost::ControlOption(SaneHandle handle, SANE_Int index, SANE_Action action,
                                     void* value, size_t size, SANE_Int* info) {
  const std::string_view sent(static_cast<const char*>(value), value ? size : 0);
  return Ask(
      SaneWireWriter().Op(ESaneOp::ControlOption).I32(handle).I32(index).I32(action).Text(sent),
      [&](SaneWireReader& reply) {
        const SANE_Status status = reply.Status();
        const SANE_Int given = reply.I32();
        const std::string_view back = reply.Text();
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

SANE_Status TSaneHost::GetParameters(SaneHandle handle, SANE_Parameters& p) {
  p = {};
  return Ask(SaneWireWriter().Op(ESaneOp::GetParameters).I32(handle), [&p](SaneWireReader& reply) {
    const SANE_Status status = reply.Status();
    p.format = static_cast<SANE_Frame>(reply.I32());
    p.last_frame = reply.I32();
    p.bytes_per_line = reply.I32();
    p.pixels_per_line = reply.I32();
    p.lines = reply.I32();
    p.depth = reply.I32();
    return status;
  });
}

SANE_Status TSaneHost::Start(SaneHandle handle) {
  return Ask(SaneWireWriter().Op(ESaneOp::Start).I32(handle),
             [](SaneWireReader& reply) { return reply.Status(); });
}

SANE_Status TSaneHost::Read(SaneHandle handle, uint8_t* into, size_t most, size_t& length) {
  length = 0;
  most = std::min<size_t>(most, kSaneReadMax);
  return Ask(
      SaneWireWriter().Op(ESaneOp::Read).I32(handle).I32(static_cast<int32_t>(most)),
      [&](SaneWireReader& reply) {
        const SANE_Status status = reply.Status();
        const std::string_view bytes = reply.Text();
        if (bytes.size() > most)
          throw ESaneWire("The scanner host sent more than was asked for");
        std::memcpy(into, bytes.data(), bytes.size());
        length = bytes.size();
        return status;
      },
      &readReply_);
}

void TSaneHost::Cancel(SaneHandle handle) {
  std::string body;
  Call(SaneWireWriter().Op(ESaneOp::Cancel).I32(handle), body, kCloseWaitMs);
}

void TSaneHost::Exit() {
  std::string body;
  if (Call(SaneWireWriter().Op(ESaneOp::Exit), body, kCloseWaitMs) &&
      !process_->WaitForExit(kExitWaitMs))
    process_->Kill();
}

} // namespace pellion
