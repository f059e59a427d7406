// Internal to the settings files: the check of a value text against its key
// and the store of a checked value, shared by the reader (start-up) and
// modify_setup (run time).
#pragma once

#include <string>

#include "runtime/setup.h"

namespace zv::runtime {

// A value text checked against its key.
struct SetupValue {
    enum Verdict {
        OK,         // of the key's type (and, when strict, within its bounds)
        ADJUSTED,   // usable only as the value below, for the reason in why
        NO_NUMBER,  // a number key given something that is no number at all
    } verdict = OK;
    int32_t i = 0;
    bool b = false;
    double f = 0;
    const char* s = nullptr;  // the text itself for an 's' key
    char why[96] = "";
};

// Checks text (blanks already trimmed) for key v. A number must be decimal
// (a sign, digits, for 'f' keys a fraction and an exponent); a boolean is
// TRUE or FALSE in any case. strict (run time) makes every value outside the
// key's bounds ADJUSTED; otherwise (start-up) only values past 32 bits or
// past a double are, and the bounds wait for bound_setups.
SetupValue check_setup_value(const SetupVar* v, const char* text, bool strict);

// Stores a value into the key's global. Text is copied into storage that is
// never freed, so that a thread reading the old pointer never sees it go.
void store_setup(const SetupVar* v, const SetupValue& val);

// The value text a note shows for a key's value.
std::string setup_note_value(const SetupVar* v, const SetupValue& val);

// Appends "zovu.ini: <text>\r\n" to notes.
void add_setup_note(std::string* notes, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zv::runtime
