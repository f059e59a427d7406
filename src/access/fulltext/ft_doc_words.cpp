// Document words as a full-text index keeps them, and the pattern match
// over them.
#include <algorithm>
#include <cstdlib>

#include "access/fulltext/doc_words.h"
#include "access/fulltext/ftlet.h"
#include "access/fulltext/words.h"
#include "runtime/thd.h"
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

std::string ft_query_word(const CharSet* cs, const std::string& word) { return fold(cs, word.data(), word.size()); }

std::string ft_settings_text(const VocableTable* voc, int32_t word_len) {
    std::string out = std::to_string(word_len);
    if (voc) out += "," + voc->name;
    return out;
}

bool ft_text_match(const char* text, uint32_t len, const char* pattern, uint32_t plen, const char* settings,
                   uint32_t slen) {
    int32_t word_len = FT_DEFAULT_WORD_LEN;
    const VocableTable* voc = nullptr;
    if (settings) {
        const std::string s(settings, slen);
        const size_t comma = s.find(',');
        word_len = static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10));
        if (comma != std::string::npos) voc = load_vocable_table(s.c_str() + comma + 1);
    }
    const Thd* t = curr_thd();
    const CharSet* cs = t ? t->charset : nullptr;
    const std::unique_ptr<TextPattern> p = parse_text_pattern(cs, pattern, plen);
    if (!p) return false;
    return ft_words_match(ft_doc_words(cs, text, static_cast<int32_t>(len), voc, word_len), p.get(), cs);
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
