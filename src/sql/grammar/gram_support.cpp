// The helpers of the grammar actions (gram_support.h). Records come from the
// current memory context; operator texts and fixed names are constants.
#include "sql/grammar/gram_support.h"

#include <strings.h>

#include <cstring>

#include "sql/nodes/node_info.h"
#include "types/charset/cs_sets.h"

namespace {

constexpr size_t MAX_DOTTED_NAME = 384;

char* new_text(size_t n) { return static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(n + 1))); }

bool is_null_literal(const Node* n) {
    const ConstNode* c = is_a<ConstNode>(n) ? as_a<ConstNode>(n) : nullptr;
    return c && tag_of(&c->val) == TAG_NULL && !c->type_name;
}

bool is_int_const(const Node* n, int32_t v) {
    if (!is_a<ConstNode>(n)) return false;
    const ConstNode* c = as_a<ConstNode>(n);
    return tag_of(&c->val) == TAG_INTEGER && int_value(&c->val) == v;
}

Node* cmp(const char* op, Node* l, Node* r) { return as_node(makeA_Expr(AEXPR_OP, op, l, r)); }
Node* and_of(Node* l, Node* r) { return as_node(makeA_Expr(AEXPR_AND, nullptr, l, r)); }
Node* or_of(Node* l, Node* r) { return as_node(makeA_Expr(AEXPR_OR, nullptr, l, r)); }
Node* not_of(Node* e) { return as_node(makeA_Expr(AEXPR_NOT, nullptr, nullptr, e)); }

// The expansion of a row comparison from the pair at l and r on.
Node* row_pairs(const char* op, List* l, List* r) {
    Node* a = static_cast<Node*>(lfirst(l));
    Node* b = static_cast<Node*>(lfirst(r));
    Node* rest = l->next && r->next ? row_pairs(op, l->next, r->next) : nullptr;
    if (std::strcmp(op, "=") == 0) return rest ? and_of(rest, cmp("=", a, b)) : cmp("=", a, b);
    if (std::strcmp(op, "<>") == 0) return rest ? or_of(rest, cmp("<>", a, b)) : cmp("<>", a, b);
    const bool less = std::strcmp(op, "<") == 0 || std::strcmp(op, "<=") == 0;
    const bool greater = std::strcmp(op, ">") == 0 || std::strcmp(op, ">=") == 0;
    if (less || greater) {
        if (!rest) return cmp(op, a, b);
        return or_of(cmp(less ? "<" : ">", a, b), and_of(cmp("=", a, b), rest));
    }
    add_parse_error(ERR_ROW_EXPR_OP, op);
    return rest;
}

struct IntervalKind {
    const char* name;
    int32_t max_lead;
    bool second;  // the fraction of seconds is part of the qualifier
};

// Kinds 1 to 13 of an interval qualifier. DAY TO SECOND allows 6 leading
// digits, like DAY TO MINUTE.
const IntervalKind interval_kinds[] = {
    {"INTERVAL YEAR", 9, false},          {"INTERVAL MONTH", 9, false},
    {"INTERVAL YEAR TO MONTH", 8, false}, {"INTERVAL DAY", 9, false},
    {"INTERVAL HOUR", 9, false},          {"INTERVAL MINUTE", 9, false},
    {"INTERVAL SECOND", 9, true},         {"INTERVAL DAY TO HOUR", 7, false},
    {"INTERVAL DAY TO MINUTE", 6, false}, {"INTERVAL DAY TO SECOND", 6, true},
    {"INTERVAL HOUR TO MINUTE", 7, false}, {"INTERVAL HOUR TO SECOND", 7, true},
    {"INTERVAL MINUTE TO SECOND", 7, true},
};

// Whether a text in the thread's database set (UTF-8 without a database)
// holds more than one character.
bool has_second_char(const char* s) {
    if (!*s) return false;
    Thd* thd = curr_thd();
    const CharSet* cs = thd && thd->db_id != 0 && thd->charset ? thd->charset : cs_utf8();
    const size_t n = std::strlen(s);
    size_t first = 1;
    if (cs_is_multibyte(cs)) {
        const unsigned mb = cs->cset->ismbchar(cs, s, s + n);
        if (mb >= 2) first = mb;
    }
    return first < n;
}

}  // namespace

void set_err_pos(const SrcLoc& loc) {
    Thd* thd = curr_thd();
    thd->pos[0] = loc.start_off;
    thd->pos[1] = loc.end_off;
    thd->pos[2] = loc.start_pos;
    thd->pos[3] = loc.end_pos;
}

Node* stamp(Node* n, const SrcLoc& loc) {
    if (!n) return n;
    const NodeInfo* info = node_info(tag_of(n));
    if (info && info->family == FAM_RAW)
        *reinterpret_cast<SrcLoc*>(reinterpret_cast<char*>(n) + sizeof(NodeTag)) = loc;
    return n;
}

A_Expr* makeA_Expr(uint32_t kind, const char* opname, Node* l, Node* r) {
    A_Expr* e = make_node<A_Expr>();
    e->kind = kind;
    e->opname = ctext(opname);
    e->lexpr = l;
    e->rexpr = r;
    return e;
}

// The null tests of a row's elements, joined left-deep.
Node* row_null_tests(List* row, uint32_t test, uint32_t join) {
    Node* out = nullptr;
    for (List* c = row; c; c = c->next) {
        Node* t = as_node(makeA_Expr(test, nullptr, static_cast<Node*>(lfirst(c)), nullptr));
        out = out ? as_node(makeA_Expr(join, nullptr, out, t)) : t;
    }
    return out;
}

Node* makeRowIsNull(List* row) { return row_null_tests(row, AEXPR_ISNULL, AEXPR_AND); }

Node* makeRowNotNull(List* row) { return row_null_tests(row, AEXPR_NOTNULL, AEXPR_OR); }

Node* makeRowExpr(const char* opname, List* l, List* r) {
    if (length(l) != length(r)) add_parse_error(ERR_ROW_EXPR);
    if (!l || !r) return nullptr;
    return row_pairs(opname, l, r);
}

bool exprIsGeoOp(const Node* n) {
    static const char* const geo_ops[] = {
        "CONTAINS", "WITHIN", "TOUCHES", "DISJOINT", "OVERLAPS", "CROSSES", "INTERSECTS",
        "EQUALS", "BCONTAINS", "BWITHIN", "BOVERLAPS", "ABOVE", "UNDER", "LEFTOF",
        "RIGHTOF", "LOVERLAPS", "ROVERLAPS", "AOVERLAPS", "UOVERLAPS"};
    if (!is_a<A_Expr>(n)) return false;
    const A_Expr* e = as_a<A_Expr>(n);
    if (e->kind != AEXPR_OP || !e->opname) return false;
    for (const char* op : geo_ops)
        if (strcasecmp(op, e->opname) == 0) return true;
    return false;
}

// The rewriting of comparisons, in this order: a comparison with the bare
// NULL literal is the unknown truth value (default dialect) or, for "=", the
// IS NULL test of the other side (TSQL); a geometric predicate compared with
// 1 or greater than 0 is the predicate itself, compared with 0 its negation.
// Only these six forms of a geometric predicate are rewritten: every other
// comparison with one stays a comparison.
Node* make_op(const char* opname, Node* l, Node* r, const SrcLoc& loc) { return stamp(cmp(opname, l, r), loc); }

Node* make_bool(uint32_t kind, Node* l, Node* r, const SrcLoc& loc) {
    return stamp(as_node(makeA_Expr(kind, nullptr, l, r)), loc);
}

Node* make_null_test(uint32_t kind, Node* e, const SrcLoc& loc) {
    return stamp(as_node(makeA_Expr(kind, nullptr, e, nullptr)), loc);
}

Node* make_comparison(const char* opname, Node* l, Node* r, bool tsql, const SrcLoc& loc) {
    const bool eq = std::strcmp(opname, "=") == 0;
    if (!tsql && (is_null_literal(l) || is_null_literal(r)))
        return stamp(as_node(make_bool_const(BOOL_UNKNOWN, "BOOLEAN")), loc);
    if (eq || std::strcmp(opname, ">") == 0 || std::strcmp(opname, "<") == 0) {
        const bool geo_l = exprIsGeoOp(l), geo_r = exprIsGeoOp(r);
        if (eq && geo_l && is_int_const(r, 1)) return l;
        if (eq && geo_r && is_int_const(l, 1)) return r;
        if (eq && geo_l && is_int_const(r, 0)) return stamp(not_of(l), loc);
        if (eq && geo_r && is_int_const(l, 0)) return stamp(not_of(r), loc);
        if (opname[0] == '>' && geo_l && is_int_const(r, 0)) return l;
        if (opname[0] == '<' && geo_r && is_int_const(l, 0)) return r;
    }
    if (tsql && eq && is_null_literal(r)) return stamp(as_node(makeA_Expr(AEXPR_ISNULL, nullptr, l, nullptr)), loc);
    if (tsql && eq && is_null_literal(l)) return stamp(as_node(makeA_Expr(AEXPR_ISNULL, nullptr, r, nullptr)), loc);
    return stamp(cmp(opname, l, r), loc);
}

Node* make_outer_join(const char* opname, Node* l, Node* r, uint32_t mark, const SrcLoc& loc) {
    A_Expr* e = makeA_Expr(AEXPR_OP, opname, l, r);
    e->ojoin = mark;
    return stamp(as_node(e), loc);
}

Node* make_between(Node* x, Node* low, Node* high, bool negated, const SrcLoc& loc) {
    if (negated) return stamp(or_of(cmp("<", x, low), cmp(">", x, high)), loc);
    return stamp(and_of(cmp(">=", x, low), cmp("<=", x, high)), loc);
}

Node* make_in(Node* x, Node* in, bool negated, const SrcLoc& loc) {
    if (is_a<SubLinkNode>(in)) {
        SubLinkNode* s = as_a<SubLinkNode>(in);
        s->kind = negated ? SUBLINK_ALL : SUBLINK_ANY;
        s->opname = ctext(negated ? "<>" : "=");
        s->lefts = list1(x);
        return stamp(in, loc);
    }
    List* items = reinterpret_cast<List*>(in);
    if (length(items) == 1) return stamp(cmp(negated ? "<>" : "=", x, static_cast<Node*>(lfirst(items))), loc);
    InListNode* n = make_node<InListNode>();
    n->is_not = negated;
    n->expr = x;
    n->items = items;
    return stamp(as_node(n), loc);
}

Node* make_like(const char* opname, Node* l, Node* r, char* escape, Report how, const SrcLoc& loc) {
    A_Expr* e = makeA_Expr(AEXPR_OP, opname, l, r);
    e->third = as_node(make_text_const(TAG_STRING, escape));
    stamp(as_node(e), loc);
    if (has_second_char(escape)) report(how, loc, ERR_ESCAPE_EXPR);
    return as_node(e);
}

Node* make_cast(Node* e, Node* type_name, const SrcLoc& loc) {
    CastNode* c = make_node<CastNode>();
    c->expr = e;
    c->type_name = as_a<Typenam>(type_name);
    return stamp(as_node(c), loc);
}

Node* named(const char* name, const SrcLoc& loc) { return stamp(as_node(make_name_part(IDENT_NAME, ctext(name))), loc); }

Node* make_case(Node* arg, List* arms, Node* defresult, const SrcLoc& loc) {
    CaseNode* c = make_node<CaseNode>();
    c->arg = arg;
    c->arms = arms;
    c->defresult = defresult;
    return stamp(as_node(c), loc);
}

Node* make_when(Node* cond, Node* result) {
    WhenNode* w = make_node<WhenNode>();
    w->cond = cond;
    w->result = result;
    return as_node(w);
}

Node* make_nvl(Node* expr, Node* if_null, Node* if_notnull, const SrcLoc& loc) {
    NvlNode* n = make_node<NvlNode>();
    n->expr = expr;
    n->if_null = if_null;
    n->if_notnull = if_notnull;
    return stamp(as_node(n), loc);
}

Node* make_coalesce(List* args, const SrcLoc& loc) {
    List* arms = nullptr;
    for (List* c = args; c; c = c->next) {
        Node* e = static_cast<Node*>(lfirst(c));
        arms = lappend(arms, make_when(as_node(makeA_Expr(AEXPR_NOTNULL, nullptr, e, nullptr)), e));
    }
    return make_case(nullptr, arms, nullptr, loc);
}

Node* make_target(char* label, Node* value, const SrcLoc& loc) {
    TargetNode* t = make_node<TargetNode>();
    t->label = label;
    t->value = value;
    return stamp(as_node(t), loc);
}

Node* make_star(char* qualifier) {
    Attr* a = make_node<Attr>();
    if (qualifier) {
        a->name = qualifier;
        a->cols = list1(ctext("*"));
    } else {
        a->name = ctext("*");
    }
    return as_node(a);
}

Node* make_set_target(Node* target, Node* column, Node* value, const SrcLoc& loc) {
    SetTargetNode* t = make_node<SetTargetNode>();
    t->target = as_a<Ident>(target);
    t->column = column;
    t->value = value;
    return stamp(as_node(t), loc);
}

Node* make_rows_frame(int32_t start, int32_t end) {
    WindowNode* w = make_node<WindowNode>();
    w->frame_mode = FRAME_ROWS;
    w->rows_start = start;
    w->rows_end = end;
    return as_node(w);
}

ConstNode* make_const(uint32_t kind, uint64_t slot) {
    ConstNode* c = make_node<ConstNode>();
    c->val.type = static_cast<NodeTag>(kind);
    c->val.val = slot;
    return c;
}

ConstNode* make_int_const(int32_t v) { return make_const(TAG_INTEGER, static_cast<uint32_t>(v)); }

ConstNode* make_text_const(uint32_t kind, char* text) { return make_const(kind, reinterpret_cast<uintptr_t>(text)); }

ConstNode* make_bool_const(uint8_t truth, const char* type_name) {
    ConstNode* c = make_const(TAG_BOOLEAN, truth);
    c->type_name = ctext(type_name);
    c->typmod = -1;
    return c;
}

ConstNode* make_null_const() { return make_const(TAG_NULL, 0); }

// "-" before a typed literal: a text that starts (after blanks) with "+"
// gets "-" in its place, one with "-" a blank (the signs cancel), any other
// a "-" in front.
ConstNode* make_typed_const(char* text, const char* type_name, int32_t typmod, char sign) {
    if (sign == '-') {
        char* p = text;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '+') *p = '-';
        else if (*p == '-') *p = ' ';
        else text = concat_text("-", text);
    }
    ConstNode* c = make_text_const(TAG_STRING, text);
    c->type_name = ctext(type_name);
    c->typmod = typmod;
    return c;
}

Ident* make_name_part(uint32_t kind, char* name) {
    Ident* i = make_node<Ident>();
    i->kind = kind;
    i->name = name;
    return i;
}

Ident* ident_append(Ident* head, Ident* part) {
    Ident* last = head;
    while (last->next) last = last->next;
    last->next = part;
    return head;
}

Ident* make_call_part(List* args) {
    Ident* i = make_node<Ident>();
    i->kind = IDENT_CALL;
    i->args = args;
    return i;
}

Ident* make_func_call(const char* fname, List* args) {
    return ident_append(make_name_part(IDENT_NAME, ctext(fname)), make_call_part(args));
}

char* ident_dotted(const Ident* head) {
    char* out = nullptr;
    for (const Ident* i = head; i; i = i->next) {
        if (!i->name) continue;
        out = out ? concat_text(concat_text(out, "."), i->name) : i->name;
    }
    return out;
}

SubLinkNode* make_sublink(uint32_t kind, const char* opname, List* lefts, Node* select) {
    SubLinkNode* s = make_node<SubLinkNode>();
    s->kind = kind;
    s->opname = ctext(opname);
    s->lefts = lefts;
    s->subselect = as_a<SelectStmt>(select);
    return s;
}

char* join_dotted(const char* a, const char* b, Report how, const SrcLoc& loc) {
    if (std::strlen(a) + std::strlen(b) + 4 > MAX_DOTTED_NAME)
        report(how, loc, NAME_TOO_LONG, static_cast<int>(MAX_DOTTED_NAME));
    const size_t la = std::strlen(a), lb = std::strlen(b);
    char* out = new_text(la + 1 + lb);
    std::memcpy(out, a, la);
    out[la] = '.';
    std::memcpy(out + la + 1, b, lb + 1);
    return out;
}

char* concat_text(const char* a, const char* b) {
    const size_t la = std::strlen(a), lb = std::strlen(b);
    char* out = new_text(la + lb);
    std::memcpy(out, a, la);
    std::memcpy(out + la, b, lb + 1);
    return out;
}

const char* interval_name(int32_t packed) {
    const uint32_t kind = static_cast<uint32_t>(packed) >> 28;
    return kind >= 1 && kind <= 13 ? interval_kinds[kind - 1].name : nullptr;
}

int32_t interval_typmod(int32_t packed) { return packed & 0x0FFFFFFF; }

int32_t make_interval(int kind, int32_t lead, int32_t frac, Report how, const SrcLoc& loc) {
    const IntervalKind& k = interval_kinds[kind - 1];
    if (lead < 0) lead = 0;
    if (lead > k.max_lead) report(how, loc, ERR_TYPE_MAX_PREC, k.name, k.max_lead);
    if (!k.second) frac = 0;
    else if (frac < 0) frac = 6;
    else if (frac > 6) report(how, loc, ERR_TYPE_MAX_SCALE, k.name, 6);
    return kind << 28 | (lead & 0xFFF) << 16 | (frac & 0xFFFF);
}

int32_t check_sub_label(int32_t n, int32_t max, Report how, const SrcLoc& loc) {
    if (n > max) report(how, loc, ERR_TYPE_PRECISION);
    return n;
}

Typenam* make_typenam(const char* name, int32_t typmod) {
    Typenam* t = make_node<Typenam>();
    t->name = ctext(name);
    t->typmod = typmod;
    return t;
}

Node* make_ref_type(uint32_t kind, char* name) {
    Typenam* t = make_typenam(name, -1);
    t->kind = static_cast<int32_t>(kind);
    return as_node(t);
}

Node* make_generic_type(char* name, bool refcursor) {
    if (refcursor && strcasecmp(name, "SYS_REFCURSOR") == 0) {
        Typenam* t = make_typenam(nullptr, 0);
        t->kind = TYPENAM_REFCUR;
        return as_node(t);
    }
    return as_node(make_typenam(name, -1));
}

Node* make_collection(uint32_t kind, Node* elem, Node* index, int32_t bound, const SrcLoc& loc) {
    Typenam* t = make_typenam(nullptr, -1);
    t->kind = static_cast<int32_t>(kind);
    t->elem = as_a<Typenam>(elem);
    t->index = as_a<Typenam>(index);
    t->bound = bound;
    return stamp(as_node(t), loc);
}

Node* make_timestamp(int32_t f, int32_t with_tz, int32_t auto_update, Report how, const SrcLoc& loc) {
    Typenam* t = make_typenam(with_tz ? "DATETIME WITH TIME ZONE" : "DATETIME",
                              check_fraction(f, "TIMESTAMP", 6, how, loc));
    t->timestamp = 1;
    t->fill = auto_update ? 'u' : 'i';
    return as_node(t);
}

Node* make_time(const char* type, int32_t f, int32_t with_tz, int32_t max, Report how, const SrcLoc& loc) {
    const int32_t typmod = check_fraction(f, type, max, how, loc);
    const bool time = std::strcmp(type, "TIME") == 0;
    const char* name = with_tz ? (time ? "TIME WITH TIME ZONE" : "DATETIME WITH TIME ZONE") : type;
    return as_node(make_typenam(name, typmod));
}

Node* make_var_def(char* name, int32_t is_const, Node* type_name, int32_t not_null, Node* init,
                   const SrcLoc& loc) {
    VarDef* v = make_node<VarDef>();
    v->name = name;
    v->is_const = static_cast<uint8_t>(is_const);
    v->not_null = static_cast<uint8_t>(not_null);
    v->type_name = as_a<Typenam>(type_name);
    v->init = init;
    return stamp(as_node(v), loc);
}

int32_t numeric_typmod(int32_t p, int32_t s, bool decimal, Report how, const SrcLoc& loc) {
    if (p < 1 || p > 38) report(how, loc, decimal ? ERR_DECI_PREC : ERR_NUM_PREC, p, 38);
    if (s < 0 || s > p) report(how, loc, decimal ? ERR_DECI_SCALE : ERR_NUM_SCALE, s, p);
    return p << 16 | (s & 0xFFFF);
}

int32_t check_float_prec(int32_t p, Report how, const SrcLoc& loc) {
    if (p < 1) report(how, loc, ERR_FLOAT_PREC1);
    if (p > 128) report(how, loc, ERR_FLOAT_PREC2);
    return p;
}

int32_t check_str_len(int32_t n, Report how, const SrcLoc& loc) {
    if (n < 1) report(how, loc, ERR_STR_LEN1);
    if (n > 65536) report(how, loc, ERR_STR_LEN2, 65536);
    return n;
}

int32_t check_fraction(int32_t f, const char* type, int32_t max, Report how, const SrcLoc& loc) {
    if (f > max) report(how, loc, ERR_TYPE_MAX_SCALE, type, max);
    return f < 0 ? max : f;
}

void insertSelectOptions(SelectStmt* s, List* sort, List* for_update, Node* offset, Node* limit, Report how,
                         const SrcLoc& loc) {
    if (sort) {
        if (s->order_by) report(how, loc, ERR_MULT_ORDER);
        s->order_by = sort;
    }
    if (for_update) {
        if (s->for_update) report(how, loc, ERR_MULT_FOR_UPDATE);
        s->for_update = for_update;
    }
    if (offset) {
        if (s->offset) report(how, loc, ERR_MULT_OFFSET);
        s->offset = offset;
    }
    if (limit) {
        if (s->limit) report(how, loc, ERR_MULT_LIMIT);
        s->limit = limit;
    }
}

Node* select_options(Node* s, List* sort, List* for_update, List* limits, Report how, const SrcLoc& loc) {
    insertSelectOptions(as_a<SelectStmt>(s), sort, for_update, static_cast<Node*>(nth(0, limits)),
                        static_cast<Node*>(nth(1, limits)), how, loc);
    return stamp(s, loc);
}

Node* make_setop(uint32_t op, int32_t all, Node* l, Node* r, List* corresponding, const SrcLoc& loc) {
    SelectStmt* s = make_node<SelectStmt>();
    s->set_op = op;
    s->all = static_cast<uint8_t>(all);
    s->larg = as_a<SelectStmt>(l);
    s->rarg = as_a<SelectStmt>(r);
    s->corresponding = corresponding;
    return stamp(as_node(s), loc);
}

Node* make_level(Node* left, Node* right, Node* start_with, uint32_t prior, const SrcLoc& loc) {
    LevelClause* c = make_node<LevelClause>();
    c->left = left;
    c->right = right;
    c->start_with = start_with;
    c->prior = prior;
    return stamp(as_node(c), loc);
}

Node* make_group(uint32_t kind, List* items) {
    GroupItem* g = make_node<GroupItem>();
    g->kind = kind;
    g->items = items;
    return as_node(g);
}

Node* make_subqry(Node* select, Node* alias) {
    SubqryNode* q = make_node<SubqryNode>();
    q->query = as_a<SelectStmt>(select);
    q->alias = as_a<Attr>(alias);
    return as_node(q);
}

Node* make_table(char* relname, char* link, const SrcLoc& loc) {
    TabNode* t = make_node<TabNode>();
    t->relname = relname;
    t->link = link;
    return stamp(as_node(t), loc);
}

Node* make_table_func(Node* expr, Node* alias, const SrcLoc& loc) {
    TabNode* t = make_node<TabNode>();
    t->func = expr;
    t->alias = as_a<Attr>(alias);
    return stamp(as_node(t), loc);
}

Node* make_join(uint32_t kind, bool natural, Node* l, Node* r, Node* qual) {
    JoinNode* j = make_node<JoinNode>();
    j->jtype = kind;
    j->natural = natural;
    j->larg = l;
    j->rarg = r;
    if (qual && tag_of(qual) == TAG_LIST) j->using_cols = reinterpret_cast<List*>(qual);
    else j->quals = qual;
    return as_node(j);
}

Node* make_alias(char* name, List* cols) {
    Attr* a = make_node<Attr>();
    a->name = name;
    a->cols = cols;
    return as_node(a);
}

void move_assignments(SelectStmt* s) {
    for (List* c = s->targets; c; c = c->next) {
        TargetNode* t = as_a<TargetNode>(static_cast<Node*>(lfirst(c)));
        if (!t->assign) continue;
        s->into_vars = lappend(s->into_vars, t->assign);
        t->assign = nullptr;
    }
}
