// Full-text indexes over lets: the let lists every node keeps per
// partition, routing a word to its let and picking the lets a search reads
// (ft_idx_let.cpp), the table layer's insert and delete upcalls and the
// positions of a pattern's word (ft_idx.cpp), the deferred removals of deleted rows' postings
// (ft_idx_delay.cpp), the split of a full let (ft_split.cpp) and the bulk
// build (ft_build.cpp).
//
// An index has one key item, a character or large-object column. A row's
// text is cut into its distinct words by the index's settings (its
// vocabulary, else its word length: doc_words.h) and each word becomes one
// posting (word, row position) in the let holding that word's range. The
// catalog's BtIndex describes the index, with the vocabulary and word
// length; BtParti holds each partition's list of descriptors (Ftlet):
// u32 gstore, u16 length L of the let's lowest word, the word (the first
// row of the let; empty for the first let of a partition, which starts with
// the sentinel). A word goes to the last let whose lowest word lies
// strictly below it. Let-level operations run where the let's usable copy
// lives, which in this build is this node: another raises ERR_NO_SUPPORT.
//
// Postings follow rows as B-tree entries do: an insert adds the row's
// postings at once; a delete (also the delete half of an update) removes
// them once every snapshot sees the delete's commit (a rolled-back
// insert's postings stay). Postings therefore name a superset of the rows
// holding their words. Each posting carries the print of the text whose
// words made it (ftlet.h): a reader whose row version's text has that
// print knows the version holds the word; of any other it must read the
// text.
//
// Locks: a partition's let list is guarded by the B-tree's list lock (S
// routing and picking, X loading and splitting). Every function runs in a
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/btree/btidx.h"
#include "access/fulltext/ftlet.h"

namespace zv::types { struct CharSet; }

namespace zv::access {

struct Record;

// --- Let lists (ft_idx_let.cpp) ----------------------------------------

// The descriptor of a let whose lowest word is word.
std::vector<uint8_t> make_ftlet(std::string_view word, uint32_t gstore);
// (Re)builds the let list of a partition from its gstore chain (0: empty),
// formatting empty lets.
void open_ftidx_parti(BtIndex* idx, int parti, uint32_t first_gstore);
// The let a word goes to: the last one whose lowest word lies strictly
// below it, else the first.
BtLetLoc get_ftlet(BtIndex* idx, int parti, std::string_view word);
// The lets that can hold the word or words beginning with it: from the
// let the word routes to through every later let whose lowest word is at
// most the word or begins with it.
BtLetLocs pick_ftlets(BtIndex* idx, int parti, std::string_view word);

// --- Index level (ft_idx.cpp) ------------------------------------------

// The words the index keeps for a row (its key column's text, in
// character set cs), ascending; none for a NULL or empty text. With print,
// also the print of that text (ft_text_print; FT_PRINT_NONE when NULL).
std::vector<std::string> ftidx_row_words(const Index* idx, const Record* rec, const CharSet* cs,
                                         uint64_t* print = nullptr);
// The table layer's upcalls. ERR_DISK_SPACE when one row's words have made
// 50 let splits and a let is still full.
void insert_ftidx(const Index* idx, const Record* rec, RowPos pos);
void delete_ftidx(const Index* idx, const Record* rec, RowPos pos);
// Fills a new (or emptied) index from the postings of every stored
// version of t's rows, sorted (through temporary files past the sort's
// memory) and written into lets page by page, each page logged whole
// (ft_build.cpp). A failed build leaves the index empty, its chain back to
// the head let. A partitioned index raises ERR_NO_SUPPORT, and so do rows
// held on other nodes.
void build_fullt_index(const Index* idx, const Table* t);
// Test hook: called as the build closes each let (1 the head let, 2 the
// next, ...), so a test can see the lets made or stop there as a crash
// would.
extern void (*ft_bulk_let_hook)(int let);
// The bytes of pages after which the build closes a let where a word ends
// (0: 3/5 of a let's store). Tests lower it so that a small table fills
// several lets.
extern uint64_t ft_bulk_let_bytes;
// Appends to out the postings of a pattern's word (folded and cut as the
// index keeps words: ft_query_word) and of the words that begin with it,
// in every partition (not sorted, a position maybe repeated).
void ftidx_get_rowposs(const Index* idx, const std::string& word, std::vector<FtPosting>& out);
// The let's own check (ftlet_check) of every let of the index: "" or the
// first fault.
std::string ftidx_check(const Index* idx);

// --- Deferred removals (ft_idx_delay.cpp) --------------------------------

// At the commit of the calling transaction, queues the removal of the
// postings (word, pos) of the words of the index's partition parti, due
// once no active snapshot can see the row's old version. A posting stands
// for every version of its row that holds its word: a due removal keeps it
// when the row's newest version holds the word or was written by a
// transaction some snapshot does not see yet. A crash loses the queue:
// the postings stay, and readers test the rows again.
void queue_ftidx_delete(const Index* idx, int parti, RowPos pos, const std::vector<std::string>& words);
// Runs up to max due removals (-1: all), oldest commit first; returns how
// many ran. A removal that raises is tried again later, at most three
// times, and the error raised. Thread-safe.
int run_ftidx_deletes(int max);
bool ftidx_deletes_due();
// Drops the queued removals of an index about to be freed, after waiting
// for those under way.
void forget_ftidx_deletes(const BtIndex* idx);
// Drops every queued removal, after waiting for those under way: for when
// the database the queue was made for goes away under it.
void forget_all_ftidx_deletes();

// --- Let splits (ft_split.cpp) -----------------------------------------

// Splits the let of gstore in two when its split count still is split_num
// (else another caller split it: nothing to do; the caller routes again
// either way), on this node, which holds the let's usable copy and masters
// its gstore. A let of fewer than three rows raises ERR_DISK_SPACE; on any
// error the let stays as it was.
void sys_split_ftlet(BtIndex* idx, int parti, uint32_t gstore, uint32_t split_num);

}  // namespace zv::access
