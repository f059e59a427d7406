/*
 * Turns passwords into crypt strings, checks them again and tests their make-up. hash_password
 * makes the setting from fresh kernel bytes; verify_password hashes the candidate under the stored
 * string, which carries its own setting. verify_no_account runs that same check against a dummy
 * hash that all threads share under a mutex. Each crypt_r call works in its own CryptArea, so
 * parallel calls share no libcrypt state.
 */
#include "catalog/auth/auth_pass.h"

#include <crypt.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <pthread.h>

#include "runtime/error.h"
#include "runtime/guard.h"
#include "runtime/setup.h"

namespace zv::catalog {

namespace {

// The libcrypt work area, wiped however the scope ends.
struct CryptArea {
    std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
    CryptArea() { std::memset(data.get(), 0, sizeof(crypt_data)); }
    // The destructor body runs before the members are destroyed, so the area is still allocated
    // when it is wiped, also when an error unwinds.
    ~CryptArea() { wipe_secret(data.get(), sizeof(crypt_data)); }
};

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from where it stopped. On false the buffer may be partly filled.
bool fill_random(void* buf, size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n) {
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

void wipe_secret(void* p, size_t n) {
    if (p) explicit_bzero(p, n);
}
void wipe_secret(char* text) {
    if (text) explicit_bzero(text, std::strlen(text));
}

std::string hash_password(const char* password) {
    unsigned char salt_bytes[32];
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // Cost 0 is the method's own default; a stored hash names its cost, so
    // a change of the setting leaves the hashes made before it valid.
    if (!fill_random(salt_bytes, sizeof salt_bytes) ||
        !crypt_gensalt_rn("$y$", g_password_hash_cost, reinterpret_cast<const char*>(salt_bytes), sizeof salt_bytes, setting,
                          sizeof setting))
        rk_throw(LV_ERROR, ERR_MEM_ALLOC);
    wipe_secret(salt_bytes, sizeof salt_bytes);
    CryptArea area;
    const char* out = crypt_r(password ? password : "", setting, area.data.get());
    // On failure crypt_r gives null or a string starting with '*', which must never be stored as a
    // hash.
    if (!out || out[0] != '$') rk_throw(LV_ERROR, ERR_MEM_ALLOC);
    return std::string(out);
}

bool verify_password(const char* password, const char* stored) {
    if (!password || !stored || stored[0] != '$') return false;
    CryptArea area;
    const char* out = crypt_r(password, stored, area.data.get());
    if (!out || out[0] != '$') return false;
    const size_t n = std::strlen(stored);
    if (std::strlen(out) != n) return false;
    // Every byte is looked at, whatever the first difference.
    unsigned char diff = 0;
    // XOR is 0 only for equal bytes and OR keeps every set bit: 'a' against 'c' leaves 0x02 in
    // diff for good.
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(out[i] ^ stored[i]);
    return diff == 0;
}

void verify_no_account(const char* password) {
    static pthread_mutex_t made_mutex = PTHREAD_MUTEX_INITIALIZER;
    static int32_t made_cost = -1;
    static std::string made;
    std::string hash;
    {
        // Held while the hash is made, so one thread makes it and the others wait; the check below
        // runs on a copy, outside the lock. made_cost is set only after hash_password succeeded,
        // so a failure is tried again at the next call.
        MutexGuard g(&made_mutex);
        if (made_cost != g_password_hash_cost) {
            // The hash of a random password: no text the client sends matches it.
            unsigned char secret[24];
            char text[2 * sizeof secret + 1];
            if (!fill_random(secret, sizeof secret)) rk_throw(LV_ERROR, ERR_MEM_ALLOC);
            for (size_t i = 0; i < sizeof secret; ++i) std::snprintf(text + 2 * i, 3, "%02x", secret[i]);
            made = hash_password(text);
            made_cost = g_password_hash_cost;
            wipe_secret(secret, sizeof secret);
            wipe_secret(text, sizeof text);
        }
        hash = made;
    }
    // Null becomes "" because verify_password returns at once for null, without hashing.
    verify_password(password ? password : "", hash.c_str());
}

bool check_pass_complexity(const char* password) {
    if (!password || !*password) return false;
    const auto first = static_cast<unsigned char>(password[0]);
    bool all_same = true;
    bool letter = false, digit = false, other = false;
    int64_t len = 0;
    for (const char* p = password; *p; ++p, ++len) {
        const auto c = static_cast<unsigned char>(*p);
        if (c != first) all_same = false;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80) letter = true;
        else if (c >= '0' && c <= '9') digit = true;
        else other = true;
    }
    if (len < g_min_pass_len || all_same) return false;
    // With g_pass_mode 2, "abc123" passes (letters and digits make 2) and "abcdef" fails with 1.
    return g_pass_mode <= static_cast<int>(letter) + static_cast<int>(digit) + static_cast<int>(other);
}

}  // namespace zv::catalog
