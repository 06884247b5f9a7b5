#pragma once
// The shape the serial, TCP and Bluetooth links share: refused or opened in Execute, then page
// commands as follow-up messages on the connection thread and received bytes as data replies
// from the main thread, until "close" or an error reply ends the link. What the page writes goes
// to the link's own writer (devices/links/LinkWriter.h), so that a device that pauses or reads
// slowly never holds the page's other requests and links; what the device sends is read only
// while the page has room for it (platform/ConnectionBacklog.h), so that many links never hold
// the page's own requests either.
//
// Lock order: the handler's lock, then the dispatcher's send lock. Once the closing reply has
// gone no data reply follows it. A handler stops its writer (StopWriting) before it lets go of
// its device, and never while it holds its lock.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "devices/links/LinkWriter.h"
#include "platform/ConnectionBacklog.h"
#include "platform/InputLimits.h"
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
  // Writes `bytes` to the device after the link's earlier writes, on the link's writer thread
  // (WriteToDevice); the page is never held for it. A failure, or a write for which the page's
  // writes have no room (kMaxLinkWritesWaiting), is answered with the link's write error, which
  // ends the link.
  void WriteLater(std::string bytes);
  // The link's write error for the system error `error` (ENOBUFS: no room for the write).
  virtual std::string WriteErrorText(int error) = 0;
  // One text to the device, on the writer's thread: "" once written or ended by `stopped` (the
  // link closes or goes) or by the page's going, else the failure's text for the page. May
  // raise instead: the exception's text is the failure.
  virtual std::string WriteToDevice(const std::string& bytes,
                                    const std::function<bool()>& stopped) = 0;
  // Ends the write under way and drops what waits; before the device is let go.
  void StopWriting();
  // For "close": the writes queued before it have one kWriteCheck to go, then the rest is
  // dropped as StopWriting does.
  void EndWriting();
  // The page's connection has ended: every handler is asked first, then freed (TSubscriber).
  // Asks the link's threads to end without waiting for them, so that all links end together.
  void ConnectionEnding() override;
  // Asks the device's read thread to end, without waiting for it.
  virtual void BeginRelease() = 0;
  // For a write on the writer's thread: it stops once `stopped` holds or the page has gone, or
  // after kStalledWriteWait without progress unless the peer's pauses are its flow control.
  TWriteWait LinkWriteWait(const std::function<bool()>& stopped, bool flowControlled = false);
  // What is on its way to the page: the device's read thread waits for room there.
  std::shared_ptr<TConnectionBacklog> Backlog() const;

private:
  // Binary follow-ups are ignored. A command that fails is answered with its text as an error
  // reply, which ends the link; the failure never reaches the page's connection.
  void AcceptPageCommands();

  std::mutex lock_;
  bool finished_ = false;
  // Made with the first write; touched on the connection thread only.
  std::unique_ptr<TLinkWriter> writer_;
};

} // namespace pellion
