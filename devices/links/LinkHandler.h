#pragma once
// The shape the serial, TCP and Bluetooth links share: refused or opened in Execute, then page
// commands as follow-up messages on the connection thread and received bytes as data replies
// from the main thread, until "close" or an error reply ends the link.
//
// Lock order: the handler's lock, then the dispatcher's send lock. Once the closing reply has
// gone no data reply follows it.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/InputLimits.h"
#include "platform/ReplyBacklog.h"
#include "platform/WriteWait.h"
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
  // For a write on the connection thread: it stops once the page has gone or has sent "close"
  // for this link (the commands before that close are then dropped), or after kStalledWriteWait
  // without progress unless the peer's pauses are its flow control; while it waits, the replies
  // queued meanwhile go to the page (an echoing peer reads on only once its answers are taken).
  TWriteWait LinkWriteWait(bool flowControlled = false);
  // A write that LinkWriteWait stopped because the page left or closed the link: no error
  // reply is due.
  bool EndedByPage();
  // The data replies on their way to the page: the device's read thread waits on it.
  const std::shared_ptr<TReplyBacklog>& Backlog() const { return backlog_; }

private:
  // Binary follow-ups are ignored. A command that fails is answered with its text as an error
  // reply, which ends the link; the failure never reaches the page's connection.
  void AcceptPageCommands();
  // "close" for this link is among the page's messages behind the running one.
  bool CloseSentAhead();

  std::mutex lock_;
  bool finished_ = false;
  // Connection thread only: a write ended for the page's "close", which is on its way.
  bool closeAhead_ = false;
  std::shared_ptr<TReplyBacklog> backlog_ = std::make_shared<TReplyBacklog>();
};

} // namespace pellion
