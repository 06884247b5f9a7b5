/*
 * Keeps one SANE configuration folder per process and writes the test backend's two files into it.
 * The folder is a function-local static, made on first use and removed when the process ends. Each
 * SaneTestBackend writes a dll.conf naming only the test backend and a test.conf holding the
 * defaults, then points SANE_CONFIG_DIR at the folder. Its destructor writes the same two files
 * again, so whatever the test changed is gone for the next object.
 */
#include "support/SaneTestBackend.h"

#include <cstdlib>
#include <vector>

#include "support/TestSupport.h"

namespace pellion::test {

namespace {

// The backend's own defaults (its shipped test.conf), in its order.
const std::vector<std::pair<std::string, std::string>> kDefaults = {
    {"number_of_devices", "2"},
    {"mode", "Gray"},
    {"depth", "8"},
    {"hand-scanner", "false"},
    {"three-pass", "false"},
    {"three-pass-order", "RGB"},
    {"resolution_min", "1.0"},
    {"resolution_max", "1200.0"},
    {"resolution_quant", "1.0"},
    {"resolution", "50.0"},
    {"test-picture", "\"Solid black\""},
    {"invert-endianess", "false"},
    {"read-limit", "false"},
    {"read-limit-size", "1"},
    {"read-delay", "false"},
    {"read-delay-duration", "1000"},
    {"read-status-code", "\"Default\""},
    {"fuzzy-parameters", "false"},
    {"ppl-loss", "0"},
    {"non-blocking", "false"},
    {"select-fd", "false"},
    {"enable-test-options", "false"},
    {"geometry_min", "0.0"},
    {"geometry_max", "200.0"},
    {"geometry_quant", "1.0"},
    {"tl_x", "0.0"},
    {"tl_y", "0.0"},
    {"br_x", "80.0"},
    {"br_y", "100.0"},
};

} // namespace

SaneHostSetup BuiltScanHost() {
  SaneHostSetup setup;
  setup.program = PELLION_SCAN_HOST;
  return setup;
}

// Removed when the process ends.
const TempDir& ProcessFolder() {
  static TempDir folder("pellion-sane");
  return folder;
}

SaneTestBackend::SaneTestBackend() {
  UseBackends("test\n");
  Configure();
  // The last argument 1 replaces any earlier value. The destructor leaves the variable set, so
  // hosts started later still read this folder.
  setenv("SANE_CONFIG_DIR", Folder().c_str(), 1);
}

SaneTestBackend::~SaneTestBackend() {
  UseBackends("test\n");
  Configure();
}

const std::string& SaneTestBackend::Folder() const {
  return ProcessFolder().Path();
}

void SaneTestBackend::UseBackends(const std::string& lines) {
  WriteFile(ProcessFolder() / "dll.conf", lines);
}

void SaneTestBackend::Configure(const std::map<std::string, std::string>& settings) {
  std::string text;
  // Walks kDefaults rather than settings, so the file keeps the defaults' order and a key missing
  // from kDefaults is dropped. For example, {{"mode", "Color"}} gives "mode Color" as the second
  // line, and every other line comes from the defaults.
  for (const auto& [key, value] : kDefaults) {
    auto given = settings.find(key);
    text += key + " " + (given == settings.end() ? value : given->second) + "\n";
  }
  WriteFile(ProcessFolder() / "test.conf", text);
}

} // namespace pellion::test
