// Pings per second end to end on one wss connection to the real server: the client sends a ping,
// waits for the data reply and the closing reply, then sends the next. Prints the rate and the
// CPU time per request of the agent's threads (the whole process minus the client's thread).

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/AgentStartup.h"
#include "platform/MainThread.h"
#include "server/ServerThread.h"
#include "server/SubscriberManager.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/WsTestClient.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// The one origin the server accepts; the client opens its connection with this same origin.
constexpr const char* benchOrigin = "https://bench.example";

// Turns a CPU clock into seconds. The process clock covers all threads, the thread clock only the
// calling one.
double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// One ping and its two replies; false when anything else came back.
bool Ping(WsTestClient& client, long id) {
  std::string text = std::to_string(id);
  if (!client.SendText(R"({"id": )" + text + R"(, "type": "ping", "data": "{}"})"))
    return false;
  // The data reply must come first and the closing reply second, each within the 20000 timeout; a
  // missing reply, another order or any other text fails the ping.
  auto data = client.Receive(20000);
  auto last = client.Receive(20000);
  // The id comes back as a quoted string. For id 42 the data reply must be exactly { "id" : "42",
  // "type" : "message", "data" : { "pong" : null } }.
  return data && last &&
         *data ==
             R"({ "id" : ")" + text + R"(", "type" : "message", "data" : { "pong" : null } })" &&
         *last == R"({ "id" : ")" + text + R"(", "type" : "message", "last" : true })";
}

} // namespace

int main(int argc, char** argv) {
  StartAgentProcess();
  long count = argc > 1 ? std::atol(argv[1]) : 100000;
  const TestCertificates& certificates = GetTestCertificates();

  auto mainThread = std::make_shared<LoopMainThread>();
  SetMainThread(mainThread);
  auto listener = std::make_unique<THTTPSServerListeningThread>(FreeLocalPort());
  listener->CertStorage = certificates.credentials;
  // Refuses connections from any other origin. Each accepted connection gets its own dispatcher
  // with no router, and firstText is the greeting the client waits for after opening.
  listener->Events.OnConnect = [](const std::string& origin,
                                  const std::shared_ptr<IWebSocketConnection>& connection,
                                  std::string& firstText) {
    if (origin != benchOrigin)
      return false;
    TSubscriberManager::Create(nullptr, nullptr, connection);
    firstText = R"({"version": "bench", "connection": "CONNECTED"})";
    return true;
  };
  listener->Start();
  // Waits up to 2000 × 10 ms = 20 s for the listener to report a port; a port still 0 means the
  // server did not start.
  for (int i = 0; i < 2000 && listener->OwnPort() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  int status = 1;
  {
    // The client is scoped to this block, so its connection closes before the listener is reset.
    WsTestClient client;
    if (listener->OwnPort() == 0) {
      std::fprintf(stderr, "the server did not start\n");
    } else if (!client.Open(listener->OwnPort(), true, "/", benchOrigin) ||
               !client.Receive(20000)) {
      std::fprintf(stderr, "cannot connect: %s\n", client.Error().c_str());
    } else {
      // Warm-up rounds are count / 10 + 1, capped at 1000: 100000 gives 1000, 50 gives 6. Timed
      // ids continue after the warm-up ones, so no id repeats.
      long warmUp = std::min(count / 10 + 1, 1000L);
      bool ok = true;
      for (long i = 0; ok && i < warmUp; ++i)
        ok = Ping(client, i);

      auto start = std::chrono::steady_clock::now();
      double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      double clientStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      long done = 0;
      for (; ok && done < count; ++done)
        ok = Ping(client, warmUp + done);
      double clientCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - clientStart;
      // The client runs on this thread, so removing its thread CPU from the process CPU leaves the
      // time of the server's threads.
      double agentCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart - clientCpu;
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

      if (!ok)
        std::fprintf(stderr, "ping %ld got a wrong or no answer\n", warmUp + done);
      std::printf("pings: %ld on one wss connection\n", done);
      std::printf("pings per second: %.0f\n", done / seconds);
      std::printf("round trip: %.1f us\n", seconds / done * 1e6);
      std::printf("agent CPU time per ping: %.1f us\n", agentCpu / done * 1e6);
      std::printf("client CPU time per ping: %.1f us\n", clientCpu / done * 1e6);
      status = ok ? 0 : 1;
    }
  }
  // The listener is reset before the main thread stops, the reverse of the order in which they
  // were started.
  listener.reset();
  mainThread->Stop();
  SetMainThread(nullptr);
  return status;
}
