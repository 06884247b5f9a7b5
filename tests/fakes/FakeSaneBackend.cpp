// A scanner library backend for the tests ("pellionfake", loaded by the library's dll backend
// from dll.conf and LD_LIBRARY_PATH) that writes the name of every call it gets, one a line, to
// the file named by PELLION_FAKE_SANE_LOG. Two devices, 0 and 1 (pellionfake:0 and
// pellionfake:1 to the library's users), with a resolution
// range, colour modes and paper sources. A read waits until the device is cancelled (which may
// come from a signal handler: the cancel only writes to a pipe). PELLION_FAKE_SANE_CRASH
// "call" or "call:n" kills the process at the n-th (first) such call, as a crashing backend;
// "sane_open@name" at the open of that device. PELLION_FAKE_SANE_DELAY "call:ms" makes every
// such call take that long. PELLION_FAKE_SANE_READ "page": a read gives a page of 16 x 4 grey
// pixels and its end, and the feeder never runs empty; "empty": a read answers GOOD with no
// byte, for ever; "worker": each start starts a thread of the backend, and a read holds the
// host's cancel signal blocked in its own thread for its first second (as some backends guard
// their reads); a cancel from another thread than the one that initialised the backend is
// logged as "sane_cancel off the calling thread".

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sane/sane.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int gLog = -1;
int gWake[2] = {-1, -1}; // written by a cancel, read by a waiting read

void Log(const char* call) {
  if (gLog >= 0) {
    (void)!write(gLog, call, strlen(call));
    (void)!write(gLog, "\n", 1);
  }
}

// Whether `pattern` ("call", "call:n", "call@name") names this call; `rest` what follows the name.
bool Names(const char* pattern, const char* call, const char*& rest) {
  const size_t length = strlen(call);
  if (!pattern || strncmp(pattern, call, length) != 0 ||
      (pattern[length] != '\0' && pattern[length] != ':' && pattern[length] != '@'))
    return false;
  rest = pattern + length;
  return true;
}

// Counts the calls of one name; kills the process at the one PELLION_FAKE_SANE_CRASH names,
// and takes as long as PELLION_FAKE_SANE_DELAY says.
void Call(const char* call, int& count, const char* device = nullptr) {
  Log(call);
  ++count;
  const char* rest = nullptr;
  if (Names(getenv("PELLION_FAKE_SANE_DELAY"), call, rest) && *rest == ':')
    usleep(static_cast<useconds_t>(atoi(rest + 1)) * 1000);
  if (!Names(getenv("PELLION_FAKE_SANE_CRASH"), call, rest))
    return;
  if (*rest == '@' ? device && strcmp(rest + 1, device) == 0
                   : count == (*rest == ':' ? atoi(rest + 1) : 1))
    raise(SIGKILL);
}

bool ReadMode(const char* mode) {
  const char* read = getenv("PELLION_FAKE_SANE_READ");
  return read && strcmp(read, mode) == 0;
}

pid_t gCaller = 0;    // the thread that initialised the backend
size_t gPageLeft = 0; // bytes of the page still to read ("page")

#define FAKE_CALL(name, ...)                                                                       \
  static int name##Count = 0;                                                                      \
  Call(#name, name##Count __VA_OPT__(, ) __VA_ARGS__)

const SANE_Device kDevices[] = {{"0", "Fakemaker", "Logger", "flatbed scanner"},
                                {"1", "Fakemaker", "Logger", "flatbed scanner"}};
const SANE_Device* const kDeviceList[] = {&kDevices[0], &kDevices[1], nullptr};

const SANE_Range kResolutions = {75, 600, 75};
const SANE_String_Const kModes[] = {"Gray", "Color", "Lineart", nullptr};
const SANE_String_Const kSources[] = {"Flatbed", "ADF", nullptr};

SANE_Option_Descriptor Options[4];
SANE_Word gResolution = 150;
char gMode[16] = "Gray";
char gSource[16] = "Flatbed";

SANE_Option_Descriptor Option(SANE_String_Const name, SANE_Value_Type type, SANE_Unit unit,
                              SANE_Int size, SANE_Constraint_Type constraint) {
  SANE_Option_Descriptor option{};
  option.name = name;
  option.title = name;
  option.desc = "";
  option.type = type;
  option.unit = unit;
  option.size = size;
  option.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
  option.constraint_type = constraint;
  return option;
}

void DescribeOptions() {
  Options[0] = Option("", SANE_TYPE_INT, SANE_UNIT_NONE, sizeof(SANE_Word), SANE_CONSTRAINT_NONE);
  Options[0].cap = SANE_CAP_SOFT_DETECT;
  Options[1] =
      Option("resolution", SANE_TYPE_INT, SANE_UNIT_DPI, sizeof(SANE_Word), SANE_CONSTRAINT_RANGE);
  Options[1].constraint.range = &kResolutions;
  Options[2] =
      Option("mode", SANE_TYPE_STRING, SANE_UNIT_NONE, sizeof gMode, SANE_CONSTRAINT_STRING_LIST);
  Options[2].constraint.string_list = kModes;
  Options[3] = Option("source", SANE_TYPE_STRING, SANE_UNIT_NONE, sizeof gSource,
                      SANE_CONSTRAINT_STRING_LIST);
  Options[3].constraint.string_list = kSources;
}

int gHandle = 1; // the one thing a handle points at

} // namespace

extern "C" {

SANE_Status sane_pellionfake_init(SANE_Int* version, SANE_Auth_Callback) {
  if (const char* log = getenv("PELLION_FAKE_SANE_LOG"))
    gLog = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  gCaller = gettid();
  FAKE_CALL(sane_init);
  if (version)
    *version = SANE_VERSION_CODE(1, 0, 0);
  DescribeOptions();
  return SANE_STATUS_GOOD;
}

void sane_pellionfake_exit() {
  FAKE_CALL(sane_exit);
}

SANE_Status sane_pellionfake_get_devices(const SANE_Device*** list, SANE_Bool) {
  FAKE_CALL(sane_get_devices);
  *list = const_cast<const SANE_Device**>(kDeviceList);
  return SANE_STATUS_GOOD;
}

SANE_Status sane_pellionfake_open(SANE_String_Const name, SANE_Handle* handle) {
  FAKE_CALL(sane_open, name);
  if (strcmp(name, "0") != 0 && strcmp(name, "1") != 0)
    return SANE_STATUS_INVAL;
  if (gWake[0] < 0 && pipe2(gWake, O_CLOEXEC) != 0)
    return SANE_STATUS_NO_MEM;
  *handle = &gHandle;
  return SANE_STATUS_GOOD;
}

void sane_pellionfake_close(SANE_Handle) {
  FAKE_CALL(sane_close);
}

const SANE_Option_Descriptor* sane_pellionfake_get_option_descriptor(SANE_Handle, SANE_Int n) {
  FAKE_CALL(sane_get_option_descriptor);
  return n >= 0 && n < 4 ? &Options[n] : nullptr;
}

SANE_Status sane_pellionfake_control_option(SANE_Handle, SANE_Int n, SANE_Action action,
                                            void* value, SANE_Int* info) {
  FAKE_CALL(sane_control_option);
  if (info)
    *info = 0;
  if (n < 0 || n > 3 || !value)
    return SANE_STATUS_INVAL;
  const bool get = action == SANE_ACTION_GET_VALUE;
  switch (n) {
  case 0:
    if (!get)
      return SANE_STATUS_INVAL;
    *static_cast<SANE_Word*>(value) = 4;
    return SANE_STATUS_GOOD;
  case 1:
    if (get)
      *static_cast<SANE_Word*>(value) = gResolution;
    else
      gResolution = *static_cast<SANE_Word*>(value);
    return SANE_STATUS_GOOD;
  default: {
    char* into = n == 2 ? gMode : gSource;
    const SANE_String_Const* list = n == 2 ? kModes : kSources;
    if (get) {
      memcpy(value, into, sizeof gMode);
      return SANE_STATUS_GOOD;
    }
    for (; *list; ++list)
      if (strcmp(*list, static_cast<const char*>(value)) == 0) {
        strncpy(into, *list, sizeof gMode - 1);
        return SANE_STATUS_GOOD;
      }
    return SANE_STATUS_INVAL;
  }
  }
}

SANE_Status sane_pellionfake_get_parameters(SANE_Handle, SANE_Parameters* p) {
  FAKE_CALL(sane_get_parameters);
  *p = {SANE_FRAME_GRAY, SANE_TRUE, 16, 16, 4, 8};
  return SANE_STATUS_GOOD;
}

SANE_Status sane_pellionfake_start(SANE_Handle) {
  FAKE_CALL(sane_start);
  gPageLeft = 64;
  if (ReadMode("worker")) {
    pthread_t worker;
    auto idle = [](void*) -> void* {
      for (;;)
        pause();
    };
    if (pthread_create(&worker, nullptr, idle, nullptr) == 0)
      pthread_detach(worker);
  }
  // A cancel of an earlier page is over.
  char drained[16];
  const int flags = fcntl(gWake[0], F_GETFL);
  fcntl(gWake[0], F_SETFL, flags | O_NONBLOCK);
  while (read(gWake[0], drained, sizeof drained) > 0) {
  }
  fcntl(gWake[0], F_SETFL, flags);
  return SANE_STATUS_GOOD;
}

SANE_Status sane_pellionfake_read(SANE_Handle, SANE_Byte* into, SANE_Int most, SANE_Int* length) {
  FAKE_CALL(sane_read);
  *length = 0;
  if (ReadMode("empty"))
    return SANE_STATUS_GOOD;
  if (ReadMode("page")) {
    if (gPageLeft == 0)
      return SANE_STATUS_EOF;
    const size_t count = gPageLeft < static_cast<size_t>(most) ? gPageLeft : most;
    memset(into, 0x80, count);
    gPageLeft -= count;
    *length = static_cast<SANE_Int>(count);
    return SANE_STATUS_GOOD;
  }
  if (ReadMode("worker")) {
    sigset_t cancelSignal, previous;
    sigemptyset(&cancelSignal);
    sigaddset(&cancelSignal, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &cancelSignal, &previous);
    pollfd woken{gWake[0], POLLIN, 0};
    poll(&woken, 1, 1000);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  char woken;
  while (read(gWake[0], &woken, 1) < 0 && errno == EINTR) {
  }
  return SANE_STATUS_CANCELLED;
}

void sane_pellionfake_cancel(SANE_Handle) {
  if (gettid() != gCaller)
    Log("sane_cancel off the calling thread");
  FAKE_CALL(sane_cancel);
  if (gWake[1] >= 0)
    (void)!write(gWake[1], "x", 1);
}

SANE_Status sane_pellionfake_set_io_mode(SANE_Handle, SANE_Bool) {
  return SANE_STATUS_UNSUPPORTED;
}

SANE_Status sane_pellionfake_get_select_fd(SANE_Handle, SANE_Int*) {
  return SANE_STATUS_UNSUPPORTED;
}

} // extern "C"
