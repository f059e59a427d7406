// Regular-expression functions on CHAR. Each call takes its texts in the
// form PCRE reads (RxText), compiles the pattern once (RxPattern), walks the
// matches (RxScan) and writes its result. The shorter forms fill in the
// defaults and call the full routine of their function.
#include "types/str_regexp.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

#include "runtime/mem.h"
#include "types/str_func.h"
#include "types/str_regexp_pcre.h"
#include "types/charset/cs_convert.h"
#include "types/type_buf.h"
#include "types/type_nchar.h"

namespace zv::types {

namespace {

// How this call's texts reach PCRE, from the thread's database set.
struct RxSet {
    bool utf8;     // characters of several bytes: UTF-8 text, positions in characters
    bool convert;  // the set is not UTF-8: texts converted to UTF-8 and results back
};

RxSet rx_set() {
    const CharSet* cs = thd_charset();
    bool multi = cs->mbmaxlen > 1;
    return RxSet{multi, multi && !cs_same_set(cs, cs_utf8())};
}

// A text as PCRE reads it; a converted copy is freed with it.
struct RxText {
    ConvText conv;
    const char* p;
    uint32_t len;

    RxText(const ZVVar* v, bool convert)
        : conv(convert ? dbs2nutf(var_data(v), static_cast<int>(var_len(v)), nullptr, 0)
                       : ConvText{var_data(v), static_cast<int>(var_len(v)), nullptr}),
          p(conv.text),
          len(static_cast<uint32_t>(conv.len)) {}
};

int compile_options(int options, RxSet set) { return set.utf8 ? options | PCRE_UTF8 : options; }

// A position or occurrence argument: NULL and values below 1 count as 1.
int64_t count_arg(const ZVVar* v) {
    if (var_is_null(v)) return 1;
    int64_t n = arg_i4(v);
    return n < 1 ? 1 : n;
}

// Byte offset at which the search for a position (from 1) begins; len + 1
// when the subject has fewer characters, where searches find nothing.
uint32_t start_offset(const RxText& s, RxSet set, int64_t pos) {
    uint64_t off = static_cast<uint64_t>(pos - 1);
    if (set.utf8) {
        const CharSet* u = cs_utf8();
        off = u->cset->charpos(u, s.p, s.p + s.len, off);
    }
    return off > s.len ? s.len + 1 : static_cast<uint32_t>(off);
}

// The number of characters before byte offset off, plus one.
int32_t position_of(const RxText& s, RxSet set, int off) {
    if (!set.utf8) return off + 1;
    const CharSet* u = cs_utf8();
    return static_cast<int32_t>(u->cset->numchars(u, s.p, s.p + off)) + 1;
}

// Sets a text result from UTF-8 bytes (converted to the database set) or
// from database-set bytes. Only UTF-8 bytes may lie in the result's own
// buffer: they are converted into a copy first.
void set_text(ZVVar* result, const char* p, uint32_t n, RxSet set) {
    if (!set.convert || n == 0) {
        var_set_bytes(result, n ? p : "", n);
        return;
    }
    ConvText r = ccs2ndbs(cs_utf8(), p, static_cast<int>(n), nullptr, 0);
    var_set_bytes(result, r.text, static_cast<uint32_t>(r.len));
}

// Finds the occurrence-th match of the full argument list (subject,
// pattern, position, occurrence, match parameter) and hands the subject and
// the match to found; false when there are fewer matches.
template <class Found>
bool nth_match(ZVVar* args, RxSet set, Found found) {
    RxText subj(&args[0], set.convert);
    RxText pat(&args[1], set.convert);
    RxPattern re(pat.p, pat.len, compile_options(parse_option(&args[4]), set));
    RxScan scan(re, subj.p, subj.len, start_offset(subj, set, count_arg(&args[2])));
    for (int64_t n = count_arg(&args[3]); n > 0; --n) {
        if (!scan.next()) return false;
    }
    found(subj, scan.ov);
    return true;
}

// Calls a full routine with the n arguments given and defaults for the
// rest: INTEGER cells for positions and counts, NULL for the match
// parameter.
void call_full(OpFn full, const ZVVar* args, int n, ZVVar* result, std::initializer_list<int32_t> counts) {
    ZVVar cells[6] = {};
    for (int i = 0; i < n; ++i) var_head_copy(&cells[i], &args[i]);
    for (int32_t c : counts) var_set<int32_t>(&cells[n++], c);
    full(cells, result);
}

// The result of REGEXP_REPLACE, built in the result cell's owned buffer.
struct OutText {
    ZVVar* cell;
    uint32_t n = 0;

    void reserve(uint64_t size) {
        if (size > 8 && size <= VAR_MAX_LEN) var_room(cell, static_cast<uint32_t>(size));
    }
    void put(const char* p, uint32_t k) {
        if (k == 0) return;
        uint64_t need = uint64_t{n} + k;
        check_text_len(need);
        char* b = var_room_keep(cell, static_cast<uint32_t>(need), n);
        std::memcpy(b + n, p, k);
        n += k;
    }
};

void replace(ZVVar* args, ZVVar* result, int options, int64_t pos, int64_t count) {
    if (args_null(args, 3)) {
        var_set_null(result);
        return;
    }
    RxSet set = rx_set();
    RxText src(&args[0], set.convert);
    RxText pat(&args[1], set.convert);
    RxText rep(&args[2], set.convert);
    RxPattern re(pat.p, pat.len, compile_options(options, set));
    OutText out{result};
    out.reserve(uint64_t{src.len} + 3 * uint64_t{rep.len});
    RxScan scan(re, src.p, src.len, start_offset(src, set, pos));
    uint32_t copied = 0;
    for (int64_t done = 0; done < count && scan.next(); ++done) {
        out.put(src.p + copied, static_cast<uint32_t>(scan.ov[0]) - copied);
        out.put(rep.p, rep.len);
        copied = static_cast<uint32_t>(scan.ov[1]);
    }
    out.put(src.p + copied, src.len - copied);
    if (set.convert) {
        set_text(result, result->buf, out.n, set);
    } else if (out.n <= 8) {
        SetStrVar(result, out.n ? result->buf : "", out.n);
    } else {
        var_set_in_buf(result, out.n);
    }
}

constexpr int32_t REPLACE_MANY = 9999999;

void like(ZVVar* args, ZVVar* result, int options) {
    if (args_null(args, 2)) {
        var_set_bool(result, BOOL_UNKNOWN);
        return;
    }
    RxSet set = rx_set();
    RxText subj(&args[0], set.convert);
    RxText pat(&args[1], set.convert);
    RxPattern re(pat.p, pat.len, compile_options(options, set));
    int ov[RX_OVECTOR];
    var_set_bool(result, rx_exec(re, subj.p, subj.len, 0, 0, ov) ? BOOL_TRUE : BOOL_FALSE);
}

}  // namespace

int parse_option(const ZVVar* param) {
    int options = PCRE_DOTALL;
    const char* p = var_data(param);
    for (uint32_t i = 0, n = var_len(param); i < n; ++i) {
        switch (p[i]) {
            case 'c': case 'C': options &= ~PCRE_CASELESS; break;
            case 'i': case 'I': options |= PCRE_CASELESS; break;
            case 'm': case 'M': options |= PCRE_MULTILINE; break;
            case 'n': case 'N': options &= ~PCRE_DOTALL; break;
            case 'x': case 'X': options |= PCRE_EXTENDED; break;
            default: break;
        }
    }
    return options;
}

void regexp_like2(ZVVar* args, ZVVar* result) { like(args, result, 0); }
void regexp_like3(ZVVar* args, ZVVar* result) { like(args, result, parse_option(&args[2])); }

void regexp_instr5(ZVVar* args, ZVVar* result) {
    if (args_null(args, 2)) {
        var_set_null(result);
        return;
    }
    RxSet set = rx_set();
    int32_t pos = -1;
    nth_match(args, set, [&](const RxText& s, const int* ov) { pos = position_of(s, set, ov[0]); });
    var_set<int32_t>(result, pos);
}

void regexp_instr2(ZVVar* args, ZVVar* result) { call_full(regexp_instr5, args, 2, result, {1, 1}); }
void regexp_instr3(ZVVar* args, ZVVar* result) { call_full(regexp_instr5, args, 3, result, {1}); }
void regexp_instr4(ZVVar* args, ZVVar* result) { call_full(regexp_instr5, args, 4, result, {}); }

void regexp_substr5(ZVVar* args, ZVVar* result) {
    if (args_null(args, 2)) {
        var_set_null(result);
        return;
    }
    RxSet set = rx_set();
    bool found = nth_match(args, set, [&](const RxText& s, const int* ov) {
        set_text(result, s.p + ov[0], static_cast<uint32_t>(ov[1] - ov[0]), set);
    });
    if (!found) var_set_null(result);
}

void regexp_substr2(ZVVar* args, ZVVar* result) { call_full(regexp_substr5, args, 2, result, {1, 1}); }
void regexp_substr3(ZVVar* args, ZVVar* result) { call_full(regexp_substr5, args, 3, result, {1}); }
void regexp_substr4(ZVVar* args, ZVVar* result) { call_full(regexp_substr5, args, 4, result, {}); }

void regexp_replace6(ZVVar* args, ZVVar* result) {
    replace(args, result, parse_option(&args[5]), count_arg(&args[3]), count_arg(&args[4]));
}

void regexp_replace3(ZVVar* args, ZVVar* result) { replace(args, result, 0, 1, INT64_MAX); }

void regexp_replace2(ZVVar* args, ZVVar* result) {
    ZVVar cells[3] = {};
    var_head_copy(&cells[0], &args[0]);
    var_head_copy(&cells[1], &args[1]);
    SetStrVar(&cells[2], "", 0);
    regexp_replace3(cells, result);
}

void regexp_replace4(ZVVar* args, ZVVar* result) { call_full(regexp_replace6, args, 4, result, {REPLACE_MANY}); }
void regexp_replace5(ZVVar* args, ZVVar* result) { call_full(regexp_replace6, args, 5, result, {}); }

namespace {

const MethodParam p_cc[] = {{"CHAR", &p_cc[1]}, {"CHAR", nullptr}};
const MethodParam p_ccc[] = {{"CHAR", &p_ccc[1]}, {"CHAR", &p_ccc[2]}, {"CHAR", nullptr}};
const MethodParam p_cci[] = {{"CHAR", &p_cci[1]}, {"CHAR", &p_cci[2]}, {"INTEGER", nullptr}};
const MethodParam p_ccii[] = {{"CHAR", &p_ccii[1]}, {"CHAR", &p_ccii[2]}, {"INTEGER", &p_ccii[3]},
                              {"INTEGER", nullptr}};
const MethodParam p_cciic[] = {{"CHAR", &p_cciic[1]}, {"CHAR", &p_cciic[2]}, {"INTEGER", &p_cciic[3]},
                               {"INTEGER", &p_cciic[4]}, {"CHAR", nullptr}};
const MethodParam p_ccci[] = {{"CHAR", &p_ccci[1]}, {"CHAR", &p_ccci[2]}, {"CHAR", &p_ccci[3]},
                              {"INTEGER", nullptr}};
const MethodParam p_cccii[] = {{"CHAR", &p_cccii[1]}, {"CHAR", &p_cccii[2]}, {"CHAR", &p_cccii[3]},
                               {"INTEGER", &p_cccii[4]}, {"INTEGER", nullptr}};
const MethodParam p_cccic[] = {{"CHAR", &p_cccic[1]}, {"CHAR", &p_cccic[2]}, {"CHAR", &p_cccic[3]},
                               {"INTEGER", &p_cccic[4]}, {"INTEGER", &p_cccic[5]}, {"CHAR", nullptr}};

Method regexp_methods[] = {
    {"REGEXP_LIKE", "BOOLEAN", 2, p_cc, regexp_like2, 0},
    {"REGEXP_LIKE", "BOOLEAN", 3, p_ccc, regexp_like3, 0},
    {"REGEXP_INSTR", "INTEGER", 2, p_cc, regexp_instr2, 0},
    {"REGEXP_INSTR", "INTEGER", 3, p_cci, regexp_instr3, 0},
    {"REGEXP_INSTR", "INTEGER", 4, p_ccii, regexp_instr4, 0},
    {"REGEXP_INSTR", "INTEGER", 5, p_cciic, regexp_instr5, 0},
    {"REGEXP_SUBSTR", "CHAR", 2, p_cc, regexp_substr2, 0},
    {"REGEXP_SUBSTR", "CHAR", 3, p_cci, regexp_substr3, 0},
    {"REGEXP_SUBSTR", "CHAR", 4, p_ccii, regexp_substr4, 0},
    {"REGEXP_SUBSTR", "CHAR", 5, p_cciic, regexp_substr5, 0},
    {"REGEXP_REPLACE", "CHAR", 2, p_cc, regexp_replace2, 0},
    {"REGEXP_REPLACE", "CHAR", 3, p_ccc, regexp_replace3, 0},
    {"REGEXP_REPLACE", "CHAR", 4, p_ccci, regexp_replace4, 0},
    {"REGEXP_REPLACE", "CHAR", 5, p_cccii, regexp_replace5, 0},
    {"REGEXP_REPLACE", "CHAR", 6, p_cccic, regexp_replace6, 0},
};

}  // namespace

TypeRows get_regexp_rows() {
    return TypeRows{nullptr, 0, regexp_methods, static_cast<int>(std::size(regexp_methods)), nullptr, 0};
}

}  // namespace zv::types
