/*
 * Answers the scanner listings from a fresh SaneSession on each call. ScannerNameList and
 * GetScannerNames return only the local device names. GetScannersInfo opens each listed device
 * through the session's host, reads its resolutions and paper sources into a JSON object, and
 * closes it. When one device's description loses the host, the host is restarted so the later
 * devices are still described. Cancellation is checked around each device.
 */
#include "devices/scanning/ScannersWatcher.h"

#include <cmath>
#include <memory>

#include "devices/scanning/SaneSupport.h"

namespace pellion {

namespace {

// Fixed-point values are unfixed and rounded to an integer; integer values pass unchanged.
int RoundedValue(const SANE_Option_Descriptor& option, SANE_Word word) {
  if (option.type != SANE_TYPE_FIXED)
    return word;
  return static_cast<int>(std::nearbyint(SaneUnfix(word))); // ties to even
}

// The resolutions an option offers, from its range or its word list.
void AddResolutions(TSaneHost& host, SaneHandle handle, const char* name, Json& list) {
  SANE_Int index = SaneFindOption(host, handle, name);
  if (index < 0)
    return;
  const SANE_Option_Descriptor* option = host.OptionDescriptor(handle, index);
  if (!option)
    return;
  // A range is expanded step by step, and a quantum of 0 counts as 1. So 75 to 600 with quant 0
  // lists all 526 values, while 100 to 300 with quant 100 lists 100, 200 and 300.
  if (option->constraint_type == SANE_CONSTRAINT_RANGE && option->constraint.range) {
    const SANE_Range& range = *option->constraint.range;
    long long min = RoundedValue(*option, range.min);
    long long max = RoundedValue(*option, range.max);
    long long quant = std::max(1, RoundedValue(*option, range.quant));
    for (long long value = min; value <= max; value += quant)
      list.push_back(value);
  } else if (option->constraint_type == SANE_CONSTRAINT_WORD_LIST && option->constraint.word_list) {
    // A word list holds its count in words[0] and its values from index 1. Any other constraint
    // adds nothing.
    const SANE_Word* words = option->constraint.word_list;
    for (SANE_Int i = 1; i <= words[0]; ++i)
      list.push_back(RoundedValue(*option, words[i]));
  }
}

void AddPaperSources(TSaneHost& host, SaneHandle handle, Json& entry) {
  bool feeder = false;
  bool duplex = false;
  SANE_Int index = SaneFindOption(host, handle, "source");
  const SANE_Option_Descriptor* option = index < 0 ? nullptr : host.OptionDescriptor(handle, index);
  if (option && option->constraint_type == SANE_CONSTRAINT_STRING_LIST &&
      option->constraint.string_list) {
    // The string list ends at a null pointer. A source naming "ADF" or the full feeder name marks
    // a feeder, and one containing "Duplex" marks a duplex unit.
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

// The fields of a device whose options could not be read: empty resolution lists, no feeder and no
// duplex.
void Unreadable(Json& entry) {
  entry["XDPI"] = Json::array();
  entry["YDPI"] = Json::array();
  entry["duplex"] = false;
  entry["feeder"] = false;
}

Json DescribeDevice(TSaneHost& host, const TSaneDeviceInfo& device) {
  Json entry = Json::object();
  entry["name"] = device.name;
  entry["manufacturer"] = device.vendor;
  SaneHandle handle = 0;
  if (host.Open(device.name, handle) != SANE_STATUS_GOOD) {
    Unreadable(entry);
  } else {
    Json xdpi = Json::array();
    Json ydpi = Json::array();
    AddResolutions(host, handle, "resolution", xdpi);
    AddResolutions(host, handle, "y-resolution", ydpi);
    // A device with no separate vertical resolution option lists the horizontal values for both
    // axes.
    if (ydpi.empty())
      ydpi = xdpi;
    entry["XDPI"] = std::move(xdpi);
    entry["YDPI"] = std::move(ydpi);
    AddPaperSources(host, handle, entry);
    // The handle is closed before Lost is asked, so a host lost during the close is caught as
    // well.
    host.Close(handle);
    // What the host told before it went cannot be trusted to be whole.
    if (host.Lost()) {
      // The rebuilt entry keeps only the name and manufacturer, which came from the device list
      // and not from the host.
      Json fields = Json::object();
      fields["name"] = entry["name"];
      fields["manufacturer"] = entry["manufacturer"];
      Unreadable(fields);
      entry = std::move(fields);
    }
  }
  entry["controlledByUI"] = false;
  entry["status"] = "";
  return entry;
}

// A cancelled session raises EScanCancelled whatever the status.
[[noreturn]] void ListingFailed(const SaneSession& session, TSaneHostStatus status) {
  if (session.Cancelled())
    throw EScanCancelled("The listing was cancelled: the page has gone");
  throw EScanner("Could not get scanners list. SANE Status: " + session.StatusText(status));
}

} // namespace

std::vector<std::string> TScannersWatcher::ScannerNameList(const TCancelCheck& cancelled) {
  SaneSession session(host_, cancelled);
  if (!session.Initialised())
    ListingFailed(session, session.Status());
  std::vector<TSaneDeviceInfo> devices;
  TSaneHostStatus status = session.LocalDevices(devices);
  // Any status other than GOOD raises here; GetScannersInfo is more lenient.
  if (status != SANE_STATUS_GOOD)
    ListingFailed(session, status);
  std::vector<std::string> names;
  for (const TSaneDeviceInfo& device : devices)
    names.push_back(device.name);
  return names;
}

Json TScannersWatcher::GetScannerNames(const TCancelCheck& cancelled) {
  Json names = Json::array();
  for (const std::string& name : ScannerNameList(cancelled))
    names.push_back(name);
  return names;
}

Json TScannersWatcher::GetScannersInfo(const std::string& name, const TCancelCheck& cancelled) {
  Json scanners = Json::array();
  SaneSession session(host_, cancelled);
  // The library's own failures leave things out; a host that could not work is no answer.
  auto hostWorks = [&session](TSaneHostStatus status) {
    return !session.Cancelled() && status != kSaneHostLost && status != SANE_STATUS_DEVICE_BUSY;
  };
  // A library that would not initialise yields an empty array. A cancel, a lost host or a busy one
  // raises instead.
  if (!session.Initialised()) {
    if (!hostWorks(session.Status()))
      ListingFailed(session, session.Status());
    return scanners;
  }
  std::vector<TSaneDeviceInfo> devices;
  const TSaneHostStatus listed = session.LocalDevices(devices);
  if (!hostWorks(listed))
    ListingFailed(session, listed);
  if (listed != SANE_STATUS_GOOD)
    return scanners;
  // The device list is read once, so after a host restart the loop goes on with the next device
  // from it.
  for (const TSaneDeviceInfo& device : devices) {
    if (!name.empty() && name != device.name)
      continue;
    // Checked both before and after each description, so a page that has gone gets no further
    // entries.
    if (session.Cancelled())
      ListingFailed(session, SANE_STATUS_CANCELLED);
    Json entry = DescribeDevice(session.Host(), device);
    if (session.Cancelled())
      ListingFailed(session, SANE_STATUS_CANCELLED);
    scanners.push_back(std::move(entry));
    // One backend that takes its host down hides none of the others.
    if (session.Host().Lost()) {
      session.RestartHost();
      if (!session.Initialised())
        ListingFailed(session, session.Status());
    }
  }
  return scanners;
}

} // namespace pellion
