#pragma once
// What the benchmarks that run the agent in a child process of their own share: the child tells
// its figures as NAME=value lines on its standard output.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pellion::bench {

// The peak resident size of this process image (getrusage's figure survives exec, so a spawned
// child would report its parent's peak).
inline long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}

// The value of the line NAME=value; empty when there is none.
inline std::string ValueOf(const std::string& lines, const std::string& key) {
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0)
      return line.substr(key.size() + 1);
  return {};
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace pellion::bench
