// A real browser page talks to the real agent: headless Chromium loads a local page whose
// script connects to wss://localhost:<master port>; the agent installed its CA into the NSS
// database of the test HOME, so the browser trusts the connection without any flag.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "AgentTestSetup.h"
#include "platform/Process.h"

using namespace pellion;
using namespace pellion::test;
using namespace std::chrono_literals;

namespace {

const char* const kPage = R"(<!DOCTYPE html>
<html><body><script>
const report = tag => fetch('/report?' + tag).catch(() => {});
const ws = new WebSocket('wss://localhost:MASTER_PORT/');
ws.onopen = () => report('open');
ws.onerror = () => report('error');
ws.onclose = e => report('close-' + e.code);
ws.onmessage = e => {
  if (e.data.includes('"connection" : "CONNECTED"')) {
    report('connected');
    ws.send(JSON.stringify({id: 17, type: 'ping', data: '{}'}));
  } else if (e.data.includes('"pong" : null')) {
    report('pong');
  } else if (e.data.includes('"last" : true')) {
    report('last');
  } else {
    report('other');
  }
};
</script></body></html>
)";

TEST(BrowserEndToEnd, PageConnectsOverWssAndPings) {
  AgentTestSetup setup;
  std::string home = setup.sandbox.Home();
  int pagePort = FreeLocalPort();
  setup.WriteConfig();
  WriteFile(setup.ConfigFolder() + "allow_list", "localhost:" + std::to_string(pagePort) + "\n");
  std::filesystem::create_directories(home + "/page");
  std::string page = kPage;
  page.replace(page.find("MASTER_PORT"), 11, std::to_string(setup.masterPort));
  WriteFile(home + "/page/index.html", page);

  // An empty NSS database of the user, as a browser's first run leaves it: the agent's first
  // start installs its CA there.
  std::filesystem::create_directories(home + "/.pki/nssdb");
  ProcessOptions quiet;
  auto created = RunProcess("/usr/bin/certutil",
                            {"-N", "--empty-password", "-d", "sql:" + home + "/.pki/nssdb"}, quiet);
  ASSERT_TRUE(created.Succeeded()) << created.errorOutput;

  auto agent = setup.StartAgent();
  ASSERT_TRUE(WaitUntil([&] { return PortAcceptsConnections(setup.masterPort); }, 120s))
      << agent->StandardError() << setup.Log();
  auto environment = setup.sandbox.Environment(setup.Changes());
  ChildProcess pages("/usr/bin/python3",
                     {"-m", "http.server", std::to_string(pagePort), "--bind", "127.0.0.1",
                      "--directory", home + "/page"},
                     environment);
  ASSERT_TRUE(WaitUntil([&] { return PortAcceptsConnections(pagePort); }, 60s))
      << pages.StandardError();

  ChildProcess browser("/usr/bin/chromium",
                       {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                        "--no-first-run", "--disable-background-networking",
                        "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                        "--user-data-dir=" + home + "/chromium",
                        "http://localhost:" + std::to_string(pagePort) + "/index.html"},
                       environment);

  // The page reports each step by a request to its own server, whose log we read.
  EXPECT_TRUE(WaitForText([&] { return pages.StandardError(); }, "GET /report?last", 180s))
      << pages.StandardError() << browser.StandardError().substr(0, 4000) << setup.Log();
  // Each report is a request of its own: they may reach the page's server in any order.
  EXPECT_TRUE(WaitForText([&] { return pages.StandardError(); }, "GET /report?pong", 60s))
      << pages.StandardError();
  std::string reports = pages.StandardError();
  EXPECT_NE(reports.find("GET /report?connected"), std::string::npos) << reports;
  EXPECT_EQ(reports.find("GET /report?error"), std::string::npos) << reports;

  browser.Signal(SIGTERM);
  browser.WaitForExit(60s);
  agent->Signal(SIGUSR1);
  auto status = agent->WaitForExit(60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 200);
}

} // namespace
