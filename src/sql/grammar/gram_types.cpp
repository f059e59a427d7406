// The type-name helpers of the grammar actions (gram_support.h): Typenam
// records, the limits of lengths, precisions and fractions, and interval
// qualifiers.
#include "sql/grammar/gram_support.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "runtime/mem.h"
#include "types/type_alias.h"

namespace zv::sql {

namespace {

// Builds Typenam records for the grammar and validates the numbers written in a type, packing them
// into a single integer modifier. Interval qualifiers keep their kind in the top four bits:
// make_interval packs them, while interval_name and interval_typmod take them apart. The check
// functions report a value out of range and still return a number, so the builders can continue if
// report returns. Time types pass their fraction through check_fraction before it reaches
// make_typenam.
struct IntervalKind {
    const char* name;
    // Largest leading precision accepted for the kind; make_interval reports anything above it.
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

}  // namespace

const char* interval_name(int32_t packed) {
    // The shift has to be unsigned: kinds from 8 up set the sign bit, and a signed shift would
    // turn kind 10 into -6.
    const uint32_t kind = static_cast<uint32_t>(packed) >> 28;
    // Kinds start at 1 while the table starts at 0, so the order of its rows defines the kind
    // numbers. Values 0, 14 and 15 fit the four bits but name nothing and give nullptr.
    return kind >= 1 && kind <= 13 ? interval_kinds[kind - 1].name : nullptr;
}

int32_t interval_typmod(int32_t packed) { return packed & 0x0FFFFFFF; }

// A negative lead or fraction means it was not given; kind must lie between 1 and 13, since it
// indexes the table directly.
int32_t make_interval(int kind, int32_t lead, int32_t frac, Report how, const SrcLoc& loc) {
    const IntervalKind& k = interval_kinds[kind - 1];
    if (lead < 0) lead = 0;
    if (lead > k.max_lead) report(how, loc, ERR_TYPE_MAX_PREC, k.name, k.max_lead);
    // Without seconds a given fraction is dropped rather than reported; with seconds an omitted
    // one becomes 6.
    if (!k.second) frac = 0;
    else if (frac < 0) frac = 6;
    else if (frac > 6) report(how, loc, ERR_TYPE_MAX_SCALE, k.name, 6);
    // Layout is 4 bits of kind, 12 of leading precision and 16 of fraction. DAY TO SECOND is kind
    // 10, so a lead of 3 and a fraction of 6 give 0xA0030006, from which interval_typmod keeps
    // 0x00030006.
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
    // The cursor name is recognised, in any letter case, only if the caller allows it; otherwise
    // it goes through the alias lookup like other names.
    if (refcursor && strcasecmp(name, "SYS_REFCURSOR") == 0) {
        Typenam* t = make_typenam(nullptr, 0);
        t->kind = TYPENAM_REFCUR;
        return as_node(t);
    }
    // A client's alias of a type (INT, BOOL, TEXT, ...) names its target.
    const std::string target = xlateSqlType(name);
    // The comparison is exact, so a name the lookup returns unchanged is used directly, without a
    // copy.
    if (target == name) return as_node(make_typenam(name, -1));
    // VARCHAR is grammar, not a type's name: the varying CHAR it spells.
    if (strcasecmp(target.c_str(), "VARCHAR") == 0) {
        Typenam* t = make_typenam("CHAR", -1);
        t->varying = 1;
        return as_node(t);
    }
    // target is a local string whose buffer ends with this function, so its text is duplicated
    // into the current memory context for the node.
    return as_node(make_typenam(mc_strdup(curr_mem(), target.c_str()), -1));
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
    // The type name is the same DATETIME that make_time can produce, so this flag is what tells a
    // TIMESTAMP apart.
    t->timestamp = 1;
    t->fill = auto_update ? 'u' : 'i';
    return as_node(t);
}

Node* make_time(const char* type, int32_t f, int32_t with_tz, int32_t max, Report how, const SrcLoc& loc) {
    const int32_t typmod = check_fraction(f, type, max, how, loc);
    const bool time = std::strcmp(type, "TIME") == 0;
    // With a time zone, any type other than exactly "TIME" becomes the DATETIME form; without one,
    // the given name is kept.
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
    if (p < 1 || p > 38) {
        if (decimal) report(how, loc, ERR_DECI_PREC, p, 38);
        else report(how, loc, ERR_NUM_PREC, p, 38);
    }
    // The scale may equal the precision, so (5, 5) passes and (5, 6) is reported.
    if (s < 0 || s > p) {
        if (decimal) report(how, loc, ERR_DECI_SCALE, s, p);
        else report(how, loc, ERR_NUM_SCALE, s, p);
    }
    // Precision goes in the high half and scale in the low 16 bits: (10, 2) gives 655362.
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

// A negative fraction stands for an omitted one and becomes the type's maximum, so "TIME" with a
// maximum of 6 ends up with 6.
int32_t check_fraction(int32_t f, const char* type, int32_t max, Report how, const SrcLoc& loc) {
    if (f > max) report(how, loc, ERR_TYPE_MAX_SCALE, type, max);
    return f < 0 ? max : f;
}

}  // namespace zv::sql
