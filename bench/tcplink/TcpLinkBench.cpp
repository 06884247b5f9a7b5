// A TCP link under load: MiB of text echoed through the agent (page -> agent -> loopback echo
// server -> agent -> page), against the same bytes relayed by socat (client -> socat -> echo
// server -> socat -> client). Rounds of letters and of every byte value (a page relaying binary
// data), each with 2 MiB and with 16 MiB on their way. Prints both throughputs, their ratio, and
// the CPU time of the agent (the process minus the client's thread) and of the relaying socat.
// Then rounds of four links flooding one page at once, with the page's pings on the way: their
// throughput together, and how long a ping waits for its answer between the links' data.

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/HandlerTable.h"
#include "core/AgentStartup.h"
#include "platform/MainThread.h"
#include "platform/net/TcpConnect.h"
#include "server/ServerThread.h"
#include "server/SiteLists.h"
#include "server/SubscriberManager.h"
#include "support/ChildProcess.h"
#include "support/Polling.h"
#include "support/PrivateHome.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/WsTestClient.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// Characters of one text follow-up.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMiB = 1024 * 1024;
constexpr int kPageReceiveBuffer = 4 * 1024 * 1024; // the kernel doubles it
constexpr int kRounds = 5;

// What a round sends, and how far the page lets its sends run ahead of what has come back.
// 2 MiB is more than one hand-over of the link (1 MiB), so that the link's gathering never
// waits for a pause, and what a page that waits for its replies has on its way; with 16 MiB
// the link's writes wait for the endpoint while its replies must keep going to the page.
struct RoundKind {
  const char* name;
  bool everyByte;
  size_t window;
  int links = 1;
};
constexpr RoundKind kKinds[] = {
    {"letters, 2 MiB on their way", false, 2 * kMiB},
    {"every byte value, 2 MiB on their way", true, 2 * kMiB},
    {"letters, 16 MiB on their way", false, 16 * kMiB},
    {"every byte value, 16 MiB on their way", true, 16 * kMiB},
};
// Four links of one page, each with 2 MiB on its way, and a ping every kPingEvery.
constexpr RoundKind kFlooding = {"4 links flooding one page, 2 MiB each", false, 2 * kMiB, 4};
constexpr auto kPingEvery = std::chrono::milliseconds(50);

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// User and system time of another (live) process.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  if (line.empty())
    throw std::runtime_error("no process " + std::to_string(pid));
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14)
      ticks += std::stod(field);
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The child a forking socat started for the connection just made (0 while there is none).
pid_t NewestChild(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  pid_t child = 0, newest = 0;
  while (children >> child)
    newest = std::max(newest, child);
  return newest;
}

// Peak resident memory of this process (VmHWM), in MiB.
double PeakRssMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::unique_ptr<ChildProcess> StartSocat(const std::vector<std::string>& args, int port) {
  auto socat = std::make_unique<ChildProcess>("/usr/bin/socat", args, EnvironmentWith({}));
  if (!WaitUntil([&] { return PortAcceptsConnections(port); }, std::chrono::seconds(30)))
    throw std::runtime_error("socat did not listen on " + std::to_string(port));
  return socat;
}

// socat forks per connection: the readiness probe's connection does not use up the listener.
std::vector<std::string> ForkingListen(int port, const std::string& target) {
  return {"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", target};
}

// One follow-up's text as UTF-8: letters, or the characters 0-255 in turn (as a page relays
// binary data; a link sends the text's UTF-8 bytes to its endpoint).
std::string Payload(bool everyByte) {
  std::string chunk;
  for (size_t i = 0; i < kChunk; ++i) {
    unsigned code = everyByte ? i % 256 : 'a' + i % 26;
    if (code < 0x80) {
      chunk += static_cast<char>(code);
    } else {
      chunk += static_cast<char>(0xC0 | code >> 6);
      chunk += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return chunk;
}

// The characters of a JSON string's text (between its quotes), escapes counted as one.
size_t JsonStringCharacters(const char* text, size_t size) {
  size_t count = 0;
  for (size_t i = 0; i < size; ++count) {
    if (text[i] == '\\') {
      i += text[i + 1] == 'u' ? 6 : 2;
      continue;
    }
    // A UTF-8 lead byte and its continuation bytes.
    ++i;
    while (i < size && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
      ++i;
  }
  return count;
}

struct Figures {
  double seconds = 0;
  double cpu = 0;
  // From each ping sent to its closing reply, in milliseconds.
  std::vector<double> pings;
};

// Through the agent: one wss page, `kind.links` TCP links, text chunks out and data replies back
// until `total` bytes have come back on each (a multiple of the payload's UTF-8 size); with
// several links the page pings every kPingEvery on the way.
Figures ThroughAgent(const RoundKind& kind, size_t total, int echoPort) {
  auto mainThread = std::make_shared<LoopMainThread>();
  SetMainThread(mainThread);
  auto router = CreateHandlerRouter();
  auto listener = std::make_unique<THTTPSServerListeningThread>(FreeLocalPort());
  listener->CertStorage = GetTestCertificates().credentials;
  listener->Events.OnConnect = [router](const std::string&,
                                        const std::shared_ptr<IWebSocketConnection>& connection,
                                        std::string& firstText) {
    TSubscriberManager::Create(nullptr, nullptr, connection, router);
    firstText = R"({"version": "bench", "connection": "CONNECTED"})";
    return true;
  };
  listener->Start();
  WaitUntil([&] { return listener->OwnPort() != 0; }, std::chrono::seconds(60));

  Figures figures;
  {
    WsTestClient page;
    if (!page.Open(listener->OwnPort(), true, "/", "https://bench.example") || !page.Receive(20000))
      throw std::runtime_error("cannot connect: " + page.Error());
    setsockopt(page.Fd(), SOL_SOCKET, SO_RCVBUF, &kPageReceiveBuffer, sizeof kPageReceiveBuffer);
    const int links = kind.links;
    Json open = {{"address", "127.0.0.1"}, {"port", echoPort}};
    for (int link = 0; link < links; ++link) {
      const std::string id = "t" + std::to_string(link);
      page.SendText(WriteJson({{"id", id}, {"type", "tcp"}, {"data", WriteJson(open)}}));
      auto answer = page.Receive(20000);
      if (!answer || answer->find("Connected") == std::string::npos)
        throw std::runtime_error("the link did not open: " + answer.value_or("no answer"));
    }

    const std::string payload = Payload(kind.everyByte);
    std::vector<std::string> messages;
    for (int link = 0; link < links; ++link)
      messages.push_back(WriteJson({{"id", "t" + std::to_string(link)},
                                    {"type", "tcp"},
                                    {"data", WriteJson({{"data", payload}})}}));
    auto start = std::chrono::steady_clock::now();
    double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    double clientStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::vector<size_t> sent(links, 0), received(links, 0);
    // A reply is its envelope around one JSON string of the bytes received. Taken apart by
    // hand, as a browser's parser would in a fraction of the time nlohmann's takes, so that
    // the figure is the agent's. The link's number stands at kIdDigit.
    const std::string head = R"({ "id" : "t0", "type" : "message", "data" : { "data" : ")";
    const std::string pingHead = R"({ "id" : "p)";
    constexpr size_t kIdDigit = 11;
    const std::string tail = R"(" } })";
    std::chrono::steady_clock::time_point pingSent;
    bool pingOut = false;
    int pings = 0;
    auto take = [&](const std::string& reply) {
      if (reply.compare(0, pingHead.size(), pingHead) == 0) {
        if (reply.find(R"("last" : true)") != std::string::npos) {
          figures.pings.push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pingSent)
                  .count());
          pingOut = false;
        }
        return;
      }
      if (reply.size() < head.size() + tail.size() ||
          reply.compare(0, kIdDigit, head, 0, kIdDigit) != 0 ||
          reply.compare(kIdDigit + 1, head.size() - kIdDigit - 1, head, kIdDigit + 1) != 0 ||
          reply.compare(reply.size() - tail.size(), tail.size(), tail) != 0)
        throw std::runtime_error("not a data reply: " + reply.substr(0, 200));
      size_t link = static_cast<size_t>(reply[kIdDigit] - '0');
      if (link >= received.size())
        throw std::runtime_error("a reply of no link: " + reply.substr(0, 200));
      received[link] += JsonStringCharacters(reply.data() + head.size(),
                                             reply.size() - head.size() - tail.size());
    };
    auto done = [&] {
      return std::all_of(received.begin(), received.end(), [&](size_t r) { return r >= total; });
    };
    for (int next = 0; !done(); next = (next + 1) % links) {
      // Replies already there are taken first, so that the agent is never left writing to a
      // page that only writes.
      while (auto ready = page.Receive(0))
        take(*ready);
      if (done())
        break;
      if (links > 1 && !pingOut && std::chrono::steady_clock::now() - pingSent >= kPingEvery) {
        pingSent = std::chrono::steady_clock::now();
        pingOut = true;
        page.SendText(WriteJson({{"id", "p" + std::to_string(pings++)}, {"type", "ping"}}));
      }
      bool sentOne = false;
      for (int i = 0; i < links && !sentOne; ++i) {
        size_t link = static_cast<size_t>((next + i) % links);
        if (sent[link] < total && sent[link] - received[link] < kind.window) {
          if (!page.SendText(messages[link]))
            throw std::runtime_error("the page could not send");
          sent[link] += payload.size();
          sentOne = true;
        }
      }
      if (sentOne)
        continue;
      auto reply = page.Receive(30000);
      if (!reply)
        throw std::runtime_error("no data reply after " + std::to_string(received[0]) + " bytes");
      take(*reply);
    }
    double clientCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - clientStart;
    figures.cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - clientCpu;
    figures.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  listener.reset();
  mainThread->Stop();
  SetMainThread(nullptr);
  return figures;
}

// Through socat: a plain TCP client writes the same bytes on one thread and reads on another.
Figures ThroughSocat(const RoundKind& kind, size_t total, int relayPort, pid_t relayPid) {
  int error = 0;
  int fd = ConnectTcp("127.0.0.1", relayPort, 5000, error);
  if (fd < 0)
    throw std::runtime_error("cannot reach the relay: " + std::to_string(error));
  const std::string chunk = Payload(kind.everyByte);
  // socat relays in a child of its own per connection: its time is that child's.
  pid_t relay = 0;
  WaitUntil([&] { return (relay = NewestChild(relayPid)) != 0; }, std::chrono::seconds(30));
  if (relay == 0)
    throw std::runtime_error("socat started no relay for the connection");
  double cpuStart = ProcessCpuSeconds(relay);
  auto start = std::chrono::steady_clock::now();
  std::thread writer([&] {
    for (size_t sent = 0; sent < total; sent += chunk.size())
      if (SendAll(fd, chunk.data(), chunk.size()) != 0)
        return;
  });
  std::string buffer(256 * 1024, '\0');
  size_t received = 0;
  while (received < total) {
    ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0)
      break;
    received += static_cast<size_t>(got);
  }
  writer.join();
  Figures figures;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read while the relay still lives: it ends once the connection closes.
  figures.cpu = ProcessCpuSeconds(relay) - cpuStart;
  close(fd);
  if (received < total)
    throw std::runtime_error("socat brought back " + std::to_string(received) + " bytes");
  return figures;
}

} // namespace

int main(int argc, char** argv) {
  size_t mebibytes = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 100;
  StartAgentProcess();
  try {
    PrivateHome home;
    // The echo server is cat behind socat, in processes of its own.
    int echoPort = FreeLocalPort();
    // Not socat's PIPE: socat blocks writing a full pipe that only it reads, and the echo stalls.
    auto echo = StartSocat(ForkingListen(echoPort, "EXEC:/bin/cat"), echoPort);
    AddSiteToList("127.0.0.1:" + std::to_string(echoPort), true);
    int relayPort = FreeLocalPort();
    auto relay = StartSocat(ForkingListen(relayPort, "TCP:127.0.0.1:" + std::to_string(echoPort)),
                            relayPort);
    struct Medians {
      double agentRate, socatRate, ratio, agentCpu, socatCpu;
    };
    std::vector<Medians> medians;
    for (const RoundKind& kind : kKinds) {
      // Whole follow-ups: the bytes the endpoint echoes are a multiple of one's UTF-8 size.
      size_t chunkBytes = Payload(kind.everyByte).size();
      size_t total = (mebibytes * kMiB + chunkBytes - 1) / chunkBytes * chunkBytes;
      double perMiB = static_cast<double>(total) / kMiB;
      std::printf("%s (%.1f MiB each way):\n", kind.name, perMiB);
      std::vector<double> agentRates, socatRates, agentCpu, socatCpu, ratios;
      for (int round = 0; round < kRounds; ++round) {
        Figures agent = ThroughAgent(kind, total, echoPort);
        Figures socat = ThroughSocat(kind, total, relayPort, relay->Pid());
        agentRates.push_back(perMiB / agent.seconds);
        socatRates.push_back(perMiB / socat.seconds);
        ratios.push_back(agentRates.back() / socatRates.back());
        // Per 100 MiB echoed.
        agentCpu.push_back(agent.cpu * 100.0 / perMiB);
        socatCpu.push_back(socat.cpu * 100.0 / perMiB);
        std::printf("  round %d: agent %.1f MiB/s, CPU %.2f s; socat %.1f MiB/s, CPU %.2f s\n",
                    round + 1, agentRates.back(), agentCpu.back(), socatRates.back(),
                    socatCpu.back());
        std::fflush(stdout);
      }
      medians.push_back({Median(agentRates), Median(socatRates), Median(ratios), Median(agentCpu),
                         Median(socatCpu)});
    }
    std::printf("medians of %d rounds; CPU per 100 MiB; goals: throughput at least 0.5 of socat's, "
                "agent CPU at most 2 x socat's\n",
                kRounds);
    for (size_t i = 0; i < medians.size(); ++i) {
      const Medians& m = medians[i];
      std::printf("%-40s agent %6.1f MiB/s %5.2f s CPU | socat %6.1f MiB/s %5.2f s CPU | "
                  "throughput %.2f, CPU %.2f\n",
                  kKinds[i].name, m.agentRate, m.agentCpu, m.socatRate, m.socatCpu, m.ratio,
                  m.agentCpu / m.socatCpu);
    }
    {
      // Four links at once: their throughput together, and the pings' waits beside it.
      const RoundKind& kind = kFlooding;
      size_t chunkBytes = Payload(kind.everyByte).size();
      size_t total = (mebibytes * kMiB + chunkBytes - 1) / chunkBytes * chunkBytes;
      double perMiB = static_cast<double>(total) / kMiB * kind.links;
      std::printf("%s (%.1f MiB each way in all):\n", kind.name, perMiB);
      std::vector<double> rates, cpu, pingMedians, pingMaxima;
      for (int round = 0; round < kRounds; ++round) {
        Figures agent = ThroughAgent(kind, total, echoPort);
        rates.push_back(perMiB / agent.seconds);
        cpu.push_back(agent.cpu * 100.0 / perMiB);
        double median = agent.pings.empty() ? 0 : Median(agent.pings);
        double most =
            agent.pings.empty() ? 0 : *std::max_element(agent.pings.begin(), agent.pings.end());
        pingMedians.push_back(median);
        pingMaxima.push_back(most);
        std::printf("  round %d: agent %.1f MiB/s, CPU %.2f s; %zu pings, median %.1f ms, "
                    "slowest %.1f ms\n",
                    round + 1, rates.back(), cpu.back(), agent.pings.size(), median, most);
        std::fflush(stdout);
      }
      std::printf("%-40s agent %6.1f MiB/s %5.2f s CPU | ping median %.1f ms, slowest of the "
                  "rounds' medians %.1f ms, slowest ping %.1f ms\n",
                  kind.name, Median(rates), Median(cpu), Median(pingMedians),
                  *std::max_element(pingMedians.begin(), pingMedians.end()),
                  *std::max_element(pingMaxima.begin(), pingMaxima.end()));
    }
    std::printf("peak RSS of the bench process: %.0f MiB\n", PeakRssMiB());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_tcplink: %s\n", error.what());
    return 1;
  }
}
