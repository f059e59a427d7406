// Trusted addresses: the rules of "trust.ini" in the setup directory
// (<dir>/../SETUP/), which say which user may log in from which IPv4
// addresses and whether the login is to be recorded. Read once at start-up,
// before the listener starts; read without a lock afterwards.
//
// A rule is one line of up to six words, separated by blanks, tabs and
// quotes (which only separate):
//   trust|record  <user>|everyone  from  anywhere|<ip1> [- <ip2>]
// Words 1 and 3 and "everyone"/"anywhere" ignore letter case. Lines starting
// with '#' are comments; a line that does not follow the form is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/ns.h"

namespace zv::net {

enum TrustKind : uint32_t { TRUST_REFUSED = 0, TRUST_LOGIN = 1, TRUST_RECORD = 2 };

struct TrustRule {
    uint32_t kind;   // TRUST_LOGIN or TRUST_RECORD
    uint32_t lower;  // host order (first octet most significant); 0: anywhere
    uint32_t upper;
    std::string user;  // as written, or "everyone"
};

// The text written when the file is missing (and the rule it stands for).
extern const char TRUST_DEFAULT_TEXT[];

// The rules of a text, in order. An address that does not parse becomes
// 255.255.255.255.
std::vector<TrustRule> parse_trust_rules(const std::string& text);

// Replaces the rules held by those of <directory>/../SETUP/trust.ini
// (../SETUP/trust.ini when directory is null or empty). A missing file is
// created, mode 0600, with the default text and its single rule (trust
// everyone from anywhere). A file that exists but cannot be read, or a file
// that cannot be created, leaves no rule (every login refused) and returns
// false with *error naming the file and the reason.
bool load_trust_info(const char* directory, std::string* error);

// Replaces the rules held (for tests and for load_trust_info).
void set_trust_rules(std::vector<TrustRule> rules);

// TRUST_REFUSED, TRUST_LOGIN or TRUST_RECORD for user logging in from the
// address (host order): the first rule that names the user (ignoring the
// case of A-Z) or everyone and whose range holds the address decides.
uint32_t check_trust(const char* user, uint32_t address);

}  // namespace zv::net
