// The rows of a SELECT ... INTO and of a RETURNING ... INTO, which stored
// code runs: while an IntoScope lives on a thread, the SELECT driver hands
// each result row, and the INSERT, UPDATE and DELETE drivers each RETURNING
// row, to its sink instead of sending it to the client. The sink stores the
// values into the code's variables; it may raise (a value that does not
// convert, a second row where one is wanted), which ends the statement.
#pragma once

#include <cstdint>

#include "sql/ns.h"
#include "types/type_var.h"

namespace zv::sql {

struct Target;

struct IntoSink {
    // One row: n values, each typed by its target.
    void (*row)(IntoSink* self, const Target* targets, int32_t n, ZVVar* values);
};

// The sink of the statement running on this thread, or null.
IntoSink* curr_into_sink();

// Makes sink current for its life (the previous one afterwards).
struct IntoScope {
    explicit IntoScope(IntoSink* sink);
    ~IntoScope();
    IntoScope(const IntoScope&) = delete;
    IntoScope& operator=(const IntoScope&) = delete;

private:
    IntoSink* saved_;
};

}  // namespace zv::sql
