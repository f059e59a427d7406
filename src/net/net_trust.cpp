// Trusted addresses: the rule text's reader, the file's loading (or its
// creation with the default text) and the check a login asks for.
#include "net/net_trust.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zv::net {

const char TRUST_DEFAULT_TEXT[] =
    "#Trusted user or IP setup:\r\n# trust(or record)user_name(or everyone) from IP1 - IP2 \r\n"
    "  trust everyone from anywhere\r\n";

namespace {

// While this is empty check_trust refuses everyone.
std::vector<TrustRule> g_rules;

// Folds just A-Z, independent of the locale; other bytes must match exactly. Both texts must end
// together, so a mere prefix is not equal.
bool same_ascii_nocase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\'' || c == '"'; }

// Dotted IPv4 text in host order; 255.255.255.255 when it does not parse.
uint32_t parse_address(const std::string& word) {
    // check_trust compares addresses with <=, which follows the dotted order only once ntohl has
    // put the first octet in the highest bits.
    in_addr a{};
    if (inet_pton(AF_INET, word.c_str(), &a) != 1) return 0xFFFFFFFFu;
    return ntohl(a.s_addr);
}

std::string text_of_error(const std::string& path, const char* what) {
    return path + ": " + what + " (" + std::strerror(errno) + ")";
}

}  // namespace

std::vector<TrustRule> parse_trust_rules(const std::string& text) {
    std::vector<TrustRule> rules;
    size_t at = 0, end = text.size();
    // Each round takes one line. Blanks and line ends before it are skipped, so empty lines, \r\n
    // endings and indented rules or comments need no special case.
    while (at < end) {
        while (at < end && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
        if (at == end) break;
        size_t eol = at;
        while (eol < end && text[eol] != '\r' && text[eol] != '\n') ++eol;
        if (text[at] != '#') {
            std::vector<std::string> words;
            size_t p = at;
            // Words past the sixth are ignored. Quotes vanish as separators, so a quoted name is
            // stored without them, and a name cannot contain a blank.
            while (p < eol && words.size() < 6) {
                while (p < eol && is_separator(text[p])) ++p;
                if (p == eol) break;
                size_t w = p;
                while (p < eol && !is_separator(text[p])) ++p;
                words.push_back(text.substr(w, p - w));
            }
            // Four words are the least a rule needs; the size test comes first and guards the
            // indexing.
            bool trust = words.size() >= 4 && (same_ascii_nocase(words[0], "trust") || same_ascii_nocase(words[0], "record")) &&
                         same_ascii_nocase(words[2], "from");
            if (trust) {
                TrustRule r;
                r.kind = same_ascii_nocase(words[0], "record") ? TRUST_RECORD : TRUST_LOGIN;
                r.user = words[1];
                if (same_ascii_nocase(words[3], "anywhere")) {
                    r.lower = r.upper = 0;
                } else {
                    r.lower = parse_address(words[3]);
                    // The fifth word, normally the dash, is not looked at. With fewer than six
                    // words the range is the single address lower.
                    r.upper = words.size() >= 6 ? parse_address(words[5]) : r.lower;
                }
                rules.push_back(std::move(r));
            }
        }
        // eol is past at here, so the loop always moves on.
        at = eol;
    }
    return rules;
}

void set_trust_rules(std::vector<TrustRule> rules) { g_rules = std::move(rules); }

bool load_trust_info(const char* directory, std::string* error) {
    // Cleared first, so that every failing return below leaves no rules and thus refuses all
    // logins.
    g_rules.clear();
    std::string path = directory && *directory ? directory : "";
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += "../SETUP/trust.ini";

    // O_NOFOLLOW makes a symbolic link in the last path component fail with ELOOP, not ENOENT, so
    // a link never leads to the default rule.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // Only a missing file gets the default: a file we may not read must
        // not turn into "trust everyone".
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // O_EXCL makes a file that appeared since the first open fail here rather than be
        // overwritten.
        if (fd < 0) {
            *error = text_of_error(path, "cannot be created");
            return false;
        }
        const char* p = TRUST_DEFAULT_TEXT;
        // Leaves out the literal's terminating zero byte.
        size_t left = sizeof TRUST_DEFAULT_TEXT - 1;
        while (left) {
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *error = text_of_error(path, "cannot be written");
                close(fd);
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        // The default rule takes effect only after the text has reached the disk.
        bool synced = fsync(fd) == 0;
        close(fd);
        if (!synced) {
            *error = text_of_error(path, "cannot be written");
            return false;
        }
        // Equals what parse_trust_rules makes of the default text, so the next start, which reads
        // the file, behaves the same.
        g_rules.push_back(TrustRule{TRUST_LOGIN, 0, 0, "everyone"});
        return true;
    }
    if (fd < 0) {
        *error = text_of_error(path, "cannot be opened");
        return false;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = text_of_error(path, "cannot be read");
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // The text ends at its first zero byte, as a C string would.
    text.resize(std::strlen(text.c_str()));
    g_rules = parse_trust_rules(text);
    return true;
}

uint32_t check_trust(const char* user, uint32_t address) {
    for (const TrustRule& r : g_rules) {
        // A rule whose user fits but whose range does not is passed over, and the search goes on.
        // With "record" for a user on 100 to 200 ahead of "trust everyone from anywhere", that
        // user gets TRUST_RECORD from 150 and TRUST_LOGIN from 250; in the reverse order the first
        // rule would always win.
        if (!same_ascii_nocase(r.user, user) && !same_ascii_nocase(r.user, "everyone")) continue;
        if (r.lower == 0 || (r.lower <= address && address <= r.upper)) return r.kind;
    }
    return TRUST_REFUSED;
}

}  // namespace zv::net
