// SQL text of type names (Typenam) and of the type part of typed literals.
#include <cstring>
#include <strings.h>

#include "sql/nodes/node_text.h"
#include "sql/nodes/text_types.h"

namespace zv::sql {

namespace {

// An exact comparison, case included. A fixed type's name in lower case therefore matches none of
// these tests and is written as an ordinary name; only the interval names are compared without
// regard to case.
bool named(const char* name, const char* fixed) { return std::strcmp(name, fixed) == 0; }

void put_length(SqlOut& o, int32_t n) {
    // A negative length means none was given and leaves the bare type: CHAR with -1 stays "CHAR",
    // with 10 it becomes "CHAR(10)".
    if (n >= 0) o << "(" << n << ")";
}

// The qualifiers in the order of the interval kinds.
const struct {
    // The whole type name is the key. The leading precision goes between the first and the rest,
    // and frac marks the qualifiers that end with the digits of the seconds. INTERVAL SECOND is
    // missing because put_interval_qualifier writes both its numbers in one pair of parentheses.
    const char* name;
    const char* first;
    const char* rest;
    bool frac;
} qualifiers[] = {
    {"INTERVAL YEAR", "YEAR", "", false},
    {"INTERVAL MONTH", "MONTH", "", false},
    {"INTERVAL YEAR TO MONTH", "YEAR", " TO MONTH", false},
    {"INTERVAL DAY", "DAY", "", false},
    {"INTERVAL HOUR", "HOUR", "", false},
    {"INTERVAL MINUTE", "MINUTE", "", false},
    {"INTERVAL DAY TO HOUR", "DAY", " TO HOUR", false},
    {"INTERVAL DAY TO MINUTE", "DAY", " TO MINUTE", false},
    {"INTERVAL DAY TO SECOND", "DAY", " TO SECOND", true},
    {"INTERVAL HOUR TO MINUTE", "HOUR", " TO MINUTE", false},
    {"INTERVAL HOUR TO SECOND", "HOUR", " TO SECOND", true},
    {"INTERVAL MINUTE TO SECOND", "MINUTE", " TO SECOND", true},
};

bool valid_numeric(int32_t typmod) {
    // Precision is in the high 16 bits and scale in the low 16: 655362 is 10 * 65536 + 2, which
    // gives (10, 2). A negative modifier is refused, so -1 falls through to the bare name.
    const int32_t p = typmod >> 16, s = typmod & 0xFFFF;
    return typmod >= 0 && p >= 1 && p <= 38 && s <= p;
}

}  // namespace

void put_interval_qualifier(SqlOut& o, const char* name, int32_t typmod) {
    const int32_t lead = typmod >> 16, frac = typmod & 0xFFFF;
    if (strcasecmp(name, "INTERVAL SECOND") == 0) {
        o << "SECOND(" << lead << ", " << frac << ")";
        return;
    }
    for (const auto& q : qualifiers) {
        if (strcasecmp(name, q.name) != 0) continue;
        o << q.first;
        // A leading precision of 0 is left out, but the fraction is written even when it is 0.
        // INTERVAL DAY TO SECOND with 196614, that is 3 * 65536 + 6, gives "DAY(3) TO SECOND(6)".
        if (lead > 0) o << "(" << lead << ")";
        o << q.rest;
        if (q.frac) o << "(" << frac << ")";
        return;
    }
}

void put_fixed_type(SqlOut& o, const char* name, int32_t typmod, uint8_t varying, uint8_t timestamp,
                    uint8_t fill, const char* charset) {
    // Each branch tests the modifier along with the name. One that does not fit, such as 0 for
    // CHAR or BIT, sends the type to the last branch, which writes the name alone.
    if (named(name, "CHAR") && typmod != 0) {
        o << (varying ? "VARCHAR" : "CHAR");
        if (charset) {
            o << " CHARACTER SET ";
            put_name(o, charset);
        }
        put_length(o, typmod);
    } else if (named(name, "BIT") && typmod != 0) {
        o << (varying ? "BIT VARYING" : "BIT");
        put_length(o, typmod);
    } else if (named(name, "BINARY")) {
        // With a length the type is spelled RAW, without one BINARY.
        if (typmod >= 0) o << "RAW(" << typmod << ")";
        else o << "BINARY";
    } else if ((named(name, "FLOAT") || named(name, "DOUBLE") || named(name, "DATE")) && typmod == -1) {
        o << name;
    } else if ((named(name, "NUMERIC") || named(name, "DECIMAL")) && valid_numeric(typmod)) {
        o << name << "(" << (typmod >> 16) << ", " << (typmod & 0xFFFF) << ")";
    } else if ((named(name, "TIME") || named(name, "TIME WITH TIME ZONE")) && typmod >= 0) {
        // The character after the four letters of TIME is the terminating zero for the plain type
        // and a space for the one with a time zone. The next branch does the same after the eight
        // letters of DATETIME.
        o << "TIME(" << typmod << ")" << (name[4] ? " WITH TIME ZONE" : "");
    } else if ((named(name, "DATETIME") || named(name, "DATETIME WITH TIME ZONE")) && typmod >= 0) {
        o << (timestamp ? "TIMESTAMP(" : "DATETIME(") << typmod << ")" << (name[8] ? " WITH TIME ZONE" : "");
        // The fill mark counts only for a timestamp; on a DATETIME it is ignored.
        if (timestamp && fill == 'u') o << " AUTO UPDATE";
    } else if (strncasecmp(name, "INTERVAL ", 9) == 0 && typmod >= 0) {
        o << "INTERVAL ";
        put_interval_qualifier(o, name, typmod);
    } else {
        put_name(o, name);
    }
}

void print_typenam(const Node* n, SqlOut& o) {
    const Typenam* t = as_a<Typenam>(n);
    switch (t->kind) {
    case TYPENAM_ROWTYPE:
        put_name(o, t->name);
        o << "%ROWTYPE";
        return;
    case TYPENAM_TYPE_OF:
        put_name(o, t->name);
        o << "%TYPE";
        return;
    // A modifier of 0 is what tells the predefined cursor type from a declared one.
    case TYPENAM_REFCUR: o << (t->typmod == 0 ? "SYS_REFCURSOR" : "REF CURSOR"); return;
    case TYPENAM_RECORD:
        o << "RECORD(";
        for (const List* c = t->members; c; c = c->next) {
            const VarDef* v = as_a<VarDef>(static_cast<const Node*>(lfirst(c)));
            if (c != t->members) o << ", ";
            put_name(o, v->name);
            o << (v->is_const ? " CONSTANT " : " ");
            // The member's type goes back through put_node, so a record can hold other records or
            // tables to any depth.
            put_node(o, reinterpret_cast<const Node*>(v->type_name));
            if (v->not_null) o << " NOT NULL";
            if (v->init) {
                o << " DEFAULT ";
                put_node(o, v->init);
            }
        }
        o << ")";
        return;
    case TYPENAM_TABLE:
    case TYPENAM_INDEX_BY:
        o << "TABLE OF ";
        put_node(o, reinterpret_cast<const Node*>(t->elem));
        if (t->kind == TYPENAM_INDEX_BY) {
            o << " INDEX BY ";
            put_node(o, reinterpret_cast<const Node*>(t->index));
        }
        return;
    case TYPENAM_VARRAY:
        o << "VARRAY(" << t->bound << ") OF ";
        put_node(o, reinterpret_cast<const Node*>(t->elem));
        return;
    // Every remaining kind is taken as a fixed or named type; unlike the statement printers, this
    // switch has no error case.
    default: put_fixed_type(o, t->name, t->typmod, t->varying, t->timestamp, t->fill, t->charset);
    }
}

}  // namespace zv::sql
