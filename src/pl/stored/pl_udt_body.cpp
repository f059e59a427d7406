// CREATE [OR REPLACE] TYPE BODY: the methods of an object type. The body's
// text is stored in the type's row and compiled, as the type's owner in
// its schema, by a declaration of the type, which builds the type from its
// stored declaration and body and compiles every method; a body that does
// not compile fails the statement, whose rollback keeps the body that was
// there. What the methods use becomes the type's dependency rows, beside
// the types its declaration names. ALTER TYPE ... COMPILE builds a type
// again the same way from what its row keeps.
#include <string>

#include "catalog/auth/auth_check.h"
#include "catalog/auth/auth_grant.h"
#include "catalog/cache/cata_close.h"
#include "catalog/dep/cata_dep.h"
#include "catalog/dict/cata_sys_open.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_obj_kind.h"
#include "catalog/type/cata_type.h"
#include "catalog/scan/cata_scan.h"
#include "catalog/schema/cata_schema.h"
#include "pl/compile/pl_compile.h"
#include "pl/stored/pl_obj_drop.h"
#include "pl/stored/pl_proc_load.h"
#include "pl/stored/pl_udt.h"
#include "pl/stored/pl_udt_obj.h"
#include "runtime/error.h"
#include "runtime/mem.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/zv_assert.h"
#include "sql/ddl/ddl_frame.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::pl {

using namespace zv::sql;

namespace {

const CataTable* types_table() {
    const Table* t = get_sys_table(0, "SYS_TYPES");
    ZV_ASSERT(t);
    return cata_table(t);
}

// Compiles a block declaring a variable of the type, which compiles the
// type's methods; ERR_PL_COMPILE, with the compiler's errors pending, when
// they do not compile. uses receives what the type's code uses.
void compile_type_use(int32_t db, const ObjInfo& i, ProcUses* uses) {
    Thd* thd = curr_thd();
    const char* schema = get_schema_name(db, i.schema_id);
    if (!schema) rk_throw(LV_ERROR, ERR_UDT_NOT_DECLARED, i.name);
    Typenam* t = make_node<Typenam>();
    t->kind = TYPENAM_NAMED;
    t->name = mc_strdup(curr_mem(), (std::string(schema) + "." + i.name).c_str());
    t->typmod = -1;
    VarDef* v = make_node<VarDef>();
    v->name = mc_strdup(curr_mem(), "V");
    v->type_name = t;
    ProcDef* block = make_node<ProcDef>();
    block->decls = lappend(nullptr, v);
    block->stmts = lappend(nullptr, make_node<NullStmt>());
    // The tables its methods read and write hold it too (AsOwner notes
    // them).
    AsOwner as_owner(db, i.owner_id, i.schema_id, uses);
    clear_parse_errors(thd);
    compile_routine(block, nullptr, 0);
    if (thd->err.parse_errors) rk_throw(LV_ERROR, ERR_PL_COMPILE);
}

// The stored declaration of an object type.
const UdtDecl* stored_decl(const char* spec) {
    List* stmts = spec ? parse_str(spec, false, DIALECT_DEFAULT) : nullptr;
    Node* first = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    return first && is_a<UdtDecl>(first) ? as_a<UdtDecl>(first) : nullptr;
}

}  // namespace

void recompile_udt(int32_t db, const char* name, bool) {
    const ObjInfo i = named_stored(db, name, OBJ_UDT, ERR_TYPE_NO_EXIST_UDT);
    ddl_check_auth(i.obj_id, i.schema_id, i.owner_id, AOBJ_OBJTYPE, AUTH_ALTER);
    close_depend_objs(db, i.obj_id, true);
    undo_reg_open_obj(db, i.obj_id);
    ZVVar key{};
    var_set<int32_t>(&key, i.obj_id);
    CScanPtr c(new CScan(db, types_table(), "TYPE_ID", &key, false));
    bool found = false;
    if (c->begin())
        while (!found && c->next()) found = get_field_i4(c.get(), "TYPE_ID") == i.obj_id;
    if (!found) rk_throw(LV_ERROR, ERR_TYPE_NO_EXIST_UDT, name);
    const int32_t kind = get_field_i4(c.get(), "UDT_TYPE");
    const char* spec = get_field_clob(c.get(), "SPEC");
    const int32_t elem = cata_test_null(c.get(), "SUPER_ID") ? 0 : get_field_i4(c.get(), "SUPER_ID");
    const char* elem_name = get_field_str(c.get(), "MEMBER_DT");
    c.reset();
    // What it uses is recorded anew from this build; a build that fails
    // fails the statement, whose rollback keeps the rows as they were.
    remove_depend(db, i.obj_id);
    if (kind != UDT_OBJECT) {
        const ObjInfo e = elem ? get_obj_info(db, elem) : ObjInfo{};
        if (elem && e.obj_type != OBJ_UDT) rk_throw(LV_ERROR, ERR_MEMBER_TYPE_UNDEF, std::to_string(elem).c_str());
        if (!elem && !get_sys_type(elem_name)) rk_throw(LV_ERROR, ERR_MEMBER_TYPE_UNDEF, elem_name ? elem_name : "");
        if (elem) reg_depend(db, e.owner_id, elem, i.owner_id, i.obj_id);
    } else {
        std::vector<DeclType> decl_uses;
        ProcUses uses;
        const int level = ex_run([&] {
            const UdtDecl* d = stored_decl(spec);
            if (!d) rk_throw(LV_ERROR, ERR_UDT_INVALID, name);
            check_object_spec(db, i.schema_id, i.name, d, &decl_uses);
            compile_type_use(db, i, &uses);
        });
        if (level) rk_throw(LV_ERROR, ERR_UDT_INVALID, name);
        for (const DeclType& u : decl_uses) reg_depend(db, u.owner, u.id, i.owner_id, i.obj_id);
        reg_proc_uses(db, i.owner_id, i.obj_id, uses);
    }
    set_obj_valid(db, i.obj_id, true);
}

void cre_udt_body(Node* node) {
    auto* b = as_a<UdtBody>(node);
    const DdlFrame f = ddl_begin();
    const auto db = static_cast<int32_t>(f.db);
    const DdlName n = ddl_split_name(db, b->name, true);
    const ObjInfo i = get_obj_info(db, n.schema, n.name.c_str());
    if (i.obj_type != OBJ_UDT) rk_throw(LV_ERROR, ERR_UDT_NOT_DECLARED, b->name);
    ddl_check_auth(i.obj_id, i.schema_id, i.owner_id, AOBJ_OBJTYPE, AUTH_ALTER);
    const CataTable* t = types_table();
    ZVVar key{};
    var_set<int32_t>(&key, i.obj_id);
    CScanPtr c(new CScan(db, t, "TYPE_ID", &key, true));
    bool found = false;
    if (c->begin())
        while (!found && c->next()) found = get_field_i4(c.get(), "TYPE_ID") == i.obj_id;
    if (!found || get_field_i4(c.get(), "UDT_TYPE") != UDT_OBJECT) rk_throw(LV_ERROR, ERR_UDT_NOT_DECLARED, b->name);
    // Code compiled against the old body compiles again.
    retire_udt_users(db, i.obj_id);
    Record* row = new_cata_row(t);
    set_field_clob1(row, t, "BODY", b->source);
    set_field_i8(row, t, "CREATE_TIME", sys_time_us.load());
    c->update(row);
    c.reset();
    ProcUses uses;
    compile_type_use(db, i, &uses);
    remove_depend(db, i.obj_id);
    reg_proc_uses(db, i.owner_id, i.obj_id, uses);
    ddl_end(f);
}

}  // namespace zv::pl
