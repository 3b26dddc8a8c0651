/*
 * Decides whether a downloaded setup may run, and starts it. The signature text holds a version
 * line and a hex signature, and the signed message is a prefix naming that version followed by the
 * whole setup. VerifySetup parses the key and the text, reads the file, checks the signature and
 * then the version. Only a setup that passes is made executable, so StartSetup depends on a
 * successful VerifySetup before it.
 */
#include "update/SetupSignature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/FileIo.h"
#include "update/UpdateList.h"

extern char** environ;

#ifndef QUILLON_UPDATE_PUBLIC_KEY
#define QUILLON_UPDATE_PUBLIC_KEY ""
#endif

namespace {

// The largest setup that is verified (it is read whole: Ed25519 signs the message in one piece).
constexpr uint64_t kMaxSetupBytes = 2ull << 30;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <size_t N>
bool ParseHex(std::string_view hex, std::array<uint8_t, N>& out) {
  // The exact length is required, which also keeps the indexing below in range: a key takes 64
  // digits and a signature 128. The pair "7F" gives 7 * 16 + 15 = 127. On failure `out` may
  // already be partly filled.
  if (hex.size() != 2 * N) return false;
  for (size_t i = 0; i < N; ++i) {
    const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::string_view TrimLineEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool Ed25519Verify(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 64>& signature,
                   const std::vector<uint8_t>& message) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so no digest is named. The results are compared with 1 because
  // OpenSSL also reports errors with other values than 0.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

const char* BuiltInUpdateKey() { return QUILLON_UPDATE_PUBLIC_KEY; }

bool ParseSetupSignature(std::string_view text, SetupSignature& out) {
  const size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return false;
  const std::string_view version = TrimLineEnd(text.substr(0, nl));
  // Everything after the first line end counts as hex, so a further line of text makes the parse
  // fail.
  const std::string_view hex = TrimLineEnd(text.substr(nl + 1));
  if (version.empty() || version.size() > 64 || CompareVersions(version, "0") == -21) return false;
  if (!ParseHex(hex, out.signature)) return false;
  out.version = std::string(version);
  return true;
}

std::string SetupMessagePrefix(std::string_view version) {
  // Signer and verifier have to build the same bytes, so a change here makes existing signatures
  // fail. For version "2.1" the prefix is 18 bytes long, and the setup's first byte follows at
  // offset 18.
  return "Quillon setup " + std::string(version) + "\n";
}

SetupCheck VerifySetup(const std::string& setupPath, std::string_view signatureText,
                       std::string_view publicKeyHex, std::string_view installed) {
  std::array<uint8_t, 32> key{};
  if (!ParseHex(publicKeyHex, key)) return SetupCheck::NO_KEY;
  SetupSignature sig;
  if (!ParseSetupSignature(signatureText, sig)) return SetupCheck::NO_SIGNATURE;

  const int fd = ::open(setupPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SetupCheck::UNREADABLE;
  struct stat st {};
  // Checked on the open descriptor, so the tests apply to the very file that is read below. It
  // must be a regular file owned by the effective user.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<uint64_t>(st.st_size) > kMaxSetupBytes) {
    ::close(fd);
    return SetupCheck::UNREADABLE;
  }
  const std::string prefix = SetupMessagePrefix(sig.version);
  std::vector<uint8_t> message(prefix.size() + static_cast<size_t>(st.st_size));
  std::memcpy(message.data(), prefix.data(), prefix.size());
  const IoResult read = ReadFullAt(fd, message.data() + prefix.size(), static_cast<size_t>(st.st_size), 0);
  if (!read.Complete()) {
    ::close(fd);
    return SetupCheck::UNREADABLE;
  }
  // The version is compared only after the signature has proved it genuine. A correctly signed
  // setup that is not newer than the installed version is still refused. The execute right comes
  // last and goes to the same open file.
  SetupCheck result = SetupCheck::OK;
  if (!Ed25519Verify(key, sig.signature, message))
    result = SetupCheck::BAD_SIGNATURE;
  else if (!IsNewerVersion(sig.version, installed))
    result = SetupCheck::NOT_NEWER;
  else if (::fchmod(fd, 0700) != 0)
    result = SetupCheck::UNREADABLE;
  ::close(fd);
  return result;
}

bool StartSetup(const std::string& setupPath, std::string* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Gives the setup a session of its own, so signals sent to this program's terminal session do
  // not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(setupPath.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, setupPath.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly instead of setting errno.
  if (rc != 0 && error) *error = std::strerror(rc);
  // True means only that the setup was started; its exit status is not waited for.
  return rc == 0;
}
