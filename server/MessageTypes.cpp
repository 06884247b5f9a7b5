/*
 * Maps the envelope's "type" names to their codes and back through one constant table, searched
 * front to back in both directions. The binary request codes PrintJob and PrintJobGroup have no
 * entry, so Name gives "" for them and no text maps to them.
 */
#include "server/MessageTypes.h"

#include <utility>

namespace pellion::MessageType {
namespace {

// Each name and each code appears once. Both lookups return the first match, so a duplicate would
// make FromName and Name disagree. Code 7 has no entry.
constexpr std::pair<std::string_view, int> table[] = {
    {"scan_job", ScanJob},
    {"about", About},
    {"update", Update},
    {"printers_list", PrintersList},
    {"printers_complete_list", PrintersCompleteList},
    {"ping", Ping},
    {"fonts_list", FontsList},
    {"serial", Serial},
    {"serial_ports_list", SerialPortsList},
    {"scanner_list", ScannerList},
    {"on_printer_creation", OnPrinterCreation},
    {"on_printer_modification", OnPrinterModification},
    {"refresh_printers", RefreshPrinters},
    {"on_printer_deletion", OnPrinterDeletion},
    {"session_certificate", SessionCertificate},
    {"mac_address", MacAddress},
    {"get_user", GetUser},
    {"get_default_paper_name", GetDefaultPaperName},
    {"get_default_tray_name", GetDefaultTrayName},
    {"get_paper_info", GetPaperInfo},
    {"get_papers", GetPapers},
    {"get_trays", GetTrays},
    {"tcp", Tcp},
    {"bt_devices_list", BtDevicesList},
    {"bt", Bt},
    {"get_media_types", GetMediaTypes},
    {"get_device_id", GetDeviceId},
    {"printer_delete_jobs", PrinterDeleteJobs},
    {"ipp_message", IppMessage},
    {"sites_manager", SitesManager},
    {"video_input_list", VideoInputList},
    {"scanners_complete_list", ScannersCompleteList},
    {"get_app_instances", GetAppInstances},
    {"usb_devices_list", UsbDevicesList},
    {"usb", Usb},
    {"hid_devices_list", HidDevicesList},
    {"hid", Hid},
};

} // namespace

// The comparison is exact and case-sensitive: "Ping" or "ping " gives Unknown (-1).
int FromName(std::string_view name) {
  for (const auto& [typeName, code] : table)
    if (typeName == name)
      return code;
  return Unknown;
}

// A code without an entry, such as 0 or 7, yields an empty view. Found views point at string
// literals and stay valid for the whole run.
std::string_view Name(int code) {
  for (const auto& [typeName, typeCode] : table)
    if (typeCode == code)
      return typeName;
  return {};
}

} // namespace pellion::MessageType
