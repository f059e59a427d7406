// The log records of the global store directories: their writers and their
// replay, registered with the log-record table for recovery. The header's
// sequence is the low 24 bits of the directory's change counter after the
// change. Replay writes the logged values, and an append's replay raises
// the counts of the two records it links only where the link is not yet in
// place, so meeting a record again changes nothing; it never logs.
//
// Record bodies (byte offsets from the start of the record; little-endian):
//   13 create   8 u32 number, 12 u32 new first free record, 16 record (60)
//   14 append   8 u32 head, 12 u32 previous last, 16 u32 new member,
//               20 u32 new first free record, 24 record (68)
//   15 save     8 record (52)
//   17 drop     8 u32 number, 12 u32 first free record before the drop (16)
#pragma once

#include <cstdint>
#include <span>

#include "access/ns.h"

namespace zv::storage { struct Buffer; }

namespace zv::access {

struct GStore;

// Registers the replay functions (start-up).
void init_gstore_xlog();

// Writers: bs are the directory blocks the change touched (held X), each
// preceded by its image when it needs one and carrying the record's
// position; each returns it (0 while the log is not open).
uint64_t xlog_reg_cre_gstore(std::span<Buffer* const> bs, uint32_t seq, const GStore& rec, uint32_t free_head);
uint64_t xlog_reg_append_gstore(std::span<Buffer* const> bs, uint32_t seq, uint32_t head, uint32_t prev_last,
                                const GStore& rec, uint32_t free_head);
uint64_t xlog_reg_save_gstore(std::span<Buffer* const> bs, uint32_t seq, const GStore& rec);
uint64_t xlog_reg_drop_gstore(std::span<Buffer* const> bs, uint32_t seq, uint32_t g, uint32_t old_free_head);

// Replay: 1 applied, 0 when the record is damaged or the directory or one
// of its blocks is missing (nothing is applied then).
int redo_cre_gstore(const uint8_t* rec, uint32_t len);
int redo_append_gstore(const uint8_t* rec, uint32_t len);
int redo_save_gstore(const uint8_t* rec, uint32_t len);
int redo_drop_gstore(const uint8_t* rec, uint32_t len);

}  // namespace zv::access
