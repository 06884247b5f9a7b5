/*
 * Tests CreatePrinterKind, which maps a job's printer JSON to a printer kind object by its "type".
 * Types 0, 1 and 5 give the default, installed and user-selected kinds. Types 2, 3, 4 and 6 give
 * the parallel, serial, network and Bluetooth kinds, each of which checks its required keys when
 * it is built. An unknown or non-integer type, or a non-object, gives null rather than an
 * exception. KindFailureOf reduces each outcome to one string so the table tests can compare them.
 */
#include <gtest/gtest.h>

#include "printing/jobs/LodexPrinterParser.h"

namespace pellion {
namespace {

// Returns "" when a kind is built, "no kind" when null comes back, and the EAgent message when
// construction throws.
std::string KindFailureOf(const std::string& text) {
  try {
    auto kind = CreatePrinterKind(Json::parse(text));
    return kind ? "" : "no kind";
  } catch (const EAgent& error) {
    return error.what();
  }
}

TEST(PrinterKinds, TypeSelectsTheKind) {
  EXPECT_NE(dynamic_cast<TDefaultPrinter*>(CreatePrinterKind(Json::parse(R"({"type": 0})")).get()),
            nullptr);
  EXPECT_NE(
      dynamic_cast<TUserSelectedPrinter*>(CreatePrinterKind(Json::parse(R"({"type": 5})")).get()),
      nullptr);
  // A type of 7 or -1, a quoted "1", a missing type and an array all give null rather than
  // throwing.
  for (const char* text :
       {R"({"type": 7})", R"({"type": -1})", R"({"type": "1"})", R"({})", R"([0])"})
    EXPECT_EQ(KindFailureOf(text), "no kind") << text;
}

TEST(PrinterKinds, ConstructionChecks) {
  const char* serial = "SerialPrinter required parameters were not specified or are invalid";
  const char* network = "NetworkPrinter required parameters were not specified.";
  struct Case {
    const char* json;
    const char* failure;
  };
  // An installed printer refuses duplex 4 and accepts 2. A page_trays entry needs a positive page,
  // and the error names its index, while a page_trays value that is no array is ignored. A serial
  // kind needs a non-empty port, a baud rate and data bits, and it refuses the out-of-range codes
  // shown. A network kind needs a numeric port plus an ip or a dns name, and a Bluetooth kind
  // needs both an address and a channel.
  const Case cases[] = {
      {R"({"type": 1, "name": "p", "duplex": 4})", "Invalid values"},
      {R"({"type": 1, "name": "p", "duplex": 2})", ""},
      {R"({"type": 1, "page_trays": [{"page": 1}, {"page": 0}]})",
       "page_trays[1]: \"page\" must be a positive integer (1-based)"},
      {R"({"type": 1, "page_trays": [{"tray_index": 2}]})",
       "page_trays[0]: \"page\" must be a positive integer (1-based)"},
      {R"({"type": 1, "page_trays": "none"})", ""},
      {R"({"type": 2})", "ParallelPrinter: Port Name is required"},
      {R"({"type": 2, "port": "LPT1"})", ""},
      {R"({"type": 3, "port": "/dev/ttyS0", "baud_rate": 9600, "data_bits": 0,
           "flow_control": 0, "parity": 0, "stop_bits": 0})",
       ""},
      {R"({"type": 3, "port": "/dev/ttyS0", "baud_rate": 9600, "data_bits": 0,
           "flow_control": 0, "parity": 0, "stop_bits": 3})",
       serial},
      {R"({"type": 3, "port": "/dev/ttyS0", "baud_rate": 9600, "data_bits": 0,
           "flow_control": 0, "parity": 5, "stop_bits": 0})",
       serial},
      {R"({"type": 3, "port": "/dev/ttyS0", "baud_rate": 9600, "data_bits": 0,
           "flow_control": 3, "parity": 0, "stop_bits": 0})",
       serial},
      {R"({"type": 3, "port": "/dev/ttyS0", "baud_rate": 9600, "data_bits": 4,
           "flow_control": 0, "parity": 0, "stop_bits": 0})",
       serial},
      {R"({"type": 3, "port": "/dev/ttyS0", "baud_rate": 9600, "flow_control": 0,
           "parity": 0, "stop_bits": 0})",
       serial},
      {R"({"type": 3, "port": "", "baud_rate": 9600, "data_bits": 0,
           "flow_control": 0, "parity": 0, "stop_bits": 0})",
       serial},
      {R"({"type": 3, "port": "/dev/ttyS0", "data_bits": 0,
           "flow_control": 0, "parity": 0, "stop_bits": 0})",
       serial},
      {R"({"type": 4, "ip": "127.0.0.1"})", network},
      {R"({"type": 4, "port": 9100})", network},
      {R"({"type": 4, "dns": "printer.local", "port": 9100})", ""},
      {R"({"type": 4, "ip": "127.0.0.1", "port": "9100"})", network},
      {R"({"type": 6, "address": "00:11:22:33:44:55"})",
       "BluetoothPrinter required parameters were not specified."},
      {R"({"type": 6, "channel": 1})", "BluetoothPrinter required parameters were not specified."},
      {R"({"type": 6, "address": "00:11:22:33:44:55", "channel": 1})", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KindFailureOf(c.json), c.failure) << c.json;
}

// Reads every key of an installed printer; a tray_index given as a string is left at -1.
TEST(PrinterKinds, InstalledKeys) {
  auto kind = CreatePrinterKind(Json::parse(
      R"({"type": 1, "name": "Office Laser", "paper": "A4", "paper_index": 2, "tray": "Tray 1",
          "tray_index": "3", "use_default": true, "media_type": "Plain",
          "page_trays": [{"page": 2, "tray_index": 1, "tray_name": "Bypass"}]})"));
  auto* installed = dynamic_cast<TInstalledPrinter*>(kind.get());
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(installed->PrinterName, "Office Laser");
  EXPECT_EQ(installed->PaperName, "A4");
  EXPECT_EQ(installed->PaperIndex, 2);
  EXPECT_EQ(installed->TrayName, "Tray 1");
  EXPECT_EQ(installed->TrayIndex, -1); // a string is no number
  EXPECT_TRUE(installed->UseDefaultIfNotExist);
  EXPECT_EQ(installed->MediaType, "Plain");
  ASSERT_EQ(installed->PageTrays.size(), 1u);
  EXPECT_EQ(installed->PageTrays[0].TrayName, "Bypass");
  // Installed printers report that they print through CUPS.
  EXPECT_TRUE(installed->PrintsThroughCups());
}

} // namespace
} // namespace pellion
