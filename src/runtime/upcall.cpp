// The upcall tables and their completeness check.
#include "runtime/upcall.h"

#include <cstdio>

#include "runtime/sys_state.h"

TypesUpcalls g_types_up = {};
StorageUpcalls g_storage_up = {};
TxnUpcalls g_txn_up = {};
CatalogUpcalls g_catalog_up = {};
NetUpcalls g_net_up = {};
PlUpcalls g_pl_up = {};
ClusterUpcalls g_cluster_up = {};
ServicesUpcalls g_services_up = {};

namespace {

#define ZV_UPCALL_UNSET(type, name) \
    if (!t.name) return #name;

const char* unset(const TypesUpcalls& t) {
    ZV_TYPES_UPCALLS(ZV_UPCALL_UNSET)
    return nullptr;
}
const char* unset(const StorageUpcalls& t) {
    ZV_STORAGE_UPCALLS(ZV_UPCALL_UNSET)
    return nullptr;
}
const char* unset(const TxnUpcalls& t) {
    ZV_TXN_UPCALLS(ZV_UPCALL_UNSET)
    return nullptr;
}
const char* unset(const CatalogUpcalls& t) {
    ZV_CATALOG_UPCALLS(ZV_UPCALL_UNSET)
    return nullptr;
}
const char* unset(const NetUpcalls& t) {
    ZV_NET_UPCALLS(ZV_UPCALL_UNSET)
    return nullptr;
}
const char* unset(const PlUpcalls& t) {
    ZV_PL_UPCALLS(ZV_UPCALL_UNSET)
    return nullptr;
}
const char* unset(const ClusterUpcalls& t) {
    ZV_CLUSTER_UPCALLS(ZV_UPCALL_UNSET)
    return nullptr;
}
const char* unset(const ServicesUpcalls& t) {
    ZV_SERVICES_UPCALLS(ZV_UPCALL_UNSET)
    return nullptr;
}

#undef ZV_UPCALL_UNSET

}  // namespace

const char* up_layer_name(UpLayer layer) {
    switch (layer) {
        case UpLayer::TYPES: return "types";
        case UpLayer::STORAGE: return "storage";
        case UpLayer::TXN: return "txn";
        case UpLayer::CATALOG: return "catalog";
        case UpLayer::NET: return "net";
        case UpLayer::PL: return "pl";
        case UpLayer::CLUSTER: return "cluster";
        case UpLayer::SERVICES: return "services";
    }
    return "?";
}

const char* upcall_unset(UpLayer layer) {
    switch (layer) {
        case UpLayer::TYPES: return unset(g_types_up);
        case UpLayer::STORAGE: return unset(g_storage_up);
        case UpLayer::TXN: return unset(g_txn_up);
        case UpLayer::CATALOG: return unset(g_catalog_up);
        case UpLayer::NET: return unset(g_net_up);
        case UpLayer::PL: return unset(g_pl_up);
        case UpLayer::CLUSTER: return unset(g_cluster_up);
        case UpLayer::SERVICES: return unset(g_services_up);
    }
    return nullptr;
}

void check_upcalls(const UpLayer* built, int count) {
    for (int i = 0; i < count; ++i) {
        if (const char* name = upcall_unset(built[i])) {
            std::printf("Upcall %s.%s is not set.\r\n", up_layer_name(built[i]), name);
            std::fflush(nullptr);
            sys_exit(3);
        }
    }
}
