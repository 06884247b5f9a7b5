/*
 * Matching is a case-sensitive substring search anywhere in the path, and a path naming none of
 * the three is TInfoPath::None.
 */
#include "server/InfoPaths.h"

namespace pellion {

TInfoPath ClassifyInfoPath(const std::string& path) {
  if (path.find("getClientAppInfo") != std::string::npos)
    return TInfoPath::ClientAppInfo;
  if (path.find("getInstances") != std::string::npos)
    return TInfoPath::Instances;
  if (path.find("getWorkerInstance") != std::string::npos)
    return TInfoPath::WorkerInstance;
  return TInfoPath::None;
}

} // namespace pellion
