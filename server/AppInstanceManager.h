#pragma once
// The registry of the agent instances running on this machine, kept by the master instance.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/JsonWriter.h"

namespace pellion {

struct TUserInfo {
  std::string Uid;      // the numeric user id in decimal
  std::string UserName; // login name from the password database
  std::string Domain;   // always empty on this system
};

struct TAppInstance {
  TUserInfo UserInfo;
  int32_t Port = 0;      // the instance's own port
  uint64_t LastSeen = 0; // monotonic ms of the last registration or health check; 0 = never expires
};

// Milliseconds of the monotonic clock.
uint64_t MonotonicMs();

// No lock of its own: the listener guards it with its clients lock.
class TAppInstanceManager {
public:
  void AddOrUpdate(const TUserInfo& userInfo, int32_t port, bool neverExpires);
  bool Touch(const std::string& uid);
  void Purge(uint64_t maxAgeMs);
  bool FindByUid(const std::string& uid, TUserInfo& userInfo) const;
  int32_t PortOfUid(const std::string& uid) const;
  void DeleteAt(size_t index);
  void RemoveByPort(int32_t port);
  // Only the entries of that port registered under `uid`.
  void RemoveByPortAndUid(int32_t port, const std::string& uid);
  void Clear() { instances_.clear(); }
  size_t Count() const { return instances_.size(); }
  const std::vector<TAppInstance>& Instances() const { return instances_; }
  // {"instances": [{"user", "domain", "port"}, ...]}
  Json ToJSON() const;

private:
  std::vector<TAppInstance> instances_;
};

} // namespace pellion
