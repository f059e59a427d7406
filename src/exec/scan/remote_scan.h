// The scan of a table of another server, read through a database link:
// begin takes a connection of the link for the execution (the request's
// idle one, or a new one), computes the values bound to the text's '?'
// marks and sends the SELECT; next reads one remote row at a time into
// the scan's record, which the column nodes read, so a plan that stops
// early (LIMIT, EXISTS) never reads the rest. The filter the planner
// could not send to the peer runs here on each row.
//
// stop gives the connection back: idle for the request when its reply
// was read to the end, else closed (the rows left unread would put it out
// of step). An error leaves it on the thread's resource list, which closes
// it when the task ends. A cancelled request is seen at every row
// (ERR_ABORT after stop); a peer that stops answering raises ERR_ABORT,
// its own error raises with its code.
#pragma once

#include "exec/exec_scan.h"
#include "exec/scan/held.h"

namespace zv::exec {

// How a request carries a bound value of a type (the peer's parameter
// reader decides): native, as itself (integers, floating values, the codes
// of dates, times and intervals, texts, binary strings); as text, which
// the peer converts to the column it is stored into (NUMERIC and the other
// types with a text form, not large objects).
bool link_value_native(int32_t type_id);
bool link_value_as_text(int32_t type_id);

// What the scan sends: the SELECT text, its bound values (computed at each
// begin, with the type id each is sent as) and the width of the remote
// row the text selects.
struct RemoteQuery {
    int32_t db;
    const char* link;
    const char* sql;
    Eval** binds;
    const int32_t* bind_types;
    int32_t bind_count;
    int32_t width;
};

class RemoteScan : public TabScan {
public:
    const RemoteQuery* query;

    RemoteScan(const RemoteQuery* query, Eval** targets, int32_t target_count, Eval* filter, uint16_t step = 0,
               uint8_t side = 0);
    void init(char* state) override;
    bool begin(char* state) override;
    bool next(char* state) override;
    void stop(char* state) override;
    void clean(char* state) override;

private:
    struct Slice;
    Slice* slice(char* state) const;
    bool end_rows(char* state);
};

// A link connection held by its user: given back when the holder goes,
// to be kept for the request only when keep.
struct LinkHold {
    void* use = nullptr;
    bool keep = true;
    LinkHold() = default;
    LinkHold(const LinkHold&) = delete;
    LinkHold& operator=(const LinkHold&) = delete;
    ~LinkHold();
};

}  // namespace zv::exec
