// The server's settings: 89 keys in ten sections (setup.def), each held in a
// global g_<key> whose compiled-in value is the key's default, and described
// by the table g_var. At start-up load_setups reads ../SETUP/zovu.ini beside
// the program, reports every entry it cannot take as written, applies the
// bounds, derives the settings computed from keys and writes the file back
// whole (through a new file renamed over the old one). At run time
// modify_setup changes one key and rewrites the file; the reporting code
// reads g_var.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/ns.h"

namespace zv::runtime {

#define SETUP_TITLE(title)
#define SETUP_INT(key, def, low, high, descri) extern int32_t g_##key;
#define SETUP_BOOL(key, def, descri) extern bool g_##key;
#define SETUP_REAL(key, def, low, high, descri) extern double g_##key;
#define SETUP_TEXT(key, def, fixed, descri) extern const char* g_##key;
#include "runtime/setup.def"
#undef SETUP_TITLE
#undef SETUP_INT
#undef SETUP_BOOL
#undef SETUP_REAL
#undef SETUP_TEXT

// Row types of g_var.
enum SetupType : char {
    SETUP_T_TITLE = 't',  // section title
    SETUP_T_INT = 'i',    // int32_t
    SETUP_T_BOOL = 'b',   // bool
    SETUP_T_REAL = 'f',   // double
    SETUP_T_TEXT = 's',   // const char*, never freed once replaced
};

// One row of the settings table.
struct SetupVar {
    const char* name;    // the key; "" for a section title
    char type;           // SetupType
    void* value;         // the global holding the value; null for a title
    const char* descri;  // one UTF-8 line, or the section's title
    double def_num;      // default of an 'i', 'b' or 'f' key
    const char* def_text;  // default of an 's' key
    double low, high;    // the values an 'i' or 'f' key can work with
    bool startup_only;   // a key that names a shell command: not changed at run time
};

constexpr int SETUP_ROWS = 103;
constexpr int SETUP_KEYS = 93;
extern const SetupVar g_var[SETUP_ROWS];
// Whether a key holds a secret (the built-in users' passwords, keys named
// *_password): its value is shown as "***" everywhere but in the file.
bool setup_is_secret(const SetupVar* v);

// Settings derived from the keys at start-up (bound_setups).
extern int32_t g_sys_timez;     // offset of default_timezone, seconds east of UTC
extern int g_data_oflags;       // extra open flags of data files (O_DSYNC, O_ASYNC)
extern int g_xlog_oflags;       // extra open flag of log files (O_DSYNC)
extern bool g_cata_fold_case;   // dictionary names are case-folded
extern int64_t g_max_file_size; // hard file-size limit in bytes, -1 when unlimited
extern int32_t g_max_users;     // 1024 with std_nio, else 10000

// The largest time-zone offset, in seconds either side of UTC (14:00).
constexpr int32_t SETUP_TIMEZ_MAX = 14 * 3600;

// "Zovu SQL Server 7.0.0 (Built:<build date>)": the banner printed at start
// and written at the top of zovu.ini.
const char* server_banner();

// Start-up: reads <dir>/../SETUP/zovu.ini (../SETUP/zovu.ini when dir is
// null), printing a line for every entry it could not take as written;
// bounds the values, runs the resource probe and rewrites the file (creating
// it, mode 0600, when missing). Ends the process with status 3 when the file
// exists but cannot be read, or holds a number key whose value is no number.
void load_setups(const char* dir);

// Rewrites the whole file that load_setups read from the table, replacing
// it only once the new text is on disk. False (errno set, the file as it
// was) when that fails or no file was loaded.
bool save_setups();

// The path of another file of the setup directory that load_setups read
// (name beside zovu.ini); "../SETUP/" + name before a load.
std::string setup_file_path(const char* name);

// What reading a configuration text found.
struct SetupRead {
    int assigned = 0;    // entries assigned to a key
    bool fatal = false;  // a number key was given a value that is no number at all
    std::string notes;   // one line per problem, naming the key and the value used
};

// The reader: an entry is name = value, ended by a line end (CR or LF),
// ';' or '#'; after CR, ';' or '#' the rest of the line is skipped, and the
// last entry needs no terminator. Blanks around the name and the value are
// dropped; '"' quotes, keeping blanks and '='. Names ignore ASCII case.
// Assigns every entry that names a key; unknown, repeated, over-long or
// malformed entries and values of the wrong type are noted. No bounds but
// those of a 32-bit integer are applied here.
SetupRead read_setups(const char* text, size_t len);

// Applies the start-up bounds and derived settings in their order, noting
// every value it changes; runs ability_test in the current directory.
void bound_setups(std::string* notes);

// Prints the process resource limits, raises each soft limit to its hard
// limit and probes asynchronous I/O with a file of a unique name in the
// current directory; datafile_use_aio is turned off when the probe fails.
void ability_test();

// The key of that name (ASCII case ignored; section titles never match), or
// null.
const SetupVar* find_setup(const char* name);

// Calls fn for every key in table order (section titles skipped).
void list_setups(void (*fn)(const SetupVar* var, void* arg), void* arg);

// Whether a text value may be written to the file: false when it holds CR,
// LF, ';', '#' or '"', which the reader would end or split the entry at.
bool setup_text_storable(const char* value);

// Run-time change of one key (SET): false when no key has that name. Raises
// (11, ERR_NO_AUTH) when the session's user may not change settings, and
// (11, ERR_PARAM) for a start-up-only key, a value that is not of the key's
// type or lies outside its bounds, a text the file cannot hold, or a file
// that cannot be rewritten (the old value is then kept). The key's
// registered action runs on the new value.
bool modify_setup(const char* name, const char* value);

// What a run-time change of a key must also do, set by the part of the
// server that acts on the key: called by modify_setup, under its change
// lock, once the new value is stored (and again with the old value when the
// file cannot be rewritten). One action per key; null removes it.
using SetupActionFn = void (*)(const SetupVar* var);
void set_setup_action(const char* name, SetupActionFn fn);

// The value as reports show it: the text; the integer in decimal; the double
// by "%.16g"; "TRUE" or "FALSE". Cut to size - 1 bytes.
void setup_value_text(const SetupVar* var, char* out, size_t size);
// "STRING", "INTEGER", "REAL", "BOOL", or "TITLE" for a section title.
const char* setup_type_name(const SetupVar* var);

// Puts every key back to its default and forgets the loaded file (tests
// and a fresh start).
void reset_setups();

}  // namespace zv::runtime
