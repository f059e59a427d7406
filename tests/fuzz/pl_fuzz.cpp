// libFuzzer entry: random text through the parser, and every anonymous
// block it yields through the compiler and the interpreter, with the loop
// guard set low and two bound parameters. The laws:
//  - compiling a tree twice gives the same code, pool and errors (the
//    compiler keeps its state out of the parse records);
//  - the disassembler lists a compiled block from its ADJ_SP;
//  - a run raises only statement errors or the loop guard's abort, and
//    leaves the thread's value stack and frames as it found them;
//  - running the code twice gives the same outcome and OUT values;
//  - the block given an OTHERS handler of its own (when it has none) ends
//    without a statement error or user exception, and with the OUT
//    values of the plain run when that raised none.
// Inputs whose compilation would look names up in the catalog (type names
// that are no built-in type, also as the elements or fields of a TYPE, CAST,
// %TYPE, %ROWTYPE, embedded SQL and cursors, analysed as they compile),
// which this fuzzer does
// not start, are passed over; a block calling built-in functions (some
// read the catalog or the files), ending transactions (this fuzzer runs
// none) or running SQL, cursors or packages is compiled and listed but not
// run.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/registry_start.h"
#include "catalog/type/cata_type.h"
#include "exec/eval/param.h"
#include "pl/compile/pl_compile.h"
#include "pl/disasm/pl_disasm.h"
#include "pl/run/pl_exec.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"
#include "sql_fuzz_env.h"

using namespace zv::pl;
using zv::exec::ZVParam;

namespace {

struct PlFuzzEnv {
    std::vector<char> frames, stack;
    PlFuzzEnv() : frames(THD_CALL_FRAMES * THD_CALL_FRAME_SIZE), stack(THD_VALUE_STACK_BYTES) {
        fuzz_env();
        start_registry_once();
        Thd* thd = curr_thd();
        thd->call_frames = frames.data();
        thd->value_stack = stack.data();
        g_max_loop_num = 200;
    }
};

bool mentions(const std::string& t, const char* word) {
    const size_t n = std::strlen(word);
    for (size_t i = 0; i + n <= t.size(); ++i)
        if (strncasecmp(t.c_str() + i, word, n) == 0) return true;
    return false;
}

bool builtin_type(const Typenam* t) { return t && t->kind == TYPENAM_NAMED && get_sys_type(t->name); }

// Every declared type is a built-in one, in the routines the block
// declares too.
bool builtin_types_only(const ProcDef* d) {
    if (d->return_type && !builtin_type(d->return_type)) return false;
    for (const List* l = d->args; l; l = lnext(l))
        if (!builtin_type(as_a<FuncArg>(static_cast<const Node*>(lfirst(l)))->type_name)) return false;
    for (const List* l = d->decls; l; l = lnext(l)) {
        const Node* n = static_cast<const Node*>(lfirst(l));
        if (is_a<ProcDef>(n) && !builtin_types_only(as_a<ProcDef>(n))) return false;
        if (is_a<VarDef>(n) && !builtin_type(as_a<VarDef>(n)->type_name)) return false;
    }
    return true;
}

struct Outcome {
    std::string code;    // the words and the pool
    std::string errors;  // recorded compile errors
    const zv::pl::Procedure* proc = nullptr;
};

Outcome compile_once(ProcDef* d, ZVParam* params) {
    Thd* thd = curr_thd();
    clear_parse_errors(thd);
    Outcome o;
    const zv::pl::Procedure* p = compile_routine(d, params, 2);
    for (const ParseErr* e = thd->err.parse_errors; e; e = e->next)
        o.errors += std::to_string(e->code) + "@" + std::to_string(e->pos) + ":" + e->text + "\n";
    clear_parse_errors(thd);
    o.code.assign(reinterpret_cast<const char*>(p->code), static_cast<size_t>(p->code_len) * 4);
    o.code.append(p->pool, static_cast<size_t>(p->pool_len));
    o.proc = p;
    return o;
}

// Whether the listing calls a built-in function, ends a transaction, or
// runs SQL, a cursor or a package's code, which plan against the catalog
// (the listing's walk steps over exception tables, which the code holds
// among its instructions).
bool runs_outside(const std::string& listing) {
    for (size_t at = listing.find("\tSYS_CALL "); at != std::string::npos; at = listing.find("\tSYS_CALL ", at + 1))
        if (listing.compare(at + 10, 5, "OPER(") != 0) return true;
    for (const char* op : {"TRANS_", "\tCONST_DML", "\tCONST_CURSOR", "\tDYNA_", "\tDYNSQL_", "\tPACK_"})
        if (listing.find(op) != std::string::npos) return true;
    return false;
}

// A run's outcome: the row raised (0: none) and the OUT values.
std::string run_once(const zv::pl::Procedure* p, ZVParam* params, const std::string& text) {
    Thd* thd = curr_thd();
    thd->params = params;
    thd->param_count = 2;
    int level = 0;
    try {
        call_user_func(p, nullptr, 0);
    } catch (const RkError& e) {
        level = e.level;
    }
    if (level && level != LV_ERROR && level != LV_USER && !(level == LV_ABORT && thd->err.row == ERR_ABORT))
        fuzz_fail("a block raises only statement errors, user exceptions and the loop guard's abort", text,
                  thd->err.text);
    if (pl_stack_top(thd) != 0 || pl_frame_level(thd) != 0)
        fuzz_fail("a run leaves the value stack and frames as it found them", text, "");
    std::string out = std::to_string(level ? thd->err.row : 0);
    for (int i = 0; i < 2; ++i) {
        const ZVVar* v = &params[i].value;
        out += var_is_null(v) ? "|NULL" : "|" + std::string(var_data(v), var_len(v));
    }
    thd->err.level = thd->err.row = thd->err.code = 0;
    thd->params = nullptr;
    thd->param_count = 0;
    return out;
}

void bind(ZVParam* params) {
    params[0] = ZVParam{5, 1, nullptr, {}};
    var_set<int32_t>(&params[0].value, 3);
    params[1] = ZVParam{30, 1, "P", {}};
    params[1].value.len = VAR_NOTNULL | VAR_PTR | 2;
    params[1].value.v.ptr = const_cast<char*>("ab");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PlFuzzEnv env;
    (void)env;
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* word : {"CAST", "%TYPE", "%ROWTYPE", "::", "SELECT", "INSERT", "UPDATE", "DELETE", "MERGE", "CURSOR",
                             "TABLE", "VARRAY", "RECORD"})
        if (mentions(text, word)) return 0;
    FuzzInputMem mem;
    List* stmts = nullptr;
    try {
        stmts = parse_str(text, false, DIALECT_DEFAULT);
    } catch (const RkError&) {
        return 0;
    }
    for (List* c = stmts; c; c = lnext(c)) {
        if (!is_a<ProcDef>(lfirst(c))) continue;
        ProcDef* d = as_a<ProcDef>(static_cast<Node*>(lfirst(c)));
        if (d->name || !builtin_types_only(d)) continue;
        ZVParam params[2];
        bind(params);
        Outcome first, second;
        try {
            first = compile_once(d, params);
            second = compile_once(d, params);
        } catch (const RkError&) {
            // Nesting beyond the compiler's limit.
            if (curr_thd()->err.row != TANTO_NEST_LEVEL) fuzz_fail("compiling raises only its limit", text, curr_thd()->err.text);
            curr_thd()->err.level = 0;
            continue;
        }
        if (first.code != second.code || first.errors != second.errors)
            fuzz_fail("a tree compiled twice gives the same code and errors", text, first.errors + "--\n" + second.errors);
        if (!first.errors.empty()) continue;
        const std::string listing = disassemble_proc(first.proc, nullptr);
        if (listing.find("Codes:\r\n\t1\tADJ_SP ") == std::string::npos)
            fuzz_fail("a block's listing starts with its ADJ_SP", text, listing);
        if (runs_outside(listing)) continue;
        const std::string once = run_once(first.proc, params, text);
        bind(params);
        const std::string again = run_once(first.proc, params, text);
        if (once != again) fuzz_fail("a block run twice ends alike", text, once + "\n" + again);
        if (d->handlers) continue;
        ExceptionItem* others = make_node<ExceptionItem>();
        others->name = const_cast<char*>("OTHERS");
        d->handlers = lappend(nullptr, others);
        bind(params);
        const std::string caught = run_once(compile_once(d, params).proc, params, text);
        d->handlers = nullptr;
        const std::string abort_row = std::to_string(static_cast<int>(ERR_ABORT));
        if (caught.compare(0, caught.find('|'), "0") != 0 && caught.compare(0, caught.find('|'), abort_row) != 0)
            fuzz_fail("an OTHERS handler takes every error of its block but the loop guard's", text, caught);
        if (once[0] == '0' && once[1] == '|' && caught != once)
            fuzz_fail("a handler that is not entered changes nothing", text, once + "\n" + caught);
    }
    return 0;
}
