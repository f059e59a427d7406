// The general helpers of the grammar actions (gram_support.h): locations,
// error positions, name chains and texts. The records and texts come from
// the current memory context; fixed names are constants.
#include "sql/grammar/gram_support.h"

#include <cstring>

#include "sql/nodes/node_info.h"

namespace zv::sql {

namespace {

constexpr size_t MAX_DOTTED_NAME = 384;

char* new_text(size_t n) { return static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint32_t>(n + 1))); }

}  // namespace

char* source_text(const LexInfo* li, const SrcLoc& loc) {
    const auto n = static_cast<int>(loc.end_off - loc.start_off);
    ConvText c = ccs2nutf(li->cs, li->text + loc.start_off, n, nullptr, 0);
    return c.take();
}

void set_err_pos(const SrcLoc& loc) {
    Thd* thd = curr_thd();
    thd->pos[0] = loc.start_off;
    thd->pos[1] = loc.end_off;
    thd->pos[2] = loc.start_pos;
    thd->pos[3] = loc.end_pos;
}

Node* stamp(Node* n, const SrcLoc& loc) {
    if (!n) return n;
    const NodeInfo* info = node_info(tag_of(n));
    if (info && info->family == FAM_RAW)
        *reinterpret_cast<SrcLoc*>(reinterpret_cast<char*>(n) + sizeof(NodeTag)) = loc;
    return n;
}

Ident* make_name_part(uint32_t kind, char* name) {
    Ident* i = make_node<Ident>();
    i->kind = kind;
    i->name = name;
    return i;
}

Ident* ident_append(Ident* head, Ident* part) {
    Ident* last = head;
    while (last->next) last = last->next;
    last->next = part;
    return head;
}

Node* chain_append(LexInfo* li, Node* head, Ident* part) {
    Ident* chain = as_a<Ident>(head);
    // Chains only grow at their end, so the part kept stays in the chain.
    Ident* last = li->chain_head == chain ? li->chain_last : chain;
    while (last->next) last = last->next;
    last->next = part;
    while (last->next) last = last->next;
    li->chain_head = chain;
    li->chain_last = last;
    return head;
}

Ident* make_call_part(List* args) {
    Ident* i = make_node<Ident>();
    i->kind = IDENT_CALL;
    i->args = args;
    return i;
}

Ident* make_func_call(const char* fname, List* args) {
    return ident_append(make_name_part(IDENT_NAME, ctext(fname)), make_call_part(args));
}

char* ident_dotted(const Ident* head) {
    size_t total = 0;
    for (const Ident* i = head; i; i = i->next)
        if (i->name) total += std::strlen(i->name) + 1;
    if (total == 0) return nullptr;
    char* out = new_text(total - 1);
    char* end = out;
    bool first = true;
    for (const Ident* i = head; i; i = i->next) {
        if (!i->name) continue;
        if (!first) *end++ = '.';
        first = false;
        const size_t n = std::strlen(i->name);
        std::memcpy(end, i->name, n);
        end += n;
    }
    *end = 0;
    return out;
}

// A name past the limit stays as it was once the error is reported: the
// parse fails anyway, and a long run of parts then costs no more than a
// short one.
char* join_dotted(const char* a, const char* b, Report how, const SrcLoc& loc) {
    const size_t la = std::strlen(a), lb = std::strlen(b);
    if (la + lb + 4 > MAX_DOTTED_NAME) {
        report(how, loc, NAME_TOO_LONG, static_cast<int>(MAX_DOTTED_NAME));
        return const_cast<char*>(a);
    }
    char* out = new_text(la + 1 + lb);
    std::memcpy(out, a, la);
    out[la] = '.';
    std::memcpy(out + la + 1, b, lb + 1);
    return out;
}

char* concat_text(const char* a, const char* b) {
    const size_t la = std::strlen(a), lb = std::strlen(b);
    char* out = new_text(la + lb);
    std::memcpy(out, a, la);
    std::memcpy(out + la, b, lb + 1);
    return out;
}

char* join_texts(const List* pieces) {
    if (!pieces->next) return static_cast<char*>(lfirst(pieces));
    size_t total = 0;
    for (const List* c = pieces; c; c = c->next) total += std::strlen(static_cast<const char*>(lfirst(c)));
    char* out = new_text(total);
    char* end = out;
    for (const List* c = pieces; c; c = c->next) {
        const char* piece = static_cast<const char*>(lfirst(c));
        const size_t n = std::strlen(piece);
        std::memcpy(end, piece, n);
        end += n;
    }
    *end = 0;
    return out;
}

}  // namespace zv::sql
