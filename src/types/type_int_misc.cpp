#include "types/type_int_misc.h"

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>

#include "runtime/error.h"
#include "runtime/md5.h"
#include "types/charset/cs_convert.h"

namespace zv::types {

namespace {

// The process-wide generator, shared by all sessions.
void rand_func(ZVVar*, ZVVar* result) { var_set<int32_t>(result, std::rand()); }

void srand_func(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) return var_set_null(result);
    const int32_t seed = var_get<int32_t>(&args[0]);
    std::srand(static_cast<unsigned>(seed));
    var_set<int32_t>(result, seed);
}

// A negative count does not sleep; the argument is returned, NULL as 0.
void sys_sleep(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) return var_set<int32_t>(result, 0);
    const int32_t ms = var_get<int32_t>(&args[0]);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    var_set<int32_t>(result, ms);
}

// The caller's own error: its code (0 for NULL) and message as a user
// exception; a NULL message raises nothing.
void raise_error(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[1])) return var_set_bool(result, BOOL_TRUE);
    const int32_t code = var_is_null(&args[0]) ? 0 : var_get<int32_t>(&args[0]);
    const ConvText text = dbs2nutf(var_data(&args[1]), static_cast<int>(var_len(&args[1])), nullptr, 0);
    const std::string message(text.text, static_cast<size_t>(text.len));
    rk_throw_user(code, message.c_str());
}

// 32 upper-case hexadecimal digits of the MD5 of the stored bytes.
void str_to_md5(ZVVar* args, ZVVar* result) {
    if (var_is_null(&args[0])) return var_set_null(result);
    uint8_t digest[16];
    str_md5(reinterpret_cast<const uint8_t*>(var_data(&args[0])), var_len(&args[0]), digest);
    static const char hex[] = "0123456789ABCDEF";
    char text[32];
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    SetStrVar(result, text, sizeof text);
}

const MethodParam p_c{"CHAR", nullptr};
const MethodParam p_i{"INTEGER", nullptr};
const MethodParam p_ic{"INTEGER", &p_c};

Method mthds[] = {
    {"RAND", "INTEGER", 0, nullptr, rand_func, 0},
    {"SRAND", "INTEGER", 1, &p_i, srand_func, 0},
    {"SLEEP", "INTEGER", 1, &p_i, sys_sleep, 0},
    {"RAISE_APPLICATION_ERROR", "BOOLEAN", 2, &p_ic, raise_error, 0},
    {"MD5", "CHAR", 1, &p_c, str_to_md5, 0},
};

}  // namespace

TypeRows get_int_misc_rows() { return TypeRows{nullptr, 0, mthds, static_cast<int>(std::size(mthds)), nullptr, 0}; }

}  // namespace zv::types
