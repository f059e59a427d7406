// The walk over the code and the rendering of each instruction by its
// listing form (pl_op.def). An exception table is rendered, and its handlers
// queued, as soon as its PUSH_FRAME (or the entry word) is met, so that a
// path running on behind the jump over the table stops at the table
// instead of reading its words as instructions.
#include "pl/disasm/pl_disasm.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/registry/mt_registry.h"
#include "catalog/registry/op_registry.h"
#include "pl/builtin/pl_bldin.h"
#include "pl/pl_routine.h"
#include "runtime/mem.h"
#include "types/numeric.h"

namespace zv::pl {

namespace {

// Output is bounded by the buffer: text beyond 511 characters is cut by vsnprintf, so a long SQL
// text or name shortens the line instead of overrunning it.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// A format of the table filled with up to five numbers.
std::string format_table(const char* fmt, const int32_t* w) {
    // The five words are passed whatever fmt uses, and printf ignores surplus arguments. The
    // caller must therefore supply an array of five, as run does with its zero-filled w.
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, w[0], w[1], w[2], w[3], w[4]);
    return buf;
}

// State of one listing. lines and seen run parallel, indexed by code index, and must be sized to
// limit before set or listed is called, since neither checks its index. work holds the indexes
// whose paths are still to be followed.
struct Walk {
    const Procedure* p;
    int32_t limit;                   // indexes listed are below it
    std::vector<std::string> lines;  // empty: not listed yet
    std::vector<bool> seen;
    std::vector<int32_t> work;

    bool listed(int32_t i) const { return seen[static_cast<size_t>(i)]; }
    void set(int32_t i, std::string text) {
        lines[static_cast<size_t>(i)] = std::move(text);
        seen[static_cast<size_t>(i)] = true;
    }
    // Out-of-range targets are dropped here, so callers may pass operands unchecked. An index can
    // be queued twice before it is listed; run tests again after popping it.
    void queue(int32_t i) {
        if (i >= 0 && i < limit && !listed(i)) work.push_back(i);
    }
    // The pool text at off, up to its first zero byte.
    const char* pool_text(int32_t off) const {
        if (off < 0 || off + 4 > p->pool_len) return "";
        return pool_bytes_at(p->pool, off);
    }
    // The table at xp (its size line and a line per pair), its handlers
    // queued; a TSQL block's index is its CATCH code instead.
    void table(int32_t xp) {
        if (xp <= 0 || xp >= limit) return;
        if (p->tsql) return queue(xp);
        // Several frames may name the same table; it is rendered, and its handlers queued, once.
        if (listed(xp)) return;
        const int32_t n = static_cast<int32_t>(p->code[xp]);
        set(xp, format("EXTAB: SIZE(%d)", n));
        // Pair i starts at xp + 1 + 2 * i: a table at 40 of size 2 has its pairs at 41-42 and
        // 43-44. The loop ends when a pair would reach limit, whatever size the table claims.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t at = xp + 1 + 2 * i;
            if (at + 1 >= limit) break;
            const int32_t id = static_cast<int32_t>(p->code[at]);
            const int32_t h = static_cast<int32_t>(p->code[at + 1]);
            set(at, format("WHEN EX %d THEN %d", id, h));
            // A handler may be reachable through the table alone, with no jump leading to it, so
            // without this its code could be left out of the listing.
            queue(h);
        }
    }
    std::string render(const OpInfo& info, const int32_t* w) const;
    void run(int32_t start);
};

std::string Walk::render(const OpInfo& info, const int32_t* w) const {
    const char* m = info.mnemonic;
    switch (info.form) {
    case OpForm::NUM: return format("%s %d", m, w[0]);
    case OpForm::FMT:
    case OpForm::FRAME:
    case OpForm::RETURN:
    case OpForm::GOTO: return format_table(info.fmt, w);
    // Three-valued: a positive word is true, zero is false, a negative one is unknown.
    case OpForm::BOOL: return format("%s %s", m, w[0] > 0 ? "TRUE" : w[0] == 0 ? "FALSE" : "UNKNOW");
    case OpForm::BIGINT:
        // The low word comes first and goes through uint32_t so that its sign does not spread into
        // the high half: words -1 and 0 give 4294967295, not -1.
        return format("%s %" PRId64, m, static_cast<int64_t>(static_cast<uint32_t>(w[0]) | static_cast<uint64_t>(w[1]) << 32));
    case OpForm::FLOAT: {
        float f;
        std::memcpy(&f, &w[0], 4);
        return format("%s %.6g", m, static_cast<double>(f));
    }
    case OpForm::DOUBLE: {
        const uint64_t bits = static_cast<uint32_t>(w[0]) | static_cast<uint64_t>(w[1]) << 32;
        double d;
        std::memcpy(&d, &bits, 8);
        return format("%s %.16g", m, d);
    }
    case OpForm::NUMERIC: {
        char text[NUMERIC_STR_SIZE] = "";
        if (w[0] >= 0 && w[0] + 4 <= p->pool_len) {
            const uint32_t n = pool_len_at(p->pool, w[0]);
            // The length stored in the pool is checked before the bytes are read as a Decimal;
            // outside 1 to DEC_SIZE the text stays empty.
            if (n >= 1 && n <= DEC_SIZE)
                numeric2str(reinterpret_cast<const Decimal*>(pool_bytes_at(p->pool, w[0])), static_cast<int32_t>(n), text);
        }
        return format("%s %s", m, text);
    }
    case OpForm::POOL_TEXT: return format("%s '%s'", m, pool_text(w[0]));
    case OpForm::POOL_NAME: return format("%s %s", m, pool_text(w[0]));
    case OpForm::CURSOR:
        return format("%s (%s) (%s) PN(%d)", m, w[0] < 0 ? "" : pool_text(w[0]),
                      w[1] >= 0 && w[1] + POOL_SQL_HEAD + 4 <= p->pool_len ? pool_sql_text(p->pool, w[1]) : "",
                      w[2] & CURSOR_MAX_PAIRS);
    case OpForm::DYNA_CURSOR: return format("%s (%s) PN(%d)", m, pool_text(w[0]), w[1]);
    case OpForm::DML:
        return format("%s(%s,%d)", m, w[0] >= 0 && w[0] + POOL_SQL_HEAD + 4 <= p->pool_len ? pool_sql_text(p->pool, w[0]) : "",
                      w[1]);
    case OpForm::CALL: {
        // The two operand words hold a pointer in this process, followed below for the name, so
        // the RoutineRef must still be alive when the image is listed.
        const uint64_t bits = static_cast<uint32_t>(w[0]) | static_cast<uint64_t>(w[1]) << 32;
        const auto* callee = reinterpret_cast<const RoutineRef*>(bits);
        return format(info.fmt, callee && callee->name ? callee->name : "");
    }
    case OpForm::SYS_CALL: {
        // The first word chooses the registry for the number in the second: built-in, function, or
        // otherwise operator. A number that finds no entry prints as "?".
        if (static_cast<uint32_t>(w[0]) == SYS_CALL_BLDIN) {
            const char* name = bldin_name(static_cast<uint32_t>(w[1]));
            return format("%s %s PN(%d) TYPE(%d)", m, name ? name : "?", w[2], w[3]);
        }
        if (static_cast<uint32_t>(w[0]) == SYS_CALL_FUNC) {
            const Method* f = w[1] >= 1 && w[1] <= buildin_mthd_count() ? get_method(w[1]) : nullptr;
            return format("%s %s PN(%d) TYPE(%d)", m, f ? f->name : "?", w[2], w[3]);
        }
        const Operator* o = w[1] >= 1 && w[1] <= buildin_op_count() ? get_operator(w[1]) : nullptr;
        return format("%s OPER(%s) PN(%d) TYPE(%d)", m, o ? o->symbol : "?", w[2], w[3]);
    }
    case OpForm::SUB_LINK: return format("%s PLAN(%d) TYPE(%d) PN(%d)", m, w[0], w[2], w[3]);
    case OpForm::JUMP1: return info.fmt[0] ? format_table(info.fmt, w) : format("%s %d", m, w[0]);
    case OpForm::JUMP2: return info.fmt[0] ? format_table(info.fmt, w) : format("%s %d ELSE %d", m, w[0], w[1]);
    case OpForm::TEST_IN: return format("%s TID=%d VAL_NUM=%d ", m, w[0], w[1]);
    default: break;
    }
    return m;
}

void Walk::run(int32_t start) {
    queue(start);
    while (!work.empty()) {
        int32_t pc = work.back();
        work.pop_back();
        while (pc >= 0 && pc < limit && !listed(pc)) {
            const int32_t at = pc++;
            const uint32_t op = p->code[at];
            const OpInfo& info = op_info(op);
            // Such a word gets no line and is not marked as listed; the path moves on by one word.
            if (info.form == OpForm::NONE || info.form == OpForm::UNLISTED) continue;
            if (info.form == OpForm::SKIP) {
                if (pc >= limit) break;
                // The word after the opcode holds an index, and the path resumes one past it: with
                // 30 there, at 31.
                pc = static_cast<int32_t>(p->code[pc]) + 1;
                continue;
            }
            // The last operand is at at + info.words, so an instruction at 8 with three operands
            // needs a code_len of at least 12.
            if (at + info.words >= p->code_len) break;  // its operands are not all there
            int32_t w[5] = {0, 0, 0, 0, 0};
            // At most five operands are kept for rendering, but the step to the next instruction
            // uses the full info.words.
            for (int i = 0; i < info.words && i < 5; ++i) w[i] = static_cast<int32_t>(p->code[at + 1 + i]);
            set(at, render(info, w));
            if (info.form == OpForm::RETURN) break;
            switch (info.form) {
            case OpForm::JUMP2:
                // The list is taken from its end, so w[0], queued last, is followed first.
                queue(w[1]);
                queue(w[0]);
                break;
            case OpForm::JUMP1:
                // A nested routine's entry word holds its exception table.
                if (op == OP_LCALL && w[0] >= 0 && w[0] < p->code_len) {
                    // For a call to 50, word 50 gives the table's index and the code starts at 51.
                    table(static_cast<int32_t>(p->code[w[0]]));
                    queue(w[0] + 1);
                    break;
                }
                queue(w[0]);
                break;
            // This does not end the path: the walk also goes on with the words behind the jump.
            case OpForm::GOTO: queue(w[0]); break;
            case OpForm::FRAME: table(w[0]); break;
            default: break;
            }
            pc = at + 1 + info.words;
        }
    }
}

// The copy belongs to the current memory context and ends in a zero byte that len does not count.
char* keep_text(const std::string& s, int32_t* len) {
    char* out = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(s.size() + 1)));
    std::memcpy(out, s.c_str(), s.size() + 1);
    if (len) *len = static_cast<int32_t>(s.size());
    return out;
}

}  // namespace

char* disassemble_proc(const Procedure* p, int32_t* len) {
    const std::string name = p->name ? std::string(" ") + p->name : "";
    if (!p->valid) return keep_text("\r\nProcedure" + name + ": Invalid\r\n", len);
    if (!p->code || p->pos_count == 0) return keep_text("\r\nProcedure" + name + ": No code\r\n", len);
    Walk w{p, 0, {}, {}, {}};
    w.limit = p->pos[p->pos_count - 1].last + 100;
    if (w.limit > p->code_len) w.limit = p->code_len;
    // A negative limit would turn into a huge size in the casts below.
    if (w.limit < 0) w.limit = 0;
    w.lines.resize(static_cast<size_t>(w.limit));
    w.seen.assign(static_cast<size_t>(w.limit), false);
    // The entry word holds the index of the routine's exception table, so its code starts one word
    // later.
    w.run(p->entry + 1);
    if (p->entry >= 0 && p->entry < p->code_len) {
        w.table(static_cast<int32_t>(p->code[p->entry]));
        // -1 is refused by queue, so this call only works off the handlers that table has just
        // queued.
        w.run(-1);
    }
    std::string text = "\r\nProcedure " + (p->name ? std::string(p->name) : std::string()) + " \r\nVariables:\r\n";
    for (int32_t i = 0; i < p->var_count; ++i) text += format("\t%d\t%s\r\n", p->vars[i].slot, p->vars[i].name);
    text += "Codes:\r\n";
    // Going by index puts the lines in code order, whatever order the walk found them in.
    for (int32_t i = 0; i < w.limit; ++i) {
        if (w.listed(i)) text += format("\t%d\t%s\r\n", i, w.lines[static_cast<size_t>(i)].c_str());
    }
    return keep_text(text, len);
}

}  // namespace zv::pl
