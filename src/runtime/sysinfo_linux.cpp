// Host services on Linux.
#include "runtime/sysinfo_linux.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

bool check_dir(const char* path) {
    std::string p(path);
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/') continue;
        std::string part = p.substr(0, i);
        struct stat st;
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            continue;
        }
        if (::mkdir(part.c_str(), 0770) != 0 && errno != EEXIST) return false;
    }
    return true;
}

uint32_t get_cpu_load() { return 50; }

int32_t get_network_mac(uint8_t out[6]) {
    std::memset(out, 0, 6);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    for (int i = 0; i < 4; ++i) {
        struct ifreq req {};
        std::snprintf(req.ifr_name, sizeof req.ifr_name, "eth%d", i);
        if (::ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
            std::memcpy(out, req.ifr_hwaddr.sa_data, 6);
            break;
        }
    }
    ::close(fd);
    return 1;
}
