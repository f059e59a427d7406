// CONTAINS patterns: the text a full-text search is given, parsed into a
// tree of words and operators, and evaluated over sorted position lists.
//
// Grammar: a word is an identifier (letters, digits, '_', '$', '#' and
// multibyte characters, not starting with a digit), a double-quoted
// identifier ("" for a quote inside) or a number (digits with at most one
// '.'); a quoted string is not a word. [word] is an optional word. '&', ','
// (both AND), '|' (OR) and '^' (AND NOT) bind equally and group from the
// left; '-' (AND NOT) binds more loosely and also groups from the left;
// parentheses group. So a - b & c is a AND NOT (b AND c), and a | b & c is
// (a OR b) AND c. Two words side by side are a syntax error.
//
// Evaluation: a word gives the positions of the rows holding it; x & y the
// rows in both; x | y the rows in either; x ^ y the rows of x not in y. An
// optional word on the right of & never narrows the rows (x & [w] is x): a
// pattern is also tested on each row alone, by reading its text (without an
// index, and on every row an index search fetches), and there w cannot
// depend on whether other rows hold it. Alone or on the left an optional
// word is a word. The right side of & and ^ is not looked up when the left
// is empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/ns.h"

namespace zv::types { struct CharSet; }

namespace zv::access {

using zv::types::CharSet;

enum class PatKind : char { WORD = 't', OPTIONAL = '[', AND = '&', OR = '|', MINUS = '^' };

struct TextPattern {
    PatKind kind;
    std::string word;  // WORD and OPTIONAL: the word as written
    std::unique_ptr<TextPattern> left, right;
};

// Most words and operators of one pattern, and most nested parentheses.
constexpr int PATTERN_TOKENS_MAX = 4096;
constexpr int PATTERN_DEPTH_MAX = 64;

// The tree of a pattern in character set cs; null for a text of blanks
// only. ERR_PARSE for a syntax error (also past the limits above),
// ERR_UNEXPECTED_SYMBOL for a character no token starts with.
std::unique_ptr<TextPattern> parse_text_pattern(const CharSet* cs, const char* text, size_t len);

// The positions a pattern gives, ascending and distinct; lookup answers a
// word's positions, ascending and distinct.
using WordLookup = std::function<std::vector<uint64_t>(const std::string& word)>;
std::vector<uint64_t> eval_text_pattern(const TextPattern* p, const WordLookup& lookup);

}  // namespace zv::access
