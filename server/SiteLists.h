#pragma once
// The user's per-site decisions: an allow list and a block list, plain text files of the
// per-user configuration folder, one entry per line. Every read, migration and rewrite of the
// files runs under one process-wide lock.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellion {

enum SiteDecision { sdUndecided = 0, sdAllowed = 1, sdBlocked = 2 };

// Host (brackets removed) and port (0: none) of a page origin, URL or "host:port" text.
struct TSiteAddress {
  std::string host;
  unsigned port = 0;
};

// Nothing when the port is not a decimal number.
std::optional<TSiteAddress> ParseSiteAddress(const std::string& address);

// The entries that would decide `address`, most specific first; nothing when it cannot be
// parsed. The scheme never takes part.
std::optional<std::vector<std::string>> SiteCandidates(const std::string& address);

// The site a decision about a page's `origin` is recorded for: host, or host:port, in lower
// case. Empty when the origin names no host: an opaque origin ("null": sandboxed frames, file:
// and data: pages of any web site), an origin without a scheme or host, or one that cannot be
// parsed.
std::string SiteOfOrigin(const std::string& origin);

// 0 undecided, 1 allowed, 2 blocked. Never raises: any failure answers 0.
int CheckSite(const std::string& address);
// CheckSite for a page's origin; an origin without a host (SiteOfOrigin empty) is on no list.
int CheckOrigin(const std::string& origin);

// Appends `site` unchanged to the allow list (allowed) or the block list; raises EAgent when the
// list cannot be written.
void AddSiteToList(const std::string& site, bool allowed);

// Copies the older "white_list"/"black_list" to the current names when those are missing and
// makes sure both lists exist. CheckSite calls it first.
void MigrateOldSiteLists();

std::string AllowListPath();
std::string BlockListPath();

// Whole-list access for editors (the settings form, site-list requests), under the same lock.
std::vector<std::string> LoadSiteList(bool allowed);
void SaveSiteList(bool allowed, const std::vector<std::string>& entries);

} // namespace pellion
