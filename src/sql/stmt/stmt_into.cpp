/*
 * Keeps one current sink per thread; scopes nest, each putting back the sink it replaced.
 */
#include "sql/stmt/stmt_into.h"

namespace zv::sql {

namespace {
thread_local IntoSink* t_into_sink = nullptr;
}  // namespace

IntoSink* curr_into_sink() { return t_into_sink; }

IntoScope::IntoScope(IntoSink* sink) : saved_(t_into_sink) { t_into_sink = sink; }

IntoScope::~IntoScope() { t_into_sink = saved_; }

}  // namespace zv::sql
