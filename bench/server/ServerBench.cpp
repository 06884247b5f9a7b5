// The connection server over wss on loopback, with the server in a process of its own (forked
// before any thread starts, so its peak RSS is the server's alone):
//   roundtrip: small text messages, client -> OnTextMessage -> SendText -> client, one at a time
//              per connection; median and p99 on 1 connection and on 50 connections at once.
//   bulk:      a large binary message twice per wss connection against the floor, the same
//              bytes as a plain TLS stream (same OpenSSL context settings) into a second forked
//              process.
//   streamed:  a large binary reply streamed from a file to the page, against the same bytes as
//              a plain TLS stream out of a second forked process.
//   parse:     the peak memory of parsing one page message, per byte of the message, in a forked
//              process of its own: one long string (a link's write) and many small values.
//
//   build/bench/bench_server [roundtrip [messages]] [bulk [MiB]] [streamed [MiB]] [parse [MiB]]
//                                                    (default: all four, 10000, 64, 100, 32)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/AgentStartup.h"
#include "platform/InputLimits.h"
#include "platform/Stream.h"
#include "server/FileReply.h"
#include "server/MessageEnvelope.h"
#include "server/ServerThread.h"
#include "support/TestCertificates.h"
#include "support/TlsSink.h"
#include "support/WsTestClient.h"

using namespace pellion;
using namespace pellion::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kOrigin = "https://bench.example";

// A child process serving on a port; it ends when the parent closes its end of the pipe.
class ServerProcess {
public:
  // `serve` runs in the child, returns the port it serves on, and keeps serving on its threads.
  explicit ServerProcess(const std::function<int()>& serve) {
    int toParent[2], toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0)
      std::exit(2);
    pid_ = fork();
    if (pid_ == 0) {
      close(toParent[0]);
      close(toChild[1]);
      int port = serve();
      [[maybe_unused]] ssize_t n = write(toParent[1], &port, sizeof port);
      char byte;
      while (read(toChild[0], &byte, 1) > 0) {
      }
      _exit(0); // no exit handlers: the parent owns the certificate folder
    }
    close(toParent[1]);
    close(toChild[0]);
    parentEnd_ = toChild[1];
    if (read(toParent[0], &port_, sizeof port_) != sizeof port_ || port_ <= 0) {
      std::fprintf(stderr, "the server process did not start\n");
      std::exit(2);
    }
    close(toParent[0]);
  }
  ~ServerProcess() {
    close(parentEnd_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  int Port() const { return port_; }
  // A line of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
  long StatusKiB(const std::string& name) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind(name + ":", 0) == 0)
        return std::atol(line.c_str() + name.size() + 1);
    return -1;
  }

  // User and system CPU time of the whole process so far.
  double CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3, utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number)
      if (number >= 14)
        ticks += std::atof(field.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

private:
  pid_t pid_ = -1;
  int parentEnd_ = -1;
  int port_ = 0;
};

// The reply file of the streamed part, written before the clock starts: "prepare <bytes>" writes
// it and is answered "ready", "stream" sends it (its bytes, then the id "s").
void AnswerStreamRequest(IWebSocketConnection& connection, const std::string& text) {
  static std::optional<TReplyFile> file;
  if (text.rfind("prepare ", 0) == 0) {
    const size_t bytes = std::stoul(text.substr(8));
    std::string piece(1 << 20, '\0');
    for (size_t i = 0; i < piece.size(); ++i)
      piece[i] = static_cast<char>(i * 7 + 3);
    file.emplace();
    for (size_t written = 0; written < bytes; written += piece.size())
      file->Append(std::string_view(piece).substr(0, std::min(piece.size(), bytes - written)));
    connection.SendText("ready");
  } else if (file) {
    connection.SendBinarySource(FileReplySource(std::move(*file), "s"));
    file.reset();
  }
}

// The agent's server with a page handler that echoes texts and answers a binary message with its
// size; the streamed part's requests get their reply file.
int ServeWebSocket() {
  static std::unique_ptr<THTTPSServerListeningThread> listener;
  listener = std::make_unique<THTTPSServerListeningThread>(0);
  listener->CertStorage = GetTestCertificates().credentials;
  listener->Events.OnConnect = [](const std::string&,
                                  const std::shared_ptr<IWebSocketConnection>& connection,
                                  std::string& firstText) {
    std::weak_ptr<IWebSocketConnection> weak = connection;
    connection->OnTextMessage = [weak](const std::string& text) {
      auto live = weak.lock();
      if (!live)
        return;
      if (text.rfind("prepare ", 0) == 0 || text == "stream")
        AnswerStreamRequest(*live, text);
      else
        live->SendText(text);
    };
    connection->OnBinaryMessage = [weak](std::shared_ptr<TMemoryStream> message) {
      if (auto live = weak.lock())
        live->SendText(std::to_string(message->GetSize()));
    };
    firstText = "CONNECTED";
    return true;
  };
  listener->Start();
  while (listener->OwnPort() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return listener->OwnPort();
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// `messages` round trips spread over `connections` clients running at once; microseconds each.
bool RoundTrips(int port, int connections, long messages) {
  std::vector<std::vector<double>> times(static_cast<size_t>(connections));
  std::atomic<bool> failed{false};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < connections; ++c) {
    long share = messages / connections + (c < messages % connections ? 1 : 0);
    clients.emplace_back([&, c, share] {
      WsTestClient client;
      bool open = client.Open(port, true, "/", kOrigin) && client.Receive(20000);
      if (!open)
        failed = true;
      // Warm-up: the first messages of a connection pay for allocations.
      for (int i = 0; open && i < 50; ++i)
        open = client.SendText("warm") && client.Receive(20000);
      ++ready;
      while (!go)
        std::this_thread::yield();
      const std::string text = R"({"id": 1, "type": "ping", "data": "{}"})";
      auto& mine = times[static_cast<size_t>(c)];
      mine.reserve(static_cast<size_t>(share));
      for (long i = 0; open && i < share; ++i) {
        auto start = Clock::now();
        auto reply = client.SendText(text) ? client.Receive(20000) : std::nullopt;
        auto end = Clock::now();
        if (!reply || *reply != text) {
          failed = true;
          break;
        }
        mine.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      }
    });
  }
  while (ready < connections)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = Clock::now();
  go = true;
  for (auto& client : clients)
    client.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& mine : times)
    all.insert(all.end(), mine.begin(), mine.end());
  std::printf("round trip, %d connection(s), %zu messages: median %.1f us, p99 %.1f us, "
              "%.0f messages/s\n",
              connections, all.size(), Percentile(all, 0.5), Percentile(all, 0.99),
              static_cast<double>(all.size()) / seconds);
  return !failed;
}

double Median(std::vector<double> values) {
  return Percentile(std::move(values), 0.5);
}

// One binary message on `client` until its answer; MiB per second.
std::optional<double> TimeMessage(WsTestClient& client, const std::vector<uint8_t>& frame,
                                  size_t bytes) {
  auto start = Clock::now();
  bool sent = client.WriteAll(frame.data(), frame.size());
  auto reply = sent ? client.Receive(120000) : std::nullopt;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!reply || *reply != std::to_string(bytes)) {
    std::fprintf(stderr, "the binary message was not answered with its size\n");
    return std::nullopt;
  }
  return static_cast<double>(bytes) / (1 << 20) / seconds;
}

// Per run: a new connection gets the message twice (the first in fresh memory, the second in the
// buffer the first left), then the same bytes go to the plain TLS sink.
bool Bulk(ServerProcess& webSocket, ServerProcess& plain, size_t bytes, int runs) {
  std::vector<uint8_t> payload(bytes);
  for (size_t i = 0; i < bytes; ++i)
    payload[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> frame;
  WsTestClient::BuildFrame(0x2, payload.data(), payload.size(), frame);
  long baseline = webSocket.StatusKiB("VmRSS");
  std::vector<double> freshRates, reusedRates, tlsRates;
  double freshCpu = 0, reusedCpu = 0, tlsCpu = 0;
  const double mib = static_cast<double>(bytes) / (1 << 20);
  for (int run = 0; run < runs; ++run) {
    WsTestClient client;
    if (!client.Open(webSocket.Port(), true, "/", kOrigin) || !client.Receive(20000)) {
      std::fprintf(stderr, "cannot connect: %s\n", client.Error().c_str());
      return false;
    }
    double cpu = webSocket.CpuSeconds();
    auto fresh = TimeMessage(client, frame, bytes);
    double cpuBetween = webSocket.CpuSeconds();
    auto reused = fresh ? TimeMessage(client, frame, bytes) : std::nullopt;
    if (!reused)
      return false;
    freshRates.push_back(*fresh);
    reusedRates.push_back(*reused);
    freshCpu += cpuBetween - cpu;
    reusedCpu += webSocket.CpuSeconds() - cpuBetween;

    cpu = plain.CpuSeconds();
    auto seconds = TimeTlsTransfer(plain.Port(), payload.data(), payload.size());
    if (!seconds)
      return false;
    tlsRates.push_back(mib / *seconds);
    tlsCpu += plain.CpuSeconds() - cpu;
  }
  long peak = webSocket.StatusKiB("VmHWM");
  double fresh = Median(freshRates), reused = Median(reusedRates), tls = Median(tlsRates);
  std::printf("binary message of %.0f MiB over wss, medians of %d:\n", mib, runs);
  std::printf("  first on its connection (fresh memory): %.0f MiB/s\n", fresh);
  std::printf("  second (the first one's buffer):        %.0f MiB/s\n", reused);
  std::printf("plain TLS stream, same bytes:             %.0f MiB/s\n", tls);
  std::printf("wss / plain TLS: first %.2f (goal >= 0.7), second %.2f (goal >= 0.9)\n", fresh / tls,
              reused / tls);
  std::printf("server CPU time per message: wss first %.0f ms, second %.0f ms; plain TLS %.0f "
              "ms\n",
              freshCpu / runs * 1000, reusedCpu / runs * 1000, tlsCpu / runs * 1000);
  std::printf("server peak RSS: %.1f MiB = %.2f x the message (goal <= 2.5); before the first "
              "message %.1f MiB\n",
              static_cast<double>(peak) / 1024, static_cast<double>(peak) * 1024 / bytes,
              static_cast<double>(baseline) / 1024);
  return true;
}

// One binary message read off the wire and dropped frame by frame, as the plain TLS client drops
// its bytes: the payload's size and the number of data frames it came in.
struct TDrained {
  uint64_t Bytes = 0;
  int Frames = 0;
};
std::optional<TDrained> DrainBinaryMessage(WsTestClient& client) {
  std::vector<uint8_t> buffer(256 * 1024);
  size_t have = 0, at = 0;
  // At least `count` unread bytes in the buffer.
  auto need = [&](size_t count) {
    if (have - at < count) {
      std::memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
      at = 0;
    }
    while (have - at < count) {
      long got = client.ReadSome(buffer.data() + have, buffer.size() - have);
      if (got <= 0)
        return false;
      have += static_cast<size_t>(got);
    }
    return true;
  };
  TDrained drained;
  for (;;) {
    if (!need(2))
      return std::nullopt;
    const uint8_t first = buffer[at];
    uint64_t length = buffer[at + 1] & 0x7f;
    const size_t header = length == 126 ? 4 : length == 127 ? 10 : 2;
    if (!need(header))
      return std::nullopt;
    if (header > 2) {
      length = 0;
      for (size_t i = 2; i < header; ++i)
        length = length << 8 | buffer[at + i];
    }
    at += header;
    const bool control = (first & 0x0f) >= 8;
    if (!control) {
      ++drained.Frames;
      drained.Bytes += length;
    }
    while (length > 0) {
      if (at == have) {
        at = have = 0;
        if (!need(1))
          return std::nullopt;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(length, have - at));
      at += take;
      length -= take;
    }
    if (!control && (first & 0x80))
      return drained;
  }
}

// Per run: on a new connection the reply file is written (not timed), then the clock runs from
// the request to the reply's last byte; then the same number of bytes comes as a plain TLS
// stream from a second process.
bool Streamed(ServerProcess& webSocket, ServerProcess& plain, size_t bytes, int runs) {
  std::vector<double> streamedRates, tlsRates;
  double streamedCpu = 0, tlsCpu = 0;
  int frames = 0;
  const double mib = static_cast<double>(bytes) / (1 << 20);
  for (int run = 0; run < runs; ++run) {
    WsTestClient client;
    if (!client.Open(webSocket.Port(), true, "/", kOrigin) || !client.Receive(20000) ||
        !client.SendText("prepare " + std::to_string(bytes)) || client.Receive(120000) != "ready") {
      std::fprintf(stderr, "cannot prepare the streamed reply: %s\n", client.Error().c_str());
      return false;
    }
    double cpu = webSocket.CpuSeconds();
    auto start = Clock::now();
    auto reply = client.SendText("stream") ? DrainBinaryMessage(client) : std::nullopt;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!reply || reply->Bytes != bytes + 1) {
      std::fprintf(stderr, "the streamed reply did not arrive whole\n");
      return false;
    }
    frames = reply->Frames;
    streamedRates.push_back(mib / seconds);
    streamedCpu += webSocket.CpuSeconds() - cpu;

    cpu = plain.CpuSeconds();
    auto tls = TimeTlsReceive(plain.Port(), bytes);
    if (!tls)
      return false;
    tlsRates.push_back(mib / *tls);
    tlsCpu += plain.CpuSeconds() - cpu;
  }
  double streamed = Median(streamedRates), tls = Median(tlsRates);
  std::printf("binary reply of %.0f MiB streamed from a file over wss, medians of %d:\n", mib,
              runs);
  std::printf("  streamed reply (%d data frames):         %.0f MiB/s\n", frames, streamed);
  std::printf("plain TLS stream to the client, same bytes: %.0f MiB/s\n", tls);
  std::printf("wss / plain TLS: streamed %.2f\n", streamed / tls);
  std::printf("server CPU time per reply: wss %.0f ms; plain TLS %.0f ms\n",
              streamedCpu / runs * 1000, tlsCpu / runs * 1000);
  return true;
}

struct TParsePeak {
  double perByte = 0; // the parse's peak beyond the message, per byte of the message
  bool refused = false;
};

// Parses the message `build` makes in a forked process, whose peak resident size is its own.
std::optional<TParsePeak> ParsePeak(const std::function<std::string()>& build) {
  int toParent[2];
  if (pipe(toParent) != 0)
    return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    close(toParent[0]);
    auto statusKiB = [](const char* name) {
      std::ifstream status("/proc/self/status");
      std::string line;
      while (std::getline(status, line))
        if (line.rfind(std::string(name) + ":", 0) == 0)
          return std::atol(line.c_str() + std::strlen(name) + 1);
      return -1L;
    };
    std::string text = build();
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = statusKiB("VmHWM");
    TParsePeak peak;
    try {
      ParsePageMessage(text);
    } catch (const EMalformedMessage&) {
      peak.refused = true;
    }
    peak.perByte = static_cast<double>(statusKiB("VmHWM") - before) * 1024.0 /
                   static_cast<double>(text.size());
    [[maybe_unused]] ssize_t n = write(toParent[1], &peak, sizeof peak);
    _exit(0);
  }
  close(toParent[1]);
  TParsePeak peak;
  bool read = ::read(toParent[0], &peak, sizeof peak) == sizeof peak;
  close(toParent[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return read ? std::optional<TParsePeak>(peak) : std::nullopt;
}

bool ParseMemory(size_t bytes) {
  auto longString = [bytes] {
    return R"({"id": "w", "type": "tcp", "data": "{\"write\": \")" + std::string(bytes, 'w') +
           R"(\"}"})";
  };
  auto smallValues = [bytes] {
    std::string text = R"({"id": "p", "type": "ping", "x": [)";
    text.reserve(bytes + 64);
    while (text.size() < bytes)
      text += "\"\",";
    return text + "0]}";
  };
  auto one = ParsePeak(longString);
  auto many = ParsePeak(smallValues);
  if (!one || !many) {
    std::fprintf(stderr, "the parse process did not report\n");
    return false;
  }
  const double mib = static_cast<double>(bytes) / (1 << 20);
  const double goal = static_cast<double>(kParseBudgetPerByte) +
                      static_cast<double>(kParseBudgetBase) / static_cast<double>(bytes);
  std::printf("parse of a %.0f MiB message, peak memory per message byte (budget %.2f):\n", mib,
              goal);
  std::printf("  one long string (a link's write):  %.2f, %s\n", one->perByte,
              one->refused ? "refused" : "read");
  std::printf("  many small values (\"\",):          %.2f, %s\n", many->perByte,
              many->refused ? "refused past the budget" : "read");
  return !one->refused && many->perByte <= goal;
}

} // namespace

int main(int argc, char** argv) {
  bool roundtrip = argc < 2, bulk = argc < 2, streamed = argc < 2, parse = argc < 2;
  long messages = 10000;
  size_t mib = 64, streamedMib = 100, parseMib = 32;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    bool hasNumber = i + 1 < argc && std::atol(argv[i + 1]) > 0;
    if (word == "roundtrip") {
      roundtrip = true;
      if (hasNumber)
        messages = std::atol(argv[++i]);
    } else if (word == "bulk") {
      bulk = true;
      if (hasNumber)
        mib = static_cast<size_t>(std::atol(argv[++i]));
    } else if (word == "streamed") {
      streamed = true;
      if (hasNumber)
        streamedMib = static_cast<size_t>(std::atol(argv[++i]));
    } else if (word == "parse") {
      parse = true;
      if (hasNumber)
        parseMib = static_cast<size_t>(std::atol(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: %s [roundtrip [messages]] [bulk [MiB]] [streamed [MiB]] [parse [MiB]]\n",
                   argv[0]);
      return 2;
    }
  }
  StartAgentProcess();
  GetTestCertificates(); // made once here, before the forks
  bool ok = true;
  if (roundtrip) {
    ServerProcess server(ServeWebSocket);
    ok = RoundTrips(server.Port(), 1, messages) && ok;
    ok = RoundTrips(server.Port(), 50, messages) && ok;
  }
  if (bulk) {
    size_t bytes = mib << 20;
    ServerProcess webSocket(ServeWebSocket);
    ServerProcess plain([bytes] { return StartTlsSink(bytes); });
    ok = Bulk(webSocket, plain, bytes, 5) && ok;
  }
  if (streamed) {
    size_t bytes = streamedMib << 20;
    ServerProcess webSocket(ServeWebSocket);
    ServerProcess plain([bytes] { return StartTlsSource(bytes); });
    ok = Streamed(webSocket, plain, bytes, 5) && ok;
  }
  if (parse)
    ok = ParseMemory(parseMib << 20) && ok;
  return ok ? 0 : 1;
}
