#include "printing/files/FileBase.h"
#include "printing/printers/CustomPaperSize.h"

#include <cups/cups.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace pellion {

TFileBase::TFileBase(std::string fileName, TCUPSPrinter* printer, TJobFileInfo* info)
    : Info(info), FileName(std::move(fileName)), Printer(printer) {
  if (info) {
    OnManualDuplex = info->OnManualDuplex;
    OnJobCreated = info->OnJobCreated;
    CustomPaper = info->CustomPaper;
  }
}

TFileBase::~TFileBase() = default;

bool TFileBase::HasCustomPaper() const {
  return CustomPaper && CustomPaper->Width != 0 && CustomPaper->Height != 0;
}

uint32_t TFileBase::Print() {
  TPageList pages;
  for (int32_t page = 1, count = GetPageCount(); page <= count; ++page)
    pages.push_back(std::to_string(page));
  return PrintPages(pages);
}

void TFileBase::ReportJob(uint32_t jobId, uint32_t newestBefore) {
  if (jobId == 0)
    jobId = FindCupsJobId(FileName, newestBefore);
  if (OnJobCreated)
    OnJobCreated(jobId);
}

void TFileBase::PrintPass(const TJobFileInfoDuplexable& info, int pass) {
  TPageList pages = BuildPageList(info.Range, info.ManualDuplex, info.Reverse, pass);
  const uint32_t newestBefore = NewestCupsJobId();
  ReportJob(PrintPages(pages), newestBefore);
}

void TFileBase::DoPrint() {
  auto* duplexable = dynamic_cast<TJobFileInfoDuplexable*>(Info);
  if (!duplexable) {
    const uint32_t newestBefore = NewestCupsJobId();
    ReportJob(Print(), newestBefore);
    return;
  }
  if (duplexable->Range.empty()) {
    const int32_t count = GetPageCount();
    // Nothing would be printed and no job would ever report back.
    if (count < 1)
      throw EJobFile(Info->FileName + ": The document has no pages");
    duplexable->Range = "1-" + std::to_string(count);
  } else if (!ValidatePageRange(duplexable->Range)) {
    throw EJobFile(Info->FileName + ": Invalid Page Range");
  }
  if (!duplexable->ManualDuplex) {
    PrintPass(*duplexable, 0);
    return;
  }
  // A single page has no second side: one pass, and nobody is asked to turn the paper.
  if (!BuildPageList(duplexable->Range, true, duplexable->Reverse, 0).empty()) {
    PrintPass(*duplexable, 0);
    if (OnManualDuplex)
      OnManualDuplex(duplexable->DuplexMessage);
  }
  PrintPass(*duplexable, 1);
}

namespace {

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c != ' '; });
  return out;
}

// An empty text gives no item; otherwise every comma-separated piece is an item.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> items;
  if (text.empty())
    return items;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos)
      break;
    start = at + 1;
  }
  return items;
}

bool ParsePage(const std::string& text, int64_t& value) {
  if (text.empty())
    return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

} // namespace

bool TFileBase::ValidatePageRange(const std::string& range) {
  return ValidatePageRange(range, GetPageCount());
}

bool TFileBase::ValidatePageRange(const std::string& range, int32_t pageCount) {
  for (const std::string& item : Split(WithoutBlanks(range), ',')) {
    std::vector<std::string> parts = Split(item, '-');
    int64_t a = 0, b = 0;
    if (parts.size() == 1) {
      if (!ParsePage(parts[0], a) || a < 1 || a > pageCount)
        return false;
    } else if (parts.size() == 2) {
      if (!ParsePage(parts[0], a) || !ParsePage(parts[1], b) || a < 1 || a > b || b > pageCount)
        return false;
    } else {
      return false;
    }
  }
  return true;
}

TPageList TFileBase::BuildPageList(const std::string& range, bool manualDuplex, bool reverse,
                                   int pass) {
  TPageList pages;
  for (const std::string& item : Split(WithoutBlanks(range), ',')) {
    std::vector<std::string> parts = Split(item, '-');
    int64_t a = 0, b = 0;
    if (parts.size() == 2 && ParsePage(parts[0], a) && ParsePage(parts[1], b)) {
      for (int64_t page = a; page <= b; ++page)
        pages.push_back(std::to_string(page));
    } else if (parts.size() == 1) {
      pages.push_back(parts[0]);
    }
  }
  if (reverse)
    pages = ReverseStringList(pages);
  if (!manualDuplex)
    return pages;
  TPageList half;
  // Positions count from 1: pass 0 takes the even ones, back to front; pass 1 the odd ones.
  for (size_t i = pass == 0 ? 1 : 0; i < pages.size(); i += 2)
    half.push_back(pages[i]);
  return pass == 0 ? ReverseStringList(half) : half;
}

TPageList TFileBase::ReverseStringList(const TPageList& list) {
  return TPageList(list.rbegin(), list.rend());
}

namespace {

// A job request of `operation` that asks for the `requested` attributes.
ipp_t* NewJobsRequest(ipp_op_t operation, std::vector<const char*> requested) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(requested.size()), nullptr, requested.data());
  return request;
}

// Get-Jobs for `which` jobs, from the id `firstId` on.
ipp_t* NewJobListRequest(const char* which, uint32_t firstId) {
  ipp_t* request = NewJobsRequest(IPP_OP_GET_JOBS, {"job-id", "job-name"});
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, which);
  if (firstId > 1)
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "first-job-id",
                  static_cast<int>(firstId));
  return request;
}

http_t* ConnectScheduler() {
  return httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                      nullptr);
}

const char* NameOf(ipp_attribute_t* attr) {
  if (ippGetValueTag(attr) != IPP_TAG_NAME && ippGetValueTag(attr) != IPP_TAG_NAMELANG)
    return nullptr;
  return ippGetString(attr, 0, nullptr);
}

// A job that has just finished may be listed for a few seconds with its id alone: the scheduler
// still has its attributes and gives them when asked for that one job.
std::string AskJobName(http_t* http, int id) {
  ipp_t* request = NewJobsRequest(IPP_OP_GET_JOB_ATTRIBUTES, {"job-name"});
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  ipp_t* response = cupsDoRequest(http, request, "/");
  std::string name;
  if (ipp_attribute_t* attr =
          response ? ippFindAttribute(response, "job-name", IPP_TAG_ZERO) : nullptr)
    if (const char* text = NameOf(attr))
      name = text;
  ippDelete(response);
  return name;
}

struct ListedJob {
  int id = 0;
  const char* name = nullptr;
};

// The jobs of a Get-Jobs response, valid while the response is.
std::vector<ListedJob> ListedJobs(ipp_t* response) {
  std::vector<ListedJob> jobs(1);
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr;
       attr = ippNextAttribute(response)) {
    if (!ippGetName(attr)) { // group separator: one job ends
      jobs.emplace_back();
      continue;
    }
    std::string attrName = ippGetName(attr);
    if (attrName == "job-id" && ippGetValueTag(attr) == IPP_TAG_INTEGER)
      jobs.back().id = ippGetInteger(attr, 0);
    else if (attrName == "job-name")
      jobs.back().name = NameOf(attr);
  }
  return jobs;
}

} // namespace

uint32_t TFileBase::NewestCupsJobId() {
  http_t* http = ConnectScheduler();
  if (!http)
    return 0;
  uint32_t newest = 0;
  ipp_t* request = NewJobsRequest(IPP_OP_GET_JOBS, {"job-id"});
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  if (ipp_t* response = cupsDoRequest(http, request, "/")) {
    for (const ListedJob& job : ListedJobs(response))
      newest = std::max(newest, static_cast<uint32_t>(std::max(job.id, 0)));
    ippDelete(response);
  }
  httpClose(http);
  return newest;
}

uint32_t TFileBase::FindCupsJobId(const std::string& text, uint32_t newerThan) {
  http_t* http = ConnectScheduler();
  if (!http)
    throw EJobFile(std::string("Unable to connect to CUPS server: ") +
                   ippErrorString(cupsLastError()));
  uint32_t found = 0;
  // Unfinished jobs first; a job that finished before the look-up is found among the completed
  // ones. Only jobs submitted since `newerThan` can be the one: the older ones are neither
  // listed nor asked for their names (the titles that the agent gives are unique, so an old job
  // could not match anyway).
  for (const char* which : {"not-completed", "completed"}) {
    ipp_t* response = cupsDoRequest(http, NewJobListRequest(which, newerThan + 1), "/");
    if (!response)
      continue;
    for (const ListedJob& job : ListedJobs(response)) {
      if (job.id <= 0 || static_cast<uint32_t>(job.id) <= newerThan)
        continue;
      std::string name = job.name ? job.name : AskJobName(http, job.id);
      if (name.find(text) != std::string::npos) {
        found = static_cast<uint32_t>(job.id);
        break;
      }
    }
    ippDelete(response);
    if (found)
      break;
  }
  httpClose(http);
  return found;
}

} // namespace pellion
