#pragma once
// The process's access to the scanner library, which only a scanner host (SaneHost.h) calls.
// sane_init and sane_exit act on the whole library of a host, and a device may be open in one
// host only, so every use runs inside a SaneSession, which holds the process-wide scanner lock
// from before its host's sane_init until after its sane_exit. The lock is re-entrant for the
// thread that holds it; a listing or a scan that arrives during a scan waits for it to end.

#include <sane/sane.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/scanning/SaneHost.h"

namespace pellion {

// The page has gone while its scan waited or ran; the scan stopped.
PELLION_EXCEPTION(EScanCancelled, EScanner);

class SaneSession {
public:
  // Takes the scanner lock, starts a host and initialises its library; Status() tells whether
  // that worked (a lock not had within the setup's wait is SANE_STATUS_DEVICE_BUSY).
  // `cancelled` is asked while the lock is waited for, and while the host works: when it
  // holds, the wait ends with EScanCancelled, a call of the host with SANE_STATUS_CANCELLED.
  explicit SaneSession(const SaneHostSetup& setup, std::function<bool()> cancelled = {});
  // Exits the library when it was initialised, ends the host and releases the lock.
  ~SaneSession();
  SaneSession(const SaneSession&) = delete;
  SaneSession& operator=(const SaneSession&) = delete;

  TSaneHostStatus Status() const { return status_; }
  bool Initialised() const { return status_ == SANE_STATUS_GOOD; }
  // The library's text for a status, or why the host could not work.
  std::string StatusText(TSaneHostStatus status) const;

  // The local devices, in the library's order.
  TSaneHostStatus LocalDevices(std::vector<TSaneDeviceInfo>& devices);

  // After the host has gone: a new host, its library initialised, under the same lock.
  // Status() tells whether that worked.
  void RestartHost();

  // The page that asked has gone.
  bool Cancelled() const { return cancelled_ && cancelled_(); }

  // Valid while Initialised().
  TSaneHost& Host() { return *host_; }

private:
  // The scanner lock, taken first and released last.
  struct ScannerHold {
    ScannerHold(const std::function<bool()>& cancelled, std::chrono::milliseconds wait);
    ~ScannerHold();
    ScannerHold(const ScannerHold&) = delete;
    ScannerHold& operator=(const ScannerHold&) = delete;
    bool held;
  } hold_;
  void StartHost();

  SaneHostSetup setup_;
  std::function<bool()> cancelled_;
  std::unique_ptr<TSaneHost> host_;
  std::string startError_;
  TSaneHostStatus status_ = kSaneHostLost;
};

// A FIXED word as a number (the word holds the value times 65536).
double SaneUnfix(SANE_Word word);

// The index of the first option whose name is exactly `name`, -1 when none.
SANE_Int SaneFindOption(TSaneHost& host, SaneHandle handle, const std::string& name);

// Sets an option from text: a decimal 32-bit integer is passed as a number (as a FIXED word
// for a FIXED option), any other text as a string. A missing option, and a number a FIXED word
// cannot hold (32768 or more), give SANE_STATUS_INVAL. `info` receives the library's
// information word (SANE_INFO_INEXACT when the device took another value).
TSaneHostStatus SaneSetOption(TSaneHost& host, SaneHandle handle, const std::string& name,
                              const std::string& value, SANE_Int* info = nullptr);

// The value a numeric (INT or FIXED) option holds now.
TSaneHostStatus SaneGetNumber(TSaneHost& host, SaneHandle handle, const std::string& name,
                              double& value);

// The PNM header of a frame (kind 4, 5 or 6; 0 and an empty header when none fits).
int SanePnmHeader(int depth, int pixelsPerLine, int lines, SANE_Frame format, std::string& header);

} // namespace pellion
