/*
 * Resolves a host by asking DNS servers over a fresh c-ares channel on each call, driven by a poll
 * loop in the calling thread rather than the system's name service. The library is initialised
 * once for the process. The only state shared between calls is the server list, which is copied
 * under its mutex before the channel is set up. OnAddresses fills a Lookup that lives on the
 * caller's stack, and Wait pumps the channel until that callback has run or the deadline has
 * passed.
 */
#include "core/DnsResolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <mutex>

namespace pellion {
namespace {

// Guards ownServers, since SetOwnResolverServers may change it while another thread is resolving.
std::mutex serversMutex;
std::string ownServers;

struct Lookup {
  bool done = false;
  std::vector<std::string> ipv4;
  std::vector<std::string> ipv6;
};

// Sets done before looking at the status, so a failed lookup also ends the wait loop. Each address
// is turned into text by its family, and nodes of any other family are skipped.
void OnAddresses(void* arg, int status, int, ares_addrinfo* result) {
  auto* lookup = static_cast<Lookup*>(arg);
  lookup->done = true;
  if (status != ARES_SUCCESS || !result)
    return;
  for (ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (node->ai_family == AF_INET) {
      auto* address = reinterpret_cast<sockaddr_in*>(node->ai_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
        lookup->ipv4.push_back(text);
    } else if (node->ai_family == AF_INET6) {
      auto* address = reinterpret_cast<sockaddr_in6*>(node->ai_addr);
      if (inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text))
        lookup->ipv6.push_back(text);
    }
  }
  ares_freeaddrinfo(result);
}

// Runs the channel until the lookup is done or the time is up.
void Wait(ares_channel channel, Lookup& lookup, int timeoutMs) {
  // One deadline covers the whole wait, however many times c-ares retries within it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!lookup.done) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i))
        events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i))
        events |= POLLOUT;
      if (events)
        fds[count++] = pollfd{sockets[i], events, 0};
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0)
      return;
    // The time left becomes the cap handed to ares_timeout, which returns the earlier of this cap
    // and c-ares's own next timer. For example, 2500 ms left gives 2 s and 500000 µs.
    timeval maximum{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
    timeval next{};
    timeval* wait = ares_timeout(channel, &maximum, &next);
    int waitMs = static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000);
    // A wait that rounds down to 0 ms is raised to 1 ms, so each turn of the loop sleeps at least
    // briefly.
    int ready = poll(fds, count, waitMs > 0 ? waitMs : 1);
    if (ready <= 0) {
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs and retries
      continue;
    }
    // Each polled socket is handed back only for the directions that are ready. An error or
    // hang-up counts as readable, so c-ares meets the failure on its next read.
    for (nfds_t i = 0; i < count; ++i)
      ares_process_fd(channel,
                      fds[i].revents & (POLLIN | POLLERR | POLLHUP) ? fds[i].fd : ARES_SOCKET_BAD,
                      fds[i].revents & POLLOUT ? fds[i].fd : ARES_SOCKET_BAD);
  }
}

} // namespace

void SetOwnResolverServers(const std::string& servers) {
  std::lock_guard<std::mutex> lock(serversMutex);
  ownServers = servers;
}

std::vector<std::string> ResolveWithOwnResolver(const std::string& host, int timeoutMs) {
  static std::once_flag initialised;
  static int initStatus = ARES_SUCCESS;
  std::call_once(initialised, [] { initStatus = ares_library_init(ARES_LIB_INIT_ALL); });
  if (initStatus != ARES_SUCCESS || host.empty())
    return {};
  std::string servers;
  {
    std::lock_guard<std::mutex> lock(serversMutex);
    servers = ownServers;
  }
  ares_options options{};
  char lookups[] = "b"; // DNS only: never the hosts file or the system's name service
  options.lookups = lookups;
  // This is the per-try time-out. A non-positive timeoutMs falls back to 5000 ms, the same bound
  // that Wait puts on the whole lookup.
  options.timeout = timeoutMs > 0 ? timeoutMs : 5000;
  options.tries = 2;
  ares_channel channel = nullptr;
  if (ares_init_options(&channel, &options,
                        ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
    return {};
  Lookup lookup;
  // An empty list keeps the channel's default servers. A list that c-ares rejects skips the
  // lookup, so the result is empty.
  if (servers.empty() || ares_set_servers_ports_csv(channel, servers.c_str()) == ARES_SUCCESS) {
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    ares_getaddrinfo(channel, host.c_str(), nullptr, &hints, OnAddresses, &lookup);
    Wait(channel, lookup, timeoutMs > 0 ? timeoutMs : 5000);
  }
  // Cancels a lookup still running; its callback runs here, before `lookup` goes.
  ares_destroy(channel);
  // IPv4 addresses come first, then IPv6, each family in the order the answer gave it.
  std::vector<std::string> addresses = lookup.ipv4;
  addresses.insert(addresses.end(), lookup.ipv6.begin(), lookup.ipv6.end());
  return addresses;
}

} // namespace pellion
