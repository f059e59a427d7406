// What the grammar actions of both dialects build with: located records,
// lists, the raw expression constructors (makeA_Expr, the row comparisons,
// the comparison rewriting), constants, name chains, dotted names, type-name
// checks, interval qualifiers and the options of SELECT. The default dialect
// records the errors that actions find and parses on; the TSQL dialect
// raises them: helpers that report take a Report saying which.
#pragma once

#include <cstdint>

#include "runtime/error.h"
#include "types/charset/cs_convert.h"
#include "sql/lex/lex_info.h"
#include "sql/nodes/sql_nodes.h"

namespace zv::sql {

// How an action reports a semantic error: RECORD adds a pending parse error
// at the production's location and parsing goes on; RAISE raises it at
// level 11 with the thread's error position there.
enum Report : uint8_t { RECORD, RAISE };

// Makes loc the thread's error position (start and end offsets, start and
// end position words).
void set_err_pos(const SrcLoc& loc);

template <class... A>
inline void report(Report how, const SrcLoc& loc, ErrRowOf<A...> row, A... args) {
    set_err_pos(loc);
    if (how == RAISE) rk_throw(LV_ERROR, row, args...);
    add_parse_error(row, args...);
}

// A constant text kept in a record (operator texts, fixed names).
inline char* ctext(const char* s) { return const_cast<char*>(s); }

// A string literal (in the database set when the thread has one) as UTF-8,
// kept in the current context with the records.
inline char* literal_utf8(const char* s) {
    ConvText c = dbs2utf(s);
    c.take();
    return const_cast<char*>(c.text);
}

// Stamps a record of the grammars with a location; anything else passes.
Node* stamp(Node* n, const SrcLoc& loc);
template <class T>
inline T* stamp(T* n, const SrcLoc& loc) {
    return reinterpret_cast<T*>(stamp(reinterpret_cast<Node*>(n), loc));
}
// The text of a production as written, from the text being parsed, in
// UTF-8 in the current context: what the catalog keeps of a CREATE of
// stored code, so that positions in it are the writer's lines.
char* source_text(const LexInfo* li, const SrcLoc& loc);

template <class T>
inline Node* as_node(T* n) {
    return reinterpret_cast<Node*>(n);
}

inline List* list1(void* a) { return lappend(nullptr, a); }
inline List* list2(void* a, void* b) { return lappend(lappend(nullptr, a), b); }

// Raw expressions.
A_Expr* makeA_Expr(uint32_t kind, const char* opname, Node* l, Node* r);
// AND (IS NULL tests) and OR (IS NOT NULL tests) of the elements, left-deep.
Node* makeRowIsNull(List* row);
Node* makeRowNotNull(List* row);
// The comparison of two rows as comparisons of their elements; records
// ERR_ROW_EXPR and ERR_ROW_EXPR_OP.
Node* makeRowExpr(const char* opname, List* l, List* r);
// Whether n is an operator application of a geometric predicate.
bool exprIsGeoOp(const Node* n);
// The builders below stamp what they make with loc.
// An operator application, prefix when l is null.
Node* make_op(const char* opname, Node* l, Node* r, const SrcLoc& loc);
// AND, OR and NOT (r is NOT's operand).
Node* make_bool(uint32_t kind, Node* l, Node* r, const SrcLoc& loc);
// IS NULL (AEXPR_ISNULL) or IS NOT NULL (AEXPR_NOTNULL) of e.
Node* make_null_test(uint32_t kind, Node* e, const SrcLoc& loc);
// The comparison l op r after the dialect's rewriting of NULL and geometric
// operands (see gram_support.cpp).
Node* make_comparison(const char* opname, Node* l, Node* r, bool tsql, const SrcLoc& loc);
// A comparison marked with the outer-join mark (+) of one side.
Node* make_outer_join(const char* opname, Node* l, Node* r, uint32_t mark, const SrcLoc& loc);
// x BETWEEN low AND high as two comparisons (NOT BETWEEN: the negation).
Node* make_between(Node* x, Node* low, Node* high, bool negated, const SrcLoc& loc);
// x [NOT] IN in: a sub-link (a sub-query), a comparison (one value) or an
// InListNode.
Node* make_in(Node* x, Node* in, bool negated, const SrcLoc& loc);
// A LIKE form with its ESCAPE text; an escape of more than one character is
// ERR_ESCAPE_EXPR (the node is built all the same).
Node* make_like(const char* opname, Node* l, Node* r, char* escape, Report how, const SrcLoc& loc);
Node* make_cast(Node* e, Node* type_name, const SrcLoc& loc);
// A one-part name of a constant text (CURRENT_DATE, COLUMN ...).
Node* named(const char* name, const SrcLoc& loc);
Node* make_case(Node* arg, List* arms, Node* defresult, const SrcLoc& loc);
Node* make_when(Node* cond, Node* result);
Node* make_nvl(Node* expr, Node* if_null, Node* if_notnull, const SrcLoc& loc);
// COALESCE(a, b, ...) as CASE WHEN a IS NOT NULL THEN a ... END.
Node* make_coalesce(List* args, const SrcLoc& loc);
Node* make_target(char* label, Node* value, const SrcLoc& loc);
// The Attr of "*" (qualifier null) or of "qualifier.*".
Node* make_star(char* qualifier);
Node* make_set_target(Node* target, Node* column, Node* value, const SrcLoc& loc);
// The frame of ROWS BETWEEN start AND end.
Node* make_rows_frame(int32_t start, int32_t end);

ConstNode* make_const(uint32_t kind, uint64_t slot);
ConstNode* make_int_const(int32_t v);
ConstNode* make_text_const(uint32_t kind, char* text);
// TRUE, FALSE or unknown (255), of the type name given.
ConstNode* make_bool_const(uint8_t truth, const char* type_name);
ConstNode* make_null_const();
// A typed literal; the sign of "-" literals is folded into its text.
ConstNode* make_typed_const(char* text, const char* type_name, int32_t typmod, char sign);
inline Node* typed_const(char* text, Node* type_name, char sign) {
    const Typenam* t = as_a<Typenam>(type_name);
    return as_node(make_typed_const(text, t->name, t->typmod, sign));
}

// Name chains: one name part, a part appended to a chain (the head is
// returned), a call of a named function with its arguments.
Ident* make_name_part(uint32_t kind, char* name);
Ident* ident_append(Ident* head, Ident* part);
Ident* make_call_part(List* args);
// ident_append for the chains of a parse, in constant time when head is the
// chain extended last (the parse keeps its last part), so that a long dotted
// name or call chain takes time linear in its length.
Node* chain_append(LexInfo* li, Node* head, Ident* part);
Ident* make_func_call(const char* fname, List* args);
// The dotted text of a chain's name parts.
char* ident_dotted(const Ident* head);

SubLinkNode* make_sublink(uint32_t kind, const char* opname, List* lefts, Node* select);

// name_space: "a.b"; when that needs more than 384 bytes, NAME_TOO_LONG is
// reported and a itself returned.
char* join_dotted(const char* a, const char* b, Report how, const SrcLoc& loc);
// a followed by b, in the current context.
char* concat_text(const char* a, const char* b);
// The texts of a list joined in order, in the current context (a list of
// one gives its text itself).
char* join_texts(const List* pieces);

// Interval qualifiers: (kind << 28) | (leading precision << 16) | fraction.
// Kinds 1 to 13 in the order of interval_name.
const char* interval_name(int32_t packed);
int32_t make_interval(int kind, int32_t lead, int32_t frac, Report how, const SrcLoc& loc);
int32_t interval_typmod(int32_t packed);
// The leading precision written after a unit, -1 when none.
int32_t check_sub_label(int32_t n, int32_t max, Report how, const SrcLoc& loc);

Typenam* make_typenam(const char* name, int32_t typmod);
// A Typenam naming what a dotted name refers to (row type, TYPE OF), or of a
// kind without a name (REF CURSOR, RECORD).
Node* make_ref_type(uint32_t kind, char* name);
// A named type: SYS_REFCURSOR (any case) is a REF CURSOR where refcursor is
// set; other names are kept as written until the catalog's type aliases
// translate them.
Node* make_generic_type(char* name, bool refcursor);
// TABLE OF, TABLE OF ... INDEX BY and VARRAY(bound) OF.
Node* make_collection(uint32_t kind, Node* elem, Node* index, int32_t bound, const SrcLoc& loc);
// TIMESTAMP [(f)] [WITH TIME ZONE] [AUTO UPDATE], TIME and DATETIME.
Node* make_timestamp(int32_t f, int32_t with_tz, int32_t auto_update, Report how, const SrcLoc& loc);
Node* make_time(const char* type, int32_t f, int32_t with_tz, int32_t max, Report how, const SrcLoc& loc);
// A variable declaration or a member of a RECORD type.
Node* make_var_def(char* name, int32_t is_const, Node* type_name, int32_t not_null, Node* init,
                   const SrcLoc& loc);
// The modifier of NUMERIC(p, s) and its DECIMAL spellings, after the checks
// of precision and scale (rows of the given kind: NUMERIC or DECIMAL).
int32_t numeric_typmod(int32_t p, int32_t s, bool decimal, Report how, const SrcLoc& loc);
int32_t check_float_prec(int32_t p, Report how, const SrcLoc& loc);
int32_t check_str_len(int32_t n, Report how, const SrcLoc& loc);
// Fraction digits of TIME (max 3), DATETIME and TIMESTAMP (max 6); -1 gives max.
int32_t check_fraction(int32_t f, const char* type, int32_t max, Report how, const SrcLoc& loc);

// Trailing options of a SELECT; a clause given twice reports ERR_MULT_*.
void insertSelectOptions(SelectStmt* s, List* sort, List* for_update, Node* offset, Node* limit, Report how,
                         const SrcLoc& loc);
// The same with the limit clause as its list (offset, limit), stamping s
// with the span of the whole statement; a clause given twice is reported
// at, where the options begin.
// The 64-bit integer of a FOR SNAPSHOT number's text (digits, a leading
// minus allowed); ERR_DATA_LEN reported for any other text or an overflow.
int64_t snap_number(const char* text, Report how, const SrcLoc& loc);
Node* select_options(Node* s, List* sort, List* for_update, List* limits, Report how, const SrcLoc& loc,
                     const SrcLoc& at);
Node* make_setop(uint32_t op, int32_t all, Node* l, Node* r, List* corresponding, const SrcLoc& loc);
Node* make_level(Node* left, Node* right, Node* start_with, uint32_t prior, const SrcLoc& loc);
Node* make_group(uint32_t kind, List* items);
Node* make_subqry(Node* select, Node* alias);
Node* make_table(char* relname, char* link, const SrcLoc& loc);
Node* make_table_func(Node* expr, Node* alias, const SrcLoc& loc);
// A join; qual is the ON condition or the USING list.
Node* make_join(uint32_t kind, bool natural, Node* l, Node* r, Node* qual);
Node* make_alias(char* name, List* cols);
// TSQL: the variables assigned in the select list become the INTO
// variables, in target order, and leave their targets.
void move_assignments(SelectStmt* s);

}  // namespace zv::sql
