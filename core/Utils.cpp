/*
 * Collects the agent's helpers for text, addresses, bytes, names, versions and folders, and the
 * lookups of the user a process acts for. Those lookups share LookUpPasswd, which calls the
 * reentrant password-database functions with a growing buffer; GetRealUserName and GetRealUserHome
 * combine it with USER, SUDO_USER and HOME, and ShellExpand builds on them.
 */
#include "core/Utils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <sstream>

#include "platform/Text.h"
#include "core/Branding.h"
#include "core/BrandingBuild.h"
#include "platform/Process.h"
#include "platform/Stream.h"

namespace pellion {
namespace {

struct PasswdEntry {
  std::string name;
  std::string home;
};

// getpwnam/getpwuid keep static state; the _r forms are safe on any thread.
template <typename Lookup> std::optional<PasswdEntry> LookUpPasswd(Lookup lookup) {
  // Starts at the size the system suggests, or 16 KiB when it gives none, and doubles on ERANGE
  // while below 1 MiB; past that the ERANGE is returned as a failure.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found)
      return std::nullopt;
    return PasswdEntry{found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
  }
}

std::optional<PasswdEntry> PasswdByName(const std::string& name) {
  if (name.empty())
    return std::nullopt;
  return LookUpPasswd([&](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwnam_r(name.c_str(), entry, buffer, size, found);
  });
}

std::optional<PasswdEntry> PasswdOfEffectiveUser() {
  uid_t uid = geteuid();
  return LookUpPasswd([&](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwuid_r(uid, entry, buffer, size, found);
  });
}

// HOME, or the password database's home of this process's user when HOME is not set.
std::string OwnHomeFolder() {
  std::string home = EnvironmentValue("HOME");
  if (home.empty())
    if (auto entry = PasswdOfEffectiveUser())
      home = entry->home;
  return home;
}

// Digits only, value up to 255: leading zeros pass ("007"), "256" fails as soon as the value
// exceeds 255, and that early return keeps long digit runs from overflowing.
bool IsDecimalOctet(const std::string& text) {
  if (text.empty())
    return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
    if (value > 255)
      return false;
  }
  return true;
}

} // namespace

std::string TrimSpaces(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return {};
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string TrimControlsAndBlanks(const std::string& text) {
  size_t first = 0, last = text.size();
  // Every byte up to and including the blank (0x00 to 0x20) counts, so CR, LF and tabs go too;
  // bytes above 0x7F stay because of the unsigned cast.
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
    ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
    --last;
  return text.substr(first, last - first);
}

void SplitAtFirst(std::string& head, std::string& text, const std::string& separator) {
  // An empty separator counts as not found. Example: text "10 . 0.0.1" and "." give head "10" and
  // text "0.0.1"; without a separator head takes the whole trimmed text and text becomes "".
  size_t at = separator.empty() ? std::string::npos : text.find(separator);
  if (at == std::string::npos) {
    head = TrimSpaces(text);
    text.clear();
    return;
  }
  std::string rest = text.substr(at + separator.size());
  head = TrimSpaces(text.substr(0, at));
  text = TrimSpaces(rest);
}

bool IsIPv4Address(const std::string& text) {
  std::string rest = text;
  std::string part;
  // Three splits take the first three parts and the fourth is what is left, so "1.2.3.4.5" fails
  // on "4.5" and "1.2.3" on an empty fourth part. Blanks around parts pass, since SplitAtFirst
  // trims them.
  for (int i = 0; i < 3; ++i) {
    SplitAtFirst(part, rest, ".");
    if (!IsDecimalOctet(part))
      return false;
  }
  return IsDecimalOctet(rest);
}

bool IsMACAddress(const std::string& text) {
  try {
    // Built once on first use; only upper-case hex digits match, and regex_search accepts the six
    // pairs anywhere in the text.
    static const std::regex pattern("([0-9A-F]{2}):([0-9A-F]{2}):([0-9A-F]{2}):([0-9A-F]{2}):"
                                    "([0-9A-F]{2}):([0-9A-F]{2})");
    return std::regex_search(text, pattern);
  } catch (...) {
    return false;
  }
}

std::string ExtractURLPath(const std::string& text) {
  if (!text.empty() && text[0] == '/')
    return text;
  size_t authorityStart = 0;
  size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string::npos && text.find_first_of("/?#") > schemeEnd)
    authorityStart = schemeEnd + 3;
  size_t pathStart = text.find_first_of("/?#", authorityStart);
  if (pathStart == std::string::npos || text[pathStart] != '/')
    return "/";
  size_t pathEnd = text.find_first_of("?#", pathStart);
  return text.substr(pathStart,
                     pathEnd == std::string::npos ? std::string::npos : pathEnd - pathStart);
}

std::string BoolToText(bool value) {
  return value ? "true" : "false";
}

std::vector<uint8_t> Int64ToBytes(int64_t value) {
  // Little-endian through the unsigned cast: 258 gives 02 01 00 00 00 00 00 00, and -1 gives eight
  // FF bytes.
  auto bits = static_cast<uint64_t>(value);
  std::vector<uint8_t> bytes(8);
  for (auto& byte : bytes) {
    byte = static_cast<uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
  return bytes;
}

uint32_t BytesToLongWord(const std::vector<uint8_t>& bytes) {
  if (bytes.size() != 4)
    return 0;
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::vector<uint8_t> StreamToBytes(TStream& stream) {
  stream.SetPosition(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetSize()));
  if (!bytes.empty())
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

std::string SpacesToUnderscores(const std::string& text) {
  std::string result = text;
  std::replace(result.begin(), result.end(), ' ', '_');
  return result;
}

std::string GetTempName(const std::string& prefix) {
  uint8_t guid[16];
  size_t filled = 0;
  // getrandom may return fewer bytes than asked or fail with EINTR; both just loop until all 16
  // bytes are filled, and any other error raises EAgent.
  while (filled < sizeof guid) {
    ssize_t n = getrandom(guid + filled, sizeof guid - filled, 0);
    if (n < 0 && errno != EINTR)
      throw EAgent(std::string("Cannot make a random name: ") + std::strerror(errno));
    if (n > 0)
      filled += static_cast<size_t>(n);
  }
  guid[6] = static_cast<uint8_t>((guid[6] & 0x0F) | 0x40); // version 4 (random)
  guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80); // RFC 4122 variant
  static const char digits[] = "0123456789ABCDEF";
  // An empty prefix becomes "tmp"; the 16 bytes follow as 32 upper-case hex digits without dashes.
  std::string name = prefix.empty() ? "tmp" : prefix;
  for (uint8_t byte : guid) {
    name += digits[byte >> 4];
    name += digits[byte & 0x0F];
  }
  return name;
}

std::vector<std::string> LoadLinesFile(const std::string& path) {
  // Creates a missing file empty and private (0600), not through a symlink at path; EEXIST means
  // it is already there, and it is then read as it is.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0)
    close(fd);
  else if (errno != EEXIST)
    throw EStreamError("Cannot create file \"" + path + "\": " + std::strerror(errno));

  TFileStream file(path, TFileStream::Mode::Read);
  std::string content(static_cast<size_t>(file.GetSize()), '\0');
  if (!content.empty())
    file.ReadBuffer(content.data(), static_cast<int64_t>(content.size()));

  // LF ends a line; a last line without LF still counts, an LF at the very end adds none.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(content.substr(start));
      break;
    }
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string GetAppVersion() {
  return std::to_string(PELLION_BUILD_VERSION_MAJOR) + "." +
         std::to_string(PELLION_BUILD_VERSION_MINOR) + "." +
         std::to_string(PELLION_BUILD_VERSION_RELEASE) + "." +
         std::to_string(PELLION_BUILD_VERSION_BUILD);
}

std::string GetAppVersionShort() {
  return std::to_string(PELLION_BUILD_VERSION_MAJOR) + "." +
         std::to_string(PELLION_BUILD_VERSION_MINOR);
}

Json GetAboutJSON() {
  Json about = Json::object();
  about["version"] = GetAppVersion();
  about["os"] = "Linux";
  about["arch"] = "x86_64";
  return about;
}

std::string GetConfigFolder() {
  // Begins and ends with '/', both names lower-cased: names "Ab" and "Cd" give "/.ab/cd/".
  return "/." + AsciiLowerCase(ShortCompanyName) + "/" + AsciiLowerCase(InternalName) + "/";
}

std::string GetInstallFolder() {
  return "/usr/local/" + AsciiLowerCase(InternalName) + "/";
}

std::string GetHomeFolder() {
  return GetRealUserHome();
}

std::string GetRealUserHome() {
  // Only a USER of "root" leads to the real user's password entry; when that lookup fails the
  // process's own home is used.
  if (EnvironmentValue("USER") != "root")
    return OwnHomeFolder();
  if (auto entry = PasswdByName(GetRealUserName()))
    return entry->home;
  return OwnHomeFolder();
}

bool IsRunningAsRoot() {
  return geteuid() == 0;
}

std::string GetRealUserName() {
  // As root, SUDO_USER names the real user unless INSTALL_PKG_SESSION_ID is set; otherwise USER,
  // then the name in the effective uid's password entry, is used, and "" when all fail.
  if (IsRunningAsRoot() && EnvironmentValue("INSTALL_PKG_SESSION_ID").empty()) {
    std::string sudoUser = EnvironmentValue("SUDO_USER");
    if (!sudoUser.empty())
      return sudoUser;
  }
  std::string user = EnvironmentValue("USER");
  if (user.empty())
    if (auto entry = PasswdOfEffectiveUser())
      user = entry->name;
  return user;
}

std::string ShellExpand(const std::string& text) {
  std::string reference = TrimControlsAndBlanks(text);
  std::string result = reference;
  // "$NAME/x" and "${NAME}/x" give the variable's value followed by "/x"; a name holds letters,
  // digits and '_'. A lone "$", an empty name or an unclosed brace leaves the text as it is.
  if (reference.size() > 1 && reference[0] == '$') {
    bool braced = reference[1] == '{';
    size_t nameStart = braced ? 2 : 1;
    size_t nameEnd = nameStart;
    while (
        nameEnd < reference.size() &&
        (std::isalnum(static_cast<unsigned char>(reference[nameEnd])) || reference[nameEnd] == '_'))
      ++nameEnd;
    bool closed = !braced || (nameEnd < reference.size() && reference[nameEnd] == '}');
    if (nameEnd > nameStart && closed) {
      std::string name = reference.substr(nameStart, nameEnd - nameStart);
      result = EnvironmentValue(name.c_str()) + reference.substr(nameEnd + (braced ? 1 : 0));
    }
  } else if (!reference.empty() && reference[0] == '~') {
    // "~" and "~/x" use GetHomeFolder; "~u/x" uses u's password entry, and an unknown u leaves the
    // text unchanged.
    size_t nameEnd = reference.find('/');
    std::string name =
        reference.substr(1, nameEnd == std::string::npos ? std::string::npos : nameEnd - 1);
    std::string rest = nameEnd == std::string::npos ? "" : reference.substr(nameEnd);
    if (name.empty())
      result = GetHomeFolder() + rest;
    else if (auto entry = PasswdByName(name))
      result = entry->home + rest;
  }
  return TrimControlsAndBlanks(result);
}

std::vector<std::string> GetLocalIPv4Addresses() {
  // Fixed pipeline, no outside input: absolute paths (/sbin is not on every user's PATH) and the
  // C locale so that the labels that grep looks for are never translated.
  static const char* const pipeline = "/sbin/ifconfig | /bin/grep 'inet ' | /bin/grep -F -v "
                                      "'127.0.0.1' | /usr/bin/awk '{print $2}'";
  ProcessOptions options;
  options.extraEnvironment = {"LC_ALL=C"};
  ProcessResult result = RunProcessOrThrow("/bin/bash", {"-c", pipeline}, options);
  std::vector<std::string> addresses;
  std::istringstream words(result.output);
  std::string word;
  while (words >> word)
    addresses.push_back(word);
  return addresses;
}

std::string GetHostName() {
  utsname name{};
  if (uname(&name) != 0)
    return {};
  return name.nodename;
}

bool IsDaventiProduct() {
  return ProductName.rfind("Daventi", 0) == 0;
}

bool IsOrvaneProduct() {
  return ProductName.rfind("Orvane", 0) == 0;
}

} // namespace pellion
