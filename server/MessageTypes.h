#pragma once
// The message types of the envelope: the "type" names of text requests and their codes, and the
// two kinds of binary requests. Handlers switch on these codes.

#include <string>
#include <string_view>

namespace pellion::MessageType {

inline constexpr int Unknown = -1;
// Binary requests
inline constexpr int PrintJob = 0;
inline constexpr int PrintJobGroup = 1;
// Text requests
inline constexpr int ScanJob = 2;
inline constexpr int About = 3;
inline constexpr int Update = 4;
inline constexpr int PrintersList = 5;
inline constexpr int PrintersCompleteList = 6;
inline constexpr int Ping = 8;
inline constexpr int FontsList = 9;
inline constexpr int Serial = 10;
inline constexpr int SerialPortsList = 11;
inline constexpr int ScannerList = 12;
inline constexpr int OnPrinterCreation = 13;
inline constexpr int OnPrinterModification = 14;
inline constexpr int RefreshPrinters = 15;
inline constexpr int OnPrinterDeletion = 16;
inline constexpr int SessionCertificate = 17;
inline constexpr int MacAddress = 18;
inline constexpr int GetUser = 19;
inline constexpr int GetDefaultPaperName = 20;
inline constexpr int GetDefaultTrayName = 21;
inline constexpr int GetPaperInfo = 22;
inline constexpr int GetPapers = 23;
inline constexpr int GetTrays = 24;
inline constexpr int Tcp = 25;
inline constexpr int BtDevicesList = 26;
inline constexpr int Bt = 27;
inline constexpr int GetMediaTypes = 28;
inline constexpr int GetDeviceId = 29;
inline constexpr int PrinterDeleteJobs = 30;
inline constexpr int IppMessage = 31;
inline constexpr int SitesManager = 32;
inline constexpr int VideoInputList = 33;
inline constexpr int ScannersCompleteList = 34;
inline constexpr int GetAppInstances = 35;
inline constexpr int UsbDevicesList = 36;
inline constexpr int Usb = 37;
inline constexpr int HidDevicesList = 38;
inline constexpr int Hid = 39;

// The code of a "type" name, compared exactly; Unknown for any other text.
int FromName(std::string_view name);
// The "type" name of a text request code; "" for any other code.
std::string_view Name(int code);

} // namespace pellion::MessageType
