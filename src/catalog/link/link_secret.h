// Passwords of database links at rest. A link must give the peer its
// password, so the catalog keeps it enciphered rather than hashed: the key
// is 32 random bytes in SETUP/link.key (mode 0600, made at first need and
// never replaced), and a sealed password is
//   nonce (16 bytes) | password XOR keystream | tag (16 bytes)
// where keystream block i is SHA-256(enc key | nonce | i) and the tag is
// HMAC-SHA-256(mac key, nonce | enciphered bytes) cut to 16 bytes; the two
// keys are derived from the file's key. A fresh nonce per seal keeps equal
// passwords apart, and the tag refuses a row or key that was changed.
//
// The functions are thread-safe: the key file is made once under a mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog/ns.h"

namespace zv::catalog {

inline constexpr size_t LINK_KEY_BYTES = 32;
inline constexpr size_t LINK_SEAL_EXTRA = 32;  // nonce and tag
// The longest password a link keeps, in bytes.
inline constexpr size_t LINK_PASSWORD_MAX = 128;

// The sealed form of clear under key (clear.size() + LINK_SEAL_EXTRA bytes).
std::string seal_with_key(const uint8_t key[LINK_KEY_BYTES], const std::string& clear);
// The clear password of sealed under key; false when sealed is too short
// or its tag does not match (another key, a changed row).
bool open_with_key(const uint8_t key[LINK_KEY_BYTES], const std::string& sealed, std::string* clear);

// The same with the server's key file (setup_file_path("link.key")),
// reading it, or making it when it is missing. A key file that cannot be
// made or read, or holds no key of the right length, raises
// ERR_LINK_KEY with the path; a password that does not open raises
// ERR_LINK_KEY too.
std::string seal_link_password(const std::string& clear);
std::string open_link_password(const std::string& sealed);

}  // namespace zv::catalog
