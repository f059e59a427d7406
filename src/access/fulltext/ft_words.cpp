// Word splitting: one scanner for the two vocabulary entry points (it hands
// each token to an emitter), the cutter without a vocabulary, and the
// distinct-word table that counts repeats.
#include <cstring>

#include "access/fulltext/words.h"
#include "types/charset/cs_sets.h"

namespace zv::access {

namespace {

// Cuts a text into words by one left-to-right pass that picks a branch from the current byte:
// multibyte character, letter or underscore, digit or dot, or a separator to skip. With a
// vocabulary, its trie decides which stretches become words; without one, multibyte text gives
// overlapping groups of characters and the rest whole runs. Tokens go to a callback that can stop
// the pass, and the functions returning distinct words feed them to a hash table. Results hold
// pointers, not copies, so the text and the vocabulary must outlive them.
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// A dot continues a word, so "v1.2" is one run, but a dot in first place starts a number run.
bool is_word_char(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '.'; }
bool is_number_char(unsigned char c) { return is_digit(c) || c == '.'; }
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// Byte length of the multibyte character at p, or 0 for a single byte.
unsigned mb_len(const CharSet* cs, const char* p, const char* e) {
    if (!cs || !cs->cset->ismbchar) return 0;
    const unsigned m = cs->cset->ismbchar(cs, p, e);
    // An answer of 1 also becomes 0, so callers can take any nonzero value as a multibyte step of
    // at least two bytes.
    return m >= 2 ? m : 0;
}

// The end of the text: its length, or its first zero byte.
const char* text_end(const char* text, int32_t len) {
    // Returning the start itself makes the range empty, so the scan loops never run.
    if (!text || len <= 0) return text;
    const void* z = std::memchr(text, 0, static_cast<size_t>(len));
    return z ? static_cast<const char*>(z) : text + len;
}

// The distinct-word table: len/4 buckets (at least 2) chained newest first.
struct WordTable {
    std::vector<Word> words;
    std::vector<int32_t> next;
    std::vector<int32_t> heads;

    explicit WordTable(int32_t text_len)
        : heads(static_cast<size_t>(text_len / 4 > 2 ? text_len / 4 : 2), -1) {}

    static uint32_t hash(const char* s, int32_t n) {
        uint32_t h = 0;
        for (int32_t i = 0; i < n && s[i]; ++i)
            h = (h * 37) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[i])));
        // The remainder is taken signed, so a negative h wraps to a large unsigned value. The hash
        // decides the order take() returns, so changing it reorders results.
        return static_cast<uint32_t>(static_cast<int32_t>(h) % 1048583);
    }

    void add(const char* s, int32_t n) {
        const size_t b = hash(s, n) % heads.size();
        for (int32_t i = heads[b]; i >= 0; i = next[static_cast<size_t>(i)]) {
            Word& w = words[static_cast<size_t>(i)];
            // The comparison is bytewise: "Cat" and "cat" are separate words unless the caller
            // passes one spelling.
            if (w.len == n && std::memcmp(w.text, s, static_cast<size_t>(n)) == 0) {
                // The count stops at 65535 instead of wrapping.
                if (w.count < 65535) ++w.count;
                return;
            }
        }
        words.push_back({s, n, 1});
        next.push_back(heads[b]);
        // next grows in step with words, so one index serves both; the old head was saved in next
        // before being replaced here.
        heads[b] = static_cast<int32_t>(words.size() - 1);
    }

    // The chains joined, the last bucket's first, each newest first.
    std::vector<Word> take() {
        std::vector<Word> out;
        out.reserve(words.size());
        for (size_t b = heads.size(); b-- > 0;)
            for (int32_t i = heads[b]; i >= 0; i = next[static_cast<size_t>(i)]) out.push_back(words[static_cast<size_t>(i)]);
        return out;
    }
};

// Walks the vocabulary's trie over [p, e), feeding bytes through fold while
// take accepts them. A word met at a node counts when ends(q) holds for the
// byte position after it. Answers the last counted word's number and sets
// its length; q is left where the walk stopped.
template <class Take, class Fold, class Ends>
int32_t walk(const VocableTable* voc, const char* p, const char* e, const char*& q, int32_t& len, Take take,
             Fold fold, Ends ends) {
    int32_t node = 0, found = -1;
    for (q = p; q < e && take(static_cast<unsigned char>(*q)); ++q) {
        const int32_t child = voc_child(voc, node, fold(static_cast<unsigned char>(*q)));
        if (child < 0) break;
        node = child;
        const int32_t w = voc->nodes[static_cast<size_t>(node)].word;
        // The walk goes on after a hit, so a longer word replaces a shorter one. len is written
        // only on a hit.
        if (w >= 0 && ends(q + 1)) {
            found = w;
            len = static_cast<int32_t>(q + 1 - p);
        }
    }
    return found;
}

// The scanner of the vocabulary entry points. emit(at, word, length) gets
// the token's place in the text and, for a vocabulary word, the number of
// that word (-1 for a run taken from the text); it returns false to stop.
template <class Emit>
void scan_voc(const CharSet* cs, const char* text, int32_t len, const VocableTable* voc, int flags, Emit emit) {
    if (!voc || !text) return;
    const char* e = text_end(text, len);
    const char* p = text;
    while (p < e) {
        const unsigned m = mb_len(cs, p, e);
        if (m) {
            // Multibyte words are matched on raw bytes, without folding or a test of what follows.
            // Say AB (4 bytes) and ABC (6 bytes) both match: by default ABC is emitted and the
            // scan moves 6; SPLIT_STEP_SHORT emits ABC but moves 4; SPLIT_SHORTEST emits AB and
            // moves 4; SPLIT_BOTH emits both and moves 4.
            int32_t node = 0, shortest = -1, shortest_len = 0, longest = -1, longest_len = 0;
            for (const char* q = p; q < e;) {
                node = voc_child(voc, node, static_cast<unsigned char>(*q++));
                if (node < 0) break;
                const int32_t w = voc->nodes[static_cast<size_t>(node)].word;
                if (w < 0) continue;
                if (shortest < 0) {
                    shortest = w;
                    shortest_len = static_cast<int32_t>(q - p);
                    if ((flags & SPLIT_BOTH) && !emit(p, w, shortest_len)) return;
                    if (flags & SPLIT_SHORTEST) {
                        longest = w;
                        longest_len = shortest_len;
                        break;
                    }
                }
                longest = w;
                longest_len = static_cast<int32_t>(q - p);
            }
            if (shortest < 0) {
                // No word starts here, so one whole character is skipped, keeping the scan on
                // character boundaries.
                p += m;
                continue;
            }
            // Under SPLIT_BOTH the shortest is already out; equal lengths mean the same word,
            // which must not be emitted twice.
            if ((!(flags & SPLIT_BOTH) || longest_len != shortest_len) && !emit(p, longest, longest_len)) return;
            p += (flags & (SPLIT_BOTH | SPLIT_STEP_SHORT)) ? shortest_len : longest_len;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (is_letter(c) || c == '_') {
            const char* q = p;
            if (flags & SPLIT_ASCII_RUNS) {
                while (q < e && is_word_char(static_cast<unsigned char>(*q))) ++q;
                if (!emit(p, -1, static_cast<int32_t>(q - p))) return;
                p = q;
                continue;
            }
            int32_t wl = 0;
            // Letters are folded to capitals, so only capital entries match. A word counts only if
            // no letter follows: CAT is found in "cat9", not in "cats".
            const int32_t w = walk(voc, p, e, q, wl, is_word_char, upper,
                                   [e](const char* at) { return at == e || !is_letter(static_cast<unsigned char>(*at)); });
            if (w >= 0) {
                if (!emit(p, w, wl)) return;
                p += wl;
                continue;
            }
            // Steps over the byte that stopped the walk, then the remaining letters, so a word's
            // tail is not tried as a new word. Since p holds a word character, this moves at least
            // one byte.
            p = q < e && is_word_char(static_cast<unsigned char>(*q)) ? q + 1 : q;
            while (p < e && is_letter(static_cast<unsigned char>(*p))) ++p;
        } else if (is_number_char(c)) {
            const char* q = p;
            if (flags & SPLIT_NUMBER_RUNS) {
                while (q < e && is_number_char(static_cast<unsigned char>(*q))) ++q;
                if (!emit(p, -1, static_cast<int32_t>(q - p))) return;
                p = q;
                continue;
            }
            int32_t wl = 0;
            // A number must match up to the end of its run: an entry 3.1 is not found in "3.14",
            // and the whole run is then skipped.
            const int32_t w = walk(voc, p, e, q, wl, is_number_char, [](unsigned char b) { return b; },
                                   [e](const char* at) { return at == e || !is_number_char(static_cast<unsigned char>(*at)); });
            if (w >= 0) {
                if (!emit(p, w, wl)) return;
                p += wl;
                continue;
            }
            while (p < e && is_number_char(static_cast<unsigned char>(*p))) ++p;
        } else {
            ++p;
        }
    }
}

}  // namespace

void each_word_by_voc_tab(const CharSet* cs, const char* text, int32_t len, const VocableTable* voc, int flags,
                          const WordVisit& visit) {
    if (!voc || len <= 0) return;
    scan_voc(cs, text, len, voc, flags, [&](const char* at, int32_t w, int32_t n) {
        // Runs are passed as written in the text, vocabulary words in the vocabulary's own
        // spelling, so case variants merge when counted.
        if (w < 0) return visit(at, n);
        const Vocable& v = voc->words[static_cast<size_t>(w)];
        return visit(v.text, v.len);
    });
}

std::vector<Word> split_text_by_voc_tab(const CharSet* cs, const char* text, int32_t len,
                                        const VocableTable* voc, int flags) {
    if (!voc || len <= 0) return {};
    WordTable table(len);
    // The callback answers true each time, so the scan runs to the end of the text.
    each_word_by_voc_tab(cs, text, len, voc, flags, [&](const char* w, int32_t n) { return table.add(w, n), true; });
    return table.take();
}

// Keeps every token in scan order with count 1, repeats included, pointing at the text's own bytes
// rather than the vocabulary's.
std::vector<Word> split_text_by_voc_tab1(const CharSet* cs, const char* text, int32_t len,
                                         const VocableTable* voc, int flags) {
    std::vector<Word> out;
    scan_voc(cs, text, len, voc, flags, [&](const char* at, int32_t, int32_t n) { return out.push_back({at, n, 1}), true; });
    return out;
}

void each_word_by_len(const CharSet* cs, const char* text, int32_t len, int32_t n, const WordVisit& visit) {
    if (n < 1 || len <= 0 || !text) return;
    const char* e = text_end(text, len);
    for (const char* p = text; p < e;) {
        const unsigned m = mb_len(cs, p, e);
        if (m) {
            const char* q = p;
            // Takes up to n characters, fewer at the end of the text or before a single byte. The
            // first pass takes the character at p, so the group is never empty.
            for (int32_t k = 0; k < n && q < e; ++k) {
                const unsigned k_len = mb_len(cs, q, e);
                if (!k_len) break;
                q += k_len;
            }
            if (!visit(p, static_cast<int32_t>(q - p))) return;
            // Moves one character, not the group: with n = 2, ABCD gives AB, BC, CD and D.
            p += m;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        const char* q = p;
        // n does not limit these runs: "9abc" gives "9", then "abc" whole.
        if (is_letter(c) || c == '_') {
            while (q < e && is_word_char(static_cast<unsigned char>(*q))) ++q;
        } else if (is_number_char(c)) {
            while (q < e && is_number_char(static_cast<unsigned char>(*q))) ++q;
        } else {
            ++p;
            continue;
        }
        if (!visit(p, static_cast<int32_t>(q - p))) return;
        p = q;
    }
}

std::vector<Word> split_text_by_len(const CharSet* cs, const char* text, int32_t len, int32_t n) {
    if (n < 1 || len <= 0 || !text) return {};
    WordTable table(len);
    each_word_by_len(cs, text, len, n, [&](const char* w, int32_t k) { return table.add(w, k), true; });
    return table.take();
}

}  // namespace zv::access
