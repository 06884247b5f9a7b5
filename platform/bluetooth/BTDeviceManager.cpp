/*
 * Lists the devices that BlueZ knows under the adapter at kAdapterPath, over a private system-bus
 * connection. GetDevices introspects the adapter object and takes each child node as a device
 * path. It reads four Device1 properties per device through Properties.Get. Call turns every
 * failure into a null reply, so a missing device or property only leaves a JSON null and never
 * stops the listing.
 */
#include "platform/bluetooth/BTDeviceManager.h"

#include <dbus/dbus.h>
#include <pugixml.hpp>

#include <memory>

#include "platform/AgentException.h"
#include "platform/InputLimits.h"

namespace pellion {

namespace {

PELLION_EXCEPTION(EDBusError, EAgent);

constexpr const char* kService = "org.bluez";
constexpr const char* kAdapterPath = "/org/bluez/hci0";

// Deleters that release connections and messages on every return or throw.
struct ConnectionUnref {
  void operator()(DBusConnection* connection) const { dbus_connection_unref(connection); }
};
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using ConnectionPtr = std::unique_ptr<DBusConnection, ConnectionUnref>;
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

class DBusErrorHolder {
public:
  DBusErrorHolder() { dbus_error_init(&error_); }
  ~DBusErrorHolder() { dbus_error_free(&error_); }
  DBusErrorHolder(const DBusErrorHolder&) = delete;
  DBusErrorHolder& operator=(const DBusErrorHolder&) = delete;
  // The overloaded address-of lets the holder be passed straight where libdbus wants a DBusError
  // pointer.
  DBusError* operator&() { return &error_; }
  bool IsSet() const { return dbus_error_is_set(&error_); }
  std::string Text() const { return error_.message ? error_.message : "D-Bus error"; }

private:
  DBusError error_;
};

// The reply of one method call, or null on any failure (no service, no object, time-out).
MessagePtr Call(DBusConnection* bus, const char* path, const char* interface, const char* member,
                const char* first = nullptr, const char* second = nullptr) {
  MessagePtr call(dbus_message_new_method_call(kService, path, interface, member));
  if (!call)
    return nullptr;
  // Only the two-string argument form of a property Get is supported; a call without `first`
  // carries no arguments. Each argument is passed by the address of its pointer.
  if (first && !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &first, DBUS_TYPE_STRING,
                                         &second, DBUS_TYPE_INVALID))
    return nullptr;
  DBusErrorHolder error;
  // Blocks up to kBluezCallTimeoutMs; a set error discards the reply.
  MessagePtr reply(
      dbus_connection_send_with_reply_and_block(bus, call.get(), kBluezCallTimeoutMs, &error));
  return error.IsSet() ? nullptr : std::move(reply);
}

// The value inside the variant that a property Get answers, when it has the type asked for.
bool VariantValue(DBusMessage* reply, int type, void* value) {
  DBusMessageIter args;
  if (!dbus_message_iter_init(reply, &args) ||
      dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_VARIANT)
    return false;
  DBusMessageIter variant;
  dbus_message_iter_recurse(&args, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != type)
    return false;
  // A string value points into the reply's memory and is valid only while the reply lives.
  dbus_message_iter_get_basic(&variant, value);
  return true;
}

// A failed call or a value of another type leaves the property absent.
template <typename Basic, typename T>
void ReadProperty(DBusConnection* bus, const std::string& path, const char* name, int type,
                  std::optional<T>& target) {
  MessagePtr reply =
      Call(bus, path.c_str(), "org.freedesktop.DBus.Properties", "Get", "org.bluez.Device1", name);
  // Basic is what libdbus writes and T what is stored. T(value) is built before the reply is freed
  // on return, which a string pointer needs.
  Basic value{};
  if (reply && VariantValue(reply.get(), type, &value))
    target = T(value);
}

TBTDeviceInfo ReadDevice(DBusConnection* bus, const std::string& path) {
  TBTDeviceInfo info;
  ReadProperty<const char*>(bus, path, "Address", DBUS_TYPE_STRING, info.Address);
  ReadProperty<const char*>(bus, path, "Name", DBUS_TYPE_STRING, info.Name);
  ReadProperty<dbus_uint32_t>(bus, path, "Class", DBUS_TYPE_UINT32, info.Class);
  ReadProperty<dbus_bool_t>(bus, path, "Connected", DBUS_TYPE_BOOLEAN, info.Connected);
  return info;
}

template <typename T> Json ValueOrNull(const std::optional<T>& value) {
  // An absent value becomes JSON null rather than a missing key, so each device object carries all
  // six keys.
  return value ? Json(*value) : Json(nullptr);
}

} // namespace

Json TBTDeviceInfo::ToJSON() const {
  Json object = Json::object();
  object["name"] = ValueOrNull(Name);
  object["address"] = ValueOrNull(Address);
  object["class"] = ValueOrNull(Class);
  object["connected"] = ValueOrNull(Connected);
  object["remembered"] = ValueOrNull(Remembered);
  object["authenticated"] = ValueOrNull(Authenticated);
  return object;
}

Json TBTDeviceManager::GetDevices() {
  Json devices = Json::array();
  DBusErrorHolder error;
  // A private connection: the shared one would stay with libdbus for the rest of the process.
  ConnectionPtr bus(dbus_bus_get_private(DBUS_BUS_SYSTEM, &error));
  if (!bus)
    throw EDBusError(error.IsSet() ? error.Text() : "Cannot connect to the system bus");
  // Otherwise libdbus would end the process when the bus drops the connection.
  dbus_connection_set_exit_on_disconnect(bus.get(), false);
  const char* xml = nullptr;
  MessagePtr reply =
      Call(bus.get(), kAdapterPath, "org.freedesktop.DBus.Introspectable", "Introspect");
  // A failed introspection or an unreadable reply gives an empty array, not an error.
  if (reply &&
      dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID)) {
    pugi::xml_document document;
    if (document.load_string(xml)) {
      for (pugi::xml_node node : document.document_element().children("node")) {
        // Only the first attribute is looked at; a node whose first attribute is not `name` is
        // skipped.
        pugi::xml_attribute name = node.first_attribute();
        if (std::string(name.name()) != "name")
          continue;
        // The library aborts the process on a call to an invalid path ("dev-1", "", "..").
        std::string path = std::string(kAdapterPath) + "/" + name.value();
        if (!dbus_validate_path(path.c_str(), nullptr))
          continue;
        devices.push_back(ReadDevice(bus.get(), path).ToJSON());
      }
    }
  }
  // A private connection must be closed before its last unref, which ConnectionPtr does on return.
  dbus_connection_close(bus.get());
  return devices;
}

} // namespace pellion
