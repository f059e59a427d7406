// Vocabularies: named word lists that drive the cutting of text into words
// (words.h). A vocabulary's source is NAME.TXT in the vocabulary directory
// (words separated by blanks, tabs and line ends, ASCII letters taken in
// upper case); compiling it writes NAME.VOC, the sorted words and a byte trie
// over them; loading reads NAME.VOC once into a VocableTable kept for the
// life of the process.
//
// Names are identifiers (letters, digits, '_', '$', '#' and bytes of
// multibyte characters; not starting with a digit; at most 128 bytes), so a
// name never reaches outside the vocabulary directory.
//
// Thread safety: loads serialise on one mutex; a loaded table is never
// changed or freed, so any number of threads read it without locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/ns.h"

namespace zv::access {

// The vocabulary directory, "./VOCAB" (start-up creates it). Tests point it
// at their own folder before any vocabulary is used.
extern const char* g_voc_dir;

// One word: its bytes inside VocableTable::text and its length.
struct Vocable {
    const char* text;
    int32_t len;
};

// One trie node: the number of the word its prefix spells (-1 when none),
// and its child entries children[first, first + count).
struct VocNode {
    int32_t word;
    int32_t child_count;
    int32_t first_child;
};

// One loaded vocabulary. A child entry holds the next byte in bits 0-7 and
// the child's node number in bits 8-31; each node's entries ascend by byte.
struct VocableTable {
    std::string name;            // as the first load was given it
    std::vector<char> text;      // the word bytes, then two zero bytes
    std::vector<Vocable> words;  // ascending by bytes
    std::vector<VocNode> nodes;  // node 0 is the root
    std::vector<uint32_t> children;
};

// Longest word a vocabulary holds, and most trie nodes (24-bit numbers).
constexpr int32_t VOC_WORD_MAX = 32767;
constexpr int32_t VOC_NODE_MAX = 1 << 24;

// Whether name is a vocabulary name (see above).
bool is_voc_name(const char* name);

// Why a source cannot be compiled.
enum class VocBuild { OK, WORD_TOO_LONG, TOO_MANY_NODES };

// The compiled file image of a vocabulary source (its text up to a zero
// byte; ASCII letters are upper-cased in place). Thread-safe, raises
// nothing: the server's compiler and the vocabulary tool (tools/) share it.
VocBuild build_vocable_image(std::string& source, std::string& image);

// Compiles NAME.TXT into NAME.VOC (written whole through a temporary file
// and a rename), then loads it when load is true. Raises ERR_VOC_NAME for a
// name that is no identifier, ERR_VOC_SRC_OPEN when the source cannot be
// read, ERR_VOC_FORMAT for a source with a word longer than VOC_WORD_MAX or
// more than VOC_NODE_MAX trie nodes, ERR_VOC_CREATE when the compiled file
// cannot be written. Compiles run one at a time.
void compile_vocable_table(const char* name, bool load);

// The table of that name (ASCII case ignored), loaded on first use. Returns
// null for a null name, and records (SetErr, level 11) without raising
// ERR_VOC_NAME, ERR_VOC_MISSING (no compiled file) or ERR_VOC_FORMAT (any
// field out of bounds or a short file) and returns null; a failed load
// leaves nothing behind.
const VocableTable* load_vocable_table(const char* name);

// The same for a caller that needs the vocabulary: raises ERR_VOC_NAME,
// ERR_VOC_FORMAT or ERR_VOC_MISSING with the name instead of returning null.
const VocableTable* need_vocable_table(const char* name);

// The child of node n for byte c, or -1.
int32_t voc_child(const VocableTable* voc, int32_t n, uint8_t c);

}  // namespace zv::access
