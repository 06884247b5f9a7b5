/*
 * Seals single setting values with AES-256-GCM under a 32-byte key, which is read from a key file
 * or created in it, and opens them again. A sealed value is the mark followed by base64 of the
 * nonce, cipher text and tag. The setting name is bound in as additional authenticated data, so a
 * value copied under another name fails to open. ProtectSecret throws when it cannot seal, while
 * UnprotectSecret returns empty on any failure and leaves the caller to fall back.
 */
#include "core/ConfigSecrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/AgentException.h"

namespace pellion {

namespace {

const std::string kMark = "{aes256gcm}";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string Base64Encode(const std::vector<unsigned char>& bytes) {
  // This gives four characters per started group of three bytes, plus one for the terminator that
  // EVP_EncodeBlock writes; 40 bytes give 56 + 1.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                               static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::optional<std::vector<unsigned char>> Base64Decode(const std::string& text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::vector<unsigned char> bytes(text.size() / 4 * 3);
  int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0)
    return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  // At most two trailing '=' are counted. For example, 28 bytes encode to 40 characters ending in
  // "==", decode to 30 bytes, and two are dropped.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && padding < 2; --i)
    ++padding;
  bytes.resize(static_cast<size_t>(length) - padding);
  return bytes;
}

// The key file's owner may be this user, or, for root acting for a desktop user (pkexec, sudo),
// the owner of the folder that holds it: that user's own configuration.
bool IsTrustedKeyOwner(const std::string& keyFile, uid_t owner) {
  if (owner == geteuid())
    return true;
  // Another owner is accepted only when running as root and the folder holding the key file
  // belongs to that same user. An ordinary user never accepts another user's file.
  if (geteuid() != 0)
    return false;
  // The folder keeps its trailing slash. A key file name without a slash gives an empty folder and
  // is refused.
  std::string folder = keyFile.substr(0, keyFile.find_last_of('/') + 1);
  struct stat folderInfo {};
  return !folder.empty() && lstat(folder.c_str(), &folderInfo) == 0 &&
         S_ISDIR(folderInfo.st_mode) && folderInfo.st_uid == owner;
}

// Reads an existing key file: a regular file of a trusted owner holding exactly the key bytes.
std::optional<Key> ReadKey(const std::string& keyFile) {
  // O_NOFOLLOW refuses a symbolic link at the final name; type, owner and size are then checked on
  // the opened descriptor, not on the path.
  int fd = open(keyFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  Key key{};
  struct stat info {};
  // A file of any other size is rejected, which also makes ProtectSecret throw once CreateKey
  // finds the name taken.
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            IsTrustedKeyOwner(keyFile, info.st_uid) &&
            info.st_size == static_cast<off_t>(kKeySize) &&
            read(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
  close(fd);
  if (!ok)
    return std::nullopt;
  return key;
}

// Makes a new key file whole before it appears under its name (link fails when another process
// was first; its key is used then).
Key CreateKey(const std::string& keyFile) {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(kKeySize)) != 1)
    throw EAgent("Cannot create a key for the protected settings");
  // The key is written and synced under a unique temporary name, then hard-linked to the final
  // name; the link fails with EEXIST rather than replacing an existing file.
  std::string temp = keyFile + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
    throw EAgent("Cannot create the key file " + keyFile + ": " + std::strerror(errno));
  bool written = fchmod(fd, 0600) == 0 &&
                 write(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize) &&
                 fsync(fd) == 0;
  int error = errno;
  close(fd);
  if (written && link(temp.c_str(), keyFile.c_str()) != 0) {
    error = errno;
    written = false;
  }
  unlink(temp.c_str());
  if (!written) {
    // When another process links its key first, that key is returned, so both processes seal with
    // the same one.
    if (error == EEXIST)
      if (auto existing = ReadKey(keyFile))
        return *existing;
    throw EAgent("Cannot create the key file " + keyFile + ": " + std::strerror(error));
  }
  return key;
}

CipherContext NewContext() {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context)
    throw EAgent("Cannot create a cipher context");
  return context;
}

} // namespace

bool IsProtectedSecret(const std::string& stored) {
  return stored.rfind(kMark, 0) == 0;
}

std::string ProtectSecret(const std::string& keyFile, const std::string& name,
                          const std::string& clearText) {
  auto existing = ReadKey(keyFile);
  Key key = existing ? *existing : CreateKey(keyFile);
  // The buffer holds a 12-byte nonce, cipher text as long as the clear text (GCM adds no padding)
  // and a 16-byte tag.
  std::vector<unsigned char> out(kNonceSize + clearText.size() + kTagSize);
  unsigned char* nonce = out.data();
  unsigned char* cipherText = nonce + kNonceSize;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
    throw EAgent("Cannot create a nonce for a protected setting");
  auto context = NewContext();
  int length = 0;
  int finalLength = 0;
  // The first update, with a null output, feeds the setting name as additional authenticated data.
  bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
            EVP_EncryptUpdate(context.get(), nullptr, &length,
                              reinterpret_cast<const unsigned char*>(name.data()),
                              static_cast<int>(name.size())) == 1 &&
            EVP_EncryptUpdate(context.get(), cipherText, &length,
                              reinterpret_cast<const unsigned char*>(clearText.data()),
                              static_cast<int>(clearText.size())) == 1 &&
            EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                cipherText + clearText.size()) == 1;
  if (!ok)
    throw EAgent("Cannot protect the setting " + name);
  return kMark + Base64Encode(out);
}

std::optional<std::string> UnprotectSecret(const std::string& keyFile, const std::string& name,
                                           const std::string& stored) {
  if (!IsProtectedSecret(stored))
    return std::nullopt;
  auto bytes = Base64Decode(stored.substr(kMark.size()));
  // Anything shorter than nonce plus tag cannot be a sealed value; an empty clear text gives
  // exactly 28 bytes.
  if (!bytes || bytes->size() < kNonceSize + kTagSize)
    return std::nullopt;
  auto key = ReadKey(keyFile);
  if (!key)
    return std::nullopt;
  size_t textSize = bytes->size() - kNonceSize - kTagSize;
  unsigned char* nonce = bytes->data();
  unsigned char* cipherText = nonce + kNonceSize;
  unsigned char* tag = cipherText + textSize;
  std::string clearText(textSize, '\0');
  auto context = NewContext();
  int length = 0;
  int finalLength = 0;
  // The tag is set before the final step, which fails on any mismatch of key, name, nonce, cipher
  // text or tag; the clear text is then discarded.
  bool ok =
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(name.data()),
                        static_cast<int>(name.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(clearText.data()), &length,
                        cipherText, static_cast<int>(textSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) ==
          1 &&
      EVP_DecryptFinal_ex(context.get(),
                          reinterpret_cast<unsigned char*>(clearText.data()) + length,
                          &finalLength) == 1;
  if (!ok)
    return std::nullopt;
  return clearText;
}

} // namespace pellion
