// The scanner host: the one process that calls the scanner library, for one listing or one scan
// job of the agent, which started it with the socket of their messages as descriptor 3 (checked,
// in a folder no other user may change, killed when the agent's thread that started it ends:
// platform/Process.h, HelperProcessOptions). It answers each request with the library's results
// (devices/scanning/SaneWire.h) and ends after Exit or when the agent has gone, without running
// the process's exit handlers: a backend thread cancelled at the wrong moment can leave a lock
// of the C library taken, on which they would wait for good. The agent's kSaneCancelSignal
// cancels the device that is starting or reading at once; only the thread that calls the
// backend (the main thread) acts on it.

#include <dirent.h>
#include <pthread.h>
#include <sane/sane.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/scanning/SaneWire.h"
#include "platform/InputLimits.h"

namespace pellion {
namespace {

constexpr int kChannel = 3;

// The device whose start or read runs now (null: none), for the cancel signal's handler, which
// may interrupt the thread that writes it: a lock-free atomic is safe to read there.
std::atomic<SANE_Handle> gBusyHandle{nullptr};
static_assert(std::atomic<SANE_Handle>::is_always_lock_free);
// The thread that calls the backend; set before the handler is installed.
pid_t gBackendCaller = 0;

void OnCancelSignal(int signal, siginfo_t*, void* context) {
  const int savedErrno = errno;
  if (gettid() != gBackendCaller) {
    // A backend's thread took it (threads inherit the caller's mask): blocked there from now
    // on, and handed to the thread that can cancel.
    sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, signal);
    syscall(SYS_tgkill, getpid(), gBackendCaller, signal);
  } else if (SANE_Handle busy = gBusyHandle.load()) {
    sane_cancel(busy);
  }
  errno = savedErrno;
}

void InstallCancelHandler() {
  gBackendCaller = gettid();
  struct sigaction cancel {};
  cancel.sa_sigaction = OnCancelSignal;
  sigemptyset(&cancel.sa_mask);
  cancel.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(kSaneCancelSignal, &cancel, nullptr);
}

// Marks a device busy while a call that the agent may cancel runs.
class BusyDevice {
public:
  explicit BusyDevice(SANE_Handle handle) { gBusyHandle.store(handle); }
  ~BusyDevice() { gBusyHandle.store(nullptr); }
  BusyDevice(const BusyDevice&) = delete;
  BusyDevice& operator=(const BusyDevice&) = delete;
};

// The ids of this process's threads now.
std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.')
        ids.insert(entry->d_name);
    closedir(tasks);
  }
  return ids;
}

bool NewThreadRuns(const std::set<std::string>& before) {
  for (const std::string& id : ThreadIds())
    if (!before.count(id))
      return true;
  return false;
}

// The first cancellation of a thread in a process loads the C library's unwinder, under the
// loader's locks, in the cancelled thread; a backend thread cancelled there can die holding
// them. So the first cancellation is one of ours, of a thread that waits for nothing else (and
// never takes the cancel signal).
void LoadTheCancellationUnwinder() {
  sigset_t cancelSignal, previous;
  sigemptyset(&cancelSignal);
  sigaddset(&cancelSignal, kSaneCancelSignal);
  pthread_sigmask(SIG_BLOCK, &cancelSignal, &previous);
  pthread_t waiter;
  auto wait = [](void*) -> void* {
    for (;;)
      pause(); // a cancellation point
  };
  const bool started = pthread_create(&waiter, nullptr, wait, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started)
    return;
  pthread_cancel(waiter);
  pthread_join(waiter, nullptr);
}

struct Device {
  SANE_Handle handle = nullptr;
  std::set<std::string> threadsBeforeScan; // taken at the first start
  bool started = false;
  bool pageEnded = false; // the last read ended its page, or the device told there was none
};

// One function per operation: each takes its request's fields and writes the reply.
class Host {
public:
  // Serves requests until Exit or until the agent has gone.
  void Serve() {
    SaneWireFramer framer;
    std::string received(kSaneHostReceiveSize, '\0'), body;
    for (;;) {
      const ssize_t n = read(kChannel, received.data(), received.size());
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return;
      framer.Feed(std::string_view(received.data(), static_cast<size_t>(n)));
      while (framer.Next(body)) {
        SaneWireReader reader(body);
        const SaneWireRequest request = SaneReadRequest(reader);
        SaneWireWriter reply;
        Answer(request, reply);
        if (!SaneWireSend(kChannel, reply.Message()) || request.op == ESaneOp::Exit)
          return;
      }
    }
  }

private:
  void Answer(const SaneWireRequest& request, SaneWireWriter& reply) {
    switch (request.op) {
    case ESaneOp::Init:
      return Init(reply);
    case ESaneOp::GetDevices:
      return GetDevices(request, reply);
    case ESaneOp::Open:
      return Open(request, reply);
    case ESaneOp::Close:
      return Close(request);
    case ESaneOp::GetOptionDescriptor:
      return GetOptionDescriptor(request, reply);
    case ESaneOp::ControlOption:
      return ControlOption(request, reply);
    case ESaneOp::GetParameters:
      return GetParameters(request, reply);
    case ESaneOp::Start:
      return Start(request, reply);
    case ESaneOp::Read:
      return Read(request, reply);
    case ESaneOp::Cancel:
      return Cancel(request);
    case ESaneOp::Exit:
      return sane_exit();
    }
  }

  Device& DeviceOf(const SaneWireRequest& request) {
    const int32_t id = request.handle;
    if (id < 1 || static_cast<size_t>(id) > devices_.size() || !devices_[id - 1].handle)
      throw ESaneWire("No open scanner with the handle " + std::to_string(id));
    return devices_[id - 1];
  }

  void Init(SaneWireWriter& reply) {
    const SANE_Status status = sane_init(nullptr, nullptr);
    std::vector<std::string> texts;
    for (int text = 0; text < kSaneStatusTexts; ++text) {
      const char* words = sane_strstatus(static_cast<SANE_Status>(text));
      texts.emplace_back(words ? words : "");
    }
    SaneWriteInitReply(reply, status, texts);
  }

  void GetDevices(const SaneWireRequest& request, SaneWireWriter& reply) {
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, request.localOnly ? SANE_TRUE : SANE_FALSE);
    SaneWriteDevicesReply(reply, status, list);
  }

  void Open(const SaneWireRequest& request, SaneWireWriter& reply) {
    const std::string name(request.text);
    SANE_Handle handle = nullptr;
    SANE_Status status = sane_open(name.c_str(), &handle);
    if (status == SANE_STATUS_GOOD && !handle)
      status = SANE_STATUS_INVAL;
    int32_t id = 0;
    if (status == SANE_STATUS_GOOD) {
      devices_.push_back(Device{handle});
      id = static_cast<int32_t>(devices_.size());
    }
    reply.I32(status).I32(id);
  }

  void Close(const SaneWireRequest& request) {
    Device& device = DeviceOf(request);
    sane_close(device.handle);
    device = Device{};
  }

  void GetOptionDescriptor(const SaneWireRequest& request, SaneWireWriter& reply) {
    const SANE_Option_Descriptor* option =
        sane_get_option_descriptor(DeviceOf(request).handle, request.index);
    reply.U8(option ? 1 : 0);
    if (option)
      SaneWriteOption(reply, *option);
  }

  void ControlOption(const SaneWireRequest& request, SaneWireWriter& reply) {
    Device& device = DeviceOf(request);
    std::string value(request.text);
    // The library writes as many bytes as the option holds, whatever the agent sent.
    const SANE_Option_Descriptor* option = sane_get_option_descriptor(device.handle, request.index);
    const size_t optionSize = option && option->size > 0 ? static_cast<size_t>(option->size) : 0;
    const size_t replySize = std::max(value.size(), optionSize);
    value.resize(std::max(replySize, sizeof(SANE_Word)), '\0');
    SANE_Int info = 0;
    const SANE_Status status =
        sane_control_option(device.handle, request.index, request.action,
                            request.action == SANE_ACTION_SET_AUTO ? nullptr : value.data(), &info);
    value.resize(replySize);
    reply.I32(status).I32(info).Text(value);
  }

  void GetParameters(const SaneWireRequest& request, SaneWireWriter& reply) {
    SANE_Parameters p{};
    const SANE_Status status = sane_get_parameters(DeviceOf(request).handle, &p);
    SaneWriteParametersReply(reply, status, p);
  }

  void Start(const SaneWireRequest& request, SaneWireWriter& reply) {
    Device& device = DeviceOf(request);
    if (!device.started)
      device.threadsBeforeScan = ThreadIds();
    device.started = true;
    device.pageEnded = false;
    SANE_Status status;
    {
      BusyDevice busy(device.handle);
      status = sane_start(device.handle);
    }
    device.pageEnded = status == SANE_STATUS_NO_DOCS;
    reply.I32(status);
  }

  void Read(const SaneWireRequest& request, SaneWireWriter& reply) {
    Device& device = DeviceOf(request);
    const uint32_t most = std::min(static_cast<uint32_t>(request.most), kSaneReadMax);
    buffer_.resize(most);
    size_t filled = 0;
    SANE_Status status = SANE_STATUS_GOOD;
    BusyDevice busy(device.handle);
    // Gathers what the device has until the request is full or the page ends.
    while (status == SANE_STATUS_GOOD && filled < most) {
      SANE_Int length = 0;
      const auto ask = static_cast<SANE_Int>(most - filled);
      status = sane_read(device.handle, reinterpret_cast<SANE_Byte*>(buffer_.data() + filled), ask,
                         &length);
      if (length > 0)
        filled += std::min(static_cast<size_t>(length), static_cast<size_t>(ask));
      else if (status == SANE_STATUS_GOOD)
        break; // nothing yet: the agent asks again after a pause
    }
    device.pageEnded = status != SANE_STATUS_GOOD;
    reply.I32(status).Text(std::string_view(buffer_.data(), filled));
  }

  void Cancel(const SaneWireRequest& request) {
    Device& device = DeviceOf(request);
    // A reader whose page has ended is let to end first; every thread started since the scan's
    // first start is the backend's.
    if (device.started && device.pageEnded) {
      const auto deadline = std::chrono::steady_clock::now() + kSaneHostReaderExitWait;
      while (NewThreadRuns(device.threadsBeforeScan) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sane_cancel(device.handle);
    device.started = false;
  }

  std::vector<Device> devices_; // by handle id - 1
  std::string buffer_;
};

} // namespace
} // namespace pellion

int main() {
  signal(SIGPIPE, SIG_IGN);
  pellion::InstallCancelHandler();
  pellion::LoadTheCancellationUnwinder();
  try {
    pellion::Host().Serve();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pellion scanner host: %s\n", error.what());
    std::fflush(stderr);
    _exit(2);
  }
  _exit(0);
}
