// Helpers for the SQL-layer tests: a fixture with a thread record and the
// character sets, parsing in either dialect to a dump or to the text of the
// error it raised (the error row's code and message, then each pending
// parse error as the client sees it, "[E<code> L<line> C<column>] ...").
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/error.h"
#include "runtime/mem.h"
#include "sql/grammar/parse_entry.h"
#include "sql/nodes/node_ops.h"
#include "test_thd.h"
#include "types/charset/cs_sets.h"

using namespace zv::sql;

// A memory context for one statement's records, current while it lives (a
// long run of parses in one context would only grow it).
struct StatementMem {
    LinkMem* mem;
    MemSwitch sw;
    StatementMem() : mem(create_link_mem(curr_mem(), false)), sw(as_ctx(mem)) {}
    ~StatementMem() { destroy_mem(as_ctx(mem)); }
    StatementMem(const StatementMem&) = delete;
    StatementMem& operator=(const StatementMem&) = delete;
};

class SqlTest : public ::testing::Test {
protected:
    TestThd t;

    SqlTest() { init_charsets(); }

    // The raised error of the thread as text.
    std::string error_text() const {
        std::string s = "! " + std::to_string(t.thd.err.code) + " " + t.thd.err.text;
        for (const ParseErr* p = t.thd.err.parse_errors; p; p = p->next)
            s += " | [E" + std::to_string(p->code) + " L" + std::to_string((p->pos >> 16) + 1) + " C" +
                 std::to_string((p->pos & 0xFFFF) + 1) + "] " + p->text;
        return s;
    }

    // The statements of text, or null with the error left in the thread.
    List* parse(const std::string& text, int dialect, std::string* error) {
        clear_parse_errors(&t.thd);
        try {
            return parse_str(text, false, dialect);
        } catch (const RkError&) {
            *error = error_text();
            return nullptr;
        }
    }

    // The dump of the statement list, or the error text.
    std::string dump(const std::string& text, int dialect = DIALECT_DEFAULT) {
        std::string error;
        List* l = parse(text, dialect, &error);
        return l ? dump_node(reinterpret_cast<Node*>(l)) : error;
    }
};
