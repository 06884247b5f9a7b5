// Streaming a document to the scheduler: one job, its document sent in chunks as it is read, so
// a large raw job is neither copied into memory nor into a spool file first.
#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/Stream.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

namespace {

constexpr int32_t kChunk = 1 << 20;

const char kCancelled[] = "The page has gone: the job was cancelled";

// Calls `each` for every chunk of `copies` passes over `data`; the total number of bytes. Raises
// EPrinter before the next chunk once `cancelled` holds.
template <class Each>
int64_t ForEachChunk(TStream& data, int32_t copies, const std::function<bool()>& cancelled,
                     Each each) {
  std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(data.GetSize(), kChunk)));
  int64_t total = 0;
  if (buffer.empty())
    return 0;
  for (int32_t copy = 0; copy < copies; ++copy) {
    data.SetPosition(0);
    for (int32_t n; (n = data.Read(buffer.data(), static_cast<int32_t>(buffer.size()))) > 0;) {
      if (cancelled && cancelled())
        throw EPrinter(kCancelled);
      each(buffer.data(), static_cast<size_t>(n));
      total += n;
    }
  }
  return total;
}

// The document format that the scheduler is told, as cupsPrintFile chooses it.
const char* DocumentFormat(int count, cups_option_t* options) {
  if (cupsGetOption("raw", count, options))
    return CUPS_FORMAT_RAW;
  if (const char* format = cupsGetOption("document-format", count, options))
    return format;
  return CUPS_FORMAT_AUTO;
}

class CupsConnection {
public:
  CupsConnection()
      : http_(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                           nullptr)) {
    if (!http_)
      throw EPrinter(std::string("Unable to contact server: ") + std::strerror(errno));
  }
  ~CupsConnection() { httpClose(http_); }
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;
  http_t* get() const { return http_; }

private:
  http_t* http_;
};

// The IPP status name ("server-error-not-accepting-jobs"), as for a job printed from a file.
[[noreturn]] void CupsFailed() {
  throw EPrinter(std::string("CUPS printing: ") + ippErrorString(cupsLastError()));
}

} // namespace

void TCUPSPrinter::StopWhenCancelled() const {
  if (Cancelled && Cancelled())
    throw EPrinter(kCancelled);
}

int32_t TCUPSPrinter::PrintStream(TStream& data, int32_t copies) {
  if (data.GetSize() == 0 || copies < 1)
    throw EPrinter("Nothing to print: the document is empty.");
  if (!PrintToFileName.empty()) {
    int fd = open(PrintToFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
      throw EPrinter("Unable to write to \"" + PrintToFileName + "\": " + std::strerror(errno));
    std::string error;
    try {
      ForEachChunk(data, copies, Cancelled, [&](const char* bytes, size_t count) {
        for (size_t done = 0; done < count && error.empty();) {
          ssize_t n = write(fd, bytes + done, count - done);
          if (n < 0 && errno == EINTR)
            continue;
          if (n <= 0)
            error = std::strerror(n < 0 ? errno : ENOSPC);
          else
            done += static_cast<size_t>(n);
        }
      });
    } catch (...) {
      close(fd);
      throw;
    }
    if (close(fd) != 0 && error.empty())
      error = std::strerror(errno);
    if (!error.empty())
      throw EPrinter("Unable to write to \"" + PrintToFileName + "\": " + error);
    return 0;
  }
  if (!CUPSLibInstalled() || GetPrinters().empty())
    throw EPrinter("No printers found.");
  return SubmitWithPageSize([&] { return StreamToCups(data, copies); });
}

int32_t TCUPSPrinter::StreamToCups(TStream& data, int32_t copies) {
  const char* destination = CurrentDest ? CurrentDest->name : "";
  CupsConnection connection;
  http_t* http = connection.get();
  int jobId = cupsCreateJob(http, destination, Title.c_str(), JobOptions.Count, JobOptions.Items);
  if (jobId <= 0)
    CupsFailed();
  try {
    if (cupsStartDocument(http, destination, jobId, Title.c_str(),
                          DocumentFormat(JobOptions.Count, JobOptions.Items),
                          1) != HTTP_STATUS_CONTINUE)
      CupsFailed();
    ForEachChunk(data, copies, Cancelled, [&](const char* bytes, size_t count) {
      if (cupsWriteRequestData(http, bytes, count) != HTTP_STATUS_CONTINUE)
        CupsFailed();
    });
    if (cupsFinishDocument(http, destination) > IPP_STATUS_OK_CONFLICTING)
      CupsFailed();
  } catch (...) {
    // The half-sent job must not print (also when the page went away meanwhile).
    cupsCancelJob2(CUPS_HTTP_DEFAULT, destination, jobId, 0);
    throw;
  }
  return jobId;
}

} // namespace pellion
