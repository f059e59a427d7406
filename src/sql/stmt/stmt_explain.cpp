// EXPLAIN text: form_explain_str writes the operator's own line by its tag
// and then its inputs, each after the indentation of its depth.
#include "sql/stmt/stmt_explain.h"

#include <cstdarg>
#include <cstdio>

#include "access/table/table.h"
#include "catalog/index/cata_index.h"
#include "exec/ex_hier.h"
#include "exec/exec_scan.h"
#include "exec/group/aggr.h"
#include "exec/group/hash_group.h"
#include "exec/group/sgroup.h"
#include "exec/group/window.h"
#include "exec/join/hash_join.h"
#include "exec/join/ijoin.h"
#include "exec/join/merge_join.h"
#include "exec/join/mid.h"
#include "exec/join/nest_join.h"
#include "exec/link/hlink.h"
#include "exec/link/ilink.h"
#include "exec/scan/bmp_idx_scan.h"
#include "exec/scan/ft_idx_scan.h"
#include "exec/scan/func_scan.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/iot_scan.h"
#include "exec/scan/remote_scan.h"
#include "exec/scan/rt_idx_scan.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/text_file_scan.h"
#include "exec/scan/tid_scan.h"
#include "exec/set/distinct.h"
#include "exec/set/setop.h"
#include "exec/sort/sort.h"
#include "runtime/error.h"
#include "sql/analyze/an_dml.h"
#include "sql/analyze/an_select.h"
#include "sql/analyze/an_tree.h"
#include "sql/nodes/node_ops.h"
#include "sql/plan/pl_select.h"
#include "sql/stmt/stmt_handlers.h"

namespace zv::sql {

namespace {

// Deeper levels share this one's indentation, 2 * (19 + 1) = 40 spaces. It limits the indentation
// only, not the recursion.
constexpr int MAX_DEPTH = 19;
// Counts the terminating zero, so a line keeps at most 1023 characters.
constexpr size_t LINE_BUF = 1024;

// Here depth is the parent's, hence the + 1: inputs of the root (0) get 2 spaces, those of an
// operator at depth 3 get 8.
void indent(int depth, std::string& text) {
    text += "\r\n";
    text.append(static_cast<size_t>(2 * (depth + 1)), ' ');
}

// One operator's line, formatted into a line buffer that cuts what does
// not fit.
__attribute__((format(printf, 2, 3))) void put_line(std::string& text, const char* fmt, ...) {
    char line[LINE_BUF];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf is bounded by the buffer and terminates what it writes, so the append below stays
    // inside it. A cut line loses its tail, the closing parenthesis included.
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    text += line;
}

// A macro, so that it joins the literals around it into one format that the compiler checks
// against the arguments. It takes step, side, cost and est_rows in this order, the last two as
// doubles shown without decimals: 3, 0, 12.4 and 100 give [(3 0) cost=12,result_num=100].
#define EXPLAIN_HEAD "[(%d %d) cost=%.0f,result_num=%.0f]"

// The parent's depth d sets the indentation, while the input itself is at d + 1. For a null op the
// line break and spaces are still written, since only form_explain_str tests for null.
void child(const Scan* op, int d, std::string& text) {
    indent(d, text);
    form_explain_str(op, d + 1, text);
}

// The names of the count partitions (names) a scan with partition map
// reads, joined by "/"; "" for none.
std::string scanned_partis(const char* const* names, int32_t count, const uint8_t* map, int32_t map_num) {
    std::string out;
    for (int p = 0; p < count; ++p) {
        // Partition p is bit p % 8 of byte p / 8, lowest bit first: partition 10 is bit 2 of byte
        // 1, and a map byte of 5 selects partitions 0 and 2. Without a map, or with one made for
        // another number of partitions, nothing is skipped and all are listed.
        if (map && map_num == count && !(map[p / 8] >> (p % 8) & 1)) continue;
        if (!out.empty()) out += '/';
        // A partition without a name appears as its number, counted from 0.
        out += names && names[p] ? names[p] : std::to_string(p);
    }
    return out;
}
std::string scanned_partis(const Table* t, const uint8_t* map, int32_t map_num) {
    return scanned_partis(t->parti_names, t->parti_num, map, map_num);
}

// Order carries meaning here: the whole subtree of outer is written before that of inner, both at
// the same depth.
void join_lines(const char* name, const Scan* op, const Scan* outer, const Scan* inner, int d, std::string& text) {
    put_line(text, "%s" EXPLAIN_HEAD, name, op->step, op->side, op->cost, op->est_rows);
    child(outer, d, text);
    child(inner, d, text);
}

}  // namespace

void form_explain_str(const Scan* op, int depth, std::string& text) {
    // Lets callers pass an input without testing it; nothing is appended.
    if (!op) return;
    // A depth of 25 becomes 19; its inputs are then passed 20, which becomes 19 again, so the
    // indentation stops growing.
    const int d = depth > MAX_DEPTH ? MAX_DEPTH : depth;
    const int step = op->step, side = op->side;
    // The tag decides which class op is cast to, and the static_casts do not check it, so a case
    // must name the class that carries its tag.
    switch (op->tag) {
    case SCAN_SEQ: {
        const SeqScan* s = static_cast<const SeqScan*>(op);
        // The tests run from the most detailed line to the plainest, since a subpartitioned table
        // would also pass the later ones. The strings behind c_str() are temporaries that live
        // until put_line returns, so they must stay inside the call. Without a table or its name,
        // the id is printed.
        if (s->table && s->table->name && s->table->subparti_type)
            put_line(text, "SeqScan" EXPLAIN_HEAD "(table=%s,partitions=%s,subpartitions=%s)", step, side, op->cost,
                     op->est_rows, s->table->name, scanned_partis(s->table, s->parti_map, s->parti_map_num).c_str(),
                     scanned_partis(cata_table(s->table)->subparti_names, s->table->subparti_num, s->subparti_map,
                                    s->subparti_map_num)
                         .c_str());
        else if (s->table && s->table->name && s->table->parti_type)
            put_line(text, "SeqScan" EXPLAIN_HEAD "(table=%s,partitions=%s)", step, side, op->cost, op->est_rows,
                     s->table->name, scanned_partis(s->table, s->parti_map, s->parti_map_num).c_str());
        else if (s->table && s->table->name)
            put_line(text, "SeqScan" EXPLAIN_HEAD "(table=%s)", step, side, op->cost, op->est_rows, s->table->name);
        else
            put_line(text, "SeqScan" EXPLAIN_HEAD "(table_id=%d)", step, side, op->cost, op->est_rows, s->table_id);
        return;
    }
    case SCAN_BTIDX: {
        const BtIdxScan* s = static_cast<const BtIdxScan*>(op);
        // The scan holds only the index's id, so the name and partitions are looked up in the
        // table's catalog entry. When ci is null or a name is missing, the last branch prints both
        // ids instead.
        const CataIndex* ci = s->table ? find_index(cata_table(s->table), static_cast<int32_t>(s->index_id)) : nullptr;
        // A local index's subpartitions are its table's, shared.
        if (ci && s->table->name && ci->name && ci->parti_type && ci->subparti_type)
            put_line(text, "IndexScan" EXPLAIN_HEAD "(table=%s,index=%s,partitions=%s,subpartitions=%s)", step, side,
                     op->cost, op->est_rows, s->table->name, ci->name,
                     scanned_partis(ci->parti_names, ci->parti_num, s->parti_map, s->parti_map_num).c_str(),
                     scanned_partis(ci->subparti_names, ci->subparti_num, s->subparti_map, s->subparti_map_num)
                         .c_str());
        else if (ci && s->table->name && ci->name && ci->parti_type)
            put_line(text, "IndexScan" EXPLAIN_HEAD "(table=%s,index=%s,partitions=%s)", step, side, op->cost,
                     op->est_rows, s->table->name, ci->name,
                     scanned_partis(ci->parti_names, ci->parti_num, s->parti_map, s->parti_map_num).c_str());
        else if (ci && s->table->name && ci->name)
            put_line(text, "IndexScan" EXPLAIN_HEAD "(table=%s,index=%s)", step, side, op->cost, op->est_rows,
                     s->table->name, ci->name);
        else
            put_line(text, "IndexScan" EXPLAIN_HEAD "(tab_id=%u,idx_id=%u)", step, side, op->cost, op->est_rows,
                     s->table_id, s->index_id);
        return;
    }
    case SCAN_RTIDX: {
        const RtIdxScan* s = static_cast<const RtIdxScan*>(op);
        // Looked up as for the B-tree scan, but partitions are not listed.
        const CataIndex* ci = s->table ? find_index(cata_table(s->table), static_cast<int32_t>(s->index_id)) : nullptr;
        if (ci && s->table->name && ci->name)
            put_line(text, "RtIndexScan" EXPLAIN_HEAD "(table=%s,index=%s)", step, side, op->cost, op->est_rows,
                     s->table->name, ci->name);
        else
            put_line(text, "RtIndexScan" EXPLAIN_HEAD "(tab_id=%u,idx_id=%u)", step, side, op->cost, op->est_rows,
                     s->table_id, s->index_id);
        return;
    }
    case SCAN_IOT: {
        const IotScan* s = static_cast<const IotScan*>(op);
        // Set when the scan goes through another index; that index's id then leads to its catalog
        // name.
        const BtIndex* through = s->through ? static_cast<const BtIndex*>(s->through->obj) : nullptr;
        const CataIndex* ci =
            through && s->table ? find_index(cata_table(s->table), static_cast<int32_t>(through->index_id)) : nullptr;
        // The index part appears whenever through is set, with an empty name if the catalog lookup
        // finds none. A missing table name is likewise left empty, not replaced by an id.
        if (through)
            put_line(text, "IotScan" EXPLAIN_HEAD "(table=%s,ranges=%d,index=%s)", step, side, op->cost, op->est_rows,
                     s->table && s->table->name ? s->table->name : "", s->range_count, ci && ci->name ? ci->name : "");
        else
            put_line(text, "IotScan" EXPLAIN_HEAD "(table=%s,ranges=%d)", step, side, op->cost, op->est_rows,
                     s->table && s->table->name ? s->table->name : "", s->range_count);
        return;
    }
    case SCAN_REMOTE: {
        // The query is read without a null test, so a plan must have set it. A long SQL text is
        // cut at the line's limit.
        const RemoteQuery* q = static_cast<const RemoteScan*>(op)->query;
        put_line(text, "RemoteScan" EXPLAIN_HEAD "(link=%s,sql=%s)", step, side, op->cost, op->est_rows, q->link, q->sql);
        return;
    }
    case SCAN_FUNC:
        put_line(text, "TableFunctionScan" EXPLAIN_HEAD "(call=%s)", step, side, op->cost, op->est_rows,
                 static_cast<const FuncTScan*>(op)->text);
        return;
    case SCAN_TEXT_FILE:
        put_line(text, "TextScan" EXPLAIN_HEAD "(table=%s)", step, side, op->cost, op->est_rows,
                 static_cast<const TextFileScan*>(op)->src->name);
        return;
    case SCAN_BMPIDX: {
        const BmpIdxScan* s = static_cast<const BmpIdxScan*>(op);
        // Falls back to the table's id when no name is at hand, as the full-text scan below does.
        if (s->table && s->table->name)
            put_line(text, "BitmapScan" EXPLAIN_HEAD "(table=%s)", step, side, op->cost, op->est_rows, s->table->name);
        else
            put_line(text, "BitmapScan" EXPLAIN_HEAD "(tab_id=%u)", step, side, op->cost, op->est_rows, s->table_id);
        return;
    }
    case SCAN_FTIDX: {
        const FtIdxScan* s = static_cast<const FtIdxScan*>(op);
        if (s->table && s->table->name)
            put_line(text, "FullTextScan" EXPLAIN_HEAD "(table=%s)", step, side, op->cost, op->est_rows, s->table->name);
        else
            put_line(text, "FullTextScan" EXPLAIN_HEAD "(tab_id=%u)", step, side, op->cost, op->est_rows, s->table_id);
        return;
    }
    case SCAN_TID:
        put_line(text, "TidScan" EXPLAIN_HEAD "(tab_id=%u)", step, side, op->cost, op->est_rows,
                 static_cast<const TidScan*>(op)->table_id);
        return;
    case SCAN_SUBQRY: {
        const SubQry* s = static_cast<const SubQry*>(op);
        // The row estimate is that of the inner plan, or 0 without one, while step, side and cost
        // are the operator's own.
        put_line(text, "SubQuery" EXPLAIN_HEAD, step, side, op->cost, s->sub ? s->sub->est_rows : 0.0);
        child(s->sub, d, text);
        return;
    }
    case SCAN_SETOP: {
        const SetOper* s = static_cast<const SetOper*>(op);
        static const char* const names[] = {"Union", "Intersect", "Except"};
        // The kinds count from 1 and the names from 0, so kind 2 picks names[1], Intersect. The
        // range test keeps the index inside the array.
        if (s->kind >= 1 && s->kind <= 3)
            put_line(text, "%s" EXPLAIN_HEAD, names[s->kind - 1], step, side, op->cost, op->est_rows);
        child(s->left, d, text);
        child(s->right, d, text);
        return;
    }
    // Operators with one input write their own line first and then the input one level deeper, so
    // the text reads from the last step down to the scans.
    case SCAN_ORDER_BY:
        put_line(text, "Sort" EXPLAIN_HEAD, step, side, op->cost, op->est_rows);
        child(static_cast<const OrderBy*>(op)->child, d, text);
        return;
    case SCAN_NEST_JOIN: {
        const NestJoin* j = static_cast<const NestJoin*>(op);
        // op is passed besides the inputs because the line's step, side, cost and rows come from
        // the common base class.
        join_lines("NestJoin", op, j->outer, j->inner, d, text);
        return;
    }
    case SCAN_HASH_JOIN: {
        const HashJoin* j = static_cast<const HashJoin*>(op);
        join_lines("HashJoin", op, j->outer, j->inner, d, text);
        return;
    }
    case SCAN_HASH_LINK: {
        const HashLink* j = static_cast<const HashLink*>(op);
        join_lines("HashLink", op, j->outer, j->inner, d, text);
        return;
    }
    case SCAN_INDEX_LINK: {
        const IndexLink* j = static_cast<const IndexLink*>(op);
        join_lines("IndexLink", op, j->outer, j->inner, d, text);
        return;
    }
    case SCAN_INDEX_JOIN: {
        const IndexJoin* j = static_cast<const IndexJoin*>(op);
        join_lines("IndexJoin", op, j->outer, j->inner, d, text);
        return;
    }
    case SCAN_MERGE_JOIN: {
        const MergeJoin* j = static_cast<const MergeJoin*>(op);
        join_lines("MergeJoin", op, j->outer, j->inner, d, text);
        return;
    }
    case SCAN_DISTINCT:
        put_line(text, "Distinct" EXPLAIN_HEAD, step, side, op->cost, op->est_rows);
        child(static_cast<const Distinct*>(op)->child, d, text);
        return;
    case SCAN_SORT_GROUP:
        put_line(text, "SortGroup" EXPLAIN_HEAD, step, side, op->cost, op->est_rows);
        child(static_cast<const SortGroup*>(op)->child, d, text);
        return;
    case SCAN_HASH_GROUP:
        put_line(text, "HashGroup" EXPLAIN_HEAD, step, side, op->cost, op->est_rows);
        child(static_cast<const HashGroup*>(op)->child, d, text);
        return;
    case SCAN_AGGR:
        put_line(text, "Aggr" EXPLAIN_HEAD, step, side, op->cost, op->est_rows);
        child(static_cast<const Aggr*>(op)->child, d, text);
        return;
    case SCAN_WINDOW:
        put_line(text, "Window" EXPLAIN_HEAD, step, side, op->cost, op->est_rows);
        child(static_cast<const Window*>(op)->child, d, text);
        return;
    case SCAN_LEVEL_TREE:
        put_line(text, "LevelTree" EXPLAIN_HEAD, step, side, op->cost, op->est_rows);
        child(static_cast<const LevelTree*>(op)->child, d, text);
        return;
    case SCAN_MID_RESULT:
        text += "(MidResult(";
        // Called directly, not through child, so the input continues on the same line; its own
        // inputs are indented from d + 1.
        form_explain_str(static_cast<const MidResult*>(op)->child, d + 1, text);
        text += ")";
        return;
    // An operator with no case adds no text, and its inputs are not visited, so a new tag needs a
    // case to show up.
    default: return;
    }
}

std::string explain_text(const Scan* root) {
    std::string text;
    // The root starts without a line break because child, not form_explain_str, writes the breaks.
    form_explain_str(root, 0, text);
    return text;
}

// The EXPLAIN statement's handler: the explained statement is analysed and
// planned as it would run, and its plan sent as text instead of run.
void run_explain_stmt(Node* stmt) {
    Node* raw = as_a<ExplainStmt>(stmt)->stmt;
    Query* q = nullptr;
    // The tag picks the analysis that fits the statement, and each branch leaves its result in q
    // for the one planning call below. Other kinds of statement raise ERR_NO_SUPPORT before
    // anything is planned or sent.
    switch (tag_of(raw)) {
    case tag_num(InsertStmt::TAG): q = parse_insert(as_a<InsertStmt>(raw), ANALYSE_STATEMENT, nullptr); break;
    case tag_num(UpdateStmt::TAG): q = parse_update(as_a<UpdateStmt>(raw), ANALYSE_STATEMENT, nullptr); break;
    case tag_num(DeleteStmt::TAG): q = parse_delete(as_a<DeleteStmt>(raw), ANALYSE_STATEMENT, nullptr); break;
    case tag_num(SelectStmt::TAG): q = parse_query_stmt(nullptr, as_a<SelectStmt>(raw), ANALYSE_STATEMENT, nullptr); break;
    default: rk_throw(LV_ERROR, ERR_NO_SUPPORT);
    }
    // Planning finishes before send_explain is entered, so an error raised by it comes before any
    // of the reply.
    send_explain(plan(curr_mem(), q));
}

}  // namespace zv::sql
