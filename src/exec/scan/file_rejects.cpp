/*
 * Writes the records an external file scan puts aside, opening each output file only when an entry
 * first needs it. reject and discard count the record and hand it to put, which builds one entry
 * and writes it through a Sink. start must come before either, since it sets the source that the
 * paths and row delimiter are read from.
 */
#include "exec/scan/file_rejects.h"

#include <cerrno>
#include <unistd.h>

#include "exec/scan/file_source.h"
#include "runtime/trace.h"
#include "storage/file/file_io.h"
#include "storage/file/user_file.h"

namespace zv::exec {

namespace {

// Loops because write may take only part: of 10 bytes with 4 taken, p moves on by 4 and 6 remain.
// A call interrupted by a signal is repeated; another error, or a write of nothing, gives false
// and may leave part of s in the file.
bool write_whole(int fd, const std::string& s) {
    const char* p = s.data();
    size_t n = s.size();
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

FileRejects::~FileRejects() { close_all(); }

// Resetting the whole Sink clears tried as well, so the next scan opens its files afresh.
void FileRejects::close_all() {
    for (Sink* s : {&bad_, &discard_, &log_}) {
        if (s->fd >= 0) file_close(s->fd);
        *s = Sink{};
    }
}

void FileRejects::start(const FileSource* src, const char* unit) {
    close_all();
    src_ = src;
    unit_ = unit;
    rejected_ = discarded_ = unwritten_ = 0;
    unwritten_why_.clear();
}

// tried makes the first failure final for the scan: later calls find fd at -1 and return false,
// with why still holding the reason.
bool FileRejects::open_sink(Sink& sink, const char* path, const char* kind) {
    if (!sink.tried) {
        sink.tried = true;
        if (!path) {
            sink.why = std::string("the table names no ") + kind + " file";
        } else {
            // The mark names the table by its ids, which a rename keeps.
            const std::string mark = std::string("# ") + kind + " file of table " + std::to_string(src_->db_id) + "." +
                                     std::to_string(src_->table_id) + "\n";
            std::string why;
            sink.fd = open_owned_file(path, mark, &why);
            if (sink.fd < 0) sink.why = std::string(kind) + " file " + path + " " + why;
        }
    }
    return sink.fd >= 0;
}

void FileRejects::put(Sink& sink, const char* path, const char* kind, uint64_t no, const std::string& reason,
                      const char* text, size_t n) {
    if (open_sink(sink, path, kind)) {
        std::string entry = std::string(unit_) + " " + std::to_string(no) + ": " + reason + "\n";
        if (text) {
            entry.append(text, n);
            entry.append(src_->row_delim ? src_->row_delim : "\n", src_->row_delim ? src_->row_len : 1);
        }
        if (write_whole(sink.fd, entry)) return;
        file_close(sink.fd);
        // tried stays set, so later entries for this file are counted as unwritten.
        sink.fd = -1;
        sink.why = std::string(kind) + " file " + path + " cannot be written";
    }
    ++unwritten_;
    // The first reason is kept, while the count covers each entry that failed.
    if (unwritten_why_.empty()) unwritten_why_ = sink.why;
}

void FileRejects::reject(uint64_t no, const std::string& reason, const char* text, size_t n) {
    ++rejected_;
    put(bad_, src_->bad_file, "bad", no, reason, text, n);
}

void FileRejects::discard(uint64_t no, const std::string& reason, const char* text, size_t n) {
    ++discarded_;
    if (src_->discard_file) put(discard_, src_->discard_file, "discard", no, reason, text, n);
    else put(bad_, src_->bad_file, "bad", no, reason, text, n);
}

void FileRejects::finish(uint64_t rows) {
    if (!src_ || rejected_ + discarded_ == 0) return close_all();
    const std::string counts = std::to_string(rows) + " rows read, " + std::to_string(rejected_) + " rejected, " +
                               std::to_string(discarded_) + " discarded\n";
    // The log line is no record, so failing to write it does not add to unwritten_.
    if (src_->log_file && open_sink(log_, src_->log_file, "log")) write_whole(log_.fd, counts);
    if (unwritten_)
        reg_sys_trace("EXT_FILE", "table (%s): %llu records put aside are in no file: %s", src_->name,
                      static_cast<unsigned long long>(unwritten_), unwritten_why_.c_str());
    close_all();
}

}  // namespace zv::exec
