#pragma once
// Every bound the agent puts on what comes from outside (a page, a file, a device, a helper
// process), each named once with its value and why it has that value. Code that needs a limit
// takes it from here, so that what the agent accepts can be read in one place.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pellion {

// --- The page's connection --------------------------------------------------------------------

// The memory that the input of all pages together may make the agent hold at once (message
// buffers, parses, queued replies and link data, decoded pages; platform/MemoryBudget.h): what
// does not fit waits or is refused, instead of a failed allocation. Room for a large print job
// beside many ordinary pages, and well inside the 2-4 GiB a desktop agent can count on.
inline constexpr size_t kAgentMemoryBudget = size_t(1) << 30;
// How long a page's message waits for room in that budget before it is refused: other pages'
// messages are handled and give theirs back within it; a wait that would never end (pages that
// hold parts of messages and all wait) ends by refusal instead.
inline constexpr std::chrono::milliseconds kMemoryBudgetWait{30000};

// The HTTP upgrade request: real browsers send 1-3 KiB; anything longer is not a page.
inline constexpr size_t kMaxHttpHeadSize = 16 * 1024;
// Connections served at once (pages, instances, those in their handshake): each takes a thread
// with a 4 MiB stack and two descriptors, so that many pages cannot take the agent's threads,
// descriptors and address space. A desktop's tabs that use the agent stay far below it. Past it
// a new connection takes the place of one still in its handshake, or is refused at accept.
inline constexpr int kMaxConnections = 128;
// Connections that have not finished their upgrade yet, at once (within kMaxConnections):
// half-open connections cannot take every thread and descriptor.
inline constexpr int kMaxHandshakes = 64;
// One WebSocket message (text or binary): the largest length the frame layer can carry in the
// 32-bit sizes the rest of the message path uses.
inline constexpr uint64_t kMaxMessageSize = (uint64_t(1) << 31) - 1;
// A text's first frame announces its length: never reserve more than this for it up front.
inline constexpr uint64_t kMaxTextReserve = 16 * 1024 * 1024;
// A binary message's announced length is only a hint: never reserve more than this up front.
inline constexpr uint64_t kMaxBinaryReserve = uint64_t(1) << 30;
// How far the session reads ahead of a running message to find the page's close behind it.
inline constexpr size_t kLookaheadLimit = 1 << 20;
// What one connection may have on its way to the page (its replies and its links' data not yet
// written to it; platform/ConnectionBacklog.h): past it the connection stops reading the page, so
// a page that does not read is held back by TCP. Four times what its links may hold together, so
// that links never hold the page's own requests.
inline constexpr size_t kMaxConnectionBacklog = 8 * 1024 * 1024;

// On an instance's own port, how long a new connection may stay silent before its first byte.
inline constexpr int kFirstByteWaitMs = 2000;
// On the master port, how long the accept looks for the first byte that tells a registration,
// TLS or plain HTTP apart; a connection silent for longer is served as the TLS switch says.
inline constexpr int kMasterFirstByteWaitMs = 100;
// How long a graceful close waits for the peer to finish its end (a terminate request ends the
// wait earlier).
inline constexpr int kGracefulCloseMs = 60000;
// A control frame's payload (RFC 6455 5.5): longer is a protocol error.
inline constexpr size_t kMaxControlPayload = 125;
// After a page's message of this size the allocator gives back to the system what its handling
// freed: the many small blocks of a large parse would stay with the allocator otherwise.
inline constexpr size_t kReleaseAfterMessageSize = 8 * 1024 * 1024;
// After a connection ends, freed memory is given back at most this often: thousands of pages
// that leave at once cost a few walks of the heap, not one each.
inline constexpr std::chrono::milliseconds kTrimPause{1000};
// A connection that has not finished its upgrade by then is closed (a ClientHello and silence,
// or a head sent a byte at a time).
inline constexpr uint64_t kUpgradeDeadlineMs = 10000;
// After our close frame, how long the peer has to answer with its own.
inline constexpr uint64_t kCloseAnswerWaitMs = 10000;

// --- Page messages ----------------------------------------------------------------------------

// Arrays and objects nested deeper than this, in a message, its data text or a print job's JSON,
// make it malformed. Every later step on a parsed value recurses once per level (nlohmann's dump,
// copy and comparison, our JSON writer): the deepest needs about 180 bytes of stack a level in an
// optimised build and 3.2 KiB in the instrumented one, so at this depth each fits on the smallest
// stack an agent thread has (256 KiB) in either. No page's request comes near it.
inline constexpr size_t kMaxMessageNesting = 64;
// What parsing one message (or one JSON text of a print job) may take for its values: this many
// bytes per byte of the text, plus kParseBudgetBase. A page's real requests (a link's long write,
// a job's settings) take at most about twice their text; values of a few bytes each would take
// 20-30 times theirs, so one message could ask for many GiB. Past the budget the text is refused.
inline constexpr size_t kParseBudgetPerByte = 4;
inline constexpr size_t kParseBudgetBase = 32 * 1024 * 1024;

// --- Device links -----------------------------------------------------------------------------

// The most one receive reads, and the most a link gathers before it hands data over: a steady
// stream is delivered in pieces of this size instead of growing without bound.
inline constexpr int32_t kMaxReceiveBufferSize = 1024 * 1024;
// What all links of one page together may have read from their devices and not yet written to
// the page: a link's reader waits for room before it reads (the kernel's flow control holds the
// peer meanwhile), so a page's own replies never queue behind more than this, however many links
// it has. Two of the largest pieces a link hands over, so that one link reads while the page
// takes the other.
inline constexpr size_t kMaxLinkRepliesWaiting = 2 * 1024 * 1024;
// How long a TCP link's receive waits for more bytes: a pause this long hands over what has
// gathered, and it is as long as the read thread takes to see that it is to stop.
inline constexpr std::chrono::milliseconds kTcpReceivePause{100};
// How long a write to a device may wait while it takes not one byte (unless its pauses are its
// flow control): a device that has stopped reading fails the write instead of holding it.
inline constexpr std::chrono::milliseconds kStalledWriteWait{3000};
// What all links of one page together may hold of the page's writes for their devices: a write
// past it fails at once with its link's write error (unless no other waits: a single write of any
// size is taken, it is already held as the page's message). Writes never hold the page itself.
inline constexpr size_t kMaxLinkWritesWaiting = 32 * 1024 * 1024;
// A link that gathers its device's bytes until the stream pauses hands them over at the latest
// this long after the first of them: a device that reports without pause (a scale, a sensor at
// 10 Hz or more) is heard while it sends, not once it stops.
inline constexpr std::chrono::milliseconds kLatestLinkDelivery{1000};
// One call to the system's Bluetooth service while the devices are listed: one not answered by
// then counts as failed (what it asked for is left out of the list).
inline constexpr int kBluezCallTimeoutMs = 1000;

// --- Instance registration --------------------------------------------------------------------

// How long a satellite waits to connect to the master port, and for the master's answer to its
// registration and to its check; a master slower than that is taken for gone.
inline constexpr int kRegisterConnectMs = 1000;
inline constexpr int kRegisterReplyMs = 2000;
inline constexpr int kHealthReplyMs = 1000;
inline constexpr int kUnregisterConnectMs = 500;
// A registered instance not heard from for this long is dropped from the master's registry.
inline constexpr uint64_t kMaxInstanceAgeMs = 24000;

// One registration frame's JSON text: a few hundred bytes from a real instance.
inline constexpr uint32_t kMaxRegistrationText = 1048576;
// For the header and again for the text: a frame is whole within the upgrade's 10 s, or the
// connection ends.
inline constexpr int kRegistrationFrameWaitMs = 5000;

// --- Print jobs -------------------------------------------------------------------------------

// The metadata.json of a ZIP print job: a list of file descriptions, far below this.
inline constexpr uint64_t kMaxJobMetadataSize = 16 * 1024 * 1024;

// --- Images and documents ---------------------------------------------------------------------

// Pixels of one bitmap (a decoded image, a rendered page, a scanned page): beyond this it would
// exhaust the memory of a desktop machine.
inline constexpr uint64_t kMaxBitmapPixels = 400'000'000;
// Bytes that every copy of one image holds at once on its way to the page (the decoded frame,
// the library's conversions, the canvas bitmap, its PostScript code), reckoned from the header
// before decoding: a file of a few hundred KB can declare GiB of pixels, while a 100-megapixel
// colour photo needs about 800 MB.
inline constexpr uint64_t kMaxDecodeMemory = uint64_t(1) << 30;
// Frames of one TIFF file, whose directory chain is walked before printing: far beyond any scan,
// while the list of their places stays a few MB.
inline constexpr size_t kMaxTiffFrames = 1'000'000;
// Lines of an XBM file read for its size: its "#define" lines stand first, after a comment at
// most; a size we do not find within these lines refuses the file.
inline constexpr int kMaxXbmHeaderLines = 10'000;
// How long an office conversion may go on without its output growing before it is ended, with
// every program it started: a converter that hangs would otherwise keep the page's request,
// its processes and the job's document for ever.
inline constexpr std::chrono::seconds kOfficeConversionStallLimit{120};

// --- The scanner host -------------------------------------------------------------------------

// Beyond this a message is not one of ours: a read reply is at most kSaneReadMax and a header.
inline constexpr uint32_t kSaneWireMaxMessage = 16u << 20;
// The most bytes one read request asks for, gathered by the host from the library's reads.
// Larger requests saved no time that a page sees and kept larger buffers.
inline constexpr uint32_t kSaneReadMax = 1u << 16;
// A word list or string list longer than this is not a device's.
inline constexpr int32_t kSaneMaxListEntries = 1 << 16;
// How long the host may take for one call of a listing or a device's set-up (init, the device
// list, open, options, parameters): a network backend's look-up takes seconds, a host that takes
// longer has hung and is killed.
inline constexpr std::chrono::milliseconds kSaneHostCallDeadline{30000};
// How long a scan may go without progress (a start or a read that brings nothing back): a lamp's
// warm-up and a feeder pulling its sheet take well under a minute.
inline constexpr std::chrono::milliseconds kSaneHostProgressDeadline{120000};
// How long a listing or a scan waits for the scanner lock: longer than a feeder job of many
// pages at a high resolution runs; a holder beyond it is stuck, and the waiter fails busy.
inline constexpr std::chrono::milliseconds kScannerLockWait{600000};
// How long the host may take to cancel, close and exit a device before it is killed: a real
// scanner parks its carriage first, a backend thread cancelled at the wrong moment never ends.
inline constexpr std::chrono::milliseconds kSaneHostCloseGrace{10000};

} // namespace pellion
