// The stores of temporary files: what the temporary files of the storage
// layer (storage/temp/vfile.h) call, through its upcall table, to make the
// 8 MB stores of their chains; and the sessions the stores of temporary
// tables are charged to.
#include <mutex>
#include <unordered_map>

#include "access/store/store.h"
#include "access/store/store_int.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "storage/space/space.h"
#include "storage/temp/temp_space.h"
#include "storage/temp/vfile.h"

namespace zv::access {

namespace {

struct Charged {
    const DBC* owner;
    int64_t bytes;
};
// The stores of temporary tables made in this run, by number, with the
// session each was charged to. A store left from an earlier run was
// charged to nobody now alive.
std::mutex charged_mutex;
std::unordered_map<uint32_t, Charged> charged;

}  // namespace

const DBC* charge_table_store(int type, int64_t size) {
    if (type != STO_TEMP_TABLE && type != STO_TEMP_LOB) return nullptr;
    const Thd* thd = curr_thd();
    const DBC* s = thd ? thd->session : nullptr;
    charge_temp_space(s, s, size);
    return s;
}

void keep_table_store(uint32_t store_no, const DBC* owner, int64_t size) {
    if (!owner) return;
    std::lock_guard<std::mutex> g(charged_mutex);
    charged[store_no] = Charged{owner, size};
}

void refund_table_store(uint32_t store_no) {
    Charged c{nullptr, 0};
    {
        std::lock_guard<std::mutex> g(charged_mutex);
        auto it = charged.find(store_no);
        if (it == charged.end()) return;
        c = it->second;
        charged.erase(it);
    }
    refund_temp_space(c.owner, c.bytes);
}

// A full disk is the one failure a temporary file reports as "no store"
// (its caller raises its own error then); anything else, a damaged
// directory or a failed I/O, goes on as raised.
bool create_temp_store(uint32_t prev, TempStore* made) {
    Store* s = nullptr;
    ExFrame fr;
    try {
        if (prev == 0) {
            s = create_store(0, VF_STORE_BYTES, STO_TEMP_FILE, STA_PRIMARY);
        } else {
            Store* last = get_store(prev);
            if (!last) rk_throw(LV_ERROR, ERR_STORE_CREATE);
            s = append_store(last);
        }
    } catch (const RkError& e) {
        fr.caught(e);
        if (fr.thd->err.row != ERR_DISK_SPACE) throw;
        return false;
    }
    *made = TempStore{s->store_no, get_tablespace(s->space_id), s->chunk_no};
    return true;
}

}  // namespace zv::access
