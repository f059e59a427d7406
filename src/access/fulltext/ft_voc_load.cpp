// Loading compiled vocabularies into the process-wide registry, checking
// every count, length and node number against the file before use: a file
// that does not hold together is refused whole.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "access/fulltext/ft_voc_int.h"
#include "access/fulltext/vocab.h"
#include "runtime/error.h"
#include "runtime/thd.h"

namespace zv::access {

// Finds a vocabulary by name in a process-wide list, or reads its compiled file, parses it and
// adds it to that list. Parsing runs a bounds-checked cursor over the whole image and rebuilds the
// words, the child entries and the trie nodes. load_vocable_table reports failure with an error
// and null, while need_vocable_table throws instead. voc_child then takes one step in the trie per
// byte and relies on the order that parsing has checked.
const char* g_voc_dir = "./VOCAB";

namespace {

constexpr size_t VOC_FILE_MAX = size_t{1} << 31;

std::mutex voc_mutex;
// Guarded by voc_mutex. The tables sit behind unique_ptr so that pointers already handed out stay
// valid when the vector grows.
std::vector<std::unique_ptr<VocableTable>> voc_tab_list;

// Folds ASCII letters only; bytes from 0x80 up must match exactly.
bool ascii_case_eq(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// A cursor over the file image; any read past the end clears ok.
struct Reader {
    const std::string& s;
    // Never passes s.size(), so the subtractions s.size() - at cannot wrap.
    size_t at = 0;
    bool ok = true;

    uint32_t u32() {
        if (s.size() - at < 4) return ok = false, 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
        at += 4;
        return v;
    }
    uint16_t u16() {
        if (s.size() - at < 2) return ok = false, 0;
        const uint16_t v = static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                                                 static_cast<unsigned char>(s[at + 1]) << 8);
        at += 2;
        return v;
    }
    // An item that must hold exactly want.
    void item(const char* want) {
        const size_t n = std::strlen(want);
        if (!ok || s.size() - at < 1 || s[at] != 'S') return void(ok = false);
        ++at;
        if (u32() != n || s.size() - at < n || s.compare(at, n, want) != 0) return void(ok = false);
        at += n;
    }
    // A count of entries of width bytes each that must fit in what is left.
    uint32_t count(size_t width) {
        const uint32_t n = u32();
        // Dividing avoids the overflow that n * width could have: with 10 bytes left and width 4,
        // 10 / 4 = 2, so a count of 3 is refused.
        if (ok && (s.size() - at) / width < n) ok = false;
        return ok ? n : 0;
    }
};

bool read_file(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= VOC_FILE_MAX;
    if (ok) out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes means the file became shorter than fstat said, and counts as failure.
        ok = n > 0;
        if (ok) got += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok;
}

// Parses a file image into t; false when any part is out of bounds.
bool parse_table(const std::string& image, VocableTable& t) {
    Reader r{image};
    r.item(VOC_SIGNATURE);
    r.item(VOC_WORDS_TAG);
    r.item(VOC_MB_TAG);
    const uint32_t w = r.count(2);
    const uint32_t total = r.count(1);
    if (!r.ok) return false;
    t.text.assign(image.begin() + static_cast<long>(r.at), image.begin() + static_cast<long>(r.at + total));
    // The padding goes in before any word points into text, since push_back may move the buffer.
    t.text.push_back(0);
    t.text.push_back(0);
    r.at += total;
    // count(2) tested w against everything left at that time, but the lengths come after the text,
    // so the test is repeated here.
    if ((image.size() - r.at) / 2 < w) return false;
    t.words.resize(w);
    size_t off = 0;
    for (uint32_t i = 0; i < w; ++i) {
        // Read as signed, so a length above 32767 turns negative and is refused together with
        // zero.
        const int32_t len = static_cast<int16_t>(r.u16());
        if (len < 1 || total - off < static_cast<size_t>(len)) return false;
        t.words[i] = {t.text.data() + off, len};
        off += static_cast<size_t>(len);
    }
    if (off != total) return false;
    r.item(VOC_JUMP_TAG);
    const uint32_t e = r.count(4);
    if (!r.ok) return false;
    t.children.resize(e);
    for (uint32_t& c : t.children) c = r.u32();
    const uint32_t n = r.count(8);
    if (!r.ok || n > static_cast<uint32_t>(VOC_NODE_MAX)) return false;
    t.nodes.resize(n);
    // The file stores only child counts; each node's first entry is the sum of the counts before
    // it. Counts 2, 1, 0, 0 give first_child 0, 2, 3, 3, and e must then be 3, so that every entry
    // belongs to exactly one node.
    size_t first = 0;
    for (VocNode& node : t.nodes) {
        const int32_t word = static_cast<int32_t>(r.u32());
        const uint32_t count = r.u32();
        if (word < -1 || word >= static_cast<int32_t>(w) || count > 256 || e - first < count) return false;
        node = {word, static_cast<int32_t>(count), static_cast<int32_t>(first)};
        first += count;
    }
    if (first != e) return false;
    // Every entry leads to a later node, and a node's bytes ascend (the
    // binary search of voc_child relies on it).
    for (uint32_t i = 0; i < n; ++i) {
        const VocNode& node = t.nodes[i];
        for (int32_t k = 0; k < node.child_count; ++k) {
            const uint32_t c = t.children[static_cast<size_t>(node.first_child + k)];
            // An entry is byte | node << 8: byte 65 leading to node 2 is 577. As node numbers must
            // rise at each step, a walk down the trie cannot loop.
            if ((c >> 8) <= i || (c >> 8) >= n) return false;
            if (k > 0 && (c & 0xFF) <= (t.children[static_cast<size_t>(node.first_child + k - 1)] & 0xFF))
                return false;
        }
    }
    return r.ok;
}

}  // namespace

std::string voc_path(const char* name, const char* suffix) {
    std::string p = g_voc_dir;
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    return p + name + suffix;
}

// Slashes and dots are not accepted, so a name cannot carry directory parts into voc_path. Null,
// empty and names over 128 bytes are refused too.
bool is_voc_name(const char* name) {
    if (!name || !*name || std::strlen(name) > 128) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '$' || c == '#' || c >= 0x80;
        if (!ok) return false;
    }
    return true;
}

const VocableTable* load_vocable_table(const char* name) {
    // Null returns without setting an error, unlike a malformed name.
    if (!name) return nullptr;
    if (!is_voc_name(name)) {
        SetErr(LV_ERROR, ERR_VOC_NAME, name);
        return nullptr;
    }
    // Held across reading and parsing, so two threads asking for the same name cannot both load
    // it.
    std::lock_guard<std::mutex> hold(voc_mutex);
    // Case is ignored here, but the path below uses the name as given: after "Med" is loaded,
    // "MED" returns that table without reading a file.
    for (const auto& t : voc_tab_list)
        if (ascii_case_eq(t->name, name)) return t.get();
    const std::string path = voc_path(name, ".VOC");
    std::string image;
    if (!read_file(path, image)) {
        SetErr(LV_ERROR, ERR_VOC_MISSING, path.c_str());
        return nullptr;
    }
    auto t = std::make_unique<VocableTable>();
    t->name = name;
    if (!parse_table(image, *t)) {
        SetErr(LV_ERROR, ERR_VOC_FORMAT, path.c_str());
        return nullptr;
    }
    // Only a fully parsed table gets here, so after a failure the next call tries the file again.
    voc_tab_list.push_back(std::move(t));
    return voc_tab_list.back().get();
}

const VocableTable* need_vocable_table(const char* name) {
    if (!is_voc_name(name)) rk_throw(LV_ERROR, ERR_VOC_NAME, name ? name : "");
    if (const VocableTable* voc = load_vocable_table(name)) return voc;
    // The load left its reason in the thread's error; anything but a format error is thrown as a
    // missing vocabulary.
    if (curr_thd()->err.row == ERR_VOC_FORMAT) rk_throw(LV_ERROR, ERR_VOC_FORMAT, name);
    rk_throw(LV_ERROR, ERR_VOC_MISSING, name);
}

int32_t voc_child(const VocableTable* voc, int32_t n, uint8_t c) {
    // A result of -1 may be passed back in as n and gives -1 again, so a caller can step through a
    // word without testing each byte.
    if (n < 0 || static_cast<size_t>(n) >= voc->nodes.size()) return -1;
    const VocNode& node = voc->nodes[static_cast<size_t>(n)];
    const uint32_t* e = voc->children.data() + node.first_child;
    // From 16 children on a binary search is used; with 20 it starts at lo 0, hi 19, mid 9. Bytes
    // are compared unsigned, as parse_table compared them.
    if (node.child_count > 15) {
        int32_t lo = 0, hi = node.child_count - 1;
        while (lo <= hi) {
            const int32_t mid = (lo + hi) / 2;
            const uint8_t b = static_cast<uint8_t>(e[mid] & 0xFF);
            if (b == c) return static_cast<int32_t>(e[mid] >> 8);
            if (b < c) lo = mid + 1;
            else hi = mid - 1;
        }
        return -1;
    }
    for (int32_t k = 0; k < node.child_count; ++k)
        if (static_cast<uint8_t>(e[k] & 0xFF) == c) return static_cast<int32_t>(e[k] >> 8);
    return -1;
}

}  // namespace zv::access
