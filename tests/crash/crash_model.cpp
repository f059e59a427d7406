// Reading, checking and renewing the crash test's model.
#include "crash_model.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "access/heap/heap_scan.h"
#include "access/heap/heap_tup.h"
#include "access/lob/lob.h"
#include "access/lob/lob_let.h"
#include "test_files.h"
#include "txn/trans/snapshot.h"
#include "txn/trans/trans.h"

using namespace zv::access;

namespace {

std::string model_path(const std::string& top) { return top + "/MODEL"; }
// Each generation has its own file, so lines acknowledged on top of an older model are not applied
// to a newer one.
std::string ack_path(const std::string& top, uint64_t gen) { return top + "/ACK." + std::to_string(gen); }

// Only ever clears ok, so one flag can gather the outcome of several calls; a field that is null
// or not 8 bytes long reads as 0.
uint64_t field_u64(const uint8_t* row, uint32_t i, bool* ok) {
    uint32_t off, len;
    row_field_span(row, i, &off, &len);
    uint64_t v = 0;
    if (len != 8 || row_field_null(row, i)) *ok = false;
    else std::memcpy(&v, row + off, 8);
    return v;
}

// Describes an object whose byte at reads back wrong: which object, and
// the control record it has, to find the step that changed it.
void show_bad_lob(uint64_t key, const LobCtl& c, uint32_t at) {
    std::fprintf(stderr,
                 "crash: key %llu object %llx: byte %u (piece %u) is wrong; length %u, %u slots, flag %u, "
                 "saved by transaction %llu, pieces",
                 static_cast<unsigned long long>(key), static_cast<unsigned long long>(c.pieces[0]), at,
                 (at + LOB_CTL_SIZE) / lob_slot_data(), c.length, c.slots, c.flag,
                 static_cast<unsigned long long>(let_get48(c.trx_id)));
    for (uint32_t i = 0; i < LOB_DIRECT && i < c.slots; ++i)
        std::fprintf(stderr, " %llx", static_cast<unsigned long long>(c.pieces[i]));
    std::fprintf(stderr, "\n");
}

// The key and state of an observed row; false when it is not a row the
// workers could have written.
bool parse_row(const RowImage& r, uint64_t pos, uint64_t* key, KeyState* k) {
    if (row_field_num(r.data()) != 5) return false;
    bool ok = true;
    *key = field_u64(r.data(), 0, &ok);
    k->ver = field_u64(r.data(), 1, &ok);
    k->vv = field_u64(r.data(), 2, &ok);
    k->lob_id = field_u64(r.data(), 4, &ok);
    uint32_t off, len;
    row_field_span(r.data(), 3, &off, &len);
    // The value follows vv, not ver: an in-place update raises ver alone and leaves the old bytes.
    // A row with ver 3 and vv 2 must still carry the bytes of version 2.
    for (uint32_t i = 0; ok && i < len; ++i) ok = r[off + i] == crash_value_byte(*key, k->vv, i);
    k->len = len;
    k->pos = pos;
    k->live = true;
    k->lob = 0;
    // An id from a row already found damaged is not followed.
    if (!ok || k->lob_id == 0) return ok;
    // The large object, read back in pieces as the snapshot sees it.
    LobCtl ctl;
    open_lob(ctl, k->lob_id, false);
    k->lob = ctl.length;
    std::vector<char> buf(1 << 20);
    for (uint32_t at = 0; ok && at < ctl.length;) {
        const int got = read_lob(ctl, at, buf.data(), static_cast<int>(buf.size()));
        // Nothing read before the recorded length is reached counts as damage; going on would also
        // leave at unchanged and loop forever.
        if (got <= 0) return false;
        for (int i = 0; ok && i < got; ++i) {
            ok = static_cast<uint8_t>(buf[i]) == crash_lob_byte(*key, at + i);
            if (!ok) show_bad_lob(*key, ctl, at + static_cast<uint32_t>(i));
        }
        at += static_cast<uint32_t>(got);
    }
    return ok;
}

bool same(const KeyState& a, const KeyState& b) {
    // Two absent states are equal whatever else they hold: a deleted key's intent still carries
    // its last position and versions, a default KeyState only zeros. For live rows lob_id is left
    // out, as neither MODEL nor ACK records it.
    if (!a.live || !b.live) return a.live == b.live;
    return a.pos == b.pos && a.ver == b.ver && a.vv == b.vv && a.len == b.len && a.lob == b.lob;
}

std::string show(const KeyState& k) {
    if (!k.live) return "absent";
    char buf[160];
    std::snprintf(buf, sizeof buf, "pos=%llx ver=%llu vv=%llu len=%u lob=%u", static_cast<unsigned long long>(k.pos),
                  static_cast<unsigned long long>(k.ver), static_cast<unsigned long long>(k.vv), k.len, k.lob);
    return buf;
}

// Intent entries: key,pos,ver,vv,len,live,lob separated by ';'.
void parse_entries(const std::string& text, KeyMap* out) {
    std::stringstream ss(text);
    std::string e;
    while (std::getline(ss, e, ';')) {
        unsigned long long key, pos, ver, vv;
        unsigned len, lob;
        int live;
        // An entry that does not give all seven numbers is dropped. For a key named twice the
        // later entry wins.
        if (std::sscanf(e.c_str(), "%llu,%llu,%llu,%llu,%u,%d,%u", &key, &pos, &ver, &vv, &len, &live, &lob) == 7)
            (*out)[key] = KeyState{pos, ver, vv, len, live != 0, lob, 0};
    }
}

void read_model(const std::string& top, Model* m) {
    // Without a MODEL the defaults stay: generation 0, next key 1 and no keys, so a first run
    // accepts no unexplained row.
    if (!zvt::exists(model_path(top))) return;
    std::stringstream ss(zvt::slurp(model_path(top)));
    ss >> m->gen >> m->next_key;
    unsigned long long key;
    KeyState k;
    while (ss >> key >> k.pos >> k.ver >> k.vv >> k.len >> k.lob) {
        k.live = true;
        m->keys[key] = k;
    }
}

// Writes the text beside the old model and renames it over as the last step. A child killed before
// the rename leaves the old model in force, with its acknowledgement file still there, since
// crash_verify removes that only after this returns.
void write_model(const std::string& top, const Model& m) {
    std::string text = std::to_string(m.gen) + " " + std::to_string(m.next_key) + "\n";
    for (const auto& [key, k] : m.keys)
        text += std::to_string(key) + " " + std::to_string(k.pos) + " " + std::to_string(k.ver) + " " +
                std::to_string(k.vv) + " " + std::to_string(k.len) + " " + std::to_string(k.lob) + "\n";
    const std::string tmp = model_path(top) + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The contents are synced before the rename, so the name MODEL does not come to stand for a
    // half-written file. A short write counts as a failure.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
        ::_exit(3);
    ::close(fd);
    // The new generation's file exists before the model names it.
    const int ack = ::open(ack_path(top, m.gen).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (ack < 0) ::_exit(3);
    ::close(ack);
    if (::rename(tmp.c_str(), model_path(top).c_str()) != 0) ::_exit(3);
}

}  // namespace

uint8_t crash_value_byte(uint64_t key, uint64_t vv, uint32_t i) {
    // The last term keeps blocks of 256 bytes from being alike, since i * 7 alone repeats after
    // 256. Key 2, vv 3, i 5 gives 262 + 93 + 35 + 0 = 390, stored as 134.
    return static_cast<uint8_t>(key * 131 + vv * 31 + i * 7 + (i >> 8));
}

std::vector<uint8_t> crash_row(uint64_t key, const KeyState& k) {
    // Four 8-byte fields plus the value. Offsets take one byte each while d fits in one: len 100
    // gives d 132 and a row of 20 + 1 + 5 + 132 = 158 bytes; len 300 gives d 332, two-byte offsets
    // and 363 bytes.
    const uint32_t d = 32 + k.len;
    const uint32_t w = d <= 255 ? 1 : 2;
    std::vector<uint8_t> row(20 + 1 + 5 * w + d, 0);
    std::memset(row.data(), 0xFF, 6);
    put_row_hdr(row.data(), static_cast<uint16_t>(5 | (w == 2 ? SROW_WIDE : 0)));
    uint8_t* offs = row.data() + 21;
    uint8_t* data = offs + 5 * w;
    // Offsets count from the start of the data. Field 0 starts at 0, so its place holds the end of
    // the data instead: for len 100 they are 132, 8, 16, 24, 124.
    const uint32_t starts[5] = {d, 8, 16, 24, 24 + k.len};
    for (int i = 0; i < 5; ++i) row_put_be(offs + i * w, starts[i], static_cast<int>(w));
    std::memcpy(data, &key, 8);
    std::memcpy(data + 8, &k.ver, 8);
    std::memcpy(data + 16, &k.vv, 8);
    for (uint32_t i = 0; i < k.len; ++i) data[24 + i] = crash_value_byte(key, k.vv, i);
    std::memcpy(data + 24 + k.len, &k.lob_id, 8);
    return row;
}

bool crash_verify(const std::string& top, Store* s, Model* out) {
    Model m;
    read_model(top, &m);
    KeyMap acked = m.keys, pending;
    {
        std::map<uint64_t, KeyMap> intents;
        std::stringstream ss(zvt::exists(ack_path(top, m.gen)) ? zvt::slurp(ack_path(top, m.gen)) : "");
        std::string line;
        while (std::getline(ss, line)) {
            unsigned long long tx;
            char entries[1];
            // The %c demands at least one entry after the number, so the intent of a transaction
            // that changed nothing is not kept, and its commit line is then passed over.
            if (std::sscanf(line.c_str(), "I %llu %c", &tx, entries) == 2) {
                parse_entries(line.substr(line.find(' ', 2) + 1), &intents[tx]);
            } else if (std::sscanf(line.c_str(), "C %llu", &tx) == 1 && intents.count(tx)) {
                // Intents take effect in the order of their commit lines. For a shared key that is
                // the commit order, because a worker keeps the key's lock until its commit line is
                // written.
                for (const auto& [key, k] : intents[tx]) acked[key] = k;
                intents.erase(tx);
            }
        }
        // What is left has no commit line: the child ended before, during or just after the
        // commit, so either outcome is allowed.
        for (const auto& [tx, keys] : intents)
            for (const auto& [key, k] : keys) pending[key] = k;
    }
    KeyMap seen;
    bool ok = true;
    begin_command(true);
    HeapScan sc;
    heap_scan_begin(sc, s);
    while (heap_scan_next(sc)) {
        uint64_t key;
        KeyState k;
        // Scanning goes on after a bad row, so that one run reports all the damage it finds.
        if (!parse_row(sc.row, sc.pos, &key, &k) || seen.count(key)) {
            std::fprintf(stderr, "crash: row at %llx is damaged or repeats a key\n",
                         static_cast<unsigned long long>(sc.pos));
            ok = false;
            continue;
        }
        seen[key] = k;
    }
    commit_trans();
    // The union brings in acknowledged keys missing from the store as well as rows nobody
    // acknowledged. Only its keys are used, so it does not matter whose state insert keeps.
    KeyMap all = acked;
    all.insert(seen.begin(), seen.end());
    all.insert(pending.begin(), pending.end());
    for (const auto& [key, any] : all) {
        (void)any;
        const KeyState want = acked.count(key) ? acked[key] : KeyState{};
        const KeyState got = seen.count(key) ? seen[key] : KeyState{};
        // With version 3 acknowledged and version 4 in flight, a row at 3 or 4 passes and one at 5
        // fails.
        if (same(got, want) || (pending.count(key) && same(got, pending[key]))) continue;
        std::fprintf(stderr, "crash: key %llu is %s, acknowledged %s%s%s\n", static_cast<unsigned long long>(key),
                     show(got).c_str(), show(want).c_str(), pending.count(key) ? ", in flight " : "",
                     pending.count(key) ? show(pending[key]).c_str() : "");
        ok = false;
    }
    if (!ok) return false;
    out->gen = m.gen + 1;
    out->next_key = m.next_key;
    // Deleted and in-flight keys count too, so new inserts do not reuse them: with 52 the highest
    // key in all, the next is at least 53.
    for (const auto& [key, k] : all) out->next_key = std::max(out->next_key, key + 1);
    // The observed state settles the in-flight transactions one way or the other, and carries the
    // object ids that the workers need and the files lack.
    out->keys = seen;
    write_model(top, *out);
    ::unlink(ack_path(top, m.gen).c_str());
    return true;
}

void crash_ack(const std::string& top, uint64_t gen, const std::string& line) {
    // Without O_CREAT a missing file is an error: write_model must have made it for this
    // generation. O_APPEND puts each thread's line at the current end. No sync is needed against
    // SIGKILL, as written data stays with the kernel.
    const int fd = ::open(ack_path(top, gen).c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
    ::close(fd);
}
