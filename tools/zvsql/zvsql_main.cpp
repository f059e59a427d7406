// zvsql: connects, runs the statements of -c, a file or standard input one
// request each, prints what each answered, and exits 1 when any failed (2
// on a usage error or when it could not connect or log in).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "zvsql/zvsql.h"

namespace zv::client {

namespace {

// Reads a password from the terminal without echo; false without a terminal.
bool prompt_password(const std::string& user, std::string* out) {
    int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    std::string ask = "Password for " + user + ": ";
    if (write(fd, ask.data(), ask.size()) < 0) {
        close(fd);
        return false;
    }
    termios old{}, quiet{};
    bool have = tcgetattr(fd, &old) == 0;
    if (have) {
        quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string pw;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') pw += c;
    if (have) tcsetattr(fd, TCSAFLUSH, &old);
    ssize_t ignored = write(fd, "\n", 1);  // the line end the silent read swallowed
    (void)ignored;
    close(fd);
    if (!pw.empty() && pw.back() == '\r') pw.pop_back();
    *out = std::move(pw);
    return true;
}

}  // namespace

}  // namespace zv::client

int main(int argc, char** argv) {
    using namespace zv::client;
    ZvsqlArgs args;
    std::string error;
    if (!zvsql_parse_args(argc, argv, std::getenv("ZVPASSWORD"), &args, &error)) {
        std::fprintf(stderr, "zvsql: %s\n%s", error.c_str(), zvsql_usage());
        return 2;
    }
    if (args.prompt && !prompt_password(args.cfg.user, &args.cfg.password)) {
        std::fprintf(stderr, "zvsql: no terminal to ask the password on: set ZVPASSWORD or give -pPASSWORD\n");
        return 2;
    }
    std::string script;
    if (args.has_command) {
        script = args.command;
    } else if (!args.file.empty()) {
        std::ifstream in(args.file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "zvsql: %s cannot be read\n", args.file.c_str());
            return 2;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        script = ss.str();
    } else {
        std::stringstream ss;
        ss << std::cin.rdbuf();
        script = ss.str();
    }

    ZcConn conn;
    if (!zc_connect(args.cfg, &conn, &error)) {
        std::fprintf(stderr, "zvsql: %s\n", error.c_str());
        return 2;
    }
    explicit_bzero(args.cfg.password.data(), args.cfg.password.size());
    int status = 0;
    for (const std::string& stmt : zvsql_split(script)) {
        ZcResult r;
        if (!zc_query(&conn, stmt, &r, &error)) {
            std::fprintf(stderr, "zvsql: %s\n", error.c_str());
            return 1;
        }
        std::string out, err;
        zvsql_print(r, args.cfg.text_results, &out, &err);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        std::fwrite(err.data(), 1, err.size(), stderr);
        if (!r.ok) status = 1;
    }
    zc_close(&conn);
    return status;
}
