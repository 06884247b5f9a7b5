#include "devices/scanning/SaneSupport.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <mutex>

namespace pellion {

namespace {

std::recursive_mutex& ScannerLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The first cancellation of a thread in a process loads the C library's unwinder, under the
// loader's locks, in the cancelled thread. Backends cancel their reader threads at any point
// (the test backend as its reader ends); one cancelled there died holding those locks, and every
// later thread start, sane_exit (dlclose) and the process's exit waited for them for good. So
// the first cancellation is one of ours, of a thread that waits for nothing else.
void LoadTheCancellationUnwinder() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_t waiter;
    auto wait = [](void*) -> void* {
      for (;;)
        pause(); // a cancellation point
    };
    if (pthread_create(&waiter, nullptr, wait, nullptr) != 0)
      return;
    pthread_cancel(waiter);
    pthread_join(waiter, nullptr);
  });
}

} // namespace

SaneSession::SaneSession() : lock_(ScannerLock()) {
  LoadTheCancellationUnwinder();
  status_ = sane_init(nullptr, nullptr);
}

SaneSession::~SaneSession() {
  if (Initialised())
    sane_exit();
}

SANE_Status SaneSession::LocalDevices(const SANE_Device**& devices) const {
  devices = nullptr;
  SANE_Status status = sane_get_devices(&devices, SANE_TRUE);
  if (status == SANE_STATUS_GOOD && !devices)
    status = SANE_STATUS_NO_MEM;
  return status;
}

std::string SaneStatusText(SANE_Status status) {
  const char* text = sane_strstatus(status);
  return text ? text : std::to_string(static_cast<int>(status));
}

double SaneUnfix(SANE_Word word) {
  return SANE_UNFIX(word);
}

SANE_Int SaneFindOption(SANE_Handle handle, const std::string& name) {
  for (SANE_Int index = 0;; ++index) {
    const SANE_Option_Descriptor* option = sane_get_option_descriptor(handle, index);
    if (!option)
      return -1;
    if (option->name && name == option->name)
      return index;
  }
}

SANE_Status SaneSetOption(SANE_Handle handle, const std::string& name, const std::string& value,
                          SANE_Int* info) {
  SANE_Int index = SaneFindOption(handle, name);
  if (index < 0)
    return SANE_STATUS_INVAL;
  const SANE_Option_Descriptor* option = sane_get_option_descriptor(handle, index);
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
    return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, &word, info);
  }
  // The library may write the value it settled on back into the buffer.
  std::string text = value;
  size_t size = option && option->size > 0 ? static_cast<size_t>(option->size) : 0;
  text.resize(std::max(size, text.size() + 1), '\0');
  return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, text.data(), info);
}

SANE_Status SaneGetNumber(SANE_Handle handle, const std::string& name, double& value) {
  SANE_Int index = SaneFindOption(handle, name);
  if (index < 0)
    return SANE_STATUS_INVAL;
  const SANE_Option_Descriptor* option = sane_get_option_descriptor(handle, index);
  if (!option || (option->type != SANE_TYPE_INT && option->type != SANE_TYPE_FIXED) ||
      option->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
    return SANE_STATUS_INVAL;
  // An option may hold a vector of words: the first is its value here.
  std::vector<SANE_Word> words(static_cast<size_t>(option->size) / sizeof(SANE_Word));
  SANE_Status status =
      sane_control_option(handle, index, SANE_ACTION_GET_VALUE, words.data(), nullptr);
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
