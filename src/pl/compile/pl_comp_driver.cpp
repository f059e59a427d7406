// The compilation driver: the routine's layout (entry word, ADJ_SP, the
// declarations, the body, the closing return), the statement dispatch with
// its position entries, the scopes, the write-back helpers, the insertion
// of code behind an operand, and the small helpers every compiler file
// uses.
#include <algorithm>
#include <cstring>
#include <exception>

#include "catalog/auth/auth_load.h"
#include "catalog/cache/cata_name.h"
#include "exec/eval/param.h"
#include "pl/compile/pl_comp.h"
#include "pl/compile/pl_compile.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "sql/analyze/an_ident.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/node_info.h"
#include "sql/nodes/node_text.h"
#include "types/type_table.h"

namespace zv::pl {

namespace {

// The statements that get a position entry: those an error can stop at.
bool has_position(uint32_t tag) {
    switch (tag) {
    case tag_v<VarAssign>:
    case tag_v<GotoStmt>:
    case tag_v<BreakStmt>:
    case tag_v<ReturnStmt>:
    case tag_v<ContinueStmt>:
    case tag_v<ExecuteStmt>:
    case tag_v<ThrowStmt>:
    case tag_v<RaiseStmt>:
    case tag_v<SelectStmt>:
    case tag_v<InsertStmt>:
    case tag_v<UpdateStmt>:
    case tag_v<DeleteStmt>:
    case tag_v<OpenCursorStmt>:
    case tag_v<FetchStmt>:
    case tag_v<CloseCursorStmt>:
    case tag_v<NullStmt>: return true;
    default: return false;
    }
}

const SrcLoc* loc_of(const Node* n) {
    if (!n) return nullptr;
    const NodeInfo* info = node_info(tag_of(n));
    if (!info || info->family != FAM_RAW) return nullptr;
    return reinterpret_cast<const SrcLoc*>(reinterpret_cast<const char*>(n) + sizeof(NodeTag));
}

void compile_decl(Compiler* c, Node* d) {
    set_pos(d);
    switch (tag_of(d)) {
    case tag_v<VarDef>: compile_vardef(c, as_a<VarDef>(d)); break;
    case tag_v<VarDefStmt>:
        for (List* l = as_a<VarDefStmt>(d)->vars; l; l = lnext(l)) compile_vardef(c, as_a<VarDef>(node_of(lfirst(l))));
        break;
    case tag_v<CursorDef>: compile_cursordef(c, as_a<CursorDef>(d)); break;
    case tag_v<TypeDef>: compile_typedef(c, as_a<TypeDef>(d)); break;
    default:
        // Cursors come with the parts of the language that use
        // them.
        add_parse_error(ERR_NO_SUPPORT);
        break;
    }
}

}  // namespace

bool same_name(const char* a, const char* b) { return cata_name_eq(a, b); }

const TType* type_of(TypeID id) { return type_by_id(id); }

void set_pos(const Node* n) {
    // Records the grammars leave unstamped (literals) keep the position of
    // what encloses them.
    const SrcLoc* l = loc_of(n);
    if (!l || l->end_off == 0) return;
    Thd* thd = curr_thd();
    thd->pos[0] = l->start_off;
    thd->pos[1] = l->end_off;
    thd->pos[2] = l->start_pos;
    thd->pos[3] = l->end_pos;
}

const char* text_of(const Node* n) { return n ? strof(n) : ""; }

Scope& open_scope(Compiler* c, const Node* owner, const List* stmts) {
    if (c->scopes.size() >= MAX_SCOPES) rk_throw(LV_ERROR, TANTO_NEST_LEVEL, MAX_SCOPES);
    Scope& s = c->scopes.emplace_back();
    s.owner = owner;
    s.stmts = stmts;
    s.frame_depth = c->frame_depth;
    s.var_first = c->img.count;
    return s;
}

ScopeGuard::ScopeGuard(Compiler* comp) : c(comp), depth(comp->scopes.size()), frames(comp->frame_depth) {}

ScopeGuard::~ScopeGuard() {
    // While an error unwinds nothing is registered: the image is lost.
    const bool unwinding = std::uncaught_exceptions() > 0;
    while (c->scopes.size() > depth) {
        const Scope& s = c->scopes.back();
        if (!unwinding) {
            for (const VarDef* v : s.vars) {
                const PlDType d = var_dtype(v);
                image_add_var(&c->img, VarInfo{v->name, d.type ? type_num(d.type->type_id) : 0, d.mod, s.var_first,
                                               c->img.count - 1, static_cast<int32_t>(v->slot)});
            }
        }
        c->scopes.pop_back();
    }
    c->frame_depth = frames;
}

void compile_stmts(Compiler* c, const List* stmts) {
    for (const List* l = stmts; l; l = lnext(l)) {
        Node* n = node_of(lfirst(l));
        // A label in front of a loop names the loop; it stays a label a
        // GOTO can reach as well.
        if (is_a<LabelStmt>(n) && lnext(l)) {
            Node* next = node_of(lfirst(lnext(l)));
            if (is_a<LoopStmt>(next)) as_a<LoopStmt>(next)->label = as_a<LabelStmt>(n)->name;
            if (is_a<ForStmt>(next)) as_a<ForStmt>(next)->label = as_a<LabelStmt>(n)->name;
        }
        compile_stmt(c, n);
    }
}

void compile_stmt(Compiler* c, Node* stmt) {
    const int32_t first = c->img.count;
    set_pos(stmt);
    const uint32_t tag = tag_of(stmt);
    switch (tag) {
    case tag_v<VarDef>:
    case tag_v<VarDefStmt>:
    case tag_v<CursorDef>:
    case tag_v<TypeDef>: compile_decl(c, stmt); break;
    case tag_v<LabelStmt>: compile_label(c, as_a<LabelStmt>(stmt)); break;
    case tag_v<StmtBlock>: compile_block(c, as_a<StmtBlock>(stmt)); break;
    case tag_v<VarAssign>: compile_assign(c, as_a<VarAssign>(stmt)); break;
    case tag_v<IfElseStmt>: compile_if(c, as_a<IfElseStmt>(stmt)); break;
    case tag_v<LoopStmt>: compile_loop(c, as_a<LoopStmt>(stmt)); break;
    case tag_v<ForStmt>: compile_for(c, as_a<ForStmt>(stmt)); break;
    case tag_v<ForallStmt>: compile_forall(c, as_a<ForallStmt>(stmt)); break;
    case tag_v<CaseStmt>: compile_case_stmt(c, as_a<CaseStmt>(stmt)); break;
    case tag_v<GotoStmt>: compile_goto(c, as_a<GotoStmt>(stmt)); break;
    case tag_v<BreakStmt>: compile_exit(c, as_a<BreakStmt>(stmt)); break;
    case tag_v<ReturnStmt>: compile_return(c, as_a<ReturnStmt>(stmt)); break;
    case tag_v<ContinueStmt>: compile_continue(c, as_a<ContinueStmt>(stmt)); break;
    case tag_v<ExecuteStmt>: compile_call_stmt(c, as_a<ExecuteStmt>(stmt)); break;
    case tag_v<ThrowStmt>: compile_throw(c, as_a<ThrowStmt>(stmt)); break;
    case tag_v<RaiseStmt>: compile_raise(c, as_a<RaiseStmt>(stmt)); break;
    case tag_v<TransactionStmt>: compile_trans(c, as_a<TransactionStmt>(stmt)); break;
    case tag_v<NullStmt>: break;
    case tag_v<SelectStmt>: compile_select(c, as_a<SelectStmt>(stmt)); break;
    case tag_v<InsertStmt>:
    case tag_v<UpdateStmt>:
    case tag_v<DeleteStmt>: compile_dmlstmt(c, stmt); break;
    case tag_v<OpenCursorStmt>: compile_open(c, as_a<OpenCursorStmt>(stmt)); break;
    case tag_v<FetchStmt>: compile_fetch(c, as_a<FetchStmt>(stmt)); break;
    case tag_v<CloseCursorStmt>: compile_close(c, as_a<CloseCursorStmt>(stmt)); break;
    // CALL runs a statement the session prepared, which stored code has
    // none of; a routine is called by its name alone.
    case tag_v<ExePrepareStmt>: add_parse_error(ERR_PREPARE_IN_CODE); break;
    default:
        // Embedded SQL and cursors come with the parts of the language
        // that compile them.
        add_parse_error(ERR_NO_SUPPORT);
        break;
    }
    if (has_position(tag)) add_pos(c, first, stmt);
}

void add_pos(Compiler* c, int32_t first, const Node* n) {
    const SrcLoc* l = loc_of(n);
    image_add_pos(&c->img, first, l ? l->start_pos : 0, l ? l->end_pos : 0);
}

Exits jump_exits(Compiler* c) {
    return Exits{WriteBack{c->img.count - 2, 1, false}, WriteBack{c->img.count - 1, 0, false}};
}

void patch(Compiler* c, int32_t at, int32_t target) {
    if (c->img.words[at] == 0) c->img.words[at] = static_cast<uint32_t>(target);
}

void patch_true(Compiler* c, Exits& exits, int32_t target) {
    for (const WriteBack& w : exits)
        if (w.sense()) patch(c, w.at, target);
}

void patch_false(Compiler* c, Exits& exits, int32_t target) {
    for (const WriteBack& w : exits)
        if (!w.sense()) patch(c, w.at, target);
}

void insert_code(Compiler* c, int32_t at, const std::vector<uint32_t>& words, int32_t from) {
    const int32_t n = static_cast<int32_t>(words.size());
    if (n == 0) return;
    ImageBuf* b = &c->img;
    image_reserve(b, n);
    std::memmove(b->words + at + n, b->words + at, static_cast<size_t>(b->count - at) * 4);
    std::memcpy(b->words + at, words.data(), static_cast<size_t>(n) * 4);
    b->count += n;
    // The code scanned holds whole expressions: their jumps lead inside
    // them or to their end. A target behind the insertion point moves with
    // the code; one at the point itself now reaches the inserted words,
    // which belong to the value that ended there.
    if (from < 0 || from > at) from = at;
    for (int32_t pc = from; pc < b->count;) {
        if (pc == at) {
            pc += n;
            continue;
        }
        const OpInfo& info = op_info(b->words[pc]);
        int32_t targets = 0;
        switch (info.form) {
        case OpForm::JUMP2: targets = 2; break;
        case OpForm::JUMP1:
        case OpForm::GOTO: targets = 1; break;
        default: break;
        }
        for (int32_t i = 1; i <= targets; ++i) {
            uint32_t& t = b->words[pc + i];
            if (static_cast<int32_t>(t) > at) t += static_cast<uint32_t>(n);
        }
        pc += 1 + info.words;
    }
    for (int32_t i = 0; i < b->pos_count; ++i) {
        if (b->pos[i].first > at) b->pos[i].first += n;
        if (b->pos[i].last >= at) b->pos[i].last += n;
    }
    for (auto& w : c->lcalls)
        if (w.first >= at) w.first += n;
}

namespace {

// The thread's user and schema switched to an object type's owner and
// schema, with the owner's rights loaded, while one of its methods
// compiles: its names and rights are the owner's whoever uses the type.
struct AsTypeOwner {
    Thd* thd;
    uint32_t user, schema;
    AsTypeOwner(int32_t owner, int32_t schema_id) : thd(curr_thd()), user(thd->user_id), schema(thd->schema_id) {
        if (owner == 0) return;
        thd->user_id = static_cast<uint32_t>(owner);
        thd->schema_id = static_cast<uint32_t>(schema_id);
        load_user_auth_by_id(static_cast<int32_t>(thd->db_id), owner);
    }
    ~AsTypeOwner() {
        thd->user_id = user;
        thd->schema_id = schema;
    }
    AsTypeOwner(const AsTypeOwner&) = delete;
    AsTypeOwner& operator=(const AsTypeOwner&) = delete;
};

}  // namespace

Procedure* compile_routine(ProcDef* def, ZVParam* params, uint32_t count) {
    // A routine compiled while an embedded statement of another is analysed
    // (a function the statement calls) answers for its own variables only.
    struct OwnVars {
        AnProcVars* saved = an_proc_vars;
        OwnVars() { an_proc_vars = nullptr; }
        ~OwnVars() { an_proc_vars = saved; }
    } own_vars;
    Compiler c;
    c.routine = def;
    c.params = params;
    c.param_count = count;
    c.scopes.reserve(MAX_SCOPES);
    image_init(&c.img, curr_mem());
    compile_procedure(&c, def);
    // The methods of the object types it uses, and of the types those use
    // (the list grows meanwhile), each as its type's owner.
    for (size_t i = 0; i < c.methods.size(); ++i) {
        const Compiler::MethodRoutine m = c.methods[i];
        AsTypeOwner as_owner(m.owner, m.schema);
        c.method = &m;
        compile_procedure(&c, m.def);
        c.method = nullptr;
    }
    for (const auto& w : c.lcalls) c.img.words[w.first] = w.second->entry;
    image_sort_pos(&c.img);
    Procedure* p = image_procedure(&c.img, def->name);
    p->ret_type = def->return_type ? def->return_type->ttype : nullptr;
    p->arg_count = static_cast<int32_t>(length(def->args));
    p->current_user = def->authid == AUTHID_CURRENT_USER;
    p->tsql = is_tsql(def) ? 1 : 0;
    Thd* thd = curr_thd();
    p->db_id = thd->db_id;
    p->schema_id = thd->schema_id;
    p->owner_id = thd->user_id;
    std::memset(thd->pos, 0, sizeof thd->pos);
    return p;
}

}  // namespace zv::pl
