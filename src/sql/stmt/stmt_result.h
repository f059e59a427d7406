// Result messages: what statement execution writes into the current
// session's output for a query or a data change. Every message is one type
// byte and its payload, integers big-endian:
//   'A' the description of a result's columns (count, then per column the
//       name's length and bytes in the client character set, type id,
//       modifier, flags);
//   'R' one result row: per column a 4-byte length (0 for NULL) and bytes;
//   'I' the inserted row's id as 24 characters of base64;
//   'U' / 'D' the row count of an update or a delete.
// All write to the calling thread's current session, which must exist.
//
// The counts ('I', 'U', 'D') reach the client only for a statement that
// ended well: they are held in the session until the request's loop has
// ended the statement (its commit in auto-commit mode included) and sends
// them with send_held_counts, or drops them with drop_held_counts after an
// error, so a failed statement answers with its error alone.
#pragma once

#include <cstdint>

#include "sql/ns.h"

namespace zv::runtime { struct DBC; }
namespace zv::types { struct ZVVar; }

namespace zv::sql {

struct Target;

// 'A' for the n targets. A NUMERIC column without a sound modifier
// (negative, or a precision above 38) is described as NUMERIC(38,6).
void send_field_descri(const Target* targets, int n);

// 'R' for one row: cells[i] is the value of targets[i]. The row is made
// whole before any of it is sent: a value that cannot be sent raises with
// nothing of the row sent.
void send_row(DBC* session, const Target* targets, int n, ZVVar* cells);

// The change-row form of a result, for a FOR SNAPSHOT query: 'A' with the
// change flag column "#F" (CHAR(1)) before the n targets; 'R' with the
// flag's value "+" (a row to store) or "-" (a row to delete) and its NUL
// first; and the closing 'T' with the highest transaction id met and the
// change-log position reached, each 8 bytes big-endian.
void send_snap_field_descri(const Target* targets, int n);
void send_snap_row(DBC* session, const Target* targets, int n, ZVVar* cells, bool del);
void send_sync_end(DBC* session, uint64_t trans_id, uint64_t log_pos);

// 'I' for the 16 bytes of an inserted row's id, in memory order.
void send_row_id(const uint8_t rowid[16]);

// 'U' and 'D'.
void send_updated(uint32_t rows);
void send_deleted(uint32_t rows);

// Sends the counts the session holds, in the order they were made, and
// forgets them; drop_held_counts forgets them unsent.
void send_held_counts(DBC* session);
void drop_held_counts(DBC* session);

}  // namespace zv::sql
