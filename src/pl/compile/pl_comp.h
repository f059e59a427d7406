// Internal to pl/compile: the state of one compilation and the routines
// the compiler's files share.
//
// The compiler walks the parse tree of a routine once, appending word code
// (pl/code/pl_image.h) and patching forward jumps as their targets become
// known. Errors are recorded as pending parse errors at the position of the
// construct (add_parse_error) and compilation goes on; the caller rejects
// a routine with errors. Only structural limits (nesting beyond 100
// scopes) and failures of the services called raise.
//
// An expression compiles to code that leaves its value on the value stack
// and to a PlDType saying what that value is. When two operands must meet
// in a common type, both are compiled first and the left one's conversion
// is inserted behind its code afterwards (insert_code relocates the jumps
// of the code it moves), so no operand is compiled twice.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include "pl/code/pl_image.h"
#include "pl/pl_routine.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::exec { struct ZVParam; }

namespace zv::pl {

using zv::exec::ZVParam;

// A record or a list cell's value seen as a node.
template <class T>
inline Node* node_of(T* n) {
    return reinterpret_cast<Node*>(const_cast<std::remove_const_t<T>*>(n));
}
inline Node* node_of(void* n) { return static_cast<Node*>(n); }

// The tag number of a record type, for switches over tags.
template <class T>
constexpr uint32_t tag_v = static_cast<uint32_t>(T::TAG);

// A value or a variable as the compiler sees it: its address (a slot, or
// the index of a request parameter), type (null: an error was recorded)
// and modifier, and whether it may be assigned.
struct PlDType {
    int32_t addr = 0;
    const TType* type = nullptr;
    int32_t mod = -1;
    bool read_only = false;
    // Where an assignment goes: 0 a variable, STORE_PARAM a request parameter.
    int32_t store = 0;
    explicit operator bool() const { return type != nullptr; }
};
constexpr int32_t STORE_PARAM = 1012;
// ... or a TSQL global variable (addr: its number).
constexpr int32_t STORE_GVAR = 1013;

// An open exit of a condition: the operand word of a two-way jump taken
// when the test holds (kind 1) or does not (kind 0), its sense inverted by
// negated.
struct WriteBack {
    int32_t at;
    uint8_t kind;
    bool negated;
    bool sense() const { return (kind == 1) != negated; }
};
using Exits = std::vector<WriteBack>;

// A record or collection type declared in a block (TYPE name IS ...) or
// written in a declaration: its descriptor's type id is the kind (1003
// record, 1004 varray, 1005 nested table, 1006 index-by table), and a
// PlDType of the type points at t. Kept by the Compiler for the length of
// the compilation (pl_comp_coll.cpp).
struct CompType {
    TType t{};
    PlDType elem;   // a collection's members
    PlDType key;    // an index-by table's keys
    int32_t limit = 0;  // a varray's
    int32_t stored_id = 0;  // a stored type's object id: one CompType each
    struct Field {
        const char* name;
        PlDType type;
        Node* init;
    };
    std::vector<Field> fields;  // a record's; an object type's attributes
    // An object type's methods (pl_comp_obj.cpp): as declared, and the
    // body's routine that implements each (null when the body has none),
    // taking the object as its first parameter unless static.
    struct Method {
        const char* name;
        uint32_t kind;  // MemberKind
        ProcDecl* decl;
        ProcDef* def;
    };
    std::vector<Method> methods;
    const CompType* super = nullptr;  // an object type's, UNDER
    // A stored object type's owner and schema, whose rights and names its
    // methods use, and its AUTHID.
    int32_t owner = 0;
    int32_t schema_id = 0;
    uint32_t authid = 0;
    int32_t row_table = 0;  // a table's row (table%ROWTYPE): its id, one CompType each
    const void* row_cursor = nullptr;  // a cursor's row (c%ROWTYPE): its declaration, the same
    // A package's record or collection type: the descriptor that stands
    // for it in every unit (dtype_of gives it, comp_type finds it).
    const TType* shared = nullptr;
    bool building = false;  // a stored type whose parts are being resolved
};

// A scope: the routine, a block, a loop, or a branch's statement list.
struct Scope {
    const Node* owner = nullptr;
    const List* stmts = nullptr;   // its statements, where labels are looked for
    std::vector<VarDef*> vars;     // declarations registered in it
    std::vector<TypeDef*> types;   // TYPE and SUBTYPE declarations
    bool block = false;            // a BEGIN ... END: leaving it closes a frame
    bool loop = false;
    bool numeric_for = false;
    const char* label = nullptr;   // a loop's label
    int32_t head = 0;              // a loop's head
    int32_t frame_depth = 0;       // blocks open where the scope starts
    int32_t var_first = 0;         // where its variables' scope starts
    std::vector<int32_t> exits;    // EXIT jumps waiting for the loop's end
    std::vector<int32_t> conts;    // CONTINUE jumps of a numeric FOR (to its step)
    std::vector<CursorDef*> cursors;  // cursors declared in it
    // A cursor FOR loop: its row's name and the cursor it reads
    // (pl_comp_cursor.cpp).
    const char* row_var = nullptr;
    const void* row_cursor = nullptr;
    int32_t row_slot = -1;
};

constexpr int MAX_SCOPES = 100;

// A result column of an analysed statement: its name, type and modifier.
struct SqlCol {
    const char* name;
    const TType* type;
    int32_t mod;
};

struct Compiler {
    ImageBuf img;
    ProcDef* routine = nullptr;
    ZVParam* params = nullptr;     // the request's bound parameters
    uint32_t param_count = 0;
    // The names of markers given parameters by place, in order.
    std::vector<std::string> placed;
    std::vector<Scope> scopes;
    int32_t frame_depth = 0;
    int32_t slots = 0;             // the routine's next local slot
    int32_t qmarks = 0;            // "?" parameters numbered so far
    // Labels compiled and where; GOTOs to labels not compiled yet and the
    // target word each waits to have patched. Kept here, not in the parse
    // records, so that a tree compiled again starts afresh.
    std::vector<std::pair<const LabelStmt*, int32_t>> labels;
    std::vector<std::pair<const LabelStmt*, int32_t>> gotos;
    // The routine being compiled and those that enclose it, outermost
    // first: the routines a call may name without a schema.
    std::vector<ProcDef*> open_routines;
    // LCALL operand words and the nested routine each waits for: patched
    // with its entry once every routine is compiled.
    std::vector<std::pair<int32_t, ProcDef*>> lcalls;
    // The user exceptions declared anywhere in the compilation, with their
    // ids.
    std::vector<std::pair<const ExceptionDef*, int32_t>> exceptions;
    // The record and collection types met, at stable addresses.
    std::deque<CompType> comp_types;
    // Per REF CURSOR variable, the columns of the last OPEN ... FOR query
    // compiled for it, which the FETCHes after it are checked against.
    std::vector<std::pair<const VarDef*, std::vector<SqlCol>>> refcur_rows;
    // The methods of the object types met, compiled after the routine,
    // each as its type's owner in the type's schema; one with its owner's
    // rights (definer) runs as the owner too (RUN_AS at its start).
    struct MethodRoutine {
        ProcDef* def;
        int32_t owner;
        int32_t schema;
        bool definer;
    };
    std::vector<MethodRoutine> methods;
    const MethodRoutine* method = nullptr;  // the one being compiled
    // The packages' cursors met, each declaration's copy compiled once
    // (pl_comp_cursor.cpp), under the name first written for it.
    struct PackCursorUse {
        std::string name;
        int32_t addr;
        CursorDef* def;
    };
    std::deque<PackCursorUse> pack_cursors;
};

// Scopes (pl_comp_driver.cpp). open_scope raises TANTO_NEST_LEVEL past 100;
// a ScopeGuard closes the scopes opened since it was made, on every exit,
// registering their variables for the listing.
Scope& open_scope(Compiler* c, const Node* owner, const List* stmts);
struct ScopeGuard {
    Compiler* c;
    size_t depth;
    int32_t frames;
    explicit ScopeGuard(Compiler* comp);
    ~ScopeGuard();
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
};

// Declares v in the innermost scope (ERR_VAR_DUP when it declares the name
// already) with its resolved type and a new slot; its initial value is
// compiled and stored.
void compile_vardef(Compiler* c, VarDef* v);
// The declaration a name stands for, innermost scope first; null when none.
VarDef* find_var(Compiler* c, const char* name);
// The DType of a declared variable (read-only for constants).
PlDType var_dtype(const VarDef* v);
// The package variable a name (a plain name, or package.name, or
// schema.package.name, without a call part) stands for; false when none.
// A record or collection variable's type becomes known to the compile.
bool find_pack_var(Compiler* c, const Ident* id, PlDType* out);
// The package variable of a record or collection type that a longer chain
// starts with (up to three names, as above) and the part after it; false
// when the chain starts with none.
bool find_pack_root(Compiler* c, Ident* id, PlDType* out, Ident** rest);
// The type a type name resolves to (ERR_TYPE_NO_EXIST recorded when none).
PlDType resolve_typenam(Compiler* c, Typenam* t);

// Records and collections (pl_comp_coll.cpp). comp_type gives the record
// or collection type t stands for, or null. A TYPE declaration is
// registered in the innermost scope; resolve_comp_typenam resolves the
// type names of records and collections and the names of declared types
// (handled false for the others). A variable of such a type starts as an
// empty record or collection (init_comp_var). The other three compile the
// identifier chains that start at a variable of such a type, or at a
// constructor: a value, an assignment to a member or field, a method used
// as a statement; each returns false, writing nothing, when the chain is
// not one of those.
const CompType* comp_type(const Compiler* c, const TType* t);
// The record type t stands for, or null: a whole record as an INTO or FETCH
// target takes a column per field.
const CompType* record_type(const Compiler* c, const TType* t);
void compile_typedef(Compiler* c, TypeDef* t);
PlDType resolve_comp_typenam(Compiler* c, Typenam* t, bool* handled);
// A type name that names a stored collection type (none: no type).
PlDType resolve_stored_comp_typenam(Compiler* c, Typenam* t);
// The row record of a table (bare or "schema.table"), one type for every
// mention of the table in a compile, so that rows of one table assign and
// pass to one another; no type when there is no such table.
PlDType table_row_type(Compiler* c, const char* table);
// The row record of a cursor (the block's, or a package's named
// package.cursor or schema.package.cursor), one type per cursor in a
// compile; found false when the name is no cursor's.
PlDType cursor_row_type(Compiler* c, const char* name, bool* found);
// A stored routine's formal or result type as this compile sees it: a
// table's row (TABLE_ROW_TYPE) becomes that table's row record, a package
// cursor's (named SCHEMA.PACKAGE.CURSOR) that cursor's row record.
PlDType formal_type(Compiler* c, const TType* t, int32_t mod);
// A stored collection type's constructor (false, nothing written, when
// the name is no stored type's).
bool compile_stored_constructor(Compiler* c, Ident* id, PlDType* out);
void init_comp_var(Compiler* c, int32_t slot, const CompType* ct);
// Types a package declares (pl_comp_packtype.cpp): the type a name stands
// for (handled false, nothing written or recorded, when the name is no
// package type's); the record or collection type of such a name, or null.
PlDType resolve_pack_typenam(Compiler* c, const char* name, bool* handled);
const CompType* pack_comp_type(Compiler* c, const char* name);
// The value on the stack, bound for a field, member or attribute of type
// to, checked for to's length or precision and brought to its scale as a
// store into a variable of that type would (pl_comp_coll.cpp).
void check_modifier(Compiler* c, const PlDType& to);

// Object types (pl_comp_obj.cpp). build_object_type fills ct (registered,
// with its stored id) from the stored declaration and body: false, with
// the error recorded, when they do not resolve. compile_obj_method
// compiles a method part on the object value on the stack (found false,
// nothing written, when the part names no method); compile_type_call a
// constructor or static method named through the type, the new value or
// result left on the stack.
bool build_object_type(Compiler* c, CompType* ct, const StoredTypeInfo& info);
PlDType compile_obj_method(Compiler* c, const CompType* ct, Ident* part, Ident** next, bool* found);
PlDType compile_type_call(Compiler* c, const CompType* ct, Ident* id, Ident** next);
// Inside a method: an attribute of SELF named alone (found false when the
// name is no attribute, or no method is being compiled).
PlDType compile_self_attr(Compiler* c, Ident* id, bool* found);
// Inside a method: whether name is an attribute of SELF, SELF's variable
// in *self when it is (the root of a target such as x := v or x.f := v).
bool self_attr_root(Compiler* c, const char* name, PlDType* self);
// A call of the nested routine def, the first skip parameters already on
// the stack, the others bound from args; its result type in *ret. False
// (error recorded) when the arguments do not bind.
bool compile_routine_call(Compiler* c, ProcDef* def, int skip, List* args, const Node* at, PlDType* ret);
bool compile_comp_ident(Compiler* c, Ident* id, PlDType* out);
// The parts from part on (a field, an element, a method) against the
// record, object or collection value of type d on the stack, such as a
// function's result; the value they give.
PlDType compile_value_parts(Compiler* c, PlDType d, Ident* part);
bool compile_comp_assign(Compiler* c, VarAssign* a);
bool compile_comp_call_stmt(Compiler* c, ExecuteStmt* e);

// Statements.
void compile_stmts(Compiler* c, const List* stmts);
void compile_stmt(Compiler* c, Node* stmt);
void compile_assign(Compiler* c, VarAssign* a);
// What an assignment to t writes: a variable of the open scopes, or a
// bound parameter of the request (then marked OUT); none, with the error
// recorded, when t is neither or is read-only.
PlDType assign_target(Compiler* c, Ident* t);
void compile_if(Compiler* c, IfElseStmt* s);
void compile_case_stmt(Compiler* c, CaseStmt* s);
void compile_block(Compiler* c, StmtBlock* b);
void compile_loop(Compiler* c, LoopStmt* l);
void compile_for(Compiler* c, ForStmt* f);
void compile_label(Compiler* c, LabelStmt* l);
void compile_goto(Compiler* c, GotoStmt* g);
void compile_exit(Compiler* c, BreakStmt* b);
void compile_continue(Compiler* c, ContinueStmt* s);
void compile_return(Compiler* c, ReturnStmt* r);

// Routines (pl_comp_call.cpp). compile_procedure writes a routine at the
// end of the code: its entry word, ADJ_SP, its declarations and body, its
// handlers, then its nested routines the same way.
void compile_procedure(Compiler* c, ProcDef* def);
// The end of a routine's straight-line code or handlers: the autonomous
// transaction's commit, then the return closing every open frame.
void compile_routine_end(Compiler* c);
// A call written as a statement (its value, or a procedure's NULL, dropped).
void compile_call_stmt(Compiler* c, ExecuteStmt* e);
// A call, as a statement, of the stored routine (or package member) the
// name parts name, with args; false, nothing written or recorded, when
// the parts name none. at gives the position of the errors recorded;
// shown, when given, is the name errors (also at run time) give it.
bool compile_named_call_stmt(Compiler* c, const std::vector<const char*>& parts, List* args, const Node* at,
                             const char* shown = nullptr);
// A function called in an expression: a name with the call part that
// follows it (if any) naming a routine of the block (local) or a stored
// one. found reports whether it names one: when not, nothing is written
// or recorded.
PlDType compile_local_call(Compiler* c, Ident* id, bool* found);
PlDType compile_stored_call(Compiler* c, Ident* id, bool* found);
// A built-in function of that name taking those arguments (call: the call
// part, null when none); when there is none, exists is false and nothing
// is written or recorded.
PlDType compile_builtin_call(Compiler* c, Ident* id, const Ident* call, bool* exists);
// The dynamic forms of EXECUTE (pl_comp_dyn.cpp): EXECUTE IMMEDIATE and
// the TSQL EXEC of a text, EXEC @v = (text), EXEC SP_EXECUTESQL and INSERT
// ... EXEC; true when e is one of them (its code written or its errors
// recorded).
// The variable receiving a routine's status (EXEC @v = ...): where it is
// and its type; none, with the error recorded, when it is unknown, takes no
// value or is not convertible with INTEGER.
PlDType status_target(Compiler* c, Ident* v);
bool compile_dynamic(Compiler* c, ExecuteStmt* e);
// INSERT ... EXEC of a stored routine: its arguments, the insert target
// text (pool offset target) and CALL_INTO; false, with nothing written or
// recorded, when id names no stored routine.
bool compile_call_into(Compiler* c, Ident* id, int32_t target);
// Transaction statements inside routines.
void compile_trans(Compiler* c, TransactionStmt* t);

// Embedded SQL (pl_comp_sql.cpp): SELECT, and INSERT, UPDATE or DELETE,
// with their INTO lists; name%ATTRIBUTE of SQL and of cursors.
void compile_select(Compiler* c, SelectStmt* s);
void compile_dmlstmt(Compiler* c, Node* stmt);
PlDType compile_cursor_attr(Compiler* c, Ident* name, Ident* attr);
// name%ATTRIBUTE after another operator of the same or a tighter binding
// parses as (... op name) % ATTRIBUTE: when name is a cursor or SQL, the
// same expression with the attribute bound to name (a new tree), else null.
Node* cursor_attr_operand(Compiler* c, A_Expr* e);

// A statement analysed for embedding: its text, with ":n" for the
// parameters of a cursor (numbered first) and for the variables it reads
// (values: the references to compile for them, in order), and its result
// columns. Not ok (nothing to emit) when the analysis failed: the error is
// recorded (ERR_COMPILE_RAISED for a query, ERR_COMPILE_DML otherwise).
struct SqlFormal {
    const char* name;
    PlDType type;
};
struct AnalysedSql {
    bool ok = false;
    bool passes_rows = false;  // a record goes whole to a row formal
    std::string text;
    std::vector<Ident*> values;
    std::vector<SqlCol> cols;
};
AnalysedSql analyse_sql(Compiler* c, Node* stmt, const std::vector<SqlFormal>* formals, bool select);
// Pushes each value and its type id; the count, or -1 when one did not
// compile.
int32_t push_sql_values(Compiler* c, const std::vector<Ident*>& values);
// The INTO variables of the statement in slot after its pn parameter
// pairs, and EXE_DML_INTO; cols are the statement's result columns (null
// when not known), which tell whether an object variable takes one column
// of its type whole or a column per attribute.
void compile_into_vars(Compiler* c, int32_t slot, List* into, int32_t pn, const std::vector<SqlCol>* cols);
// Stored object and varray types in SQL: the id of the stored type t
// stands for in this compile, when SQL statements know it too (its values
// then pass to and from statements packed, as table columns keep them),
// else 0; and whether a result column is of that type.
int32_t sql_udt_id(const Compiler* c, const TType* t);
inline bool col_is_udt(const SqlCol& col, int32_t id) { return id && col.type && type_num(col.type->type_id) == id; }
// FORALL over a range or the indexes of a collection (pl_comp_forall.cpp).
void compile_forall(Compiler* c, ForallStmt* f);

// BULK COLLECT targets (pl_comp_bulk.cpp), emitted in the layout of the
// bulk instructions: per collection its reference, kind, element type id
// and modifier; or, for one collection of records, its reference, kind and
// per field the type id and modifier. The targets are checked against the
// result columns when they are known (cols non-null); a FETCH wants as many
// fields as columns, an INTO at least as many. The target count (or the
// record's field count) and whether the element is a record come back;
// false after a recorded error.
struct BulkShape {
    int32_t fn = 0;
    bool rec = false;
};
bool compile_bulk_targets(Compiler* c, List* into, const SqlCol* cols, int32_t ncols, bool fetch, BulkShape* out);

// Cursors (pl_comp_cursor.cpp): declarations, OPEN, FETCH, CLOSE and the
// cursor FOR loops, whose row's columns read name.column.
void compile_cursordef(Compiler* c, CursorDef* d);
void compile_open(Compiler* c, OpenCursorStmt* o);
void compile_fetch(Compiler* c, FetchStmt* f);
void compile_close(Compiler* c, CloseCursorStmt* s);
void compile_cursor_for(Compiler* c, ForStmt* f);
// The slot of the declared cursor or REF CURSOR variable of that name,
// or -1.
int32_t cursor_slot_of(Compiler* c, const char* name);
// The TSQL global variables other than @@ERROR read (@@ROWCOUNT,
// @@FETCH_STATUS, @@IDENTITY, @@TRANCOUNT; pl_comp_refcur.cpp);
// ERR_PARAM_VAR for any other name.
PlDType compile_global_var(Compiler* c, Ident* id);
// REF CURSOR variables (pl_comp_refcur.cpp): the variable a name stands
// for, a local one or a package's (false when it is no REF CURSOR);
// OPEN ... FOR a query or a text;
// where a FETCH reads it and the columns it is checked against (cols null
// when no query was compiled for it, or a text was opened last).
struct RefCurVar {
    const VarDef* local = nullptr;  // null for a package's variable
    PlDType d;
};
bool refcur_var(Compiler* c, const char* name, RefCurVar* out);
void compile_open_refcur(Compiler* c, OpenCursorStmt* o, const RefCurVar& v);
bool refcur_source(Compiler* c, const char* name, int32_t* slot, const SqlCol** cols, int32_t* ncols);
// The columns of the declared cursor of that name; false when there is none.
// The declared cursor is the block's or, for the header of a nested
// routine, one of the routines' around it; cursor receives its
// declaration, which tells its row type.
// row receives the row type written after RETURN (none when not written).
bool cursor_row(Compiler* c, const char* name, std::vector<SqlCol>* out, const void** cursor = nullptr,
                PlDType* row = nullptr);
// name.column of a cursor loop's row: the column's value pushed, and its
// type; found is false (nothing written) when name is no loop's row.
PlDType compile_row_field(Compiler* c, Ident* id, bool* found);
// The type of a cursor loop row's column, without code; false when none.
bool row_field_type(Compiler* c, const Ident* id, PlDType* out);

// Exceptions (pl_comp_except.cpp).
void compile_exception_def(Compiler* c, ExceptionDef* e);
void compile_throw(Compiler* c, ThrowStmt* t);
// The exception table at the current index and the handlers after it;
// each handler ends by jumping to the common end, where CLR_EX is written.
void compile_handlers(Compiler* c, List* handlers);
// The TSQL dialect (pl_comp_tsql.cpp): a routine written in it, TRY ...
// CATCH blocks, RAISERROR and the @@ variables read in expressions.
bool is_tsql(const ProcDef* def);
void compile_try_catch(Compiler* c, StmtBlock* b);
void compile_raise(Compiler* c, RaiseStmt* r);
PlDType compile_gvar(Compiler* c, Ident* id);

// Expressions: code leaving the value on the stack, and its DType.
PlDType compile_expr(Compiler* c, Node* e);
PlDType compile_oper(Compiler* c, A_Expr* e);
PlDType compile_ident(Compiler* c, Ident* id);
// The request parameter a host-parameter reference names (by number from
// 1, by name, or by place when the parameters are bound so), or -1.
int32_t find_request_param(Compiler* c, const Ident* id);
// A literal, negated when negate is set (a minus sign written before it).
PlDType compile_const(Compiler* c, const ConstNode* k, bool negate = false);
// A literal as a constant of the target type, converted while compiling
// (CONST_NULL for NULL); false, with an error recorded, when it does not fit.
bool compile_const_as(Compiler* c, const ConstNode* k, const PlDType& to, bool negate = false);

// An operand compiled before the type it must have is known: where its
// code ends (where its conversion goes) and its type. A literal (or a
// minus sign before one) is not compiled until the type is known, so that
// it is converted while compiling.
struct Operand {
    int32_t end = 0;
    PlDType type;
    const ConstNode* literal = nullptr;
    bool negate = false;
};
Operand compile_operand(Compiler* c, Node* e);
// Brings each operand to type to, inserting behind each (the last first)
// its conversion or its literal, followed, from the second operand on, by
// the word after (0: none). False, with ERR_TYPE_CONVER recorded, when one
// does not convert.
bool convert_operands(Compiler* c, std::vector<Operand>& ops, const PlDType& to, uint32_t after = 0);
// A request parameter's value as a constant.
PlDType compile_qry_param(Compiler* c, uint32_t index);
// The exits of a condition (empty, with an error recorded, when it does not
// compile).
Exits compile_cond(Compiler* c, Node* cond);

// The conversion from one type to another appended (nothing when none is
// needed); false when the types do not convert.
bool compile_convert(Compiler* c, const PlDType& from, const PlDType& to);
// The words of that conversion, to be inserted elsewhere.
bool convert_words(const PlDType& from, const PlDType& to, std::vector<uint32_t>* out);
// Inserts words at index at, moving the code behind it. Jumps written from
// index from on (at by default: an expression's jumps stay inside it) that
// lead behind at move with the code; one leading to at itself now reaches
// the inserted words.
void insert_code(Compiler* c, int32_t at, const std::vector<uint32_t>& words, int32_t from = -1);
// The store of a value of the target's type into a variable.
void emit_store(Compiler* c, const PlDType& target);
// A common type of two operands; null when none.
const TType* common_type(const TType* a, const TType* b);

// Write-backs: the two exits of the two-way jump just written; patching
// every still-open exit of one sense.
Exits jump_exits(Compiler* c);
void patch_true(Compiler* c, Exits& exits, int32_t target);
void patch_false(Compiler* c, Exits& exits, int32_t target);
void patch(Compiler* c, int32_t at, int32_t target);

// Errors at a node's position.
void set_pos(const Node* n);
// A position entry from first to the last word written, at n's position.
void add_pos(Compiler* c, int32_t first, const Node* n);
// The text of a node for a message.
const char* text_of(const Node* n);
// A name comparison under the catalog case rule.
bool same_name(const char* a, const char* b);

// Fixed types by id.
const TType* type_of(TypeID id);

}  // namespace zv::pl
