// Compiling a vocabulary source into its compiled file: collect the words
// (ASCII letters upper-cased), sort them and drop repeats, build the byte
// trie breadth-first, and write the file through a temporary and a rename so
// that a crash leaves the old or the new file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "access/fulltext/ft_voc_int.h"
#include "access/fulltext/vocab.h"
#include "runtime/error.h"

namespace zv::access {

namespace {

constexpr size_t VOC_SOURCE_MAX = size_t{1} << 30;

bool is_sep(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string read_source(const char* name) {
    const std::string path = voc_path(name, ".TXT");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) rk_throw(LV_ERROR, ERR_VOC_SRC_OPEN, path.c_str(), std::strerror(errno));
    struct stat st;
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= VOC_SOURCE_MAX;
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (ok && got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) got += static_cast<size_t>(n);
        }
    }
    const int err = errno;
    ::close(fd);
    if (!ok) rk_throw(LV_ERROR, ERR_VOC_SRC_OPEN, path.c_str(), std::strerror(err ? err : EFBIG));
    return text;
}

// The distinct words of the source, upper-cased in place, ascending; false
// for a word longer than VOC_WORD_MAX.
bool collect_words(std::string& text, std::vector<std::string_view>& words) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_sep(static_cast<unsigned char>(text[i]))) ++i;
        const size_t b = i;
        for (; i < text.size() && !is_sep(static_cast<unsigned char>(text[i])); ++i)
            if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
        if (i == b) continue;
        if (i - b > static_cast<size_t>(VOC_WORD_MAX)) return false;
        words.emplace_back(text.data() + b, i - b);
    }
    // string_view compares bytes as unsigned char, a proper prefix first.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return true;
}

struct Trie {
    std::vector<int32_t> word;           // per node
    std::vector<uint32_t> child_count;   // per node
    std::vector<uint32_t> children;      // byte | node << 8
};

// Breadth-first: a node stands for a prefix of length depth shared by the
// words [lo, hi); its children are the runs of equal next bytes in that
// range, which the sort already puts in ascending byte order. False when
// the trie would need more than VOC_NODE_MAX nodes.
bool build_trie(const std::vector<std::string_view>& words, Trie& t) {
    struct Pending {
        size_t depth, lo, hi;
    };
    std::vector<Pending> queue{{0, 0, words.size()}};
    t.word.push_back(-1);
    for (size_t q = 0; q < queue.size(); ++q) {
        const Pending at = queue[q];
        size_t i = at.lo;
        if (i < at.hi && words[i].size() == at.depth) ++i;  // the prefix itself
        uint32_t count = 0;
        while (i < at.hi) {
            const unsigned char b = static_cast<unsigned char>(words[i][at.depth]);
            size_t j = i + 1;
            while (j < at.hi && static_cast<unsigned char>(words[j][at.depth]) == b) ++j;
            const size_t node = t.word.size();
            if (node >= static_cast<size_t>(VOC_NODE_MAX)) return false;
            t.word.push_back(words[i].size() == at.depth + 1 ? static_cast<int32_t>(i) : -1);
            t.children.push_back(b | static_cast<uint32_t>(node) << 8);
            queue.push_back({at.depth + 1, i, j});
            ++count;
            i = j;
        }
        t.child_count.push_back(count);
    }
    return true;
}

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
void put_item(std::string& out, const char* s) {
    out.push_back('S');
    put_u32(out, static_cast<uint32_t>(std::strlen(s)));
    out += s;
}

std::string form_file(const std::vector<std::string_view>& words, const Trie& t) {
    std::string out;
    put_item(out, VOC_SIGNATURE);
    put_item(out, VOC_WORDS_TAG);
    put_item(out, VOC_MB_TAG);
    size_t total = 0;
    for (const auto& w : words) total += w.size();
    put_u32(out, static_cast<uint32_t>(words.size()));
    put_u32(out, static_cast<uint32_t>(total));
    for (const auto& w : words) out.append(w.data(), w.size());
    for (const auto& w : words) {
        out.push_back(static_cast<char>(w.size() & 0xFF));
        out.push_back(static_cast<char>(w.size() >> 8));
    }
    put_item(out, VOC_JUMP_TAG);
    put_u32(out, static_cast<uint32_t>(t.children.size()));
    for (uint32_t e : t.children) put_u32(out, e);
    put_u32(out, static_cast<uint32_t>(t.word.size()));
    for (size_t n = 0; n < t.word.size(); ++n) {
        put_u32(out, static_cast<uint32_t>(t.word[n]));
        put_u32(out, t.child_count[n]);
    }
    return out;
}

bool write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void write_compiled(const char* name, const std::string& image) {
    const std::string path = voc_path(name, ".VOC");
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) rk_throw(LV_ERROR, ERR_VOC_CREATE, path.c_str());
    const bool ok = write_all(fd, image) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        rk_throw(LV_ERROR, ERR_VOC_CREATE, path.c_str());
    }
    const int dir = ::open(g_voc_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

VocBuild build_vocable_image(std::string& source, std::string& image) {
    // A zero byte ends the text.
    const size_t z = source.find('\0');
    if (z != std::string::npos) source.resize(z);
    std::vector<std::string_view> words;
    if (!collect_words(source, words)) return VocBuild::WORD_TOO_LONG;
    Trie t;
    if (!build_trie(words, t)) return VocBuild::TOO_MANY_NODES;
    image = form_file(words, t);
    return VocBuild::OK;
}

void compile_vocable_table(const char* name, bool load) {
    if (!is_voc_name(name)) rk_throw(LV_ERROR, ERR_VOC_NAME, name ? name : "");
    {
        // One compile at a time: two writing the same temporary file would
        // rename the other's half-written image into place.
        static std::mutex compiling;
        const std::lock_guard<std::mutex> hold(compiling);
        std::string text = read_source(name);
        std::string image;
        if (build_vocable_image(text, image) != VocBuild::OK)
            rk_throw(LV_ERROR, ERR_VOC_FORMAT, voc_path(name, ".TXT").c_str());
        write_compiled(name, image);
    }
    if (load && !load_vocable_table(name)) rk_raise(LV_RERAISE, NO_ERR);
}

}  // namespace zv::access
