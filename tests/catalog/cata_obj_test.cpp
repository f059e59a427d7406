// Name resolution through the object registry and the cache: a table of
// cases (session schema, schema asked, name, what is cached) with the
// object each resolves to, the same whether or not the competing objects
// are cached, synonyms read from their rows; lookups by id and the
// qualified name; schema lookups that load their rows into the cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cata_sys_util.h"
#include "catalog/obj/cata_obj.h"
#include "catalog/obj/cata_synonym.h"
#include "catalog/schema/cata_schema.h"
#include "runtime/setup.h"

using namespace zv::catalog;

namespace {

// Fills the registry, schema and synonym tables of database 1 with objects whose names compete,
// then asks for them by name and id. Two schemas take part, 1 and APP, and the session's current
// schema decides how a bare name is read. The resolution table runs once without the competing
// objects in the cache and once with them, and must give the same ids both times. The remaining
// tests cover synonym choice, the spelling of returned names, removal and the loading of schemas.
constexpr int32_t APP = 10;

class ObjTest : public SysCataTest {
protected:
    // The case rule is a global, so its value is kept here and put back by the destructor;
    // otherwise tests run later in the same program would inherit it.
    bool fold = g_cata_fold_case;
    ZVDBObj cached_sys{};
    ZVDBObj cached_app{};

    ObjTest() {
        // Needed by the lookups in lower case, such as "app.t1" for APP.T1.
        g_cata_fold_case = true;
        add_schema(1, 1, "SYSDBA");
        add_schema(APP, APP, "APP");
        // T1 exists in both schemas, as 2000001 in APP and 2000002 in schema 1, so the id returned
        // tells which schema was searched.
        reg_obj_info(1, APP, APP, 2000001, "T1", 5, false);
        reg_obj_info(1, 1, 1, 2000002, "T1", 5, true);
        reg_obj_info(1, 1, 1, 2000003, "ONLY_SYS", 9, true);
        reg_obj_info(1, APP, APP, 2000009, "T9", 5, false);
        // A synonym SYN of schema APP naming APP.T9, a public one PUB naming
        // the system schema's ONLY_SYS, and synonyms ONLY_SYS that name T9
        // (the object of that name comes first).
        add_synonym(1, APP, "SYN", APP, "T9", false);
        add_synonym(1, 1, "PUB", 1, "ONLY_SYS", true);
        add_synonym(1, APP, "ONLY_SYS", APP, "T9", false);
        add_synonym(1, 1, "ONLY_SYS", 1, "T9", true);
        // These two must agree with the registry rows above in id, schema and name, since the
        // tests expect the same answer from either source.
        cached_sys = ZVDBObj{2000003, 1, 1, 1, 0, "ONLY_SYS", 9, true};
        cached_app = ZVDBObj{2000001, 1, APP, APP, 0, "T1", 5, false};
    }
    ~ObjTest() override {
        g_cata_fold_case = fold;
        // The tests change the session's schema on the thread's own data, so it goes back to the
        // system schema.
        curr_thd()->schema_id = 1;
    }
    void add_schema(int32_t id, int32_t owner, const char* name) {
        const CataTable* t = sys_table("SYS_SCHEMAS");
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", 1);
        set_field_i4(r, t, "SCHEMA_ID", id);
        set_field_i4(r, t, "USER_ID", owner);
        set_field_str(r, t, "SCHEMA_NAME", name);
        insert_table_row(&t->tab, r);
    }
    // Writes the row directly and checks nothing, so a synonym may share its name with an object,
    // or point to a name that does not exist, as some cases need.
    void add_synonym(int32_t db, int32_t schema, const char* name, int32_t target_schema, const char* target,
                     bool is_public) {
        const CataTable* t = sys_table("SYS_SYNONYMS");
        Record* r = new_cata_row(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "SCHEMA_ID", schema);
        set_field_str(r, t, "SYNO_NAME", name);
        set_field_i4(r, t, "TARG_SCHE_ID", target_schema);
        set_field_str(r, t, "TARG_NAME", target);
        set_field_bool(r, t, "IS_PUBLIC", is_public);
        insert_table_row(&t->tab, r);
    }
    // The target of a synonym as "schema.name", "" when there is none.
    static std::string synonym(int32_t db, int32_t schema, const char* name) {
        // Prefixing the schema number tells apart equal target names: T1 in APP comes back as
        // "10.T1".
        int32_t target_schema = 0;
        const char* target = get_synonym(db, schema, name, &target_schema);
        return target ? std::to_string(target_schema) + "." + target : "";
    }
};

struct ResolveCase {
    const char* what;
    uint32_t current;
    // -1 leaves the schema to the session and to any qualifier in the name; another value names
    // the schema to search.
    int32_t schema;
    const char* name;
    // 0 means that nothing is found, which is an ordinary result and not an error.
    int32_t want_id;
};

}  // namespace

TEST_F(ObjTest, NamesResolveInOneOrderWhateverIsCached) {
    const ResolveCase cases[] = {
        {"the session's schema before the system schema", APP, -1, "T1", 2000001},
        {"a session in the system schema", 1, -1, "T1", 2000002},
        {"a schema given by number", APP, 1, "t1", 2000002},
        {"a qualified name ignores the session's schema", 1, -1, "APP.T1", 2000001},
        {"a qualified name in lower case", 1, -1, "app.t1", 2000001},
        {"the system schema before a synonym of the session's", APP, -1, "ONLY_SYS", 2000003},
        {"a private synonym", APP, -1, "SYN", 2000009},
        {"a public synonym", 1, -1, "PUB", 2000003},
        {"a qualified name falls back on the schema's synonyms", 1, -1, "APP.SYN", 2000009},
        {"an unknown schema is no object and no error", APP, -1, "NOSUCH.T1", 0},
        {"an unknown name", APP, -1, "NONE", 0},
        {"a system table through the cache", APP, -1, "SYS_USERS", 3},
    };
    // The second pass caches only ONLY_SYS and APP.T1. A session in schema 1 asking for T1 must
    // still get 2000002 from the registry, although another T1 is now in the cache.
    for (bool cached : {false, true}) {
        if (cached) {
            cache_add_obj(1, 1, "ONLY_SYS", &cached_sys);
            cache_add_obj(1, APP, "T1", &cached_app);
        }
        for (const ResolveCase& k : cases) {
            // The session's schema is set for every case, because the one before may have left
            // another.
            curr_thd()->schema_id = k.current;
            const ObjInfo info = get_obj_info(1, k.schema, k.name);
            EXPECT_EQ(info.obj_id, k.want_id) << k.what << (cached ? ", cached" : "");
            if (k.want_id == 0) {
                // A failed lookup must clear the type as well, so nothing of a candidate that was
                // passed over remains.
                EXPECT_EQ(info.obj_type, 0) << k.what;
            }
        }
    }
    curr_thd()->schema_id = APP;
    // Unlike an unknown name, a malformed one raises an error: at most one qualifier is accepted.
    EXPECT_EQ(raised_row([] { get_obj_info(1, -1, "A.B.C"); }), OBJ_NAME_ERR);
    EXPECT_EQ(raised_row([] { get_obj_info(1, -1, std::string(396, 'X').c_str()); }), NAME_TOO_LONG);
}

// The first row of the name that belongs to the schema or is public
// answers, private or public alike; another schema's private synonym and
// another database's are not seen.
TEST_F(ObjTest, ASynonymIsTheFirstOfItsRowsThatTheSchemaSees) {
    // The public row is inserted before the private one, so APP gets FIRST although it has a
    // synonym BOTH of its own.
    add_synonym(1, 1, "BOTH", 1, "FIRST", true);
    add_synonym(1, APP, "BOTH", APP, "SECOND", false);
    add_synonym(1, APP, "MINE", APP, "T1", false);
    add_synonym(2, 1, "ELSEWHERE", 1, "T1", true);
    const struct {
        int32_t schema;
        const char* name;
        const char* want;
    } cases[] = {
        {APP, "BOTH", "1.FIRST"},   {1, "BOTH", "1.FIRST"}, {APP, "MINE", "10.T1"}, {1, "MINE", ""},
        {APP, "PUB", "1.ONLY_SYS"}, {APP, "ELSEWHERE", ""}, {APP, "NONE", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(synonym(1, c.schema, c.name), c.want) << c.schema << " " << c.name;
    // Schema 7 owns nothing here; it sees the row of database 2 because that row is public.
    EXPECT_EQ(synonym(2, 7, "ELSEWHERE"), "1.T1");
}

TEST_F(ObjTest, NamesComeBackAsStoredFromTheCacheAndAsWrittenFromTheRegistry) {
    curr_thd()->schema_id = APP;
    ObjInfo info = get_obj_info(1, -1, "t9");
    // T9 is not cached, so the name comes back in the caller's spelling; T1, once cached below,
    // comes back as stored.
    EXPECT_STREQ(info.name, "t9");
    EXPECT_EQ(info.owner_id, APP);
    EXPECT_EQ(info.obj_type, 5);
    EXPECT_FALSE(info.is_sys);
    cache_add_obj(1, APP, "T1", &cached_app);
    info = get_obj_info(1, -1, "t1");
    EXPECT_STREQ(info.name, "T1");
    // A lookup by id brings no spelling from the caller, so the name is the stored one.
    info = get_obj_info(1, 2000003);
    EXPECT_EQ(info.schema_id, 1);
    EXPECT_TRUE(info.is_sys);
    EXPECT_STREQ(info.name, "ONLY_SYS");
}

TEST_F(ObjTest, ByIdQualifiedNameAndRemoval) {
    // The qualifier is the name of the object's own schema, put together from the registry row and
    // the schema row.
    EXPECT_STREQ(get_obj_name(1, 2000009), "APP.T9");
    EXPECT_STREQ(get_obj_name(1, 2000003), "SYSDBA.ONLY_SYS");
    EXPECT_EQ(get_obj_name(1, 42), nullptr);
    // Removal goes by id alone, and the last check shows that the other rows stay.
    del_obj_info(1, 2000009);
    EXPECT_EQ(get_obj_info(1, 2000009).obj_id, 0);
    del_obj_info(1, 2000009);  // none left: nothing happens
    EXPECT_EQ(get_obj_info(1, 2000001).obj_id, 2000001);
}

TEST_F(ObjTest, SchemasAreLoadedOnceAndFoundByNameAndId) {
    Schema s{};
    // Nothing has asked for a schema yet, so the cache must miss; otherwise the hit after the
    // lookup would prove nothing.
    EXPECT_FALSE(cache_get_schema(1, APP, s));
    EXPECT_EQ(get_schema_id(1, "app"), APP);
    EXPECT_TRUE(cache_get_schema(1, APP, s)) << "the lookup cached the row";
    EXPECT_STREQ(get_schema_name(1, 1), "SYSDBA");
    EXPECT_EQ(get_schema_owner(1, APP), APP);
    EXPECT_TRUE(schema_exists(1, 1));
    EXPECT_FALSE(schema_exists(1, 77));
    // Lookups that fail return 0 for an id and null for a name, and a null name is accepted and
    // finds nothing.
    EXPECT_EQ(get_schema_id(1, "NOSUCH"), 0);
    EXPECT_EQ(get_schema_id(1, nullptr), 0);
    EXPECT_EQ(get_schema_name(1, 77), nullptr);
}

// Numbers without a name, such as 0 and 31, give a fixed text and not null, so the result can be
// printed without a check.
TEST(ObjTypeNames, KnownAndUnknown) {
    EXPECT_STREQ(obj_type_name(5), "Table");
    EXPECT_STREQ(obj_type_name(4), "Shcema");
    EXPECT_STREQ(obj_type_name(30), "Modify log");
    EXPECT_STREQ(obj_type_name(0), "Unknow");
    EXPECT_STREQ(obj_type_name(31), "Unknow");
}
