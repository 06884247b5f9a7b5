/*
 * Decides whether a site is allowed, blocked or undecided by turning its address into candidate
 * entries, most specific first, and looking each one up in two line files in the user's
 * configuration folder. Every public entry point takes one static mutex, so within the process
 * list reads, migration from the older file names and rewrites never interleave. CheckSite also
 * migrates and creates the files on each call. Files are written whole through an atomic replace
 * with mode 0600, and every comparison is in ASCII lower case.
 */
#include "server/SiteLists.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Utils.h"
#include "platform/AgentException.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"

namespace pellion {

namespace {

std::mutex& SiteListLock() {
  // A function-local static is built on first use, so every thread shares one lock without
  // depending on global initialisation order.
  static std::mutex lock;
  return lock;
}

std::string ListPath(const char* name) {
  return GetHomeFolder() + GetConfigFolder() + name;
}

bool FileExists(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present and is never
  // overwritten; an error reads as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Lines split at LF; a CR before the LF belongs to the line break. A last line without LF counts.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw EAgent("Cannot read " + path);
  std::vector<std::string> lines;
  std::string line;
  // getline drops the LF and gives no empty entry after a final LF, so a file holding a, CR, LF,
  // b, LF reads as the two lines a and b.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
  }
  // Only bad() is an error here, since eof and fail are how the loop ends.
  if (in.bad())
    throw EAgent("Cannot read " + path);
  return lines;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  // Each line gets its own LF, the last one included, which ReadLines reads back as the same
  // lines.
  for (const auto& line : lines)
    text += line + "\n";
  WriteFileAtomically(path, text, 0600);
}

void CreateEmptyWhenMissing(const std::string& path) {
  if (!FileExists(path))
    WriteLines(path, {});
}

void CopyWhenMissing(const std::string& from, const std::string& to) {
  if (FileExists(from) && !FileExists(to))
    WriteLines(to, ReadLines(from));
}

void MigrateLocked() {
  std::string folder = GetHomeFolder() + GetConfigFolder();
  // Old files are copied, not renamed, and only when the new name is absent, so a list the user
  // already has is never replaced.
  CopyWhenMissing(folder + "white_list", AllowListPath());
  CopyWhenMissing(folder + "black_list", BlockListPath());
  CreateEmptyWhenMissing(AllowListPath());
  CreateEmptyWhenMissing(BlockListPath());
}

bool ListHolds(const std::vector<std::string>& lowerLines, const std::string& candidate) {
  // Only the candidate is lowered here, because the lines arrive already lowered from
  // LowerCaseLines.
  return std::find(lowerLines.begin(), lowerLines.end(), AsciiLowerCase(candidate)) !=
         lowerLines.end();
}

std::vector<std::string> LowerCaseLines(const std::string& path) {
  auto lines = ReadLines(path);
  for (auto& line : lines)
    line = AsciiLowerCase(line);
  return lines;
}

// "*" + the rest of `text` from each of its dots, then `suffix`; a leading dot gives none.
void AddSuffixPatterns(std::vector<std::string>& candidates, const std::string& text,
                       const std::string& suffix) {
  // Without this check, a text like .example.com would produce a pattern covering the whole text.
  if (!text.empty() && text[0] == '.')
    return;
  // For sub.example.com:8443 with an empty suffix this yields *.example.com:8443 and then
  // *.com:8443, the longer rest first.
  for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', dot + 1))
    candidates.push_back("*" + text.substr(dot) + suffix);
}

// The host as list entries name it: lower case, an IPv6 address in brackets as URLs write it.
std::string ListedHost(const TSiteAddress& address) {
  std::string host = AsciiLowerCase(address.host);
  // A colon can remain in a host only from a bracketed IPv6 address, because unbracketed hosts are
  // cut at their first colon.
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

std::optional<TSiteAddress> ParseSiteAddress(const std::string& address) {
  std::string rest = address;
  if (auto scheme = rest.find("://"); scheme != std::string::npos)
    rest = rest.substr(scheme + 3);
  // Path, query and fragment are cut off first, so an @ or colon inside them cannot be mistaken
  // for user info or a port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // rfind keeps only what follows the last @, dropping any user or password part.
  if (auto at = rest.rfind('@'); at != std::string::npos)
    rest = rest.substr(at + 1);

  TSiteAddress result;
  std::string portText;
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos)
      return std::nullopt;
    result.host = rest.substr(1, close - 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':')
        return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    auto colon = rest.find(':');
    result.host = rest.substr(0, colon);
    if (colon != std::string::npos)
      portText = rest.substr(colon + 1);
  }
  if (!portText.empty()) {
    const char* end = portText.data() + portText.size();
    // A port that overflows unsigned, carries trailing text or does not start with a digit rejects
    // the whole address. An empty text after the colon leaves the port at 0.
    auto [stop, error] = std::from_chars(portText.data(), end, result.port);
    if (error != std::errc() || stop != end ||
        !std::isdigit(static_cast<unsigned char>(portText[0])))
      return std::nullopt;
  }
  return result;
}

std::optional<std::vector<std::string>> SiteCandidates(const std::string& address) {
  if (address.empty())
    return std::nullopt;
  if (IsMACAddress(address))
    return std::vector<std::string>{address};
  auto parsed = ParseSiteAddress(address);
  if (!parsed)
    return std::nullopt;
  if (parsed->host.empty())
    return std::vector<std::string>{AsciiLowerCase(address)};

  std::string host = ListedHost(*parsed);
  std::string hostPort = parsed->port ? host + ":" + std::to_string(parsed->port) : host;
  // Continuing the example, the full list is sub.example.com:8443, sub.example.com:*,
  // *.example.com:8443, *.com:8443, *.example.com:*, *.com:*.
  std::vector<std::string> candidates{hostPort, host + ":*"};
  // A bracketed IPv6 host gets only its exact and any-port entries.
  if (host[0] != '[') {
    AddSuffixPatterns(candidates, hostPort, "");
    AddSuffixPatterns(candidates, host, ":*");
  }
  return candidates;
}

std::string SiteOfOrigin(const std::string& origin) {
  // A tuple origin is scheme://host[:port]; anything else (above all "null") is opaque.
  if (origin.find("://") == std::string::npos)
    return "";
  auto parsed = ParseSiteAddress(origin);
  if (!parsed)
    return "";
  std::string host = ListedHost(*parsed);
  return parsed->port ? host + ":" + std::to_string(parsed->port) : host;
}

int CheckSite(const std::string& address) {
  try {
    std::lock_guard lock(SiteListLock());
    MigrateLocked();
    auto candidates = SiteCandidates(address);
    if (!candidates)
      return sdUndecided;
    auto allowed = LowerCaseLines(AllowListPath());
    auto blocked = LowerCaseLines(BlockListPath());
    // The first candidate found on either list decides, with allow checked before block for each
    // one. So a block entry for sub.example.com:8443 beats an allow entry for *.example.com:*.
    for (const auto& candidate : *candidates) {
      if (ListHolds(allowed, candidate))
        return sdAllowed;
      if (ListHolds(blocked, candidate))
        return sdBlocked;
    }
  } catch (...) {
    // A broken list behaves like an empty one: the user is asked again.
  }
  return sdUndecided;
}

int CheckOrigin(const std::string& origin) {
  // The whole origin, not its site text, goes to CheckSite, which derives the same host and port
  // from it.
  return SiteOfOrigin(origin).empty() ? sdUndecided : CheckSite(origin);
}

void AddSiteToList(const std::string& site, bool allowed) {
  std::lock_guard lock(SiteListLock());
  std::string path = allowed ? AllowListPath() : BlockListPath();
  CreateEmptyWhenMissing(path);
  auto lines = ReadLines(path);
  // Duplicates are not checked for, so an entry already present is appended again.
  lines.push_back(site);
  WriteLines(path, lines);
}

void MigrateOldSiteLists() {
  std::lock_guard lock(SiteListLock());
  MigrateLocked();
}

std::string AllowListPath() {
  return ListPath("allow_list");
}
std::string BlockListPath() {
  return ListPath("block_list");
}

std::vector<std::string> LoadSiteList(bool allowed) {
  std::lock_guard lock(SiteListLock());
  std::string path = allowed ? AllowListPath() : BlockListPath();
  // A missing list is created empty, so the editor gets a file it can save back to.
  CreateEmptyWhenMissing(path);
  return ReadLines(path);
}

void SaveSiteList(bool allowed, const std::vector<std::string>& entries) {
  std::lock_guard lock(SiteListLock());
  WriteLines(allowed ? AllowListPath() : BlockListPath(), entries);
}

} // namespace pellion
