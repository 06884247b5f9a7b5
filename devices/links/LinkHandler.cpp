/*
 * Carries a link through its life: it is refused or opened, then takes page commands, sends
 * received bytes as data replies and queues the page's writes. lock_ and finished_ tie Finish,
 * OpenLink and SendReceived together, so no data reply overtakes the opening answer or follows the
 * closing one. The writer is made on the first write and is stopped or drained as the link ends.
 */
#include "devices/links/LinkHandler.h"

#include <cerrno>

#include "core/Utils.h"
#include "devices/links/LinkParameters.h"
#include "platform/JsonWriter.h"

namespace pellion {

void TLinkHandler::Finish() {
  std::lock_guard lock(lock_);
  // A second call does nothing, so TSubscriber::Finish runs only once.
  if (finished_)
    return;
  finished_ = true;
  TSubscriber::Finish();
}

bool TLinkHandler::Finished() {
  std::lock_guard lock(lock_);
  return finished_;
}

bool TLinkHandler::RefusedByEdition() {
  if (!IsDaventiProduct())
    return false;
  Refuse("Feature not supported by Daventi");
  return true;
}

bool TLinkHandler::OpenLink(const std::function<void()>& open, const char* result) {
  std::string failure;
  {
    // Held while the link opens, so that the first data reply cannot overtake the answer.
    std::lock_guard lock(lock_);
    try {
      open();
      AcceptPageCommands();
      SendJSON({{"result", result}}, false);
      return true;
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  // The refusal is sent only after the lock is released. It carries the text of the exception that
  // open raised.
  Refuse(failure);
  return false;
}

void TLinkHandler::AcceptPageCommands() {
  OnMessage = [this](const TMessageObject& message, TMessageKind kind) {
    if (kind != mkText || !message.Data || Finished())
      return;
    try {
      PageCommand(*message.Data);
    } catch (const std::exception& error) {
      Refuse(error.what());
    }
  };
}

std::shared_ptr<TConnectionBacklog> TLinkHandler::Backlog() const {
  auto dispatcher = Dispatcher();
  return dispatcher ? dispatcher->ConnectionBacklog() : nullptr;
}

void TLinkHandler::WriteLater(std::string bytes) {
  if (!writer_)
    writer_ = std::make_unique<TLinkWriter>(
        [this](const std::string& text, const std::function<bool()>& stopped) {
          return WriteToDevice(text, stopped);
        },
        [this](const std::string& failure) { Refuse(failure); }, Backlog());
  // Ended, after a stop or an earlier failure, gets no reply here: a failure was already refused
  // through the writer's callback.
  if (writer_->Queue(std::move(bytes)) == TLinkWriter::TQueued::Refused)
    Refuse(WriteErrorText(ENOBUFS));
}

void TLinkHandler::StopWriting() {
  if (writer_)
    writer_->Stop();
}

void TLinkHandler::EndWriting() {
  if (!writer_)
    return;
  // A bound of 1 waits until no byte is queued or under way, for at most kWriteCheck.
  writer_->WaitBelow(1, kWriteCheck);
  writer_->Stop();
}

void TLinkHandler::ConnectionEnding() {
  if (writer_)
    writer_->BeginStop();
  BeginRelease();
}

TWriteWait TLinkHandler::LinkWriteWait(const std::function<bool()>& stopped, bool flowControlled) {
  TWriteWait wait;
  wait.Cancelled = [this, stopped] { return stopped() || PageGone(); };
  if (!flowControlled)
    wait.StallLimit = kStalledWriteWait;
  return wait;
}

void TLinkHandler::SendReceived(const std::string& bytes) {
  if (bytes.empty())
    return;
  std::lock_guard lock(lock_);
  // finished_ is checked under the same lock that Finish sets it with, so no data reply follows
  // the closing one.
  if (finished_)
    return;
  // Written straight into the reply's text: a reply of a mebibyte is never a JSON value first.
  SendDataText([&bytes](std::string& reply) {
    reply += "{ \"data\" : ";
    AppendLatin1JsonString(reply, bytes);
    reply += " }";
  });
}

} // namespace pellion
