/*
 * Keeps one entry per user uid, matched without regard to case, holding the user's info, a port
 * and a last-seen time in monotonic milliseconds. LastSeen 0 marks an entry that never expires, so
 * live times are clamped to at least 1. AddOrUpdate and Touch refresh entries, Purge drops those
 * older than a given age, and the lookups scan the list by uid.
 */
#include "server/AppInstanceManager.h"

#include <strings.h>

#include <algorithm>
#include <chrono>

namespace pellion {

uint64_t MonotonicMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

namespace {
bool SameUid(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}
} // namespace

void TAppInstanceManager::AddOrUpdate(const TUserInfo& userInfo, int32_t port, bool neverExpires) {
  // Clamped to 1 because 0 is reserved for never-expiring entries; a clock reading of 0 would
  // otherwise make the entry permanent.
  TAppInstance instance{userInfo, port, neverExpires ? 0 : std::max<uint64_t>(MonotonicMs(), 1)};
  for (auto& existing : instances_) {
    if (SameUid(existing.UserInfo.Uid, userInfo.Uid)) {
      // Replaces the entry in place, keeping its position and the one-entry-per-uid rule.
      existing = instance;
      return;
    }
  }
  instances_.push_back(instance);
}

bool TAppInstanceManager::Touch(const std::string& uid) {
  for (auto& instance : instances_) {
    if (SameUid(instance.UserInfo.Uid, uid)) {
      // An entry that never expires stays so.
      if (instance.LastSeen != 0)
        instance.LastSeen = std::max<uint64_t>(MonotonicMs(), 1);
      return true;
    }
  }
  return false;
}

void TAppInstanceManager::Purge(uint64_t maxAgeMs) {
  uint64_t now = MonotonicMs();
  // Walks backwards so that erasing does not shift entries not yet visited.
  for (size_t i = instances_.size(); i-- > 0;) {
    const auto& instance = instances_[i];
    // With maxAgeMs 30000, an entry last seen at 1000 is removed at 32000 (31000 > 30000), but
    // kept at 31000.
    if (instance.LastSeen != 0 && now - instance.LastSeen > maxAgeMs)
      instances_.erase(instances_.begin() + static_cast<ptrdiff_t>(i));
  }
}

bool TAppInstanceManager::FindByUid(const std::string& uid, TUserInfo& userInfo) const {
  for (size_t i = instances_.size(); i-- > 0;) {
    if (SameUid(instances_[i].UserInfo.Uid, uid)) {
      userInfo = instances_[i].UserInfo;
      return true;
    }
  }
  return false;
}

int32_t TAppInstanceManager::PortOfUid(const std::string& uid) const {
  for (size_t i = instances_.size(); i-- > 0;)
    if (SameUid(instances_[i].UserInfo.Uid, uid))
      return instances_[i].Port;
  // -1 when no entry has this uid.
  return -1;
}

void TAppInstanceManager::DeleteAt(size_t index) {
  // An out-of-range index is ignored.
  if (index < instances_.size())
    instances_.erase(instances_.begin() + static_cast<ptrdiff_t>(index));
}

void TAppInstanceManager::RemoveByPort(int32_t port) {
  // Removes every entry on that port, whatever its user.
  std::erase_if(instances_, [port](const TAppInstance& instance) { return instance.Port == port; });
}

void TAppInstanceManager::RemoveByPortAndUid(int32_t port, const std::string& uid) {
  std::erase_if(instances_, [&](const TAppInstance& instance) {
    return instance.Port == port && SameUid(instance.UserInfo.Uid, uid);
  });
}

Json TAppInstanceManager::ToJSON() const {
  // The list carries user, domain and port only, not the uid or timestamps.
  Json list = Json::array();
  for (const auto& instance : instances_)
    list.push_back(Json{{"user", instance.UserInfo.UserName},
                        {"domain", instance.UserInfo.Domain},
                        {"port", instance.Port}});
  return Json{{"instances", list}};
}

} // namespace pellion
