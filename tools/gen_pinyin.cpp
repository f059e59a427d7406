// Generator of the pinyin reading tables under src/types/py_tables/. It reads
// a Unicode-to-pinyin dictionary (the Go source of Debian's package
// golang-github-mozillazg-go-pinyin-dev, lines such as
// `0x4E2D: "zhōng,zhòng",`), decodes every two-byte code of GBK and BIG5
// with the server's own character-set tables, and writes for each code the
// readings of its character without tone marks, each reading once. Build and
// run it from the top of the tree:
//
//   apt-get install golang-github-mozillazg-go-pinyin-dev
//   cmake --build build --target gen_pinyin
//   build/tools/gen_pinyin /usr/share/gocode/src/github.com/mozillazg/go-pinyin/pinyin_dict.go
//       src/types/py_tables
//
// and commit what it writes. The server never runs it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/mem.h"
#include "types/charset/cs_sets.h"

using namespace zv::types;

namespace {

const char* g_command =
    "cmake --build build --target gen_pinyin && build/tools/gen_pinyin "
    "/usr/share/gocode/src/github.com/mozillazg/go-pinyin/pinyin_dict.go src/types/py_tables";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "gen_pinyin: %s\n", what.c_str());
    std::exit(1);
}

// The plain letter of a letter with a tone mark (ü and its tones become v,
// as pinyin is typed); 0 for a combining mark, which is dropped.
char plain_letter(uint32_t cp) {
    static const std::map<uint32_t, char> marks = {
        {0xE0, 'a'},   {0xE1, 'a'},   {0x101, 'a'},  {0x1CE, 'a'},  {0xE8, 'e'},   {0xE9, 'e'},
        {0xEA, 'e'},   {0x113, 'e'},  {0x11B, 'e'},  {0x1EBF, 'e'}, {0x1EC1, 'e'}, {0xEC, 'i'},
        {0xED, 'i'},   {0x12B, 'i'},  {0x1D0, 'i'},  {0xF2, 'o'},   {0xF3, 'o'},   {0x14D, 'o'},
        {0x1D2, 'o'},  {0xF9, 'u'},   {0xFA, 'u'},   {0x16B, 'u'},  {0x1D4, 'u'},  {0xFC, 'v'},
        {0x1D8, 'v'},  {0x1DA, 'v'},  {0x1DC, 'v'},  {0x144, 'n'},  {0x148, 'n'},  {0x1F9, 'n'},
        {0x1E3F, 'm'}, {0x300, 0},    {0x301, 0},    {0x304, 0},    {0x30C, 0},
    };
    if (cp >= 'a' && cp <= 'z') return static_cast<char>(cp);
    if (cp >= 'A' && cp <= 'Z') return static_cast<char>(cp - 'A' + 'a');
    auto it = marks.find(cp);
    if (it == marks.end()) fail("no plain letter for U+" + std::to_string(cp));
    return it->second;
}

// Decodes one UTF-8 character of a dictionary text.
uint32_t next_cp(const std::string& s, size_t* i) {
    auto b = static_cast<unsigned char>(s[*i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[*i + k]) & 0x3F);
    *i += n;
    return cp;
}

// "zhōng,zhòng" -> "zhong": readings without tones, each once, in order.
std::string plain_readings(const std::string& text) {
    std::vector<std::string> seen;
    std::string cur;
    auto flush = [&] {
        if (cur.empty()) fail("empty reading in \"" + text + "\"");
        bool dup = false;
        for (const std::string& r : seen) dup = dup || r == cur;
        if (!dup) seen.push_back(cur);
        cur.clear();
    };
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = next_cp(text, &i);
        if (cp == ',') {
            flush();
        } else if (char c = plain_letter(cp)) {
            cur += c;
        }
    }
    flush();
    std::string out;
    for (const std::string& r : seen) out += (out.empty() ? "" : " ") + r;
    return out;
}

std::map<uint32_t, std::string> read_dict(const char* path) {
    std::ifstream in(path);
    if (!in) fail(std::string("cannot read ") + path);
    std::map<uint32_t, std::string> dict;
    static const std::regex line(R"(^\s*0x([0-9A-Fa-f]+):\s*"([^"]*)\",)");
    std::string s;
    std::smatch m;
    while (std::getline(in, s)) {
        if (std::regex_search(s, m, line)) dict[std::stoul(m[1].str(), nullptr, 16)] = plain_readings(m[2].str());
    }
    if (dict.size() < 20000) fail(std::string("too few readings in ") + path);
    return dict;
}

// One table: the codes lead x trail ranges of a two-byte set, as the server
// indexes them.
struct Table {
    const char* name;  // the array's name
    const char* set;   // the server's character set
    int lead_first;
    int lead_skip_first, lead_skip_last;  // rows that hold symbols only, left empty
    int per_row;
    std::vector<std::pair<int, int>> trails;
};

void write_table(const Table& t, const std::map<uint32_t, std::string>& dict, const std::string& dir,
                 const char* source) {
    const CharSet* cs = load_charset(t.set);
    if (!cs) fail(std::string("no character set ") + t.set);
    std::vector<std::string> entries;
    size_t filled = 0, longest = 0;
    for (int lead = t.lead_first; lead <= 0xFE; ++lead) {
        size_t row_start = entries.size();
        for (auto [lo, hi] : t.trails) {
            for (int trail = lo; trail <= hi; ++trail) {
                char code[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                uint32_t wc = 0;
                std::string reading;
                bool symbols = lead >= t.lead_skip_first && lead <= t.lead_skip_last;
                if (!symbols && cs->cset->mb_wc(cs, &wc, code, code + 2) == 2) {
                    auto it = dict.find(wc);
                    if (it != dict.end()) reading = it->second;
                }
                if (!reading.empty()) {
                    ++filled;
                    longest = std::max(longest, reading.size());
                }
                entries.push_back(reading);
            }
        }
        if (entries.size() - row_start != static_cast<size_t>(t.per_row)) fail("wrong row length");
    }
    std::ostringstream out;
    out << "// Pinyin readings of the two-byte codes of " << t.set << ", row by row (lead byte 0x" << std::hex
        << std::uppercase << t.lead_first << std::dec << " first, " << t.per_row
        << " codes a row);\n// null where a code has no reading. From " << source
        << ".\n// Generated by tools/gen_pinyin.cpp; do not edit. Regenerate with:\n//   " << g_command << "\n// "
        << entries.size() << " codes, " << filled << " with readings, the longest " << longest << " bytes.\n"
        << "const char* const " << t.name << "[" << entries.size() << "] = {\n";
    std::string line = "   ";
    for (const std::string& e : entries) {
        std::string item = e.empty() ? " nullptr," : " \"" + e + "\",";
        if (line.size() + item.size() > 100) {
            out << line << "\n";
            line = "   ";
        }
        line += item;
    }
    out << line << "\n};\n";
    std::string path = dir + "/" + t.name + ".inc";
    std::ofstream f(path);
    f << out.str();
    if (!f) fail("cannot write " + path);
    std::printf("%s: %zu codes, %zu with readings, longest %zu\n", path.c_str(), entries.size(), filled, longest);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: gen_pinyin DICTIONARY.go OUTPUT_DIR");
    init_mem_mgr();
    init_charsets();
    std::map<uint32_t, std::string> dict = read_dict(argv[1]);
    const char* source = "the dictionary of golang-github-mozillazg-go-pinyin-dev (see LICENSE)";
    write_table({"gb_py", "gbk", 0x81, 0xA1, 0xA9, 190, {{0x40, 0x7E}, {0x80, 0xFE}}}, dict, argv[2], source);
    write_table({"big_py", "big5", 0xA1, 0, -1, 157, {{0x40, 0x7E}, {0xA1, 0xFE}}}, dict, argv[2], source);
    return 0;
}
