#pragma once
// A throw-away desktop user made with useradd for tests that run as root: its home in a folder of
// the test, removed again with userdel when the object goes (also when the test failed).

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Process.h"

namespace pellion::test {

class TestUser {
public:
  // A user named `prefix` + a random suffix (at most 32 characters in all) with its home at
  // `home` (created for it when missing). Throws when useradd fails.
  TestUser(const std::string& prefix, const std::string& home);
  ~TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;

  // Runs `program` as this user with HOME, USER and a plain PATH.
  ProcessResult Run(const std::string& program, const std::vector<std::string>& args) const;

  std::string name, home;
  uid_t uid = 0;
  gid_t gid = 0;
};

} // namespace pellion::test
