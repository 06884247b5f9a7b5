/*
 * Answers the small text queries. Execute asks Answer for one JSON value, chosen by the request's
 * type code, and sends it with the closing flag set; any exception becomes an error reply of kind
 * ekQuery. Most answers are wrapped as {"result": value} by Result. Printer, scanner and Bluetooth
 * answers come from the device query providers, which receive the request's data as it stands.
 * RelayIPPMessage and EditSiteLists catch their own failures and put the message text in the
 * result. TSmallQueriesCapability lists the codes served here and makes one TMiscHandler per
 * request.
 */
#include "server/MiscHandler.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cmath>

#include "core/DeviceId.h"
#include "core/HTTPClient.h"
#include "core/NetUtils.h"
#include "core/Utils.h"
#include "platform/FontList.h"
#include "server/DeviceQueries.h"
#include "server/MessageTypes.h"
#include "server/SessionCertificate.h"
#include "server/SiteLists.h"

namespace pellion {
namespace {

PELLION_EXCEPTION(EQueryError, EAgent);

// The IPP relay's timeout in milliseconds (20 seconds), handed to PostIPP.
constexpr int32_t ippTimeoutMs = 20000;

// {"result": value}
Json Result(Json value) {
  Json reply = Json::object();
  reply["result"] = std::move(value);
  return reply;
}

} // namespace

void TMiscHandler::Execute() {
  // Answer runs inside the try, so a throw from any provider or from the default case becomes an
  // error reply instead of leaving Execute.
  try {
    SendJSON(Answer(), true);
  } catch (const std::exception& e) {
    SendError(e.what(), ekQuery, true);
  }
}

Json TMiscHandler::Answer() {
  using namespace MessageType;
  // Read once for every case; cases without parameters ignore it.
  const Json& data = Data();
  switch (TypeCode()) {
  case About:
    return Result(GetAppVersion());
  case Update:
    return Result("Not implemented yet");
  // Ping answers {"pong": null}, without a "result" member.
  case Ping:
    return Json{{"pong", nullptr}};
  case FontsList:
    return Result(GetFontsJSON());
  case SerialPortsList:
    return Result(GetSerialPortsJSON());
  case ScannerList:
    return Result(GetScannersJSON());
  case SessionCertificate:
    return Result(GetSessionCertificateJSON());
  case MacAddress:
    return Result(TNetUtils::GetMACAddress());
  case GetUser:
    return Result(GetRealUserName());
  case MessageType::GetDeviceId:
    return Result(pellion::GetDeviceId());
  case GetDefaultPaperName:
    return Result(GetPrinterQueries()->GetDefaultPaperName(data));
  case GetDefaultTrayName:
    return Result(GetPrinterQueries()->GetDefaultTrayName(data));
  case GetPaperInfo:
    return Result(GetPrinterQueries()->GetPaperInfo(data));
  case GetPapers:
    return Result(GetPrinterQueries()->GetPapers(data));
  case GetTrays:
    return Result(GetPrinterQueries()->GetTrays(data));
  case GetMediaTypes:
    return Result(GetPrinterQueries()->GetMediaTypes(data));
  // DeletePrinterJobs returns nothing, so an empty object is the reply on success. A failure
  // arrives as its exception.
  case PrinterDeleteJobs:
    GetPrinterQueries()->DeletePrinterJobs(data);
    return Json::object();
  case BtDevicesList:
    return Result(GetBluetoothQueries()->GetDevices());
  case IppMessage:
    return Result(RelayIPPMessage());
  case SitesManager:
    return Result(EditSiteLists());
  case VideoInputList:
    return Result(GetVideoInputsJSON());
  // When data is no object, or scanner_name is missing or not a string, an empty name goes to
  // GetScannersInfo.
  case ScannersCompleteList: {
    std::string name;
    if (data.is_object() && data.contains("scanner_name") && data["scanner_name"].is_string())
      name = data["scanner_name"].get<std::string>();
    return Result(GetScannerQueries()->GetScannersInfo(name));
  }
  // Sent as the dispatcher builds it, without the "result" wrapper.
  case GetAppInstances:
    return GetAppInstancesJSON();
  // USB and HID lists are always an empty array here.
  case UsbDevicesList:
  case HidDevicesList:
    return Result(Json::array());
  // A code routed here without a case throws, and Execute turns the throw into an error reply.
  default:
    throw EQueryError("Not implemented yet");
  }
}

Json TMiscHandler::GetFontsJSON() {
  Json fonts = Json::array();
  for (const std::string& name : GetScreenFontNames())
    fonts.push_back(name);
  return fonts;
}

// Lists /dev entries matching tty*, in readdir order and unsorted; an unopenable /dev gives an
// empty array.
Json TMiscHandler::GetSerialPortsJSON() {
  Json ports = Json::array();
  DIR* dir = opendir("/dev");
  if (!dir)
    return ports;
  while (dirent* entry = readdir(dir)) {
    if (fnmatch("tty*", entry->d_name, 0) != 0)
      continue;
    std::string path = std::string("/dev/") + entry->d_name;
    struct stat info;
    // lstat does not follow links, so a link to a directory is still listed. An entry whose lstat
    // fails is kept.
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      continue;
    ports.push_back(path);
  }
  closedir(dir);
  return ports;
}

Json TMiscHandler::GetScannersJSON() {
  return GetScannerQueries()->GetScannerNames();
}

Json TMiscHandler::GetSessionCertificateJSON() {
  auto dispatcher = Dispatcher();
  // Both a missing dispatcher and a missing certificate end in the same error.
  auto certificate = dispatcher ? dispatcher->GetSessionCertificate() : nullptr;
  if (!certificate)
    throw EQueryError("No session certificate has been set.");
  return Json{{"certificate", certificate->CertificatePEM()},
              {"public_key", certificate->RSAPublicKeyPEM()}};
}

Json TMiscHandler::GetAppInstancesJSON() {
  auto dispatcher = Dispatcher();
  // Without a dispatcher the reply keeps the same shape, with an empty instance list.
  return dispatcher ? dispatcher->GetInstancesJSON() : Json{{"instances", Json::array()}};
}

Json TMiscHandler::RelayIPPMessage() {
  try {
    const Json& data = Data();
    // device_uri only has to be present; its type is not checked here.
    if (!data.is_object() || !data.contains("device_uri"))
      throw EQueryError("The IPP Device URI was not specified.");
    auto message = data.find("ipp_message");
    if (message == data.end() || !message->is_object())
      throw EQueryError("The IPP Message was not specified.");
    auto bytes = message->find("data");
    // The body must be either an array of numbers or a binary value.
    if (bytes == message->end() || !(bytes->is_array() || bytes->is_binary()))
      throw EQueryError("The IPP Message is not valid.");
    // A printer the user allowed may redirect anywhere: each target is checked as the first.
    auto checkAllowed = [](const std::string& target) {
      if (CheckSite(target) != sdAllowed)
        throw EQueryError("Cannot connect to `" + target + "` because it's not in the allow list.");
    };
    std::string uri = JsonValueText(data["device_uri"]);
    // The target is checked before any request is made. The same check goes to PostIPP for every
    // redirect.
    checkAllowed(uri);
    // Both user_name and password are optional and are empty when absent.
    std::string userName = data.contains("user_name") ? JsonValueText(data["user_name"]) : "";
    std::string password = data.contains("password") ? JsonValueText(data["password"]) : "";
    // The message reader hands the numbers over as bytes already (platform/JsonReader.h).
    std::vector<uint8_t> body;
    if (bytes->is_binary()) {
      body = bytes->get_binary();
    } else {
      body.reserve(bytes->size());
      for (const Json& element : *bytes) {
        // Only the low 8 bits are kept: 257 becomes 1, and -1 becomes 255. Floats are first
        // truncated toward zero (3.9 becomes 3). The 9e18 bound keeps the int64 conversion in
        // range, and NaN or infinity fails the comparison and is refused.
        if (element.is_number_integer())
          body.push_back(static_cast<uint8_t>(element.get<int64_t>() & 0xFF));
        else if (element.is_number_float() && std::fabs(element.get<double>()) < 9.0e18)
          body.push_back(static_cast<uint8_t>(static_cast<int64_t>(element.get<double>()) & 0xFF));
        else
          throw EQueryError("The IPP Message is not valid.");
      }
    }
    IPPResult result =
        HTTPClient().PostIPP(uri, ippTimeoutMs, userName, password, body, checkAllowed);
    // The response goes back as an array of numbers from 0 to 255.
    Json response = Json::array();
    for (uint8_t byte : result.ResponseData)
      response.push_back(byte);
    return Json{{"responseCode", result.ResponseCode}, {"responseData", std::move(response)}};
  } catch (const std::exception& e) {
    // Any failure, including a refused site, becomes {"result": message}.
    return Result(e.what());
  }
}

Json TMiscHandler::EditSiteLists() {
  try {
    auto dispatcher = Dispatcher();
    // Without a dispatcher the origin is empty and goes through CheckOrigin like any other.
    std::string origin = dispatcher ? dispatcher->GetOrigin() : std::string();
    const Json& data = Data();
    // Only a JSON string names a site: null, a number or an object would be stored as its JSON
    // text ("null" would then vouch for every opaque origin).
    if (!data.is_object() || !data.contains("site") || !data["site"].is_string())
      throw EQueryError("The site was not specified.");
    if (!data.contains("action"))
      throw EQueryError("The sites manager action was not specified.");
    // The fields are checked before the origin, so a request missing its fields gets the field
    // message whatever its origin.
    if (CheckOrigin(origin) != sdAllowed)
      throw EQueryError("The origin " + origin + " is not trusted.");
    std::string site = data["site"].get<std::string>();
    // One entry is one line of the list file: a line break would record other entries.
    if (site.find_first_of("\r\n") != std::string::npos)
      throw EQueryError("The site must not contain line breaks.");
    const Json& action = data["action"];
    // Any action other than the exact string "allow", such as "Allow", "deny" or a number, passes
    // false.
    AddSiteToList(site, action.is_string() && action.get<std::string>() == "allow");
    return Result(true);
  } catch (const std::exception& e) {
    return Result(e.what());
  }
}

// Every code listed has a case in Answer. A code added here without a case gets the default error
// reply.
std::vector<int> TSmallQueriesCapability::TextTypes() const {
  namespace T = MessageType;
  return {T::About,
          T::Update,
          T::Ping,
          T::FontsList,
          T::SerialPortsList,
          T::ScannerList,
          T::SessionCertificate,
          T::MacAddress,
          T::GetUser,
          T::GetDefaultPaperName,
          T::GetDefaultTrayName,
          T::GetPaperInfo,
          T::GetPapers,
          T::GetTrays,
          T::BtDevicesList,
          T::GetMediaTypes,
          T::GetDeviceId,
          T::PrinterDeleteJobs,
          T::IppMessage,
          T::SitesManager,
          T::VideoInputList,
          T::ScannersCompleteList,
          T::GetAppInstances,
          T::UsbDevicesList,
          T::HidDevicesList};
}

// One new handler per request; the request data is moved into it.
std::shared_ptr<TSubscriber>
TSmallQueriesCapability::CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                           int typeCode, const std::string& id, Json data) {
  return std::make_shared<TMiscHandler>(dispatcher, typeCode, id, std::move(data));
}

} // namespace pellion
