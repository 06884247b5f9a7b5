// The Bluetooth device list from the BlueZ mock on a private system bus.
#include <gtest/gtest.h>

#include "LinkPage.h"
#include "printing/PrintingCapability.h"
#include "support/BluezMock.h"

namespace pellion::test {
namespace {

// One bus for the whole program (the D-Bus library keeps the first address it saw).
class BusEnvironment : public testing::Environment {
public:
  void SetUp() override { bus = std::make_unique<BluezMock>(); }
  void TearDown() override { bus.reset(); }
  static inline std::unique_ptr<BluezMock> bus;
};
auto* const busEnvironment = testing::AddGlobalTestEnvironment(new BusEnvironment);

std::vector<Json> DeviceList(LinkPage& page) {
  InstallBluetoothQueries();
  page.Send("d", "bt_devices_list", Json::object());
  return page.WaitForFrames(2);
}

TEST(BTDeviceList, NoBluetoothServiceGivesAnEmptyList) {
  BusEnvironment::bus->StopService();
  LinkPage page;
  EXPECT_EQ(DeviceList(page),
            (std::vector<Json>{Reply("d", {{"result", Json::array()}}), Closing("d")}));
}

TEST(BTDeviceList, TheDevicesOfTheFirstAdapter) {
  BusEnvironment::bus->StartService({"11:22:33:44:55:66=Label Printer", "AA:BB:CC:DD:EE:FF"});
  LinkPage page;
  std::vector<Json> frames = DeviceList(page);
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0]["type"], "message") << frames[0];
  // Compared as text: the page reads the keys in this order. The mock's own devices have
  // Class 0 and are not connected.
  EXPECT_EQ(WriteJson(frames[0]["data"]["result"]),
            WriteJson(Json::array({Json{{"name", "Label Printer"},
                                        {"address", "11:22:33:44:55:66"},
                                        {"class", 0},
                                        {"connected", false},
                                        {"remembered", nullptr},
                                        {"authenticated", nullptr}},
                                   Json{{"name", nullptr},
                                        {"address", "AA:BB:CC:DD:EE:FF"},
                                        {"class", 0x240404},
                                        {"connected", true},
                                        {"remembered", nullptr},
                                        {"authenticated", nullptr}}})));
  EXPECT_EQ(frames[1], Closing("d"));
  BusEnvironment::bus->StopService();
}

TEST(BTDeviceList, ChildrenThatAreNoObjectPathElementsAreSkipped) {
  BusEnvironment::bus->StartService({"11:22:33:44:55:66=Label Printer"});
  BusEnvironment::bus->SetAdapterChildren(
      {"dev-1", "", "..", "dev_11_22_33_44_55_66", "a b", "dev_11_22_33_44_55_66/"});
  LinkPage page;
  std::vector<Json> frames = DeviceList(page);
  ASSERT_EQ(frames.size(), 2u);
  Json devices = frames[0]["data"]["result"];
  ASSERT_EQ(devices.size(), 1u) << devices;
  EXPECT_EQ(devices[0]["address"], "11:22:33:44:55:66");
  BusEnvironment::bus->StopService();
}

} // namespace
} // namespace pellion::test
