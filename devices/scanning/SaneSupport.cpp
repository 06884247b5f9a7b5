#include "devices/scanning/SaneSupport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace pellion {

namespace {

// How often a waiting job looks whether its page has gone.
constexpr auto kLockPoll = std::chrono::milliseconds(100);

// Re-entrant for its holder. Built on a condition variable: a timed mutex's timed wait is a
// call the thread checker does not see, so its lock looked unlocked when it was released.
class TScannerLock {
public:
  static TScannerLock& Get() {
    static TScannerLock lock;
    return lock;
  }

  // False when the lock was not had within `wait`.
  bool Lock(const std::function<bool()>& cancelled, std::chrono::milliseconds wait) {
    std::unique_lock guard(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return true;
    }
    const auto end = std::chrono::steady_clock::now() + wait;
    while (depth_ > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end)
        return false;
      released_.wait_for(
          guard, cancelled ? std::min<std::chrono::steady_clock::duration>(kLockPoll, end - now)
                           : end - now);
      if (depth_ > 0 && cancelled && cancelled())
        throw EScanCancelled("The scan was cancelled: the page has gone");
    }
    if (cancelled && cancelled())
      throw EScanCancelled("The scan was cancelled: the page has gone");
    owner_ = self;
    depth_ = 1;
    return true;
  }

  void Unlock() {
    std::lock_guard guard(mutex_);
    if (--depth_ == 0) {
      owner_ = {};
      released_.notify_one();
    }
  }

private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int depth_ = 0;
};

} // namespace

SaneSession::ScannerHold::ScannerHold(const std::function<bool()>& cancelled,
                                      std::chrono::milliseconds wait)
    : held(TScannerLock::Get().Lock(cancelled, wait)) {}

SaneSession::ScannerHold::~ScannerHold() {
  if (held)
    TScannerLock::Get().Unlock();
}

SaneSession::SaneSession(const SaneHostSetup& setup, std::function<bool()> cancelled)
    : hold_(cancelled, setup.lockWait), setup_(setup), cancelled_(std::move(cancelled)) {
  if (!hold_.held) {
    status_ = SANE_STATUS_DEVICE_BUSY;
    startError_ = "Device busy: another use of the scanners has not ended in time";
    return;
  }
  StartHost();
}

void SaneSession::StartHost() {
  status_ = kSaneHostLost;
  try {
    host_ = std::make_unique<TSaneHost>(setup_);
  } catch (const EScanner& error) {
    startError_ = error.what();
    return;
  }
  host_->SetCancelled(cancelled_);
  status_ = host_->Init();
}

void SaneSession::RestartHost() {
  if (!hold_.held)
    return;
  host_.reset(); // (killed with its process)
  StartHost();
}

SaneSession::~SaneSession() {
  if (host_ && Initialised())
    host_->Exit();
}

std::string SaneSession::StatusText(TSaneHostStatus status) const {
  if (!host_)
    return startError_;
  return host_->StatusText(status);
}

TSaneHostStatus SaneSession::LocalDevices(std::vector<TSaneDeviceInfo>& devices) {
  devices.clear();
  return host_ ? host_->GetDevices(true, devices) : status_;
}

double SaneUnfix(SANE_Word word) {
  return SANE_UNFIX(word);
}

namespace {

// A missing option's status: a host that has gone is not a device without the option.
TSaneHostStatus MissingOption(const TSaneHost& host) {
  return host.Lost() ? kSaneHostLost : SANE_STATUS_INVAL;
}

} // namespace

SANE_Int SaneFindOption(TSaneHost& host, SaneHandle handle, const std::string& name) {
  for (SANE_Int index = 0;; ++index) {
    const SANE_Option_Descriptor* option = host.OptionDescriptor(handle, index);
    if (!option)
      return -1;
    if (option->name && name == option->name)
      return index;
  }
}

TSaneHostStatus SaneSetOption(TSaneHost& host, SaneHandle handle, const std::string& name,
                              const std::string& value, SANE_Int* info) {
  SANE_Int index = SaneFindOption(host, handle, name);
  if (index < 0)
    return MissingOption(host);
  const SANE_Option_Descriptor* option = host.OptionDescriptor(handle, index);
  int32_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (!value.empty() && error == std::errc() && end == value.data() + value.size()) {
    // A FIXED option takes the number as a FIXED word: unconverted, 300 dpi would be 300/65536.
    // The word holds -32768..32767 whole units; beyond, it would wrap into a value the device
    // then takes (32768 dpi is a negative word, 65536 is 0).
    const bool fixed = option && option->type == SANE_TYPE_FIXED;
    if (fixed && (number < -32768 || number > 32767))
      return SANE_STATUS_INVAL;
    SANE_Word word = fixed ? SANE_FIX(number) : number;
    return host.ControlOption(handle, index, SANE_ACTION_SET_VALUE, &word, sizeof word, info);
  }
  // The library may write the value it settled on back into the buffer.
  std::string text = value;
  size_t size = option && option->size > 0 ? static_cast<size_t>(option->size) : 0;
  text.resize(std::max(size, text.size() + 1), '\0');
  return host.ControlOption(handle, index, SANE_ACTION_SET_VALUE, text.data(), text.size(), info);
}

TSaneHostStatus SaneGetNumber(TSaneHost& host, SaneHandle handle, const std::string& name,
                              double& value) {
  SANE_Int index = SaneFindOption(host, handle, name);
  if (index < 0)
    return MissingOption(host);
  const SANE_Option_Descriptor* option = host.OptionDescriptor(handle, index);
  if (!option || (option->type != SANE_TYPE_INT && option->type != SANE_TYPE_FIXED) ||
      option->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
    return SANE_STATUS_INVAL;
  // An option may hold a vector of words: the first is its value here.
  std::vector<SANE_Word> words(static_cast<size_t>(option->size) / sizeof(SANE_Word));
  TSaneHostStatus status = host.ControlOption(handle, index, SANE_ACTION_GET_VALUE, words.data(),
                                              words.size() * sizeof(SANE_Word), nullptr);
  if (status == SANE_STATUS_GOOD)
    value = option->type == SANE_TYPE_FIXED ? SaneUnfix(words[0]) : words[0];
  return status;
}

int SanePnmHeader(int depth, int pixelsPerLine, int lines, SANE_Frame format, std::string& header) {
  const std::string size = std::to_string(pixelsPerLine) + " " + std::to_string(lines) + "\n";
  const std::string intro = "\n# SANE data follows\n";
  switch (format) {
  case SANE_FRAME_GRAY:
    if (depth == 1) {
      header = "P4" + intro + size;
      return 4;
    }
    header = "P5" + intro + size + "255\n";
    return 5;
  case SANE_FRAME_RGB:
  case SANE_FRAME_RED:
  case SANE_FRAME_GREEN:
  case SANE_FRAME_BLUE:
    header = "P6" + intro + size + "255\n";
    return 6;
  default:
    header.clear();
    return 0;
  }
}

} // namespace pellion
