#pragma once
// The shape the serial, TCP and Bluetooth links share: refused or opened in Execute, then page
// commands as follow-up messages on the connection thread and received bytes as data replies
// from the main thread, until "close" or an error reply ends the link.
//
// Lock order: the handler's lock, then the dispatcher's send lock. Once the closing reply has
// gone no data reply follows it.

#include <functional>
#include <mutex>
#include <string>

#include "server/Subscriber.h"

namespace pellion {

class TLinkHandler : public TSubscriber {
public:
  using TSubscriber::TSubscriber;

  // Marks the link finished together with the closing reply.
  void Finish() override;

protected:
  // True (after the error reply) in an edition that offers no device links.
  bool RefusedByEdition();
  // An error reply and the closing reply.
  void Refuse(const std::string& text) { SendError(text, ekOperation, true); }
  // Runs open (which raises with the text for the page on failure); on success text follow-ups
  // reach PageCommand from now on and {"result": result} is sent before any data reply. A
  // failure is refused with its text.
  bool OpenLink(const std::function<void()>& open, const char* result);
  virtual void PageCommand(const Json& data) = 0;
  // {"data": bytes}, each byte as the code point of the same value, unless the link is finished.
  void SendReceived(const std::string& bytes);
  bool Finished();

private:
  // Binary follow-ups are ignored. A command that fails is answered with its text as an error
  // reply, which ends the link; the failure never reaches the page's connection.
  void AcceptPageCommands();

  std::mutex lock_;
  bool finished_ = false;
};

} // namespace pellion
