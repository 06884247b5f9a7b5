#pragma once
// The request paths that ask about the agent instead of opening a page's session: answered with
// one text frame and a normal close, without a site check.

#include <string>

namespace pellion {

enum class TInfoPath { None, ClientAppInfo, Instances, WorkerInstance };

// Which info path `path` asks for (a path naming several is the first of this order).
TInfoPath ClassifyInfoPath(const std::string& path);

} // namespace pellion
