/*
 * Carries a request handler's replies to its connection's dispatcher, which it holds only weakly:
 * each send locks it, tags the reply with this handler's id, and does nothing once the dispatcher
 * is gone. A send or error marked last is followed by Finish, so the closing reply comes after it.
 * Queries answer empty, false or gone when no dispatcher remains.
 */
#include "server/Subscriber.h"

#include "core/Branding.h"
#include "platform/MainThread.h"
#include "server/FileReply.h"

namespace pellion {

TSubscriber::TSubscriber(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                         std::string id, std::shared_ptr<TStream> payload) {
  dispatcher_ = dispatcher;
  id_ = std::move(id);
  typeCode_ = typeCode;
  payload_ = std::move(payload);
}

TSubscriber::TSubscriber(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                         std::string id, Json data) {
  dispatcher_ = dispatcher;
  id_ = std::move(id);
  typeCode_ = typeCode;
  data_ = std::move(data);
}

TMainForm* TSubscriber::GetOwnerForm() {
  auto dispatcher = Dispatcher();
  return dispatcher ? dispatcher->GetOwnerForm() : nullptr;
}

void TSubscriber::Finish() {
  if (auto dispatcher = Dispatcher())
    dispatcher->Finish(id_);
}

MessageResult TSubscriber::ShowMessageDialog(const std::string& text, MessageIcon icon,
                                             MessageButtons buttons) {
  // Stays Cancel when there is no main thread to show the box on.
  MessageResult result = MessageResult::Cancel;
  if (!HasMainThread())
    return result;
  // The reference capture of result relies on Invoke running the box while the caller waits.
  GetMainThread().Invoke([&] { result = ShowMessageBox(ProductName, text, icon, buttons); });
  return result;
}

void TSubscriber::SendJSON(const Json& json, bool last) {
  if (auto dispatcher = Dispatcher())
    dispatcher->SendData(id_, json);
  // Finish only after the data, so the page gets the closing "last" reply behind it.
  if (last)
    Finish();
}

void TSubscriber::SendBinary(const std::vector<uint8_t>& bytes, bool last) {
  if (auto dispatcher = Dispatcher())
    dispatcher->SendBinary(id_, bytes);
  if (last)
    Finish();
}

void TSubscriber::SendBinaryFile(TReplyFile file, bool last) {
  if (auto dispatcher = Dispatcher())
    dispatcher->SendBinaryFile(id_, std::move(file));
  if (last)
    Finish();
}

void TSubscriber::SendDataText(const std::function<void(std::string& reply)>& writeData) {
  if (auto dispatcher = Dispatcher())
    dispatcher->SendDataText(id_, writeData);
}

void TSubscriber::SendError(const std::string& text, int kind, bool last) {
  // An error of any other kind reaches neither the page nor the dispatcher's log.
  if (kind == ekQuery || kind == ekOperation)
    if (auto dispatcher = Dispatcher())
      dispatcher->SendError(id_, text, last);
  // A last error retires the handler whatever its kind, even when nothing was sent.
  if (last)
    Finish();
}

void TSubscriber::HandleMessage(const TMessageObject& message, TMessageKind kind) {
  if (OnMessage)
    OnMessage(message, kind);
}

std::string TSubscriber::DecryptFilePassword(const std::string& encrypted) {
  auto dispatcher = Dispatcher();
  return dispatcher ? dispatcher->DecryptFilePassword(encrypted) : std::string();
}

bool TSubscriber::PageGone() const {
  auto dispatcher = Dispatcher();
  // A missing dispatcher counts as a gone page, so whatever is still being sent stops.
  return !dispatcher || dispatcher->PageGone();
}

bool TSubscriber::FollowUpSentAhead(std::string_view word,
                                    const std::function<bool(const Json& data)>& match) const {
  auto dispatcher = Dispatcher();
  return dispatcher && dispatcher->FollowUpSentAhead(Id(), word, match);
}

void TSubscriber::SendQueuedReplies() const {
  if (auto dispatcher = Dispatcher())
    dispatcher->SendQueuedReplies();
}

} // namespace pellion
