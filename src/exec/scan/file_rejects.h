// The records a scan of an external file does not return, kept where the
// table says: a record that cannot be read as a row (rejected) goes to the
// table's bad file; a record left unfinished at the end of the file
// (discarded) to its discard file or, without one, its bad file; and when
// the scan ends having put any record aside, a line of counts goes to its
// log file.
//
// Each file belongs to its table (open_owned_file: made 0600 with the
// table's mark as its first line, never a file the table did not make)
// and holds what the latest scan that used it put aside. An entry is
// "line N: reason\n" ("record N" for a heap file), followed, when the
// record has text, by that text and the table's row delimiter. What cannot
// be written (no file named, the file held by another scan or not the
// table's, a failed write) is counted in one trace line at the end, so no
// record is dropped unreported. Nothing here raises: the scan goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "exec/ns.h"

namespace zv::exec {

struct FileSource;

class FileRejects {
public:
    FileRejects() = default;
    FileRejects(const FileRejects&) = delete;
    FileRejects& operator=(const FileRejects&) = delete;
    ~FileRejects();

    // A new scan of src's file, whose records are counted as unit ("line"
    // or "record").
    void start(const FileSource* src, const char* unit);
    void reject(uint64_t no, const std::string& reason, const char* text, size_t n);
    void discard(uint64_t no, const std::string& reason, const char* text, size_t n);
    // The end of the scan after rows rows: the log line and the trace of
    // what went unwritten, when anything was put aside; the files closed.
    void finish(uint64_t rows);

    uint64_t rejected() const { return rejected_; }
    uint64_t discarded() const { return discarded_; }

private:
    struct Sink {
        int fd = -1;
        bool tried = false;
        std::string why;  // why it cannot be written
    };
    void put(Sink& sink, const char* path, const char* kind, uint64_t no, const std::string& reason,
             const char* text, size_t n);
    bool open_sink(Sink& sink, const char* path, const char* kind);
    void close_all();

    const FileSource* src_ = nullptr;
    const char* unit_ = "line";
    Sink bad_, discard_, log_;
    uint64_t rejected_ = 0;
    uint64_t discarded_ = 0;
    uint64_t unwritten_ = 0;
    std::string unwritten_why_;
};

}  // namespace zv::exec
