// Pings per second through one connection's dispatcher, without the network: envelope decoding,
// handler creation, the two replies and the deferred freeing. Prints the rate and the CPU time
// per request.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/AgentStartup.h"
#include "server/SubscriberManager.h"
#include "server/WebSocketConnection.h"

using namespace pellion;

namespace {

// Stands in for a socket: it only counts the frames and bytes the dispatcher sends, so the
// benchmark measures the dispatcher alone.
class CountingConnection : public IWebSocketConnection {
public:
  void SendText(const std::string& text) override { bytes += text.size(), ++frames; }
  void SendBinary(const std::vector<uint8_t>& data) override { bytes += data.size(), ++frames; }
  std::string RequestPath() const override { return "/"; }
  std::string Origin() const override { return "https://bench.example"; }
  int PeerPort() const override { return 1; }
  size_t frames = 0;
  size_t bytes = 0;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
  StartAgentProcess();
  // One million pings unless the first argument gives a count.
  long count = argc > 1 ? std::atol(argv[1]) : 1000000;
  auto connection = std::make_shared<CountingConnection>();
  // No router is passed; the returned dispatcher is held here until main ends.
  auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
  auto start = std::chrono::steady_clock::now();
  double cpuStart = CpuSeconds();
  // Each ping carries its own id, so each one is a separate request; for i = 7 the text is {"id":
  // 7, "type": "ping", "data": "{}"}.
  for (long i = 0; i < count; ++i)
    connection->OnTextMessage(R"({"id": )" + std::to_string(i) +
                              R"(, "type": "ping", "data": "{}"})");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double cpu = CpuSeconds() - cpuStart;
  std::printf("pings: %ld, frames: %zu\n", count, connection->frames);
  std::printf("pings per second: %.0f\n", count / seconds);
  std::printf("CPU time per ping: %.2f us\n", cpu / count * 1e6);
  // The connection is closed while the dispatcher is still held.
  connection->OnClose();
  // Every ping must produce exactly two frames, its data reply and its closing reply; 1000000
  // pings must give 2000000 frames, and any other total exits with 1.
  return connection->frames == static_cast<size_t>(2 * count) ? 0 : 1;
}
