// Building the catalog cache's keys into a fixed buffer, every part
// checked against its limit before it is written.
#include "catalog/cache/cata_key.h"

#include <cstring>

#include "catalog/cache/cata_rec.h"
#include "runtime/error.h"
#include "runtime/node_list.h"
#include "runtime/setup.h"
#include "types/type_var.h"

namespace zv::catalog {

namespace {

// Writes the decimal digits of v, with a leading '-' when negative, so that
// they end just before end, and returns where they start.
char* put_digits(int64_t v, char* end) {
    char* p = end;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) *--p = '-';
    return p;
}

// Writes into the caller's key, which the key functions return by name:
// a key is a kilobyte, and returning a copy of a member cost more than
// building it.
struct KeyWriter {
    CataKey& k;

    KeyWriter(CataKey& out, const char* tag) : k(out) {
        k.len = 0;
        k.text[0] = 0;
        put(tag);
    }
    void put(const char* s, size_t n, bool fold) {
        if (k.len + n >= CATA_KEY_SIZE) rk_throw(LV_ERROR, NAME_TOO_LONG, static_cast<int>(CATA_KEY_SIZE - 1));
        char* out = k.text + k.len;
        for (size_t i = 0; i < n; ++i) {
            char c = s[i];
            out[i] = fold && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        k.len += static_cast<uint32_t>(n);
        k.text[k.len] = 0;
    }
    void put(const char* s) { put(s, std::strlen(s), false); }
    // A name part: folded when the case rule says so.
    void name(const char* s, bool folded = true) {
        if (!s) return;
        size_t n = std::strlen(s);
        if (n > static_cast<size_t>(CATA_NAME_MAX)) rk_throw(LV_ERROR, NAME_TOO_LONG, CATA_NAME_MAX);
        put(s, n, folded && g_cata_fold_case);
    }
    // Decimal digits by hand: every lookup by id builds one or two numbers,
    // and a formatted print costs more than the rest of the lookup.
    void num(int64_t v) {
        char buf[24];
        char* end = buf + sizeof buf;
        char* p = put_digits(v, end);
        put(p, static_cast<size_t>(end - p), false);
    }
};

CataKey by_id(const char* tag, int32_t db, int32_t id) {
    CataKey k;
    KeyWriter w(k, tag);
    w.num(db);
    w.put("|??|");
    w.num(id);
    return k;
}

// Appends to an id key and carries its hash along. The key cannot
// overflow: its parts are bounded.
struct IdKeyWriter {
    CataIdKey& k;
    uint32_t h = 0;

    void put(const char* s, const char* end) {
        for (; s < end; ++s) {
            k.text[k.len++] = *s;
            h = cata_hash_step(h, *s);
        }
    }
    void num(int32_t v) {
        char buf[12];
        put(put_digits(v, buf + sizeof buf), buf + sizeof buf);
    }
};

}  // namespace

CataKey key_db_name(const char* name) {
    CataKey k;
    KeyWriter w(k, "T1|");
    w.name(name);
    w.put("||");
    return k;
}

CataKey key_db_id(int32_t id) { return by_id("T01|", 0, id); }

CataKey key_schema_name(int32_t db, const char* name) {
    CataKey k;
    KeyWriter w(k, "T2|");
    w.num(db);
    w.put("|");
    w.name(name);
    w.put("|");
    return k;
}

CataKey key_schema_id(int32_t db, int32_t id) { return by_id("T02|", db, id); }

CataKey key_obj_name(int32_t db, int32_t schema, const char* name) {
    CataKey k;
    KeyWriter w(k, "T3|");
    w.num(db);
    w.put("|");
    w.num(schema);
    w.put("|");
    w.name(name);
    return k;
}

CataKey key_obj_id(int32_t db, int32_t id) { return by_id("T03|", db, id); }

CataIdKey key_obj_id_hashed(int32_t db, int32_t id) {
    // The head "T03|DB|??|" and its running hash depend on the database
    // alone, and a thread's lookups keep to one database: each thread
    // keeps the last head it built.
    struct Head {
        CataIdKey key;
        uint32_t h;
        int32_t db;
        bool set;
    };
    thread_local Head head{};
    if (!head.set || head.db != db) {
        static constexpr char tag[] = "T03|", mid[] = "|??|";
        head.key.len = 0;
        IdKeyWriter w{head.key};
        w.put(tag, tag + 4);
        w.num(db);
        w.put(mid, mid + 4);
        head.h = w.h;
        head.db = db;
        head.set = true;
    }
    CataIdKey k;
    std::memcpy(k.text, head.key.text, 20);  // the longest head: 4 + 11 + 4 bytes
    k.len = head.key.len;
    IdKeyWriter w{k, head.h};
    w.num(id);
    k.text[k.len] = 0;
    k.hash = cata_hash_final(w.h);
    return k;
}

CataKey key_method(const char* name, const List* arg_types) {
    CataKey k;
    KeyWriter w(k, "T5|");
    w.name(name);
    w.put("(");
    for (const List* c = arg_types; c; c = lnext(c)) {
        w.name(static_cast<const TType*>(lfirst(c))->name, false);
        w.put(",");
    }
    w.put(")");
    return k;
}

CataKey key_operator(const char* left, const char* op, const char* right) {
    CataKey k;
    KeyWriter w(k, "T6|");
    w.name(left);
    w.put("|");
    w.name(op);
    w.put("|");
    w.name(right);
    return k;
}

CataKey key_convert(const char* from, const char* to) {
    CataKey k;
    KeyWriter w(k, "T7|");
    w.name(from);
    w.put("|");
    w.name(to);
    w.put("|");
    return k;
}

CataKey key_aggr(const char* name, const char* type) {
    CataKey k;
    KeyWriter w(k, "T8|");
    w.name(name);
    w.put("|");
    w.name(type);
    w.put("|");
    return k;
}

CataKey key_notify(int32_t db, const char* first, const char* second) {
    CataKey k;
    KeyWriter w(k, "T9|");
    w.num(db);
    w.put("|");
    w.name(first);
    w.put("|");
    w.name(second);
    return k;
}

}  // namespace zv::catalog
