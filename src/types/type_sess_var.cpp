#include "types/type_sess_var.h"

#include <cstring>

namespace zv::types {

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The whole stored name equals the given one, ignoring the case of A-Z. A
// stored name that only begins with the given one does not match: SET_IVAR
// of a short name must never write into a longer variable.
bool same_name(const char* stored, const char* name, int length) {
    int i = 0;
    for (; i < length && name[i]; ++i)
        if (!stored[i] || fold(stored[i]) != fold(name[i])) return false;
    return stored[i] == '\0';
}

// Walks to the link that points at the variable of that name, or at null.
SessVar** find_link(DBC* session, const char* name, int length) {
    SessVar** link = &session->session_vars;
    while (*link && !same_name((*link)->name, name, length)) link = &(*link)->next;
    return link;
}

void release_value(SessVar* v) {
    var_release(&v->value);
    v->value = ZVVar{};
}

void free_var(DBC* session, SessVar* v) {
    release_value(v);
    mc_free(session->mem, v->name);
    mc_free(session->mem, v);
}

}  // namespace

SessVar* get_session_var(DBC* session, const char* name, int length) { return *find_link(session, name, length); }

SessVar* create_session_var(DBC* session, const char* name, int length) {
    if (SessVar* v = *find_link(session, name, length)) {
        release_value(v);
        v->type = 0;
        return v;
    }
    const int n = length < 0 ? 0 : static_cast<int>(strnlen(name, static_cast<size_t>(length)));
    auto* v = static_cast<SessVar*>(mc_alloc0(session->mem, sizeof(SessVar)));
    v->name = static_cast<char*>(mc_alloc0(session->mem, static_cast<uint32_t>(n) + 2));
    std::memcpy(v->name, name, static_cast<size_t>(n));
    v->next = session->session_vars;
    session->session_vars = v;
    return v;
}

int del_session_var(DBC* session, const char* name, int length) {
    SessVar** link = find_link(session, name, length);
    SessVar* v = *link;
    if (!v) return 0;
    *link = v->next;
    free_var(session, v);
    return 1;
}

void del_all_session_var(DBC* session) {
    while (SessVar* v = session->session_vars) {
        session->session_vars = v->next;
        free_var(session, v);
    }
}

const char* get_session_var_type(DBC* session, const char* name, int length) {
    const SessVar* v = get_session_var(session, name, length);
    if (!v) return nullptr;
    switch (v->type) {
    case 'I': return "INTEGER";
    case 'R': return "DOUBLE";
    case 'F': return "FLOAT";
    case 'S': return "STRING";
    default: return nullptr;
    }
}

}  // namespace zv::types
