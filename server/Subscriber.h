#pragma once
// The base of every request handler: answers the page through the connection's dispatcher.

#include "server/SubscriptionBase.h"

namespace pellion {

class TSubscriber : public Subscriber {
public:
  // For binary requests: takes the payload window.
  TSubscriber(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode, std::string id,
              std::shared_ptr<TStream> payload);
  // For text requests: takes the parsed "data". What a handler shares with others (watchers)
  // is handed to it by the capability that creates it.
  TSubscriber(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode, std::string id,
              Json data);

  TMainForm* GetOwnerForm() override;
  // Sends the closing reply and retires this handler; it sends nothing afterwards.
  void Finish() override;
  // A modal message box captioned with the product name, shown on the GUI thread while the
  // caller waits. Cancel when the agent is shutting down and no box could be shown.
  MessageResult ShowMessageDialog(const std::string& text, MessageIcon icon,
                                  MessageButtons buttons) override;
  // The sends may run on any thread; once the connection has gone they do nothing.
  void SendJSON(const Json& json, bool last) override;
  void SendBinary(const std::vector<uint8_t>& bytes, bool last) override;
  // A binary reply sent from the file it was written into (server/FileReply.h).
  void SendBinaryFile(TReplyFile file, bool last);
  void SendError(const std::string& text, int kind, bool last) override;
  // A data reply (not the last) whose "data" JSON text `writeData` appends (see
  // SubscriberManager::SendDataText).
  void SendDataText(const std::function<void(std::string& reply)>& writeData);
  // Follow-up message with this handler's id: passed to OnMessage when one is installed.
  void HandleMessage(const TMessageObject& message, TMessageKind kind) override;

  // The file password of an encrypted job file; "" when it cannot be decrypted (the page has
  // then had an error reply with the id "NO_ID").
  std::string DecryptFilePassword(const std::string& encrypted);
  // The page has gone, or its dispatcher has: whatever is still being sent for it stops.
  bool PageGone() const;
  // On the connection thread while this handler waits there: the page has already sent a text
  // follow-up for it that holds `word` and whose data `match` accepts.
  bool FollowUpSentAhead(std::string_view word,
                         const std::function<bool(const Json& data)>& match) const;
  // Called on the connection thread while this handler waits there: the replies queued
  // meanwhile (its own, too) go to the page.
  void SendQueuedReplies() const;

protected:
  std::shared_ptr<SubscriberManager> Dispatcher() const { return dispatcher_.lock(); }
};

} // namespace pellion
