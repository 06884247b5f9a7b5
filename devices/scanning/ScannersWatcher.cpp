#include "devices/scanning/ScannersWatcher.h"

#include <cmath>
#include <memory>

#include "devices/scanning/SaneSupport.h"

namespace pellion {

namespace {

struct SaneCloser {
  void operator()(void* handle) const { sane_close(handle); }
};

int RoundedValue(const SANE_Option_Descriptor& option, SANE_Word word) {
  if (option.type != SANE_TYPE_FIXED)
    return word;
  return static_cast<int>(std::nearbyint(SaneUnfix(word))); // ties to even
}

// The resolutions an option offers, from its range or its word list.
void AddResolutions(SANE_Handle handle, const char* name, Json& list) {
  SANE_Int index = SaneFindOption(handle, name);
  if (index < 0)
    return;
  const SANE_Option_Descriptor* option = sane_get_option_descriptor(handle, index);
  if (!option)
    return;
  if (option->constraint_type == SANE_CONSTRAINT_RANGE && option->constraint.range) {
    const SANE_Range& range = *option->constraint.range;
    long long min = RoundedValue(*option, range.min);
    long long max = RoundedValue(*option, range.max);
    long long quant = std::max(1, RoundedValue(*option, range.quant));
    for (long long value = min; value <= max; value += quant)
      list.push_back(value);
  } else if (option->constraint_type == SANE_CONSTRAINT_WORD_LIST && option->constraint.word_list) {
    const SANE_Word* words = option->constraint.word_list;
    for (SANE_Int i = 1; i <= words[0]; ++i)
      list.push_back(RoundedValue(*option, words[i]));
  }
}

void AddPaperSources(SANE_Handle handle, Json& entry) {
  bool feeder = false;
  bool duplex = false;
  SANE_Int index = SaneFindOption(handle, "source");
  const SANE_Option_Descriptor* option =
      index < 0 ? nullptr : sane_get_option_descriptor(handle, index);
  if (option && option->constraint_type == SANE_CONSTRAINT_STRING_LIST &&
      option->constraint.string_list) {
    for (const SANE_String_Const* source = option->constraint.string_list; *source; ++source) {
      std::string text = *source;
      if (text.find("ADF") != std::string::npos ||
          text.find("Automatic Document Feeder") != std::string::npos)
        feeder = true;
      if (text == "ADF Duplex" || text.find("Duplex") != std::string::npos)
        duplex = true;
    }
  }
  entry["duplex"] = duplex;
  entry["feeder"] = feeder;
}

Json DescribeDevice(const SANE_Device& device) {
  Json entry = Json::object();
  entry["name"] = device.name ? device.name : "";
  entry["manufacturer"] = device.vendor ? device.vendor : "";
  SANE_Handle opened = nullptr;
  if (sane_open(device.name, &opened) != SANE_STATUS_GOOD || !opened) {
    entry["XDPI"] = Json::array();
    entry["YDPI"] = Json::array();
    entry["duplex"] = false;
    entry["feeder"] = false;
  } else {
    std::unique_ptr<void, SaneCloser> handle(opened);
    Json xdpi = Json::array();
    Json ydpi = Json::array();
    AddResolutions(handle.get(), "resolution", xdpi);
    AddResolutions(handle.get(), "y-resolution", ydpi);
    if (ydpi.empty())
      ydpi = xdpi;
    entry["XDPI"] = std::move(xdpi);
    entry["YDPI"] = std::move(ydpi);
    AddPaperSources(handle.get(), entry);
  }
  entry["controlledByUI"] = false;
  entry["status"] = "";
  return entry;
}

} // namespace

std::vector<std::string> TScannersWatcher::ScannerNameList() {
  SaneSession session;
  if (!session.Initialised())
    throw EScanner("Could not get scanners list. SANE Status: " + SaneStatusText(session.Status()));
  const SANE_Device** devices = nullptr;
  SANE_Status status = session.LocalDevices(devices);
  if (status != SANE_STATUS_GOOD)
    throw EScanner("Could not get scanners list. SANE Status: " + SaneStatusText(status));
  std::vector<std::string> names;
  for (const SANE_Device** device = devices; *device; ++device)
    names.push_back((*device)->name ? (*device)->name : "");
  return names;
}

Json TScannersWatcher::GetScannerNames() {
  Json names = Json::array();
  for (const std::string& name : ScannerNameList())
    names.push_back(name);
  return names;
}

Json TScannersWatcher::GetScannersInfo(const std::string& name) {
  Json scanners = Json::array();
  SaneSession session;
  const SANE_Device** devices = nullptr;
  if (!session.Initialised() || session.LocalDevices(devices) != SANE_STATUS_GOOD)
    return scanners;
  for (const SANE_Device** device = devices; *device; ++device) {
    if (!name.empty() && name != ((*device)->name ? (*device)->name : ""))
      continue;
    scanners.push_back(DescribeDevice(**device));
  }
  return scanners;
}

} // namespace pellion
