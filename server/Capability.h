#pragma once
// A capability plugs one family of requests into the server: it names the message type codes it
// serves, creates their handlers, and owns what those handlers share (watchers, device queries)
// for as long as the server runs. The dispatcher and the handler base know no capability by
// name; the composition root (app/HandlerTable) lists them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/Subscriber.h"

namespace pellion {

// What the owner of the server lends a capability while it starts and stops.
struct TCapabilityHost {
  // Logs a failure that the capability survives (a watcher that could not start).
  std::function<void(const std::string& text)> LogError;
  // Runs one stop step while the main thread keeps serving hand-overs; a failure is logged
  // behind prefix and the next step runs all the same.
  std::function<void(const char* prefix, const std::function<void()>& step)> RunStopStep;
};

class ICapability {
public:
  virtual ~ICapability() = default;

  // Type codes of text requests (MessageType) whose handlers this capability creates.
  virtual std::vector<int> TextTypes() const = 0;
  // Kinds of binary messages (MessageType::PrintJob, PrintJobGroup) it serves.
  virtual std::vector<int> BinaryKinds() const { return {}; }

  // Called only for the codes and kinds named above, on the connection thread.
  virtual std::shared_ptr<TSubscriber>
  CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                    const std::string& id, Json data) = 0;
  virtual std::shared_ptr<TSubscriber>
  CreateBinaryHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int kind,
                      const std::string& id, std::shared_ptr<TStream> payload);

  // With every server start and stop, on the main thread. Start after a Stop starts afresh.
  virtual void Start(const TCapabilityHost& host);
  virtual void Stop(const TCapabilityHost& host);
};

} // namespace pellion
