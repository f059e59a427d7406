// zv_vocab: compiles a word list into a vocabulary file, the file the server
// loads from its vocabulary directory for full-text indexes and the ZV_TEXT
// tokenizers:
//
//   zv_vocab [--charset NAME] [--first-field] WORDS.txt OUT.VOC
//
// The word list is UTF-8 text, words separated by blanks, tabs and line
// ends (the vocabulary source format). A vocabulary's bytes are those of the
// database character set its texts are in, so --charset (default utf8)
// names the set the words are written in: a word with a character that set
// cannot hold is left out and counted, never cut. --first-field takes only
// the first field of each line, for dictionaries whose lines carry counts or
// tags after the word. The file is compiled by the server's own compiler
// and written whole through a temporary file and a rename.
//
// Exit status: 0 done; 1 a bad word list or a file that cannot be read or
// written; 2 bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "access/fulltext/vocab.h"
#include "runtime/mem.h"
#include "types/charset/cs_sets.h"

using namespace zv::access;
using namespace zv::types;

namespace {

int usage() {
    std::fprintf(stderr, "usage: zv_vocab [--charset NAME] [--first-field] WORDS.txt OUT.VOC\n");
    return 2;
}

bool read_all(const char* path, std::string& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool write_whole(const std::string& path, const std::string& image) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < image.size()) {
        const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == image.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The words of the list in the target set, one per line. A word that is
// not well-formed UTF-8 ends the run (false, *bad_line set); one with a
// character the set cannot hold is counted in *skipped.
bool convert_words(const std::string& list, const CharSet* to, bool first_field, std::string& out,
                   size_t* words, size_t* skipped, size_t* bad_line) {
    const CharSet* utf8 = cs_utf8();
    size_t line = 1;
    bool line_taken = false;
    size_t i = 0;
    while (i < list.size()) {
        if (is_blank(list[i])) {
            if (list[i] == '\n') ++line, line_taken = false;
            ++i;
            continue;
        }
        size_t e = i;
        while (e < list.size() && !is_blank(list[e])) ++e;
        if (!(first_field && line_taken)) {
            std::string word;
            bool fits = true;
            for (size_t p = i; p < e;) {
                uint32_t wc = 0;
                const int n = utf8->cset->mb_wc(utf8, &wc, list.data() + p, list.data() + e);
                if (n <= 0) return *bad_line = line, false;
                p += static_cast<size_t>(n);
                char buf[8];
                const int m = to->cset->wc_mb(to, wc, buf, buf + sizeof buf);
                if (m <= 0) fits = false;
                else word.append(buf, static_cast<size_t>(m));
            }
            if (fits) {
                out += word;
                out += '\n';
                ++*words;
            } else {
                ++*skipped;
            }
        }
        line_taken = true;
        i = e;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* set_name = "utf8";
    bool first_field = false;
    int a = 1;
    for (; a < argc && argv[a][0] == '-' && argv[a][1] == '-'; ++a) {
        if (!std::strcmp(argv[a], "--first-field")) first_field = true;
        else if (!std::strcmp(argv[a], "--charset") && a + 1 < argc) set_name = argv[++a];
        else return usage();
    }
    if (argc - a != 2) return usage();
    const char* in_path = argv[a];
    const std::string out_path = argv[a + 1];

    zv::runtime::init_mem_mgr();
    init_charsets();
    const CharSet* to = load_charset(set_name);
    if (!to) {
        std::fprintf(stderr, "zv_vocab: no character set %s\n", set_name);
        return 2;
    }
    std::string list;
    if (!read_all(in_path, list)) {
        std::fprintf(stderr, "zv_vocab: cannot read %s: %s\n", in_path, std::strerror(errno));
        return 1;
    }
    std::string source;
    size_t words = 0, skipped = 0, bad_line = 0;
    if (!convert_words(list, to, first_field, source, &words, &skipped, &bad_line)) {
        std::fprintf(stderr, "zv_vocab: %s line %zu: not UTF-8 text\n", in_path, bad_line);
        return 1;
    }
    std::string image;
    switch (build_vocable_image(source, image)) {
    case VocBuild::OK: break;
    case VocBuild::WORD_TOO_LONG:
        std::fprintf(stderr, "zv_vocab: %s: a word is longer than %d bytes\n", in_path, VOC_WORD_MAX);
        return 1;
    case VocBuild::TOO_MANY_NODES:
        std::fprintf(stderr, "zv_vocab: %s: the words need more than %d trie nodes\n", in_path, VOC_NODE_MAX);
        return 1;
    }
    if (!write_whole(out_path, image)) {
        std::fprintf(stderr, "zv_vocab: cannot write %s: %s\n", out_path.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("%zu words", words);
    if (skipped) std::printf(", %zu left out (a character %s cannot hold)", skipped, to->csname);
    std::printf("\n");
    return 0;
}
