// Lookup of record descriptors by tag: an index built once from the
// generated table (tags are below 1024).
#include <cstring>

#include "sql/nodes/node_info.h"

namespace zv::sql {

namespace {

constexpr uint32_t TAG_LIMIT = 1024;

struct TagIndex {
    const NodeInfo* by_tag[TAG_LIMIT] = {};
    TagIndex() {
        for (int i = 0; i < node_info_count; ++i) by_tag[node_info_tab[i].tag] = &node_info_tab[i];
    }
};

}  // namespace

const NodeInfo* node_info(uint32_t tag) {
    static const TagIndex index;
    return tag < TAG_LIMIT ? index.by_tag[tag] : nullptr;
}

const FieldInfo* node_field(const NodeInfo* info, const char* name) {
    for (int i = 0; i < info->field_count; ++i)
        if (std::strcmp(info->fields[i].name, name) == 0) return &info->fields[i];
    return nullptr;
}

}  // namespace zv::sql
