// Which privilege bits each object kind takes, as system, schema-limited
// and object privileges, and what ALL stands for on each kind.
#include <gtest/gtest.h>

#include "sql/ddl/ddl_grant_rules.h"

using namespace zv::sql;

namespace {

struct MatchCase {
    GrantTab tab;
    uint32_t mask;
    int32_t kind;
    bool allowed;
};

TEST(GrantRules, PrivilegesMatchTheKindsTheyAreGrantedOn) {
    const MatchCase cases[] = {
        {GrantTab::OBJECT, 0x1, 5, true},       // SELECT on a table
        {GrantTab::OBJECT, 0x1, 8, true},       // on a sequence
        {GrantTab::OBJECT, 0x4, 8, false},      // INSERT on a sequence
        {GrantTab::OBJECT, 0x10, 8, true},      // REFERENCES on a sequence
        {GrantTab::OBJECT, 0x20, 5, false},     // EXECUTE on a table
        {GrantTab::OBJECT, 0x20, 19, true},     // on an object type
        {GrantTab::OBJECT, 0x7DF, 5, true},     // a table's ALL
        {GrantTab::OBJECT, 0x7FF, 5, false},    // every bit but one too many
        {GrantTab::OBJECT, 0x200, 9, false},    // TRIGGER on a view
        {GrantTab::OBJECT, 0x800, 5, false},    // a bit without a row
        {GrantTab::OBJECT, 0x1, 23, false},     // a kind the table has no column for
        {GrantTab::OBJECT, 0x1, 0, false},
        {GrantTab::SYSTEM, 0x20, 19, false},    // EXECUTE ANY OBJECT
        {GrantTab::SYSTEM, 0x80, 1, false},     // CREATE DATABASE
        {GrantTab::SYSTEM, 0x100, 1, true},     // CREATE ANY DATABASE
        {GrantTab::SYSTEM, 0x100, 6, false},    // nothing is granted on columns here
        {GrantTab::SYSTEM, 0x8000, 14, true},
        {GrantTab::SYSTEM, 0x20000, 5, true},   // ENCRYPT ANY TABLE
        {GrantTab::SYSTEM, 0x40000, 5, false},
        {GrantTab::SCHEMA, 0x80, 5, false},     // CREATE TABLE IN SCHEMA
        {GrantTab::SCHEMA, 0x100, 5, true},     // CREATE ANY TABLE IN SCHEMA
        {GrantTab::SCHEMA, 0x100, 1, false},
        {GrantTab::SCHEMA, 0x1, 9, true},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(grant_bits_match(c.tab, c.mask, c.kind), c.allowed)
            << static_cast<int>(c.tab) << " " << std::hex << c.mask << std::dec << " on " << c.kind;
}

TEST(GrantRules, AllStandsForTheKindsOwnSet) {
    const struct {
        uint32_t mask;
        int32_t kind;
        uint32_t want;
    } cases[] = {
        {~0u, 5, 0x7DF}, {~0u, 9, 0x18F}, {~0u, 8, 0x183}, {~0u, 7, 0x1A0}, {~0u, 18, 0x1A0},
        {~0u, 19, 0x1A0}, {~0u, 10, ~0u}, {0x3, 5, 0x3},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_all(c.mask, c.kind), c.want) << std::hex << c.mask << " on " << c.kind;
}

}  // namespace
