// Cutting a text into words, for full-text indexes and their searches.
//
// With a vocabulary (vocab.h), runs of multibyte characters are cut into
// the vocabulary's words by walking its byte trie (so text without blanks,
// such as Chinese, is split into known words), and ASCII words and numbers
// are found by character class, through the vocabulary unless a flag takes
// the whole run. Without a vocabulary, every multibyte character starts a
// word of up to n characters (the words overlap), and ASCII words and numbers
// are whole runs.
//
// ASCII classes: a letter is A-Z or a-z; a word character a letter, a digit,
// '_' or '.'; a number character a digit or '.'. The character set's
// multibyte test decides which bytes start multibyte characters; in a set
// without one every byte is a character, and its bytes of 0x80 and above
// are skipped. A zero byte ends the text.
//
// The results point into the text (or, for a vocabulary word, into the
// vocabulary's own upper-cased bytes) and live as long as those do.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "access/fulltext/vocab.h"
#include "access/ns.h"

namespace zv::types { struct CharSet; }

namespace zv::access {

using zv::types::CharSet;

// One word: its bytes, its length and, from the counting entry points, its
// number of occurrences (at most 65535).
struct Word {
    const char* text;
    int32_t len;
    uint16_t count;
};

// Flags of the vocabulary entry points, for runs of multibyte characters
// (1, 2, 4) and for ASCII (8, 16).
constexpr int SPLIT_SHORTEST = 1;      // the walk stops at the first vocabulary word it meets
constexpr int SPLIT_BOTH = 2;          // emit the shortest match as well as the longest
constexpr int SPLIT_STEP_SHORT = 4;    // advance by the shortest match instead of the longest
constexpr int SPLIT_ASCII_RUNS = 8;    // a word starting with a letter or '_' is its whole run
constexpr int SPLIT_NUMBER_RUNS = 16;  // a word starting with a digit or '.' is its whole run

// The distinct words of the text found with the vocabulary, with their
// counts; empty when voc is null. The order is that of the distinct-word
// table (its last bucket first); nothing depends on it.
std::vector<Word> split_text_by_voc_tab(const CharSet* cs, const char* text, int32_t len,
                                        const VocableTable* voc, int flags);
// Every token in text order, each pointing at its place in the text, with
// count 1.
std::vector<Word> split_text_by_voc_tab1(const CharSet* cs, const char* text, int32_t len,
                                         const VocableTable* voc, int flags);
// The distinct words cut without a vocabulary, multibyte words of up to n
// characters, with their counts; empty when n < 1.
std::vector<Word> split_text_by_len(const CharSet* cs, const char* text, int32_t len, int32_t n);

// The same cuts word by word, in text order and repeats included, without
// a distinct-word table: visit(bytes, length) gets each word as the
// counting entry points above would add it (a vocabulary word as the
// vocabulary's own bytes) and returns false to stop the scan.
using WordVisit = std::function<bool(const char* text, int32_t len)>;
void each_word_by_voc_tab(const CharSet* cs, const char* text, int32_t len, const VocableTable* voc, int flags,
                          const WordVisit& visit);
void each_word_by_len(const CharSet* cs, const char* text, int32_t len, int32_t n, const WordVisit& visit);

}  // namespace zv::access
