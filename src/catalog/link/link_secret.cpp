// Sealing link passwords: the keystream and tag over libmd's SHA-256 first,
// then the key file, which is made by writing a temporary file and linking
// it to its name without replacing, so that two servers or threads racing
// to make it end up reading the same key.
#include "catalog/link/link_secret.h"

#include <fcntl.h>
#include <sha2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "runtime/error.h"
#include "runtime/setup.h"
#include "storage/file/file_io.h"

namespace zv::catalog {

namespace {

// Enciphers short texts for storage and opens them again with a key kept in a file. Sealing draws
// a nonce, XORs the text with a keystream and then tags the result; opening recomputes the tag
// first and deciphers only when it matches. The two password functions get the key from
// server_link_key, which reads the file or has it made under a mutex, and pass it to the functions
// that take an explicit key and never touch the file.
constexpr size_t SEAL_NONCE = 16, SEAL_TAG = 16, SEAL_DIGEST = SHA256_DIGEST_LENGTH;

// Hashes the parts as one concatenated message, without lengths or separators between them, which
// saves the callers from building a joint buffer.
void seal_sha256(std::initializer_list<std::pair<const void*, size_t>> parts, uint8_t out[SEAL_DIGEST]) {
    SHA2_CTX c;
    SHA256Init(&c);
    for (const auto& [p, n] : parts) SHA256Update(&c, static_cast<const uint8_t*>(p), n);
    SHA256Final(out, &c);
}

// A key of its own for each use, so the keystream and the tag never share
// one.
void seal_derive(const uint8_t key[LINK_KEY_BYTES], const char* use, uint8_t out[SEAL_DIGEST]) {
    seal_sha256({{use, std::strlen(use)}, {key, LINK_KEY_BYTES}}, out);
}

// The standard HMAC: an inner hash over ipad and data, then an outer one over opad and the inner
// digest. The 32-byte key is shorter than the 64-byte block, so it is used unhashed and the rest
// of each pad keeps its constant.
void seal_hmac(const uint8_t key[SEAL_DIGEST], const uint8_t* data, size_t n, uint8_t out[SEAL_DIGEST]) {
    uint8_t ipad[SHA256_BLOCK_LENGTH], opad[SHA256_BLOCK_LENGTH];
    std::memset(ipad, 0x36, sizeof ipad);
    std::memset(opad, 0x5c, sizeof opad);
    for (size_t i = 0; i < SEAL_DIGEST; ++i) {
        ipad[i] ^= key[i];
        opad[i] ^= key[i];
    }
    uint8_t inner[SEAL_DIGEST];
    seal_sha256({{ipad, sizeof ipad}, {data, n}}, inner);
    seal_sha256({{opad, sizeof opad}, {inner, sizeof inner}}, out);
}

// XORs bytes[0..n) with the keystream of nonce.
void seal_stream(const uint8_t key[LINK_KEY_BYTES], const uint8_t* nonce, uint8_t* bytes, size_t n) {
    uint8_t ek[SEAL_DIGEST], block[SEAL_DIGEST];
    // The label is part of the stored format. With another one the tag of an old row would still
    // match, as it uses its own key, but the row would decipher to a wrong text.
    seal_derive(key, "link-enc", ek);
    // Each digest covers 32 bytes: a 40-byte password takes all of block 0 and 8 bytes of block 1.
    // XOR undoes itself, so the same call enciphers and deciphers.
    for (size_t at = 0; at < n; at += SEAL_DIGEST) {
        const uint32_t i = static_cast<uint32_t>(at / SEAL_DIGEST);
        // Written high byte first by shifts, so the keystream does not depend on the machine's
        // byte order; block 1 is 0, 0, 0, 1.
        const uint8_t counter[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                    static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        seal_sha256({{ek, sizeof ek}, {nonce, SEAL_NONCE}, {counter, sizeof counter}}, block);
        for (size_t j = 0; j < SEAL_DIGEST && at + j < n; ++j) bytes[at + j] ^= block[j];
    }
}

// sealed must start at the nonce, so that the tag covers it as well. The whole digest is written
// to out; the callers use its first 16 bytes.
void seal_tag(const uint8_t key[LINK_KEY_BYTES], const uint8_t* sealed, size_t n, uint8_t out[SEAL_DIGEST]) {
    uint8_t mk[SEAL_DIGEST];
    seal_derive(key, "link-mac", mk);
    seal_hmac(mk, sealed, n, out);
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until all n are filled.
bool seal_random(uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t got = ::getrandom(p, n, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool read_link_key(const std::string& path, uint8_t key[LINK_KEY_BYTES]) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte more than a key, so that a file that is too long shows: it yields 33 bytes and
    // fails the length test, where a 32-byte buffer would take its beginning for a key.
    uint8_t buf[LINK_KEY_BYTES + 1];
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got == sizeof buf) break;
    }
    ::close(fd);
    if (got != LINK_KEY_BYTES) return false;
    std::memcpy(key, buf, LINK_KEY_BYTES);
    return true;
}

// Makes the key file when there is none; false when it cannot.
bool make_link_key(const std::string& path) {
    uint8_t key[LINK_KEY_BYTES];
    if (!seal_random(key, sizeof key)) return false;
    // The temporary file sits beside the final name because link() cannot cross file systems.
    std::string tmp = path + ".XXXXXX";
    // mkostemp replaces the X's in tmp itself, so tmp names the real file for the link and unlink
    // below.
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The key is written in full and synced before the file gets its final name, so nobody can
    // read a partial key under that name.
    bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) &&
              ::fsync(fd) == 0;
    ::close(fd);
    std::memset(key, 0, sizeof key);
    // link() never replaces: a key another process made first wins.
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    ::unlink(tmp.c_str());
    if (ok) storage::file_sync_dir_of(path.c_str());
    // True means that a key file exists, not that it holds the key made here: EEXIST counts as
    // success, so the caller has to read the file.
    return ok;
}

// Serializes the threads of this process; between processes link() decides.
std::mutex link_key_mutex;

void server_link_key(uint8_t key[LINK_KEY_BYTES]) {
    const std::string path = setup_file_path("link.key");
    const std::lock_guard<std::mutex> hold(link_key_mutex);
    if (read_link_key(path, key)) return;
    struct stat st {};
    // Only a missing file leads to a new key. One that is there but unreadable or of the wrong
    // length raises, since replacing it would make the passwords sealed under it impossible to
    // open. The second read picks up whichever key won.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT && make_link_key(path) && read_link_key(path, key)) return;
    rk_throw(LV_ERROR, ERR_LINK_KEY, path.c_str());
}

}  // namespace

std::string seal_with_key(const uint8_t key[LINK_KEY_BYTES], const std::string& clear) {
    std::string out(SEAL_NONCE + clear.size() + SEAL_TAG, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    // The nonce goes directly into the output and must be there before the keystream and the tag
    // are computed from it.
    if (!seal_random(p, SEAL_NONCE)) rk_throw(LV_ERROR, ERR_LINK_KEY, "random");
    std::memcpy(p + SEAL_NONCE, clear.data(), clear.size());
    seal_stream(key, p, p + SEAL_NONCE, clear.size());
    uint8_t t[SEAL_DIGEST];
    // The tag is taken over the enciphered bytes, which lets the opening side check it before
    // deciphering.
    seal_tag(key, p, SEAL_NONCE + clear.size(), t);
    std::memcpy(p + SEAL_NONCE + clear.size(), t, SEAL_TAG);
    return out;
}

bool open_with_key(const uint8_t key[LINK_KEY_BYTES], const std::string& sealed, std::string* clear) {
    // Keeps the unsigned subtraction below from wrapping around. Exactly 32 bytes is valid and
    // stands for an empty password.
    if (sealed.size() < SEAL_NONCE + SEAL_TAG) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(sealed.data());
    const size_t n = sealed.size() - SEAL_NONCE - SEAL_TAG;
    uint8_t t[SEAL_DIGEST];
    seal_tag(key, p, SEAL_NONCE + n, t);
    uint8_t diff = 0;
    // Differences are collected over the whole tag without an early exit, so the time taken does
    // not tell how many bytes matched.
    for (size_t i = 0; i < SEAL_TAG; ++i) diff |= static_cast<uint8_t>(t[i] ^ p[SEAL_NONCE + n + i]);
    if (diff != 0) return false;
    // clear is first written here, so a failed opening leaves the caller's string as it was.
    clear->assign(sealed, SEAL_NONCE, n);
    seal_stream(key, p, reinterpret_cast<uint8_t*>(clear->data()), n);
    return true;
}

std::string seal_link_password(const std::string& clear) {
    uint8_t key[LINK_KEY_BYTES];
    server_link_key(key);
    std::string s = seal_with_key(key, clear);
    std::memset(key, 0, sizeof key);
    return s;
}

std::string open_link_password(const std::string& sealed) {
    uint8_t key[LINK_KEY_BYTES];
    server_link_key(key);
    std::string clear;
    const bool ok = open_with_key(key, sealed, &clear);
    // Cleared before the result is tested, because rk_throw would leave the function first.
    std::memset(key, 0, sizeof key);
    if (!ok) rk_throw(LV_ERROR, ERR_LINK_KEY, setup_file_path("link.key").c_str());
    return clear;
}

}  // namespace zv::catalog
