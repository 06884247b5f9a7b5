// The scanner host: the one process that calls the scanner library, for one listing or one scan
// job of the agent, which started it with the socket of their messages as descriptor 3. It
// answers each request with the library's results (devices/scanning/SaneWire.h) and ends after
// Exit or when the agent has gone (also while a backend call hangs: the kernel kills it when the
// agent's thread that started it ends), without running the process's exit handlers: a backend
// thread cancelled at the wrong moment can leave a lock of the C library taken, on which they
// would wait for good. The agent's kSaneCancelSignal cancels the device that is starting or
// reading at once.

#include <dirent.h>
#include <pthread.h>
#include <sane/sane.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

namespace pellion {
namespace {

constexpr int kChannel = 3;
// How long a reader thread of the backend may take to end after its page, before the device
// is cancelled (which would cancel a thread still on its way out).
constexpr auto kReaderExitWait = std::chrono::seconds(1);

// The device whose start or read runs now, for the cancel signal's handler.
volatile sig_atomic_t gBusy = 0;
SANE_Handle gBusyHandle = nullptr;

void CancelBusyDevice(int) {
  if (gBusy)
    sane_cancel(gBusyHandle);
}

// Marks a device busy while a call that the agent may cancel runs.
class BusyDevice {
public:
  explicit BusyDevice(SANE_Handle handle) {
    gBusyHandle = handle;
    gBusy = 1;
  }
  ~BusyDevice() { gBusy = 0; }
  BusyDevice(const BusyDevice&) = delete;
  BusyDevice& operator=(const BusyDevice&) = delete;
};

// The host dies with the agent's thread that started it; an agent already gone before that
// was asked for leaves the host alone at once. The socket's other end tells who the agent is.
bool TieToTheAgent() {
  ucred agent{};
  socklen_t size = sizeof agent;
  if (getsockopt(kChannel, SOL_SOCKET, SO_PEERCRED, &agent, &size) != 0)
    return false;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    return false;
  return getppid() == agent.pid;
}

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
// them. So the first cancellation is one of ours, of a thread that waits for nothing else.
void LoadTheCancellationUnwinder() {
  pthread_t waiter;
  auto wait = [](void*) -> void* {
    for (;;)
      pause(); // a cancellation point
  };
  if (pthread_create(&waiter, nullptr, wait, nullptr) != 0)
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

class Host {
public:
  // Serves requests until Exit or until the agent has gone.
  void Serve() {
    SaneWireFramer framer;
    std::string received(64 * 1024, '\0'), body;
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
  Device& DeviceOf(const SaneWireRequest& request) {
    const int32_t id = request.handle;
    if (id < 1 || static_cast<size_t>(id) > devices_.size() || !devices_[id - 1].handle)
      throw ESaneWire("No open scanner with the handle " + std::to_string(id));
    return devices_[id - 1];
  }

  void Answer(const SaneWireRequest& request, SaneWireWriter& reply) {
    switch (request.op) {
    case ESaneOp::Init: {
      reply.I32(sane_init(nullptr, nullptr));
      for (int status = 0; status < kSaneStatusTexts; ++status) {
        const char* text = sane_strstatus(static_cast<SANE_Status>(status));
        reply.Text(text ? text : "");
      }
      break;
    }
    case ESaneOp::GetDevices: {
      const SANE_Bool localOnly = request.localOnly ? SANE_TRUE : SANE_FALSE;
      const SANE_Device** list = nullptr;
      SANE_Status status = sane_get_devices(&list, localOnly);
      if (status == SANE_STATUS_GOOD && !list)
        status = SANE_STATUS_NO_MEM;
      reply.I32(status);
      int32_t count = 0;
      while (status == SANE_STATUS_GOOD && list[count])
        ++count;
      reply.I32(count);
      auto text = [](SANE_String_Const s) { return std::string_view(s ? s : ""); };
      for (int32_t i = 0; i < count; ++i)
        reply.Text(text(list[i]->name))
            .Text(text(list[i]->vendor))
            .Text(text(list[i]->model))
            .Text(text(list[i]->type));
      break;
    }
    case ESaneOp::Open: {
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
      break;
    }
    case ESaneOp::Close: {
      Device& device = DeviceOf(request);
      sane_close(device.handle);
      device = Device{};
      break;
    }
    case ESaneOp::GetOptionDescriptor: {
      Device& device = DeviceOf(request);
      const SANE_Option_Descriptor* option =
          sane_get_option_descriptor(device.handle, request.index);
      reply.U8(option ? 1 : 0);
      if (option)
        SaneWriteOption(reply, *option);
      break;
    }
    case ESaneOp::ControlOption: {
      Device& device = DeviceOf(request);
      const SANE_Int index = request.index;
      const SANE_Action action = request.action;
      std::string value(request.text);
      // The library writes as many bytes as the option holds, whatever the agent sent.
      const SANE_Option_Descriptor* option = sane_get_option_descriptor(device.handle, index);
      const size_t optionSize = option && option->size > 0 ? static_cast<size_t>(option->size) : 0;
      const size_t replySize = std::max(value.size(), optionSize);
      value.resize(std::max(replySize, sizeof(SANE_Word)), '\0');
      SANE_Int info = 0;
      const SANE_Status status =
          sane_control_option(device.handle, index, action,
                              action == SANE_ACTION_SET_AUTO ? nullptr : value.data(), &info);
      value.resize(replySize);
      reply.I32(status).I32(info).Text(value);
      break;
    }
    case ESaneOp::GetParameters: {
      Device& device = DeviceOf(request);
      SANE_Parameters p{};
      const SANE_Status status = sane_get_parameters(device.handle, &p);
      reply.I32(status).I32(p.format).I32(p.last_frame).I32(p.bytes_per_line);
      reply.I32(p.pixels_per_line).I32(p.lines).I32(p.depth);
      break;
    }
    case ESaneOp::Start: {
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
      break;
    }
    case ESaneOp::Read: {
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
        status = sane_read(device.handle, reinterpret_cast<SANE_Byte*>(buffer_.data() + filled),
                           ask, &length);
        if (length > 0)
          filled += std::min(static_cast<size_t>(length), static_cast<size_t>(ask));
        else if (status == SANE_STATUS_GOOD)
          break; // nothing yet: the agent asks again
      }
      device.pageEnded = status != SANE_STATUS_GOOD;
      reply.I32(status).Text(std::string_view(buffer_.data(), filled));
      break;
    }
    case ESaneOp::Cancel: {
      Device& device = DeviceOf(request);
      // A reader whose page has ended is let to end first; every thread started since the
      // scan's first start is the backend's.
      if (device.started && device.pageEnded) {
        const auto deadline = std::chrono::steady_clock::now() + kReaderExitWait;
        while (NewThreadRuns(device.threadsBeforeScan) &&
               std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      sane_cancel(device.handle);
      device.started = false;
      break;
    }
    case ESaneOp::Exit:
      sane_exit();
      break;
    }
  }

  std::vector<Device> devices_; // by handle id - 1
  std::string buffer_;
};

} // namespace
} // namespace pellion

int main() {
  if (!pellion::TieToTheAgent())
    _exit(3);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction cancel {};
  cancel.sa_handler = pellion::CancelBusyDevice;
  sigemptyset(&cancel.sa_mask);
  cancel.sa_flags = SA_RESTART;
  sigaction(pellion::kSaneCancelSignal, &cancel, nullptr);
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
