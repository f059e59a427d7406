// Host services: directories, the load figure a node reports and the
// hardware address used in generated identifiers.
#pragma once

#include <cstdint>

// Creates every missing directory along path, each new one with mode 0770;
// an existing directory is left as it is. False (errno set) when one cannot
// be made or a part of the path is not a directory.
bool check_dir(const char* path);

// The load figure this node reports to the cluster: always 50.
uint32_t get_cpu_load();

// Fills out with the hardware address of the first of eth0..eth3 that has
// one (zeros when none does). 0 when no socket could be opened, else 1.
int32_t get_network_mac(uint8_t out[6]);
