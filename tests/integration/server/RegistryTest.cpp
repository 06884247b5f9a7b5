// The instance registry with two real agents run as two throw-away users on a master port of
// the test: the satellite's registration frames as they go on the wire (a stand-in master
// records them), the listing and the caller's own instance on the real master, refused forged
// senders, and the take-over of the master port after the master was killed.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "core/Utils.h"
#include "platform/net/Socket.h"
#include "support/AgentSandbox.h"
#include "support/Polling.h"
#include "support/TestUser.h"
#include "support/WebSocketClients.h"
#include "support/WsTestClient.h"

using namespace pellion;
using namespace pellion::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOrigin = "http://localhost:8000";

std::string Base64(const std::string& text) {
  std::string encoded(4 * ((text.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
  return encoded;
}

// A registration frame as it must look on the wire: 0x02, the length big-endian, the text.
std::string Frame(const std::string& text) {
  auto length = static_cast<uint32_t>(text.size());
  std::string frame = {'\x02', static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
  return frame + text;
}

std::string RegText(int port, const std::string& user, const std::string& uid) {
  return R"({"action":"reg_instance","port":)" + std::to_string(port) + R"(,"user":")" +
         Base64(user) + R"(","domain":"","sid":")" + uid + R"("})";
}
std::string HealthText(const std::string& uid) {
  return R"({"action":"check_health_instance","sid":")" + uid + R"("})";
}
std::string UnregText(int port) {
  return R"({"action":"unreg_instance","port":)" + std::to_string(port) + "}";
}
const std::string kRegOk = R"({"action":"reg_instance","status":"ok"})";
const std::string kRegRefused =
    R"({"action":"reg_instance","status":"error","reason":"missing_fields"})";
const std::string kHealthOk = R"({"action":"check_health_instance","status":"ok"})";
const std::string kHealthRemoved = R"({"action":"check_health_instance","status":"removed"})";

// The port in a reg_instance text; 0 when there is none.
int PortOf(const std::string& frame) {
  size_t at = frame.find(R"("port":)");
  return at == std::string::npos ? 0 : std::atoi(frame.c_str() + at + 7);
}

// Reads one frame off `socket` exactly as sent; empty when none comes.
std::string ReadRawFrame(TcpSocket& socket, int timeoutMs) {
  char header[5];
  if (!socket.ReceiveExactly(header, 5, timeoutMs) || header[0] != 0x02)
    return {};
  uint32_t length = (uint32_t(uint8_t(header[1])) << 24) | (uint32_t(uint8_t(header[2])) << 16) |
                    (uint32_t(uint8_t(header[3])) << 8) | uint8_t(header[4]);
  if (length == 0 || length > 1048576)
    return {};
  std::string text(length, '\0');
  if (!socket.ReceiveExactly(text.data(), length, timeoutMs))
    return {};
  return std::string(header, 5) + text;
}

// Stands on the master port in place of an agent: records every frame that arrives, answers
// registrations and health checks with ok at once.
class StandInMaster {
public:
  explicit StandInMaster(int port) {
    if (!listener_.Bind(static_cast<uint16_t>(port), true) || !listener_.Listen())
      throw std::runtime_error("cannot listen on the master port");
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInMaster() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }

  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  bool Received(const std::string& frame) {
    auto all = Frames();
    return std::find(all.begin(), all.end(), frame) != all.end();
  }

private:
  void Serve() {
    std::vector<std::unique_ptr<TcpSocket>> links;
    while (!stop_) {
      if (auto link = listener_.Accept(20))
        links.push_back(std::move(link));
      for (auto& link : links) {
        if (!link->Connected() || !link->WaitReadable(0))
          continue;
        std::string frame = ReadRawFrame(*link, 5000);
        if (frame.empty()) {
          link->CloseForced();
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          frames_.push_back(frame);
        }
        std::string reply = frame.find("reg_instance") != std::string::npos   ? Frame(kRegOk)
                            : frame.find("check_health") != std::string::npos ? Frame(kHealthOk)
                                                                              : std::string();
        if (!reply.empty())
          link->SendAll(reply.data(), reply.size());
      }
    }
    // Everything closes here, the link of a registered satellite too.
  }

  TcpSocket listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> frames_;
};

// One desktop user with an agent of its own. Members go in reverse: the agent is killed before
// its user is removed, the user before the sandbox holding its home.
struct Desktop {
  Desktop(int masterPort, const std::string& prefix) {
    user = std::make_unique<TestUser>(prefix, sandbox.Home());
    std::string config = sandbox.Home() + GetConfigFolder();
    std::filesystem::create_directories(config);
    // Plain on both ports: the first byte on the master port then never matters.
    WriteFile(config + GetConfigFileName(),
              "<?xml version=\"1.0\"?>\n<CONFIG Port=\"" + std::to_string(masterPort) +
                  "\" UseSSL=\"False\" VaultFilePath=\"" + sandbox.Home() + "/vault.db\"/>\n");
    sandbox.RunAs(user->uid, user->gid);
    // The vault and its CA are made by root for the user, as the installer's run does; the
    // user's runs read the vault.
    ProcessOptions asRoot;
    asRoot.environment =
        sandbox.Environment({{"USER", "root"}, {"LOGNAME", "root"}, {"SUDO_USER", user->name}});
    asRoot.timeoutMs = 300000;
    auto prepared = RunProcess(PellionBinary(), {"-c"}, asRoot);
    if (!prepared.Succeeded())
      throw std::runtime_error("the certificate set-up failed: " + prepared.output +
                               prepared.errorOutput);
    RunProcess("/bin/chown", {user->name + ":", sandbox.Home() + "/vault.db"});
  }

  bool Running() const { return agent && agent->Running(); }

  void Start() {
    agent = sandbox.Start({}, {{"PELLION_TEST_HOOKS", "1"},
                               {"USER", user->name},
                               {"LOGNAME", user->name},
                               {"SUDO_USER", std::nullopt}});
  }

  // The tray menu's Quit: the agent ends as a user would end it.
  bool Quit() {
    agent->Signal(SIGUSR1);
    return agent->WaitForExit(60s).has_value();
  }

  std::string Uid() const { return std::to_string(user->uid); }
  std::string Output() const {
    return agent ? agent->StandardOutput() + agent->StandardError() : std::string();
  }

  AgentSandbox sandbox;
  std::unique_ptr<TestUser> user;
  std::unique_ptr<ChildProcess> agent;
};

class RegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root: the test creates two users with useradd and runs an agent "
                      "as each of them";
    InitBrandingValues();
    masterPort_ = FreeLocalPort();
    first_ = std::make_unique<Desktop>(masterPort_, "pellion-rg-");
    second_ = std::make_unique<Desktop>(masterPort_, "pellion-rg-");
  }

  void TearDown() override {
    second_.reset();
    first_.reset();
  }

  // The first text of an info path on the master port, asked from this process (root).
  std::optional<Json> Info(const std::string& path) {
    WsTestClient client;
    if (!client.Open(masterPort_, false, path, kOrigin))
      return std::nullopt;
    auto text = client.Receive(20000);
    if (!text)
      return std::nullopt;
    return Json::parse(*text);
  }

  // getWorkerInstance asked by a client process of `user`.
  Json WorkerInstanceOf(const TestUser& user, const std::string& host = "127.0.0.1") {
    ProcessOptions options;
    options.environment = std::vector<std::string>{"HOME=" + user.home, "PATH=/usr/bin:/bin"};
    options.uid = user.uid;
    options.gid = user.gid;
    options.workingDirectory = "/";
    auto events =
        RunWsClient("ws://" + host + ":" + std::to_string(masterPort_) + "/getWorkerInstance",
                    {"--origin", kOrigin, "--expect", "1"}, options);
    for (const auto& event : events)
      if (event.contains("text"))
        return Json::parse(event["text"].get<std::string>());
    return Json{{"no answer", events}};
  }

  static Json Entry(const Desktop& desktop, int port) {
    return Json{{"user", desktop.user->name}, {"domain", ""}, {"port", port}};
  }
  static Json Listing(const std::vector<Json>& entries) { return Json{{"instances", entries}}; }

  bool ListingBecomes(const Json& expected, std::chrono::milliseconds timeout = 60s) {
    return WaitUntil([&] { return Info("/getInstances") == expected; }, timeout);
  }

  // Sends each frame on one connection to the master and collects the replies.
  std::vector<std::string> Exchange(const std::vector<std::string>& texts) {
    TcpSocket socket;
    std::vector<std::string> replies;
    if (!socket.Connect(TcpSocket::kLoopback, static_cast<uint16_t>(masterPort_), 10000))
      return {"cannot connect"};
    for (const auto& text : texts) {
      std::string frame = Frame(text);
      socket.SendAll(frame.data(), frame.size());
      // unreg_instance has no answer: a short wait tells nothing came.
      bool answered = text.find("unreg_instance") == std::string::npos;
      replies.push_back(answered ? ReadRawFrame(socket, 20000) : std::string());
    }
    return replies;
  }

  int masterPort_ = 0;
  std::unique_ptr<Desktop> first_, second_;
};

TEST_F(RegistryTest, TwoUsersRegisterListFindTheirOwnAndTakeOverTheMasterPort) {
  Desktop& a = *first_;
  Desktop& b = *second_;

  // Both start as satellites of the stand-in: their frames on the wire.
  auto standIn = std::make_unique<StandInMaster>(masterPort_);
  a.Start();
  b.Start();
  auto regFrameOf = [&](const Desktop& desktop) {
    for (const auto& frame : standIn->Frames())
      if (frame.find(R"("sid":")" + desktop.Uid() + "\"") != std::string::npos &&
          frame.find("reg_instance") != std::string::npos)
        return frame;
    return std::string();
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        return (!regFrameOf(a).empty() && !regFrameOf(b).empty()) || !a.Running() || !b.Running();
      },
      120s));
  ASSERT_TRUE(a.Running() && b.Running()) << a.Output() << b.Output();
  int portA = PortOf(regFrameOf(a));
  int portB = PortOf(regFrameOf(b));
  EXPECT_EQ(regFrameOf(a), Frame(RegText(portA, a.user->name, a.Uid())));
  EXPECT_EQ(regFrameOf(b), Frame(RegText(portB, b.user->name, b.Uid())));
  EXPECT_TRUE(WaitUntil([&] { return standIn->Received(Frame(HealthText(a.Uid()))); }, 60s));
  EXPECT_TRUE(WaitUntil([&] { return standIn->Received(Frame(HealthText(b.Uid()))); }, 60s));

  // A satellite that ends says so on a connection of its own.
  ASSERT_TRUE(b.Quit()) << b.Output();
  EXPECT_TRUE(WaitUntil([&] { return standIn->Received(Frame(UnregText(portB))); }, 60s));

  // The stand-in goes: the remaining satellite takes the master port and lists itself.
  standIn.reset();
  ASSERT_TRUE(ListingBecomes(Listing({Entry(a, portA)}))) << a.Output();

  // The second user's agent registers with the real master now.
  b.Start();
  Json both;
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto listing = Info("/getInstances");
        if (!listing || (*listing)["instances"].size() != 2)
          return false;
        both = *listing;
        return true;
      },
      60s))
      << b.Output();
  portB = both["instances"][1].value("port", 0);
  EXPECT_EQ(both, Listing({Entry(a, portA), Entry(b, portB)}));

  // The owner of the asking connection picks the instance.
  EXPECT_EQ(WorkerInstanceOf(*a.user), Entry(a, portA));
  EXPECT_EQ(WorkerInstanceOf(*b.user), Entry(b, portB));
  // Through an IPv6 socket the asking end shows up in /proc/net/tcp6.
  EXPECT_EQ(WorkerInstanceOf(*b.user, "[::ffff:127.0.0.1]"), Entry(b, portB));
  EXPECT_EQ(Info("/getWorkerInstance").value_or("none"), Json::object())
      << "root runs no registered instance";

  // Frames from this process (root) naming another user are refused; its own are served.
  struct Case {
    const char* what;
    std::vector<std::string> send;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"register under another user's id",
       {RegText(40000, "intruder", b.Uid())},
       {Frame(kRegRefused)}},
      {"health check of another user", {HealthText(b.Uid())}, {Frame(kHealthRemoved)}},
      {"unregister another user's port (the health check after it only marks its handling)",
       {UnregText(portB), HealthText("0")},
       {"", Frame(kHealthRemoved)}},
      {"own registration without a port", {RegText(0, "root", "0")}, {Frame(kRegRefused)}},
      {"own registration, health check and end on one connection",
       {RegText(40001, "root", "0"), HealthText("0"), UnregText(40001), HealthText("0")},
       {Frame(kRegOk), Frame(kHealthOk), "", Frame(kHealthRemoved)}},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(Exchange(item.send), item.replies) << item.what;
    EXPECT_EQ(Info("/getInstances").value_or("none"), both) << item.what;
  }

  // The master is killed: nothing is said; the satellite notices and takes the port over.
  a.agent->Signal(SIGKILL);
  a.agent->WaitForExit(60s);
  ASSERT_TRUE(ListingBecomes(Listing({Entry(b, portB)}))) << b.Output();
  EXPECT_EQ(WorkerInstanceOf(*b.user), Entry(b, portB));
}

} // namespace
