#include "sql/stmt/stmt_into.h"

namespace zv::sql {

namespace {

thread_local RowSink* t_row_sink = nullptr;

}  // namespace

RowSink* row_sink_for(const void* plan) {
    RowSink* s = t_row_sink;
    return s && s->plan == plan ? s : nullptr;
}

RowSinkScope::RowSinkScope(RowSink* sink) : saved_(t_row_sink) { t_row_sink = sink; }

RowSinkScope::~RowSinkScope() { t_row_sink = saved_; }

}  // namespace zv::sql
