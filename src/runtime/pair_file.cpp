// Reading and appending the setup files of names in pairs.
#include "runtime/pair_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zv::runtime {

namespace {

// Loads a setup file whole, cuts it into tokens and pairs them up, and appends text to such files.
// read_pair_file replaces out only at its very end, so a failed read leaves the caller's old pairs
// in place. pair_file_problem words the message from the result and, for missing or failed, from
// errno, so call it before anything else can change errno.
bool is_gap(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

}  // namespace

PairFileRead read_pair_file(const char* path, size_t max_token, TokenPairs* out, size_t* where, bool by_line) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? PairFileRead::missing : PairFileRead::failed;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may overwrite errno, so the cause of the failed read is saved across it.
            int e = errno;
            ::close(fd);
            errno = e;
            return PairFileRead::failed;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    std::vector<std::string> tokens;
    size_t line = 1, line_start = 0;  // by_line: the line and its first token's index
    for (size_t i = 0; i < text.size();) {
        if (is_gap(text[i])) {
            if (by_line && text[i] == '\n') {
                // Tokens of this line only: with 6 tokens so far and line_start at 4 the count is
                // 2, a pair; 0 is a blank line.
                const size_t count = tokens.size() - line_start;
                if (count != 0 && count != 2) {
                    if (where) *where = line;
                    return PairFileRead::bad_line;
                }
                ++line;
                line_start = tokens.size();
            }
            ++i;
            continue;
        }
        size_t start = i;
        while (i < text.size() && !is_gap(text[i])) ++i;
        if (i - start > max_token) {
            if (where) *where = start;
            return PairFileRead::too_long;
        }
        tokens.emplace_back(text, start, i - start);
    }
    // A last line without a newline never reaches the check in the loop, so it is checked here.
    if (by_line && tokens.size() - line_start != 0 && tokens.size() - line_start != 2) {
        if (where) *where = line;
        return PairFileRead::bad_line;
    }
    out->clear();
    // Five tokens give two pairs; i + 1 stops the loop before the unpaired one.
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) out->emplace_back(tokens[i], tokens[i + 1]);
    return PairFileRead::ok;
}

bool append_to_file(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    // write may take only part of the text, so done marks where the next call goes on.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it.
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            errno = e;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    bool ok = ::fdatasync(fd) == 0;
    int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

void choose_setup_file(const char* prog_dir, const char* name, std::string* remembered) {
    if (prog_dir && *prog_dir)
        *remembered = std::string(prog_dir) + "/../SETUP/" + name;
    else if (remembered->empty())
        *remembered = std::string("../SETUP/") + name;
}

std::string pair_file_problem(const std::string& path, PairFileRead r, size_t where, size_t max_token) {
    if (r == PairFileRead::bad_line)
        return path + ": line " + std::to_string(where) + " is not one name and one path";
    if (r == PairFileRead::too_long)
        return path + ": the token at byte " + std::to_string(where) + " is longer than " + std::to_string(max_token) +
               " bytes";
    return path + ": " + std::strerror(errno);
}

}  // namespace zv::runtime
