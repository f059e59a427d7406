// Types a package declares, named by other code: the declaration is copied
// into the compilation and resolved while the package's names are the
// innermost ones; a record or collection type then carries the package's
// shared descriptor, so that a value of it passes to and from the
// package's members, whose parameters name the same descriptor.
#include <string>
#include <vector>

#include "pl/compile/pl_comp.h"
#include "pl/pl_routine.h"
#include "runtime/mem.h"
#include "sql/nodes/node_base.h"
#include "sql/nodes/node_ops.h"

namespace zv::pl {

namespace {

struct PackTypeImport {
    Compiler* c;
    bool found;
    PlDType out;  // no type: the declaration did not resolve (recorded)
};

void import_pack_type(TypeDef* decl, const TType* shared, void* arg) {
    auto* in = static_cast<PackTypeImport*>(arg);
    Compiler* c = in->c;
    in->found = true;
    if (shared) {
        // Once per compilation: every use of it is the same type.
        for (const CompType& o : c->comp_types)
            if (o.shared == shared) {
                in->out.type = shared;
                return;
            }
    }
    if (!decl->type_name) return;
    // A copy: the package's tree is shared by every session compiling
    // against it, and resolving writes into the tree.
    Typenam* t = zv::sql::clone_as(curr_mem(), decl->type_name);
    t->ttype = nullptr;
    PlDType d = resolve_typenam(c, t);
    if (!d) return;
    d.read_only = false;
    if (shared) {
        auto* ct = const_cast<CompType*>(comp_type(c, d.type));
        if (!ct || ct->shared) return;
        ct->shared = shared;
        ct->t.name = shared->name;
        d = PlDType{};
        d.type = shared;
    }
    in->out = d;
}

}  // namespace

PlDType resolve_pack_typenam(Compiler* c, const char* name, bool* handled) {
    *handled = false;
    if (!name || !g_pl_routines.resolve_pack_type) return {};
    std::vector<std::string> parts(1);
    for (const char* p = name; *p; ++p) {
        if (*p == '.') parts.emplace_back();
        else parts.back() += *p;
    }
    if (parts.size() > 3) return {};
    const char* ptrs[3];
    for (size_t i = 0; i < parts.size(); ++i) ptrs[i] = parts[i].c_str();
    PackTypeImport in{c, false, {}};
    g_pl_routines.resolve_pack_type(ptrs, static_cast<int32_t>(parts.size()), import_pack_type, &in);
    *handled = in.found;
    return in.out;
}

const CompType* pack_comp_type(Compiler* c, const char* name) {
    bool handled = false;
    const PlDType d = resolve_pack_typenam(c, name, &handled);
    return handled && d ? comp_type(c, d.type) : nullptr;
}

}  // namespace zv::pl
