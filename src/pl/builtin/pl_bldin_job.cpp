// The job routines and the ZV_JOB package. A routine given NULL where it
// needs a value does nothing (creating a job raises instead); a boolean
// counts as true only when it is TRUE, a NULL number or time as 0.
#include "pl/builtin/pl_bldin_job.h"

#include <string>
#include <vector>

#include "catalog/builtin/bi_text.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "runtime/upcall.h"
#include "sql/job/job_next.h"

namespace zv::pl {

namespace {

// Carries job calls from procedural code to the services layer, and builds the package text
// through which such code can name them. A routine tests its cells for NULL, reads them with the
// small helpers below and calls through g_services_up; only the next-run calculation from a
// recurrence text goes straight to the SQL layer. The typed setters are thin wrappers that fix a
// type id for three shared helpers. The package header and body are both rendered from one member
// list, so their declarations agree, and the parameter order in that list must match the args
// indexes the routines read.
int32_t job_db() { return static_cast<int32_t>(curr_thd()->db_id); }

// The text comes back as a temporary string, so a c_str() taken inside a call's argument list
// lasts only until that call returns.
std::string utf8_arg(const ZVVar* v) { return bi_utf8_of(v); }

bool truth_arg(const ZVVar* v) { return !var_is_null(v) && var_truth(v) == BOOL_TRUE; }

template <class T>
T num_arg(const ZVVar* v) {
    // NULL must be caught before var_get reads the cell. T{} is 0 for the number types used here,
    // so a NULL start date reaches job creation as 0.
    return var_is_null(v) ? T{} : var_get<T>(v);
}

// Parameters: job name, attribute name, value of type.
void set_attr(ZVVar* args, TypeID type) {
    // A NULL value ends the call too, so an attribute cannot be set to NULL this way; the argument
    // setters below differ in that.
    if (var_is_null(&args[0]) || var_is_null(&args[1]) || var_is_null(&args[2])) return;
    // The value travels as an unconverted cell beside its type id. The id comes from the wrapper
    // that was called, not from the cell.
    up_or_unsupported(g_services_up.job_set_attr)(job_db(), utf8_arg(&args[0]).c_str(), utf8_arg(&args[1]).c_str(),
                                                   type_num(type), &args[2]);
}

// Parameters: job name, argument number, value (NULL: a NULL argument).
void set_arg_by_ord(ZVVar* args, TypeID type) {
    // Only the name and the number are tested. args[2] is handed on even when NULL, because NULL
    // is a legitimate argument value.
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
    up_or_unsupported(g_services_up.job_arg_by_ord)(job_db(), utf8_arg(&args[0]).c_str(), var_get<int32_t>(&args[1]),
                                                     type_num(type), &args[2]);
}

// Parameters: job name, argument name, value (NULL: a NULL argument).
void set_arg_by_name(ZVVar* args, TypeID type) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
    up_or_unsupported(g_services_up.job_arg_by_name)(job_db(), utf8_arg(&args[0]).c_str(),
                                                      utf8_arg(&args[1]).c_str(), type_num(type), &args[2]);
}

// A DATETIME result; a time of 0 is no further run, which leaves NULL.
void set_time(ZVVar* result, int64_t us) {
    // For 0 nothing is written, so the result is NULL only if the caller handed in a NULL cell.
    if (us != 0) var_set<int64_t>(result, us);
}

}  // namespace

// Defines the pair of setters for one type. X(i4, Integer) becomes bldin_set_job_i4_arg_by_ord and
// bldin_set_job_i4_arg_by_name, both passing TypeID::Integer.
#define ZV_JOB_ARG_SETTER(suffix, type)                                          \
    void bldin_set_job_##suffix##_arg_by_ord(ZVVar* args, ZVVar*) {              \
        set_arg_by_ord(args, TypeID::type);                                      \
    }                                                                            \
    void bldin_set_job_##suffix##_arg_by_name(ZVVar* args, ZVVar*) {             \
        set_arg_by_name(args, TypeID::type);                                     \
    }
// Ten types give twenty functions, matching the prototypes the header makes from the same list. A
// new type also needs its two rows in the built-in table and an entry in job_members.
ZV_JOB_ARG_TYPES(ZV_JOB_ARG_SETTER)
#undef ZV_JOB_ARG_SETTER

// Parameters: name, type, action, argument count, start, repeat interval,
// end, a text not used, enabled, auto drop, comments.
void bldin_create_job(ZVVar* args, ZVVar*) {
    // These are the name, type, action and repeat interval. The other parameters may be NULL.
    for (int i : {0, 1, 2, 5})
        if (var_is_null(&args[i])) rk_throw(LV_ERROR, ERR_JOB_CREATE_ARGS);
    const std::string name = utf8_arg(&args[0]), type = utf8_arg(&args[1]), action = utf8_arg(&args[2]);
    const std::string interval = utf8_arg(&args[5]);
    // An empty string stands in here for NULL, but the call below passes a null pointer in that
    // case, which keeps NULL comments apart from an empty text.
    const std::string comments = var_is_null(&args[10]) ? std::string() : utf8_arg(&args[10]);
    // The order differs from the package's parameters: start (4) and end (6) go before the
    // interval (5), and args[7] is not read.
    up_or_unsupported(g_services_up.job_create)(name.c_str(), type.c_str(), action.c_str(), num_arg<int32_t>(&args[3]),
                                                 num_arg<int64_t>(&args[4]), num_arg<int64_t>(&args[6]),
                                                 interval.c_str(), truth_arg(&args[8]), truth_arg(&args[9]),
                                                 var_is_null(&args[10]) ? nullptr : comments.c_str());
}

// The type id in each of these wrappers has to agree with the type ATTR_VALUE is declared with in
// job_members, here VARCHAR.
void bldin_set_str_attr(ZVVar* args, ZVVar*) { set_attr(args, TypeID::Char); }
void bldin_set_i4_attr(ZVVar* args, ZVVar*) { set_attr(args, TypeID::Integer); }
void bldin_set_dt_attr(ZVVar* args, ZVVar*) { set_attr(args, TypeID::DateTime); }
void bldin_set_bool_attr(ZVVar* args, ZVVar*) { set_attr(args, TypeID::Bool); }

// Parameters: job name, run now.
void bldin_run_job(ZVVar* args, ZVVar*) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
    // NULL has already been turned away, so FALSE still makes the call and passes false.
    up_or_unsupported(g_services_up.job_run)(job_db(), utf8_arg(&args[0]).c_str(), var_truth(&args[1]) >= 1);
}

// Parameters: recurrence text, after (DATETIME).
void bldin_get_next_runtime(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
    // Works from the recurrence text alone; no job and no database is involved.
    set_time(result, zv::sql::get_next_schd_time(utf8_arg(&args[0]).c_str(), var_get<int64_t>(&args[1])));
}

// Parameters: job name, after (DATETIME).
void bldin_get_job_next_runtime(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) return;
    set_time(result, up_or_unsupported(g_services_up.job_next_run)(job_db(), utf8_arg(&args[0]).c_str(),
                                                                     var_get<int64_t>(&args[1])));
}

void bldin_enable_job(ZVVar* args, ZVVar*) {
    if (!var_is_null(&args[0])) up_or_unsupported(g_services_up.job_enable)(job_db(), utf8_arg(&args[0]).c_str(), true);
}

void bldin_disable_job(ZVVar* args, ZVVar*) {
    if (!var_is_null(&args[0]))
        up_or_unsupported(g_services_up.job_enable)(job_db(), utf8_arg(&args[0]).c_str(), false);
}

void bldin_drop_job(ZVVar* args, ZVVar*) {
    if (!var_is_null(&args[0])) up_or_unsupported(g_services_up.job_drop)(job_db(), utf8_arg(&args[0]).c_str());
}

namespace {

// The members of ZV_JOB: name (the row's without "BLDIN_"), parameters,
// and the result type of a function.
struct JobMember {
    std::string name;
    std::string params;
    // Null marks a procedure; member_head chooses its keyword and the RETURN part by it.
    const char* returns;
};

std::vector<JobMember> job_members() {
    // The order of the parameters fixes their args index: REPEAT_INTERVAL is sixth and read as
    // args[5], COMMENTS eleventh and read as args[10].
    std::vector<JobMember> m = {
        {"CREATE_JOB",
         "JOB_NAME VARCHAR, JOB_TYPE VARCHAR, JOB_ACTION VARCHAR, NUMBER_OF_ARGUMENTS INTEGER, START_DATE DATETIME, "
         "REPEAT_INTERVAL VARCHAR, END_DATE DATETIME, JOB_CLASS VARCHAR, ENABLED BOOLEAN, AUTO_DROP BOOLEAN, "
         "COMMENTS VARCHAR",
         nullptr},
        {"SET_SET_STR_ATTRIBUTE", "JOB_NAME VARCHAR, ATTR_NAME VARCHAR, ATTR_VALUE VARCHAR", nullptr},
        {"SET_SET_I4_ATTRIBUTE", "JOB_NAME VARCHAR, ATTR_NAME VARCHAR, ATTR_VALUE INTEGER", nullptr},
        {"SET_SET_DT_ATTRIBUTE", "JOB_NAME VARCHAR, ATTR_NAME VARCHAR, ATTR_VALUE DATETIME", nullptr},
        {"SET_SET_BOOL_ATTRIBUTE", "JOB_NAME VARCHAR, ATTR_NAME VARCHAR, ATTR_VALUE BOOLEAN", nullptr},
    };
    // Each suffix must be the upper-case form of one in ZV_JOB_ARG_TYPES, with the matching SQL
    // type, since the setter labels the cell with its own type id.
    const struct {
        const char* suffix;
        const char* type;
    } args[] = {{"STR", "VARCHAR"}, {"I4", "INTEGER"}, {"I8", "BIGINT"}, {"R4", "FLOAT"}, {"R8", "DOUBLE"},
                {"NUM", "NUMERIC"}, {"BOOL", "BOOLEAN"}, {"TIME", "TIME"},  {"DATE", "DATE"},  {"DT", "DATETIME"}};
    for (const auto& a : args) {
        m.push_back({std::string("SET_JOB_") + a.suffix + "_ARG_BY_ORD",
                     std::string("JOB_NAME VARCHAR, ARG_NO INTEGER, ARG_VALUE ") + a.type, nullptr});
        m.push_back({std::string("SET_JOB_") + a.suffix + "_ARG_BY_NAME",
                     std::string("JOB_NAME VARCHAR, ARG_NAME VARCHAR, ARG_VALUE ") + a.type, nullptr});
    }
    m.push_back({"RUN_JOB", "JOB_NAME VARCHAR, RUN_NOW BOOLEAN", nullptr});
    m.push_back({"GET_NEXT_RUNTIME", "REPEAT_INTERVAL VARCHAR, AFTER_TIME DATETIME", "DATETIME"});
    m.push_back({"GET_JOB_NEXT_RUNTIME", "JOB_NAME VARCHAR, AFTER_TIME DATETIME", "DATETIME"});
    m.push_back({"ENABLE_JOB", "JOB_NAME VARCHAR", nullptr});
    m.push_back({"DISABLE_JOB", "JOB_NAME VARCHAR", nullptr});
    m.push_back({"DROP_JOB", "JOB_NAME VARCHAR", nullptr});
    return m;
}

// Gives for example "PROCEDURE DROP_JOB(JOB_NAME VARCHAR)", or for a function the same shape with
// " RETURN DATETIME" at the end.
std::string member_head(const JobMember& m) {
    return std::string(m.returns ? "FUNCTION " : "PROCEDURE ") + m.name + "(" + m.params + ")" +
           (m.returns ? std::string(" RETURN ") + m.returns : std::string());
}

}  // namespace

const char* job_pack_spec() {
    // Built on the first call and kept until the program ends, so the returned pointer stays good.
    // Being local to the function, it is also ready when another file's static table asks for it
    // during start-up.
    static const std::string text = [] {
        std::string t = "CREATE PACKAGE ZV_JOB AUTHID CURRENT_USER IS ";
        for (const JobMember& m : job_members()) t += member_head(m) + "; ";
        return t + "END";
    }();
    return text.c_str();
}

const char* job_pack_body() {
    static const std::string text = [] {
        std::string t = "CREATE PACKAGE BODY ZV_JOB IS ";
        // Ties a member to its row by name, as in "PROCEDURE DROP_JOB(JOB_NAME VARCHAR) AS
        // LANGUAGE C NAME BLDIN_DROP_JOB; ". The compiler does not check that such a row exists,
        // so renaming either side means renaming both.
        for (const JobMember& m : job_members()) t += member_head(m) + " AS LANGUAGE C NAME BLDIN_" + m.name + "; ";
        return t + "END";
    }();
    return text.c_str();
}

}  // namespace zv::pl
