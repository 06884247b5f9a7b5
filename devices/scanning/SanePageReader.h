#pragma once
// Reads one scanned page from a started SANE device straight into a page bitmap: no PNM image
// in between, so a page is held once. Frames are converted as they come: 16-bit samples to 8
// bits, the three frames of a three-pass device joined into one colour page, a 1-bit grey frame
// kept as a 1-bit page.

#include <sane/sane.h>

#include <functional>

#include "devices/scanning/SaneSupport.h"
#include "platform/image/FreeImageLibrary.h"

namespace pellion {

// Reads the page whose first frame sane_start has begun; starts the further frames of a
// three-pass page itself. `cancelled` is asked before every read (and by the host while it waits).
// Null when the device reports an empty feeder (NO_DOCS) before any byte of the page. Raises
// EScanner with the texts of the scan ("Scan read error. SANE Status: ...", ...), EScanCancelled
// when `cancelled` held. `status` is the status of the last call.
FreeImageBitmap ReadScannedPage(TSaneHost& host, SaneHandle handle,
                                const std::function<bool()>& cancelled, TSaneHostStatus& status);

} // namespace pellion
