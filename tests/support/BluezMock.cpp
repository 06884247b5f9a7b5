/*
 * Runs a private dbus-daemon whose system-type configuration listens on a socket in the object's
 * own folder and lets any user own names, send and receive, then points this process's
 * DBUS_SYSTEM_BUS_ADDRESS at it; the destructor puts back the earlier value or removes the
 * variable. StartService launches the bluez5 template of python dbusmock on that bus and fills it
 * through a helper script, and SetAdapterChildren runs another script. Every child here gets this
 * process's environment, so after the constructor they all reach the private bus.
 */
#include "support/BluezMock.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/Polling.h"

namespace pellion::test {

namespace {

// Gives the program's exit code, or -1 when it was still running after 60 seconds (the
// ChildProcess destructor then kills it) or ended by a signal.
int RunToEnd(const std::string& path, const std::vector<std::string>& args) {
  ChildProcess child(path, args, EnvironmentWith({}));
  auto status = child.WaitForExit(std::chrono::seconds(60));
  if (!status || !status->exited)
    return -1;
  return status->code;
}

} // namespace

BluezMock::BluezMock() {
  // Remembered so the destructor can restore the caller's bus address instead of leaving the
  // private one behind.
  if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    hadAddress_ = true;
    previousAddress_ = address;
  }
  std::string socket = folder_ / "system_bus_socket";
  WriteFile(folder_ / "system.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>system</type>\n"
            "  <listen>unix:path=" +
                socket +
                "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow user=\"*\"/>\n"
                "    <allow own=\"*\"/>\n"
                "    <allow send_destination=\"*\"/>\n"
                "    <allow receive_sender=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
  // --nofork keeps the daemon itself as the child, so its pid is the one the ChildProcess
  // destructor kills.
  daemon_ = std::make_unique<ChildProcess>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--nofork", "--nosyslog",
                               "--config-file=" + (folder_ / "system.conf")},
      EnvironmentWith({}));
  // Over early when the daemon has ended.
  if (!WaitUntil([&] { return std::filesystem::exists(socket) || !daemon_->Running(); },
                 std::chrono::seconds(60)) ||
      !daemon_->Running())
    throw std::runtime_error("the private system bus did not start: " + daemon_->StandardError());
  // Set only once the socket exists, so no child started later is pointed at a bus that is not
  // listening yet.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
}

BluezMock::~BluezMock() {
  // The mock goes first, while its bus still exists; the daemon follows.
  service_.reset();
  daemon_.reset();
  if (hadAddress_)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

void BluezMock::StopService() {
  service_.reset();
}

void BluezMock::StartService(const std::vector<std::string>& devices) {
  // A second call replaces the running mock with a fresh one holding only the new devices.
  StopService();
  service_ = std::make_unique<ChildProcess>(
      "/usr/bin/python3",
      std::vector<std::string>{"-m", "dbusmock", "--system", "--template", "bluez5"},
      EnvironmentWith({}));
  // The mock owns its name once it answers: adding the adapter is the first call that works.
  std::vector<std::string> args{HarnessPath("bluez_devices.py")};
  args.insert(args.end(), devices.begin(), devices.end());
  // The fill script is retried until it exits 0, giving up early when the mock has died; a single
  // try can itself take up to 60 seconds.
  bool filled =
      WaitUntil([&] { return !service_->Running() || RunToEnd("/usr/bin/python3", args) == 0; },
                std::chrono::seconds(60));
  if (!filled || !service_->Running())
    throw std::runtime_error("the BlueZ mock did not come up: " + service_->StandardError());
}

// No retry here: the mock is expected to be up, so the first failure throws.
void BluezMock::SetAdapterChildren(const std::vector<std::string>& names) {
  std::vector<std::string> args{HarnessPath("bluez_children.py")};
  args.insert(args.end(), names.begin(), names.end());
  if (RunToEnd("/usr/bin/python3", args) != 0)
    throw std::runtime_error("the BlueZ mock did not take the adapter's children");
}

} // namespace pellion::test
