#pragma once
// The two abstract bases of request dispatch: the per-connection dispatcher and the handler.
// Handlers depend only on these, so a handler can be tested against a fake dispatcher.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/JsonWriter.h"
#include "platform/MessageBox.h"

namespace pellion {

class TStream;
class TMemoryStream;
class TMainForm;
class TReplyFile;
class TSessionCertificate;
class TConnectionBacklog;

// What a follow-up message carries to a live handler.
enum TMessageKind : int { mkBinary = 0, mkText = 1 };

// The kind of an error reply; any other value sends nothing.
enum TErrorKind : int { ekQuery = 1, ekOperation = 2 };

// The object of a follow-up message, lent for the duration of the call: the parsed "data" of a
// text message (mkText) or the payload window of a binary message (mkBinary).
struct TMessageObject {
  const Json* Data = nullptr;
  TStream* Payload = nullptr;
};

class SubscriberManager {
public:
  virtual ~SubscriberManager() = default;

  virtual void HandleBinaryMessage(std::shared_ptr<TMemoryStream> message) = 0;
  virtual void HandleTextMessage(const std::string& text) = 0;
  virtual int GetMessageType(const Json& message) = 0;
  virtual int GetBinaryMessageType(TStream& message) = 0;
  virtual void SetSessionCertificate(std::shared_ptr<const TSessionCertificate> certificate) = 0;
  virtual std::shared_ptr<const TSessionCertificate> GetSessionCertificate() = 0;
  virtual void SendData(const std::string& id, const Json& data) = 0;
  // A data reply whose "data" is JSON text that `writeData` appends to the reply as it is built,
  // so that a large payload is written once.
  virtual void SendDataText(const std::string& id,
                            const std::function<void(std::string& reply)>& writeData) = 0;
  virtual void SendBinary(const std::string& id, const std::vector<uint8_t>& bytes) = 0;
  // A binary reply of the id alone, which SendBinary never sends for no bytes: the answer of a
  // scan that found no paper, which the page must tell apart from a lost reply.
  virtual void SendIdOnlyBinary(const std::string& id) = 0;
  // A binary reply written into a file (server/FileReply.h): sent from the file, never read into
  // memory whole; nothing is sent for an empty file, as SendBinary does for no bytes.
  virtual void SendBinaryFile(const std::string& id, TReplyFile&& file) = 0;
  virtual void SendError(const std::string& id, const std::string& text, bool last) = 0;
  virtual void Finish(const std::string& id) = 0;
  virtual std::string DecryptFilePassword(const std::string& encrypted) = 0;
  virtual TMainForm* GetOwnerForm() = 0;
  // The Origin header of the page's connection ("" once the connection has gone).
  virtual std::string GetOrigin() = 0;
  // The running instances ({"instances": [...]}), from the listening thread.
  virtual Json GetInstancesJSON() = 0;
  // The page has gone (or the connection is ending): a handler stops what it is sending.
  virtual bool PageGone() { return false; }
  // Asked on the connection thread by a handler busy there: whether the page has already sent
  // a text follow-up for `id` whose data `match` accepts (behind the message being handled).
  // Only texts that hold `word` are parsed: a look costs little when most messages are data.
  virtual bool FollowUpSentAhead(const std::string& id, std::string_view word,
                                 const std::function<bool(const Json& data)>& match) {
    (void)id;
    (void)word;
    (void)match;
    return false;
  }
  // Asked on the connection thread by a handler busy there: the replies queued meanwhile leave.
  virtual void SendQueuedReplies() {}
  // The connection's backlog (platform/ConnectionBacklog.h), for a handler that counts in the
  // work a page gives it beyond its replies (a link's device data and writes); null when there is
  // no connection that bounds it.
  virtual std::shared_ptr<TConnectionBacklog> ConnectionBacklog() { return nullptr; }
};

class Subscriber {
public:
  virtual ~Subscriber() = default;

  const std::string& Id() const { return id_; }
  int TypeCode() const { return typeCode_; }
  // The parsed "data" of a text request (null for binary requests).
  const Json& Data() const { return data_; }
  // The payload window of a binary request (none for text requests).
  const std::shared_ptr<TStream>& Payload() const { return payload_; }

  // Receiver of follow-up messages; installed by long-lived handlers, run on the connection
  // thread.
  std::function<void(const TMessageObject& message, TMessageKind kind)> OnMessage;

  virtual TMainForm* GetOwnerForm() = 0;
  virtual void Finish() = 0;
  virtual MessageResult ShowMessageDialog(const std::string& text, MessageIcon icon,
                                          MessageButtons buttons) = 0;
  virtual void SendJSON(const Json& json, bool last) = 0;
  virtual void SendBinary(const std::vector<uint8_t>& bytes, bool last) = 0;
  virtual void SendError(const std::string& text, int kind, bool last) = 0;
  virtual void HandleMessage(const TMessageObject& message, TMessageKind kind) = 0;
  virtual void Execute() = 0;
  // The page's connection has ended: asked of every handler before any is freed, so that what
  // each must wait for as it goes (its threads) ends together. Must not wait itself.
  virtual void ConnectionEnding() {}

protected:
  std::weak_ptr<SubscriberManager> dispatcher_;
  std::string id_;
  std::shared_ptr<TStream> payload_;
  Json data_;
  int typeCode_ = -1;
};

} // namespace pellion
