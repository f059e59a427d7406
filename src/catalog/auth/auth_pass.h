// Password hashes and the password rule. A stored password is a yescrypt
// crypt string ("$y$..."), with a fresh random salt for every hash; a
// password is checked by hashing it with the stored string's own settings
// and comparing in constant time. Password bytes never leave the caller's
// buffer except into libcrypt's work area, which is wiped after each use.
#pragma once

#include <string>

#include "catalog/ns.h"

namespace zv::catalog {

// The crypt string of password with a new salt from the kernel's random
// source. Raises ERR_MEM_ALLOC when hashing fails (no random bytes, no
// memory).
std::string hash_password(const char* password);
// True when password hashes to stored (a crypt string); false for an
// empty or malformed stored string.
bool verify_password(const char* password, const char* stored);
// Checks password against the hash of no account, made once for each cost
// at the setting's cost: the refusal of an unknown user, or of an account
// without a usable hash, then takes as long as that of a wrong password,
// so its time does not tell which accounts exist. Raises ERR_MEM_ALLOC
// when that hash cannot be made. Thread-safe.
void verify_no_account(const char* password);
// Zeroes n bytes in a way the compiler keeps.
void wipe_secret(void* p, size_t n);
// Zeroes a NUL-terminated secret in place.
void wipe_secret(char* text);

// The password rule: at least min_pass_len bytes, not one byte repeated,
// and at least pass_mode of the classes letters (bytes 0x80 and above
// count as letters), digits and others.
bool check_pass_complexity(const char* password);

}  // namespace zv::catalog
