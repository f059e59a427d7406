// The words a full-text index keeps for a document, and the matching of a
// document against a pattern by reading its text, which gives the rows a
// search through the index gives.
//
// A document is cut with the index's vocabulary when it has one (flags
// SPLIT_STEP_SHORT), else into pieces of word_len characters (no word when
// word_len < 1). ASCII letters are upper-cased, so that words match
// whatever their case in the document or the pattern; a word longer than
// FT_WORD_MAX bytes is cut at the last character boundary within it. A
// pattern's word is looked up with the same folding and cut, and matches
// every kept word that begins with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/fulltext/pattern.h"
#include "access/fulltext/vocab.h"

namespace zv::access {

// The multibyte word length of a text read without a full-text index, and
// of an index given neither a vocabulary nor a word length.
constexpr int32_t FT_DEFAULT_WORD_LEN = 2;

// The print of a document's text (its bytes as stored), at least
// FT_PRINT_MIN: postings carry the print of the text whose words made
// them, so that a reader holding a row version whose text has that print
// knows the words of that version without cutting its text again.
uint64_t ft_text_print(const char* text, size_t len);
// The distinct kept words of a document, ascending.
std::vector<std::string> ft_doc_words(const CharSet* cs, const char* text, int32_t len, const VocableTable* voc,
                                      int32_t word_len);
// A pattern's word as it is looked up.
std::string ft_query_word(const CharSet* cs, const std::string& word);
// Whether the document's kept words (ascending) match the pattern.
bool ft_words_match(const std::vector<std::string>& doc_words, const TextPattern* p, const CharSet* cs);

// The settings text of a full-text index, which text CONTAINS on its
// column carries: the word length, then ',' and the vocabulary's name when
// it has one.
std::string ft_settings_text(const VocableTable* voc, int32_t word_len);
// Text CONTAINS (g_access_up.text_match): whether the text, in the calling
// thread's character set, cut into words by the settings (null: no
// vocabulary and FT_DEFAULT_WORD_LEN; a vocabulary that cannot be loaded:
// none, as for its index), matches the pattern. ERR_PARSE for a pattern
// that does not parse; a blank pattern matches nothing.
bool ft_text_match(const char* text, uint32_t len, const char* pattern, uint32_t plen, const char* settings,
                   uint32_t slen);

}  // namespace zv::access
