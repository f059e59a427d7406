// The document tokenizers: a text cut into tokens by a full-text
// vocabulary, appended as records (token, offset or count, length, NULL)
// to a nested table the caller passes. tokens1 gives every token in text
// order with its byte offset; tokens2 each distinct token with its number
// of occurrences. Offsets and lengths count bytes of the database
// character set, in which the text is cut as it stands.
//
// The vocabulary is named by an identifier and read from the vocabulary
// directory only, so a name never leads to another file.
#include <cstdint>
#include <string>
#include <vector>

#include "access/fulltext/vocab.h"
#include "access/fulltext/words.h"
#include "pl/builtin/pl_bldin.h"
#include "pl/pl_routine.h"
#include "pl/run/pl_cell.h"
#include "pl/run/pl_coll.h"
#include "runtime/mem.h"
#include "runtime/thd.h"
#include "types/charset/cs_convert.h"
#include "types/type_lob.h"

namespace zv::pl {

namespace {

constexpr int32_t TOKEN_FIELDS = 4;

// The nested table the third parameter leads to (itself or through its
// reference), or null when it holds none.
ZVVar* token_table(ZVVar* arg) {
    ZVVar* c = cell_deref(arg);
    if (var_is_null(c) || !(c->len & VAR_OBJ) || !c->v.ptr) return nullptr;
    return *static_cast<const uint32_t*>(c->v.ptr) == OBJ_TAB ? c : nullptr;
}

// The document's whole content, loaded into hold (released by the
// caller). The installed declarations make the parameter a CLOB, so a CHAR
// argument arrives converted to one.
bool doc_bytes(const ZVVar* v, ZVVar* hold, const char** text, int32_t* len) {
    const Blob* h = zv::types::lob_handle(v);
    if (!h || !zv::types::lob_readable(h)) return false;
    zv::types::lob_load(h, hold);
    if (var_is_null(hold)) return false;
    *text = var_data(hold);
    *len = static_cast<int32_t>(var_len(hold));
    return true;
}

// Cuts the text as the arguments say and appends one record per token;
// counted selects the distinct tokens with their counts.
void doc_tokens(ZVVar* args, bool counted) {
    if (var_is_null(&args[0]) || var_is_null(&args[1]) || var_is_null(&args[3])) return;
    ZVVar* table = token_table(&args[2]);
    if (!table) return;
    const zv::types::ConvText name = zv::types::dbs2nutf(var_data(&args[0]), static_cast<int>(var_len(&args[0])), nullptr, 0);
    const std::string voc_name(name.text, static_cast<size_t>(name.len));
    const zv::access::VocableTable* voc = zv::access::need_vocable_table(voc_name.c_str());
    ZVVar hold{};
    struct Release {
        ZVVar* c;
        ~Release() { cell_clear(c); }
    } release{&hold};
    const char* text = nullptr;
    int32_t len = 0;
    if (!doc_bytes(&args[1], &hold, &text, &len)) return;
    const int flags = var_get<int32_t>(&args[3]);
    const zv::types::CharSet* cs = curr_thd()->charset;
    const std::vector<zv::access::Word> words = counted ? zv::access::split_text_by_voc_tab(cs, text, len, voc, flags)
                                                        : zv::access::split_text_by_voc_tab1(cs, text, len, voc, flags);
    // A package variable's members live in the session's package memory.
    MemSwitch in((table->cap & CAP_GLOBAL) && g_pl_routines.pack_mem ? g_pl_routines.pack_mem() : curr_mem());
    for (const zv::access::Word& w : words) {
        ZVVar* rec = coll_append(table, TOKEN_FIELDS);
        ZVVar* f = zv::types::record_cells(static_cast<PlsRecord*>(rec->v.ptr));
        SetStrVar(&f[0], w.text, static_cast<uint32_t>(w.len));
        var_set<int32_t>(&f[1], counted ? static_cast<int32_t>(w.count) : static_cast<int32_t>(w.text - text));
        var_set<int32_t>(&f[2], w.len);
    }
}

}  // namespace

void ctx_doc_tokens1(ZVVar* args, ZVVar*) { doc_tokens(args, false); }

void ctx_doc_tokens2(ZVVar* args, ZVVar*) { doc_tokens(args, true); }

}  // namespace zv::pl
