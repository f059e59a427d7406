// Document words as a full-text index keeps them, and the pattern match
// over them.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "access/fulltext/doc_words.h"
#include "access/fulltext/ftlet.h"
#include "access/fulltext/words.h"
#include "runtime/siphash.h"
#include "runtime/thd.h"
#include "storage/ctl/ctl.h"
#include "types/charset/cs_sets.h"

namespace zv::access {

namespace {

// Upper-cases ASCII letters and cuts the word to FT_WORD_MAX bytes at a
// character boundary.
std::string fold(const CharSet* cs, const char* w, size_t len) {
    size_t keep = len;
    if (keep > static_cast<size_t>(FT_WORD_MAX)) {
        keep = 0;
        const char* e = w + len;
        while (keep < len) {
            unsigned m = cs && cs->cset->ismbchar ? cs->cset->ismbchar(cs, w + keep, e) : 0;
            if (m < 2) m = 1;
            if (keep + m > static_cast<size_t>(FT_WORD_MAX)) break;
            keep += m;
        }
    }
    std::string out(w, keep);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

std::vector<std::string> ft_doc_words(const CharSet* cs, const char* text, int32_t len, const VocableTable* voc,
                                      int32_t word_len) {
    const std::vector<Word> ws =
        voc ? split_text_by_voc_tab(cs, text, len, voc, SPLIT_STEP_SHORT) : split_text_by_len(cs, text, len, word_len);
    std::vector<std::string> out;
    out.reserve(ws.size());
    for (const Word& w : ws) out.push_back(fold(cs, w.text, static_cast<size_t>(w.len)));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

uint64_t ft_text_print(const char* text, size_t len) {
    // Keyed with the database's random identity, which no user reads: a
    // writer who could make two texts share a print would have the earlier
    // text's postings answer for the later one. A database given another
    // identity only has its older postings' rows read again.
    const uint64_t id = zv::storage::g_ctl_var.db_ident;
    const uint64_t h = zv::runtime::siphash24(id, id * 0x9E3779B97F4A7C15ull + 0x243F6A8885A308D3ull, text, len);
    return h < FT_PRINT_MIN ? h + FT_PRINT_MIN : h;
}

std::string ft_query_word(const CharSet* cs, const std::string& word) { return fold(cs, word.data(), word.size()); }

std::string ft_settings_text(const VocableTable* voc, int32_t word_len) {
    std::string out = std::to_string(word_len);
    if (voc) out += "," + voc->name;
    return out;
}

namespace {

// Most distinct words a pattern may have for the word-by-word test below;
// a wider pattern is tested over the document's sorted words.
constexpr size_t SCAN_WORDS_MAX = 16;

// A pattern as a scan tests it on every row: parsed once, its distinct
// looked-up words, and the settings read. Each thread keeps the last one,
// since the rows of one scan all come with the same pattern and settings.
struct PreparedPattern {
    const CharSet* cs = nullptr;
    std::string pattern, settings;
    std::unique_ptr<TextPattern> tree;
    std::vector<std::string> words;                       // as looked up, distinct
    std::vector<std::pair<std::string, size_t>> written;  // a word as written, its place in words
    int32_t word_len = FT_DEFAULT_WORD_LEN;
    std::string voc_name;  // empty: none
};

void gather_words(const TextPattern* p, const CharSet* cs, PreparedPattern& pp) {
    if (!p) return;
    if (p->kind == PatKind::WORD || p->kind == PatKind::OPTIONAL) {
        for (const auto& w : pp.written)
            if (w.first == p->word) return;
        const std::string w = ft_query_word(cs, p->word);
        size_t at = std::find(pp.words.begin(), pp.words.end(), w) - pp.words.begin();
        if (at == pp.words.size()) pp.words.push_back(w);
        pp.written.emplace_back(p->word, at);
        return;
    }
    gather_words(p->left.get(), cs, pp);
    gather_words(p->right.get(), cs, pp);
}

const PreparedPattern& prepare(const CharSet* cs, const char* pattern, uint32_t plen, const char* settings,
                               uint32_t slen) {
    thread_local PreparedPattern last;
    const std::string_view pat(pattern, plen), set(settings ? settings : "", settings ? slen : 0);
    if (last.tree && last.cs == cs && last.pattern == pat && last.settings == set) return last;
    PreparedPattern pp;
    pp.cs = cs;
    pp.pattern = pat;
    pp.settings = set;
    if (settings) {
        const size_t comma = pp.settings.find(',');
        pp.word_len = static_cast<int32_t>(std::strtol(pp.settings.c_str(), nullptr, 10));
        if (comma != std::string::npos) pp.voc_name = pp.settings.substr(comma + 1);
    }
    pp.tree = parse_text_pattern(cs, pattern, plen);
    gather_words(pp.tree.get(), cs, pp);
    last = std::move(pp);
    return last;
}

// Whether the document word w, kept as fold() keeps it, begins with the
// looked-up word q.
bool kept_word_begins_with(const CharSet* cs, const char* w, int32_t n, const std::string& q) {
    if (q.size() > static_cast<size_t>(n)) return false;
    for (size_t k = 0; k < q.size(); ++k) {
        const char c = w[k] >= 'a' && w[k] <= 'z' ? static_cast<char>(w[k] - 'a' + 'A') : w[k];
        if (c != q[k]) return false;
    }
    return n <= FT_WORD_MAX || fold(cs, w, static_cast<size_t>(n)).compare(0, q.size(), q) == 0;
}

}  // namespace

bool ft_text_match(const char* text, uint32_t len, const char* pattern, uint32_t plen, const char* settings,
                   uint32_t slen) {
    const Thd* t = curr_thd();
    const CharSet* cs = t ? t->charset : nullptr;
    const PreparedPattern& pp = prepare(cs, pattern, plen, settings, slen);
    if (!pp.tree) return false;
    // Looked up on every row, as a vocabulary compiled and loaded while a
    // scan runs is used from then on; a loaded one is found at once.
    const VocableTable* voc = pp.voc_name.empty() ? nullptr : load_vocable_table(pp.voc_name.c_str());
    const auto n = static_cast<int32_t>(len);
    if (pp.words.size() > SCAN_WORDS_MAX)
        return ft_words_match(ft_doc_words(cs, text, n, voc, pp.word_len), pp.tree.get(), cs);
    // Only the pattern's words matter: the document's words are read in
    // text order until each of them is found, with no table of them all.
    struct Seen {
        const PreparedPattern& pp;
        const CharSet* cs;
        std::array<bool, SCAN_WORDS_MAX> held{};
        size_t left;
    } seen{pp, cs, {}, pp.words.size()};
    // One pointer captured: the visitor needs no allocation of its own.
    const WordVisit visit = [s = &seen](const char* w, int32_t wl) {
        for (size_t i = 0; i < s->pp.words.size(); ++i)
            if (!s->held[i] && kept_word_begins_with(s->cs, w, wl, s->pp.words[i])) {
                s->held[i] = true;
                if (--s->left == 0) return false;
            }
        return true;
    };
    if (voc) each_word_by_voc_tab(cs, text, n, voc, SPLIT_STEP_SHORT, visit);
    else each_word_by_len(cs, text, n, pp.word_len, visit);
    return !eval_text_pattern(pp.tree.get(), [&](const std::string& raw) -> std::vector<uint64_t> {
                for (const auto& w : pp.written)
                    if (w.first == raw) return seen.held[w.second] ? std::vector<uint64_t>{0} : std::vector<uint64_t>{};
                return {};
            }).empty();
}

bool ft_words_match(const std::vector<std::string>& doc_words, const TextPattern* p, const CharSet* cs) {
    if (!p) return false;
    const auto lookup = [&](const std::string& raw) -> std::vector<uint64_t> {
        const std::string w = ft_query_word(cs, raw);
        const auto it = std::lower_bound(doc_words.begin(), doc_words.end(), w);
        if (it != doc_words.end() && it->compare(0, w.size(), w) == 0) return {0};
        return {};
    };
    return !eval_text_pattern(p, lookup).empty();
}

}  // namespace zv::access
