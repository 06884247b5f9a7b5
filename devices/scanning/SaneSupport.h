#pragma once
// The process's access to the scanner library. sane_init and sane_exit act on the whole
// library, so every SANE call of the process runs inside a SaneSession, which holds the
// process-wide scanner lock from before its sane_init until after its sane_exit. The lock is
// re-entrant for the thread that holds it; a listing or a scan that arrives during a scan waits
// for it to end.

#include <sane/sane.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/AgentException.h"

namespace pellion {

PELLION_EXCEPTION(EScanner, EAgent);

class SaneSession {
public:
  // Takes the scanner lock and initialises the library; Status() tells whether that worked.
  SaneSession();
  // Exits the library when it was initialised and releases the lock.
  ~SaneSession();
  SaneSession(const SaneSession&) = delete;
  SaneSession& operator=(const SaneSession&) = delete;

  SANE_Status Status() const { return status_; }
  bool Initialised() const { return status_ == SANE_STATUS_GOOD; }

  // The SANE names of the local devices, in the library's order.
  SANE_Status LocalDevices(const SANE_Device**& devices) const;

private:
  std::unique_lock<std::recursive_mutex> lock_;
  SANE_Status status_;
};

// The library's text for a status.
std::string SaneStatusText(SANE_Status status);

// A FIXED word as a number (the word holds the value times 65536).
double SaneUnfix(SANE_Word word);

// The index of the first option whose name is exactly `name`, -1 when none.
SANE_Int SaneFindOption(SANE_Handle handle, const std::string& name);

// Sets an option from text: a decimal 32-bit integer is passed as a number (as a FIXED word
// for a FIXED option), any other text as a string. A missing option, and a number a FIXED word
// cannot hold (32768 or more), give SANE_STATUS_INVAL. `info` receives the library's
// information word (SANE_INFO_INEXACT when the device took another value).
SANE_Status SaneSetOption(SANE_Handle handle, const std::string& name, const std::string& value,
                          SANE_Int* info = nullptr);

// The value a numeric (INT or FIXED) option holds now.
SANE_Status SaneGetNumber(SANE_Handle handle, const std::string& name, double& value);

// The PNM header of a frame (kind 4, 5 or 6; 0 and an empty header when none fits).
int SanePnmHeader(int depth, int pixelsPerLine, int lines, SANE_Frame format, std::string& header);

} // namespace pellion
