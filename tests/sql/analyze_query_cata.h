// The catalog of the whole-statement analysis cases, made through the
// catalog's own calls (its fixture's headers cannot meet the SQL nodes in
// one file): the system tables, database 4 with schema S current, and in S
// T(A INTEGER, B SMALLINT, C NUMERIC(10,2), D VARCHAR(10), E BOOLEAN) and
// U(A INTEGER, F DOUBLE, G CHAR(20)), committed.
#pragma once

#include <memory>

struct QueryCatalog {
    virtual ~QueryCatalog() = default;
    // Ends the current transaction (with the table locks the cases took)
    // and begins the next.
    virtual void rollback() = 0;
};
std::unique_ptr<QueryCatalog> make_query_catalog();
