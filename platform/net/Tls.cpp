/*
 * Builds the server's SSL_CTX from the settings: the protocol range first, then cipher suites that
 * may narrow that range further, then the certificate, key and chain. Each TlsSession wraps one
 * SSL object on a connection's descriptor. Its info callback only collects alerts for TakeAlerts.
 * Outcome turns OpenSSL's results into IoStatus values and records whether the session next needs
 * to read or to write, which WaitReady then waits for.
 */
#include "platform/net/Tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>

#include "platform/net/CipherSuites.h"

namespace pellion {

namespace {

// Passed to SSL_CTX_set_default_read_buffer_len with read-ahead switched on.
constexpr size_t kReadAheadBuffer = 128 * 1024;

struct VersionRow {
  TlsVersion version;
  int protocol;      // OpenSSL's version number
  uint64_t noOption; // the option that leaves it out of a range
};

// The versions OpenSSL 3 still implements, lowest first; SSL 2 and SSL 3 are gone.
const VersionRow kUsableVersions[] = {
    {TlsVersion::TLS1, TLS1_VERSION, SSL_OP_NO_TLSv1},
    {TlsVersion::TLS11, TLS1_1_VERSION, SSL_OP_NO_TLSv1_1},
    {TlsVersion::TLS12, TLS1_2_VERSION, SSL_OP_NO_TLSv1_2},
    {TlsVersion::TLS13, TLS1_3_VERSION, SSL_OP_NO_TLSv1_3},
};

std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty())
      text += separator;
    text += item;
  }
  return text;
}

// Lowest and highest protocol allowed; 0 when OpenSSL's defaults apply.
struct VersionRange {
  int lowest = 0;
  int highest = 0;
};

// Takes the lowest and highest versions in the set as the bounds, and excludes every version
// missing from the set. With {TLS1, TLS13}, the range is TLS 1.0 to 1.3 and the options exclude
// 1.1 and 1.2. SSL2 and SSL3 have no row, so a set of only these throws.
VersionRange ApplyVersions(SSL_CTX* context, const TlsVersionSet& versions) {
  VersionRange range;
  if (versions.Empty()) {
    // OpenSSL's defaults reach down to TLS 1.0 and leave its refusal to the security level,
    // which answers internal_error; as a version bound the refusal is protocol_version.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // The range stays 0/0 here, so ApplyCipherSuites treats it as OpenSSL's defaults, with TLS 1.3
    // allowed.
    return range;
  }
  uint64_t holes = 0;
  for (const auto& row : kUsableVersions) {
    if (versions.Contains(row.version)) {
      if (range.lowest == 0)
        range.lowest = row.protocol;
      range.highest = row.protocol;
    } else {
      holes |= row.noOption;
    }
  }
  if (range.lowest == 0)
    throw ETlsError("None of the configured TLS versions is available (SSL 2 and SSL 3 are no "
                    "longer supported)");
  // Versions below TLS 1.2 are refused at OpenSSL's default security level.
  if (range.lowest < TLS1_2_VERSION)
    SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_min_proto_version(context, range.lowest);
  SSL_CTX_set_max_proto_version(context, range.highest);
  SSL_CTX_set_options(context, holes);
  return range;
}

// OpenSSL keeps TLS 1.3 suites and older suites in separate lists, so the names are sorted into
// two lists. Unknown names are skipped and repeated ones are kept once. The min and max versions
// are then tightened so that no allowed version is left without a suite.
void ApplyCipherSuites(SSL_CTX* context, const std::vector<std::string>& configured,
                       VersionRange range) {
  // The preference is the server's: a client that lists a weaker suite first does not get it.
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // No suite of the default list serves TLS 1.0 or 1.1: a user who switched them on gets
  // OpenSSL's own suites.
  const bool oldVersions = range.lowest != 0 && range.lowest < TLS1_2_VERSION;
  // Returning before any list is set leaves OpenSSL's own suite lists in force.
  if (configured.empty() && oldVersions)
    return;
  const std::vector<std::string>& names =
      configured.empty() ? DefaultServerCipherSuites() : configured;
  std::vector<std::string> classic, tls13;
  for (const auto& name : names) {
    auto suite = FindCipherSuite(name);
    if (!suite)
      continue;
    auto& list = suite->tls13 ? tls13 : classic;
    if (std::find(list.begin(), list.end(), suite->opensslName) == list.end())
      list.push_back(suite->opensslName);
  }
  // A classic list that OpenSSL rejects outright is dropped. What follows then decides on the TLS
  // 1.3 suites alone.
  if (!classic.empty() && SSL_CTX_set_cipher_list(context, Join(classic, ":").c_str()) != 1) {
    ERR_clear_error();
    classic.clear();
  }
  if (classic.empty() && tls13.empty())
    throw ETlsError("None of the configured cipher suites is known: " + Join(names, ", "));
  // An empty TLS 1.3 list here leaves no TLS 1.3 suites. The maximum is lowered to match below.
  SSL_CTX_set_ciphersuites(context, Join(tls13, ":").c_str());
  // A highest of 0 means OpenSSL's default range, which includes TLS 1.3.
  bool tls13Allowed = range.highest == 0 || range.highest == TLS1_3_VERSION;
  if (classic.empty()) {
    if (!tls13Allowed)
      throw ETlsError("The configured cipher suites are all TLS 1.3 suites, but TLS 1.3 is not "
                      "among the configured versions");
    // Only TLS 1.3 suites: older handshakes could not agree on any suite, so they are ruled out by
    // the minimum.
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  }
  if (tls13.empty()) {
    if (range.lowest == TLS1_3_VERSION)
      throw ETlsError("None of the configured cipher suites serves TLS 1.3, the only configured "
                      "version");
    // No TLS 1.3 suites: TLS 1.3 is ruled out by the maximum.
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  }
}

} // namespace

std::string TakeOpenSslErrors() {
  std::string text;
  unsigned long code;
  // ERR_get_error removes each entry as it returns it, oldest first, so the queue is empty
  // afterwards.
  while ((code = ERR_get_error()) != 0) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty())
      text += "; ";
    text += line;
  }
  return text;
}

// The deleter runs when the last shared_ptr lets go, so one certificate can be shared by several
// credential objects.
std::shared_ptr<X509> TlsCredentials::Own(X509* certificate) {
  return std::shared_ptr<X509>(certificate, &X509_free);
}

std::shared_ptr<EVP_PKEY> TlsCredentials::Own(EVP_PKEY* key) {
  return std::shared_ptr<EVP_PKEY>(key, &EVP_PKEY_free);
}

// The first certificate in the PEM text becomes the server certificate and every later one goes to
// the chain. The key is read from its own text. Either one missing raises ETlsError.
std::shared_ptr<TlsCredentials> TlsCredentials::FromPem(const std::string& certificatesPem,
                                                        const std::string& privateKeyPem) {
  auto credentials = std::make_shared<TlsCredentials>();
  // The memory BIO reads the string's bytes in place. The string outlives it within this call.
  std::unique_ptr<BIO, decltype(&BIO_free)> certificates(
      BIO_new_mem_buf(certificatesPem.data(), static_cast<int>(certificatesPem.size())), &BIO_free);
  while (X509* certificate = PEM_read_bio_X509(certificates.get(), nullptr, nullptr, nullptr)) {
    if (!credentials->certificate)
      credentials->certificate = Own(certificate);
    else
      credentials->chain.push_back(Own(certificate));
  }
  ERR_clear_error(); // the end of the PEM text shows up as an error
  std::unique_ptr<BIO, decltype(&BIO_free)> key(
      BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())), &BIO_free);
  if (EVP_PKEY* privateKey = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr))
    credentials->privateKey = Own(privateKey);
  if (!credentials->certificate || !credentials->privateKey)
    throw ETlsError("Cannot read the certificate or its private key: " + TakeOpenSslErrors());
  return credentials;
}

TlsServerContext::TlsServerContext(const TlsServerSettings& settings) {
  if (!settings.credentials || !settings.credentials->certificate ||
      !settings.credentials->privateKey)
    throw ETlsError("No server certificate");
  context_ = SSL_CTX_new(TLS_server_method());
  if (!context_)
    throw ETlsError("Cannot create the TLS context: " + TakeOpenSslErrors());
  try {
    // SSL_OP_NO_TICKET stops TLS 1.2 tickets. A ticket count of 0 stops the tickets TLS 1.3 would
    // send after the handshake.
    SSL_CTX_set_options(context_, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_num_tickets(context_, 0);
    SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    // Partial writes let SSL_write_ex report fewer bytes in done than were asked. Moving-buffer
    // mode lets a write retried after WANT_WRITE come from a different address, as buffers that
    // grow between attempts may.
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Whole socket reads instead of a header read and a body read per record; the read loop
    // reads until the session wants more, so nothing waits in the session's buffer. Room for
    // several records, so that a page's stream of them takes one system call per few.
    SSL_CTX_set_read_ahead(context_, 1);
    SSL_CTX_set_default_read_buffer_len(context_, kReadAheadBuffer);
    // Every SSL made from this context inherits the callback. It finds its session through the app
    // data set in the TlsSession constructor.
    SSL_CTX_set_info_callback(context_, &TlsSession::InfoCallbackEntry);
    // Versions first: ApplyCipherSuites reads the range and may raise the minimum or lower the
    // maximum.
    VersionRange range = ApplyVersions(context_, settings.versions);
    ApplyCipherSuites(context_, settings.cipherNames, range);
    const auto& credentials = *settings.credentials;
    if (SSL_CTX_use_certificate(context_, credentials.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_, credentials.privateKey.get()) != 1 ||
        SSL_CTX_check_private_key(context_) != 1)
      throw ETlsError("The server certificate cannot be used: " + TakeOpenSslErrors());
    for (const auto& certificate : credentials.chain)
      if (SSL_CTX_add1_chain_cert(context_, certificate.get()) != 1)
        throw ETlsError("A chain certificate cannot be used: " + TakeOpenSslErrors());
  } catch (...) {
    // A constructor that throws runs no destructor, so the context is freed here before the
    // exception goes on.
    SSL_CTX_free(context_);
    throw;
  }
}

TlsServerContext::~TlsServerContext() {
  SSL_CTX_free(context_);
}

TlsSession::TlsSession(std::shared_ptr<const TlsServerContext> context, TcpSocket& socket)
    : context_(std::move(context)), socket_(socket) {
  // Holding context_ keeps the SSL_CTX alive for as long as this SSL object uses it.
  ssl_.reset(SSL_new(context_->Native()));
  if (!ssl_)
    throw ETlsError("Cannot create a TLS session: " + TakeOpenSslErrors());
  SSL_set_app_data(ssl_.get(), this);
  // OpenSSL reads and writes the socket's descriptor directly. The socket is held by reference and
  // must outlive the session.
  SSL_set_fd(ssl_.get(), socket_.Fd());
  // Server role: the handshake runs inside the first Read or Write calls.
  SSL_set_accept_state(ssl_.get());
}

TlsSession::~TlsSession() = default;

void TlsSession::InfoCallbackEntry(const SSL* ssl, int where, int ret) {
  if (!(where & SSL_CB_ALERT))
    return;
  auto* session = static_cast<TlsSession*>(SSL_get_app_data(ssl));
  // ret carries the alert level in its high byte and the description in its low byte. For example,
  // 0x0232 gives level 2 (fatal) and code 0x32.
  int code = ret & 0xff;
  if (!session || code == SSL_AD_CLOSE_NOTIFY) // the normal end of a stream is no error
    return;
  // SSL_CB_READ marks an alert received from the peer. Otherwise it is one this side sent.
  session->alerts_.push_back({code, (ret >> 8) == SSL3_AL_FATAL, (where & SSL_CB_READ) != 0});
}

// On failure, done is zeroed. SSL_get_error reads the thread's error queue, which is why Read and
// Write clear it before their call.
IoStatus TlsSession::Outcome(int rc, size_t& done, int value) {
  if (rc == 1)
    return IoStatus::Ok;
  done = 0;
  switch (SSL_get_error(ssl_.get(), value)) {
  case SSL_ERROR_WANT_READ:
    // wantWrite_ tells WaitReady which direction to poll. A read can need a write, for example
    // during the handshake.
    wantWrite_ = false;
    return IoStatus::WouldBlock;
  case SSL_ERROR_WANT_WRITE:
    wantWrite_ = true;
    return IoStatus::WouldBlock;
  case SSL_ERROR_ZERO_RETURN:
    ERR_clear_error();
    return IoStatus::Closed;
  default:
    ERR_clear_error();
    // Any other error marks the socket disconnected, so Shutdown sends no close_notify on it
    // later.
    socket_.MarkDisconnected();
    return IoStatus::Failed;
  }
}

IoStatus TlsSession::Read(void* buffer, size_t count, size_t& done) {
  ERR_clear_error();
  int rc = SSL_read_ex(ssl_.get(), buffer, count, &done);
  return Outcome(rc, done, rc);
}

IoStatus TlsSession::Write(const void* buffer, size_t count, size_t& done) {
  ERR_clear_error();
  int rc = SSL_write_ex(ssl_.get(), buffer, count, &done);
  return Outcome(rc, done, rc);
}

bool TlsSession::WaitReady(int timeoutMs) {
  return WaitFd(socket_.Fd(), !wantWrite_, wantWrite_, timeoutMs);
}

void TlsSession::Shutdown() {
  // The close_notify is sent only after a completed handshake on a socket still connected. The
  // peer's reply is not waited for, and any error is discarded.
  if (SSL_is_init_finished(ssl_.get()) && socket_.Connected()) {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
  }
}

std::vector<TlsAlert> TlsSession::TakeAlerts() {
  std::vector<TlsAlert> taken;
  // The swap hands over the collected alerts and leaves alerts_ empty for the next call.
  taken.swap(alerts_);
  return taken;
}

std::string TlsSession::ProtocolName() const {
  return SSL_get_version(ssl_.get());
}

} // namespace pellion
