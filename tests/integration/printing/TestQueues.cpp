/*
 * Holds the expected printers_complete_list reply for the three test queues, together with helpers
 * the printing tests share. GoldenCompleteList builds the entries in the order raw, custom, ppd,
 * with every port written as "socket". WithoutPorts rewrites a live reply's loopback socket URIs
 * into that same word, so live and golden lists compare equal. HoldAJobOn and JobsOf run the
 * scheduler's lp and lpstat tools to queue held jobs and list them.
 */
#include "TestQueues.h"

#include <regex>

#include "support/TestSupport.h"

namespace pellion::test {

namespace {

// One entry, keys in the reply's order.
Json Entry(const char* name, bool isDefault, int dpi, Json trays, Json papers, bool duplex,
           bool customPapers, Json mediaTypes, const char* manufacturer) {
  // XDPI and YDPI always share one value, and the locality, connection and sharing flags are fixed
  // because every test queue is a local socket queue.
  return {{"name", name},
          {"default", isDefault},
          {"XDPI", dpi},
          {"YDPI", dpi},
          {"isLocal", true},
          {"isNetwork", false},
          {"connected", true},
          {"BIDIEnabled", false},
          {"trays", std::move(trays)},
          {"papers", std::move(papers)},
          {"isShared", false},
          {"port", "socket"},
          {"duplex", duplex},
          {"customPaperSupport", customPapers},
          {"mediaTypes", std::move(mediaTypes)},
          {"manufacturer", manufacturer}};
}

} // namespace

Json GoldenCompleteList() {
  // Each PPD paper is followed by its .Fullbleed variant, so the 18 names give 36 entries.
  Json ppdPapers = Json::array();
  for (const char* paper : {"Letter", "A4", "A5", "A6", "ISOB5", "EnvC5", "Env10", "EnvDL", "5x13",
                            "EnvC6", "Executive", "183x256mm", "128x183mm", "Legal", "Tabloid",
                            "EnvMonarch", "69x95mm", "Statement"}) {
    ppdPapers.push_back(paper);
    ppdPapers.push_back(std::string(paper) + ".Fullbleed");
  }
  // Only pellion_raw is the default, and it has no trays, no media types and an empty
  // manufacturer.
  return Json::array(
      {Entry("pellion_raw", true, 300, Json::array(), {"Letter", "A4", "Legal"}, false, false,
             Json::array(), ""),
       Entry("pellion_custom", false, 600, {"Auto Select", "Tray 1", "Tray 2", "Manual Feeder"},
             {"A4", "A5", "B5", "Letter", "FanFoldGermanLegal", "Legal", "Executive", "EnvMonarch",
              "EnvDL", "EnvC5", "Env10", "Custom"},
             true, true,
             {"None", "Plain", "Lightweight Cardstock", "Heavyweight Cardstock", "Envelope",
              "Labels", "Letterhead", "Lightweight Glossy Cardstock",
              "Heavyweight Glossy Cardstock", "Hole Punched", "Colored", "Special"},
             "Fuji Xerox"),
       Entry("pellion_ppd", false, 600,
             {"Bypass Tray", "Tray 1", "Tray 2", "Tray 3", "Tray 4", "Large Capacity Tray",
              "Auto Select"},
             ppdPapers, true, false,
             {"Plain/Recycled", "Plain",        "Recycled",   "Special", "Special 2", "Special 3",
              "Color",          "Letterhead",   "Preprinted", "Labels",  "Coated",    "Bond",
              "Cardstock",      "Transparency", "Thick",      "Thick 2", "Thick 3",   "Thin",
              "Middle Thick",   "Glossy",       "Envelope"},
             "Ricoh")});
}

Json WithoutPorts(Json list) {
  for (Json& entry : list)
    if (entry.contains("port") && std::regex_match(entry["port"].get<std::string>(),
                                                   std::regex("socket://127\\.0\\.0\\.1:[0-9]+")))
      entry["port"] = "socket";
  return list;
}

void HoldAJobOn(const PrivateCupsd& scheduler, std::initializer_list<const char*> queues) {
  TempDir folder;
  // One file is written and submitted to each queue; -H hold keeps every job waiting, so lpstat
  // keeps listing it.
  WriteFile(folder / "job.txt", "held\n");
  for (const char* queue : queues)
    scheduler.RunTool("lp", {"-d", queue, "-H", "hold", folder / "job.txt"});
}

std::string JobsOf(const PrivateCupsd& scheduler, const char* queue) {
  // The output of lpstat -o; the tests treat an empty string as a queue with no jobs.
  return scheduler.RunTool("lpstat", {"-o", queue});
}

} // namespace pellion::test
