#include "devices/links/LinkHandler.h"

#include "core/Utils.h"
#include "devices/links/LinkParameters.h"
#include "platform/JsonWriter.h"

namespace pellion {

void TLinkHandler::Finish() {
  std::lock_guard lock(lock_);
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
  Refuse(failure);
  return false;
}

void TLinkHandler::AcceptPageCommands() {
  OnMessage = [this](const TMessageObject& message, TMessageKind kind) {
    if (kind != mkText || !message.Data || Finished())
      return;
    try {
      // Once the writes ended for a close on its way, the link waits for that close alone (which
      // ends it as any close does, with the closing reply).
      if (closeAhead_ && !ReadLinkCommand(*message.Data).Close)
        return;
      PageCommand(*message.Data);
    } catch (const std::exception& error) {
      Refuse(error.what());
    }
  };
}

void TLinkHandler::WriteLater(std::string bytes) {
  if (!writer_) {
    auto dispatcher = Dispatcher();
    writer_ = std::make_unique<TLinkWriter>(
        [this](const std::string& text, const std::function<bool()>& stopped) {
          return WriteToDevice(text, stopped);
        },
        [this](const std::string& failure) {
          // The page's connection may end meanwhile: its dispatcher, and this handler, go only
          // once the refusal is complete.
          auto keep = Dispatcher();
          Refuse(failure);
        },
        dispatcher ? dispatcher->ConnectionBacklog() : nullptr);
  }
  writer_->Queue(std::move(bytes));
  // Busy here, the connection still sees what the page sends behind this message. A look at it
  // scans up to kLookaheadLimit of the page's frames anew for each message that waits: it is
  // taken once a wait outlasts one check, never for a device that drains within it.
  for (bool first = true; writer_->Waiting() >= kMaxLinkWritesWaiting; first = false) {
    if (Finished())
      return;
    // The close is looked for first: the page-gone question reuses what its look-ahead read.
    if (!first && CloseSentAhead()) {
      StopWriting();
      return;
    }
    if (!first && PageGone())
      return;
    // An echoing peer reads on only once its answers are taken.
    SendQueuedReplies();
    writer_->WaitBelow(kMaxLinkWritesWaiting, kWriteCheck);
  }
}

void TLinkHandler::StopWriting() {
  if (writer_)
    writer_->Stop();
}

bool TLinkHandler::CloseSentAhead() {
  // Sticky: each text ahead is offered once, so a later ask would not find the close again.
  if (!closeAhead_)
    closeAhead_ =
        FollowUpSentAhead("close", [](const Json& data) { return ReadLinkCommand(data).Close; });
  return closeAhead_;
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
  if (finished_)
    return;
  // Written straight into the reply's text: a reply of a mebibyte is never a JSON value first.
  SendDataText(
      [&bytes](std::string& reply) {
        reply += "{ \"data\" : ";
        AppendLatin1JsonString(reply, bytes);
        reply += " }";
      },
      backlog_);
}

} // namespace pellion
