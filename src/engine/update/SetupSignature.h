#pragma once
// The check a downloaded setup must pass before it is started, and the start.
//
// The update server keeps a signature file beside the setup (the setup's URL with ".sig" added),
// an ASCII text of two lines:
//   line 1  the setup's version, a dotted version as in the update list (4.2.0.2)
//   line 2  the Ed25519 signature (RFC 8032) in 128 hexadecimal digits
// The signed message is "Quillon setup " + the version + "\n" followed by the setup's bytes, so
// the signature covers the version as well: an older setup served again under a newer version's
// name does not verify, and a setup is only started when its signed version is newer than the
// installed one. The public key (32 bytes, 64 hexadecimal digits) is set when the program is
// built; a program built without one starts no setup at all.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The public key the program was built with (64 hexadecimal digits, or empty).
const char* BuiltInUpdateKey();

struct SetupSignature {
  std::string version;
  std::array<uint8_t, 64> signature{};
};

// False when the text is not the two lines above (a trailing line break is allowed).
bool ParseSetupSignature(std::string_view text, SetupSignature& out);

// The message prefix of a setup of `version`.
std::string SetupMessagePrefix(std::string_view version);

enum class SetupCheck {
  OK,
  NO_KEY,         // the program has no (well-formed) public key
  NO_SIGNATURE,   // the signature file was missing or malformed
  UNREADABLE,     // the setup cannot be read, or is not a regular file of this user
  BAD_SIGNATURE,  // the signature does not verify
  NOT_NEWER,      // the signed version is not newer than the installed one
};

// Verifies the setup at `setupPath` (a regular file of this user, not a symbolic link) against
// the signature text and the public key, and that the signed version is newer than `installed`.
// On OK the file is made executable for its owner (it is created without the right).
SetupCheck VerifySetup(const std::string& setupPath, std::string_view signatureText,
                       std::string_view publicKeyHex, std::string_view installed);

// Starts the verified setup as a process of its own (posix_spawn, no shell, its own session,
// standard input and output on /dev/null), which goes on running after the program ends. False,
// with `error`, when it cannot be started.
bool StartSetup(const std::string& setupPath, std::string* error = nullptr);
