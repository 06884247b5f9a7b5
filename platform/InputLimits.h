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
// descriptors and address space. A desktop's tabs that use the agent stay far below it, and 200
// pages at once are served; with two descriptors each they stay within the 1024 open files a
// desktop session may be held to. Past it a new connection takes the place of one still in its
// handshake, or is refused at accept.
inline constexpr int kMaxConnections = 256;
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
// registration and to its check: past it that attempt fails (a registration is reported as the
// port's problem, a failed check drops the link) and the next round tries again.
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
// The free space an archive's extraction leaves on its file system for the rest of the system:
// an archive whose declared files would take more is refused before a byte is written.
inline constexpr uint64_t kZipExtractionSpareRoom = 64 * 1024 * 1024;
// How often a print job looks whether its page has gone, at most: a look reads the page's
// connection ahead (two system calls, as much as drawing a small image costs), so a document of
// many small pages looks at most this often, and a page's leaving is seen within it.
inline constexpr std::chrono::milliseconds kPageGoneLookInterval{5};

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
// Frames of one GIF file, whose blocks are walked before printing: as many as a TIFF may have.
inline constexpr size_t kMaxGifFrames = kMaxTiffFrames;
// Lines of an XBM file read for its size: its "#define" lines stand first, after a comment at
// most; a size we do not find within these lines refuses the file.
inline constexpr int kMaxXbmHeaderLines = 10'000;
// How long an office conversion may go on without its output growing before it is ended, with
// every program it started: a converter that hangs would otherwise keep the page's request,
// its processes and the job's document for ever.
inline constexpr std::chrono::seconds kOfficeConversionStallLimit{120};
// The longest an office conversion may run at all, also while its output grows: a document of a
// few hundred pages converts in well under a minute.
inline constexpr std::chrono::milliseconds kOfficeConversionTimeLimit{300000};

// The printer data of one document: the PostScript the canvas writes and the temporary file it
// gathers the pages in, each checked as it grows. A 30-page colour scan at 600 dpi takes about
// 1.5 GB; a file of a few hundred KB whose frames share one strip would write without end.
inline constexpr uint64_t kMaxSpoolSize = uint64_t(2) << 30;

// --- The decoding helper ----------------------------------------------------------------------

// The address space of the helper process that decodes one document's images or pages: a
// 100-megapixel colour photo takes about 800 MB on its way to the page (kMaxDecodeMemory), the
// libraries and their own copies beside it. Past it an allocation fails in the helper, never in
// the agent.
inline constexpr uint64_t kDecodeHostAddressSpace = uint64_t(3) << 29; // 1.5 GiB
// CPU time the helper may spend on one image, frame or page: a 600 dpi page renders in about a
// second, a 100-megapixel photo decodes in a few; a decoder looping at the end of a file
// reaches it and the helper is ended by the kernel.
inline constexpr std::chrono::seconds kDecodeHostCpuTime{60};
// How long a call may wait without a byte of its answer: the helper spins within its CPU time,
// so a helper silent much longer is stuck, or starved beyond use, and is ended.
inline constexpr std::chrono::milliseconds kDecodeHostProgressDeadline{180000};
// From the helper's stop signal to its kill: it holds nothing that needs time to end.
inline constexpr std::chrono::milliseconds kDecodeHostStopGrace{200};
// How often a call waiting for the helper looks whether its page has gone: the page's leaving
// ends the decoding well within a second.
inline constexpr std::chrono::milliseconds kDecodeHostCancelLook{100};
// An error text in the helper's answer: a library's reason is a line.
inline constexpr uint32_t kDecodeWireMaxText = 64 * 1024;
// A path or a password in a request.
inline constexpr uint32_t kDecodeWireMaxRequestText = 64 * 1024;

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
// How long a scan may go without a byte: from a start to its answer, and from the start or the
// last byte that came to the next (over as many reads as bring nothing): a lamp's warm-up and a
// feeder pulling its sheet take well under a minute.
inline constexpr std::chrono::milliseconds kSaneHostProgressDeadline{120000};
// After a read that brought nothing, the wait before the next: a device that answers "no data
// yet" at once would otherwise be asked again at once, for as long as it has none.
inline constexpr std::chrono::milliseconds kSaneEmptyReadPause{20};
// How long a listing or a scan waits for the scanner lock before it fails busy (a waiter whose
// page has gone stops waiting before).
inline constexpr std::chrono::milliseconds kScannerLockWait{600000};
// How long each of the device's cancel, close and exit may take in the host before it is killed;
// after the page has gone, all of them together: a real scanner parks its carriage first, a
// backend thread cancelled at the wrong moment never ends.
inline constexpr std::chrono::milliseconds kSaneHostCloseGrace{10000};
// How long the host may take to end after its exit has been answered (it ends at once).
inline constexpr std::chrono::milliseconds kSaneHostExitWait{2000};
// In the host: how long a backend's reader thread may take to end after its page has ended,
// before the device is cancelled (which would cancel a thread still on its way out).
inline constexpr std::chrono::milliseconds kSaneHostReaderExitWait{1000};
// In the host: the most one receive of the agent's requests reads (a request is a few bytes).
inline constexpr size_t kSaneHostReceiveSize = 64 * 1024;

} // namespace pellion
