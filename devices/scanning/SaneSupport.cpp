#include "devices/scanning/SaneSupport.h"

#include <charconv>
#include <cstdint>

namespace pellion {

namespace {

std::recursive_mutex& ScannerLock() {
  static std::recursive_mutex lock;
  return lock;
}

} // namespace

SaneSession::SaneSession() : lock_(ScannerLock()) {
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

SANE_Status SaneSetOption(SANE_Handle handle, const std::string& name, const std::string& value) {
  SANE_Int index = SaneFindOption(handle, name);
  if (index < 0)
    return SANE_STATUS_INVAL;
  const SANE_Option_Descriptor* option = sane_get_option_descriptor(handle, index);
  int32_t number = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (!value.empty() && error == std::errc() && end == value.data() + value.size()) {
    // A FIXED option takes the number as a FIXED word: unconverted, 300 dpi would be 300/65536.
    SANE_Word word = option && option->type == SANE_TYPE_FIXED ? SANE_FIX(number) : number;
    return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, &word, nullptr);
  }
  // The library may write the value it settled on back into the buffer.
  std::string text = value;
  size_t size = option && option->size > 0 ? static_cast<size_t>(option->size) : 0;
  text.resize(std::max(size, text.size() + 1), '\0');
  return sane_control_option(handle, index, SANE_ACTION_SET_VALUE, text.data(), nullptr);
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
