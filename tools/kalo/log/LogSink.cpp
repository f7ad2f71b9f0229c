#include "log/LogSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/PosixOnWindows.h"

#include <cerrno>
#include <cstring>

#include "app/Tool.h"

namespace kalo::tool {

namespace {

std::string reason() {
    return std::strerror(errno);
}

// The first line of a regular file, read through a descriptor of its own (at most 64 KiB: a log's
// header is far shorter, and a file with a longer first line is no log of ours).
std::string firstLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot read " + path + ": " + reason());
    std::string text;
    char buffer[4096];
    while (text.size() < 65536 && text.find('\n') == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// Whether the file's last byte is a newline, read through a descriptor of its own (the sink's is
// write-only). A file cut short (a full disk, a crash) or a header typed by hand may lack it.
bool endsWithNewline(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("cannot read " + path + ": " + reason());
    char last = 0;
    ssize_t n = 0;
    do n = ::pread(fd, &last, 1, size - 1);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == 1 && last == '\n';
}

}  // namespace

LogSink::LogSink() : fd_(STDOUT_FILENO), owned_(false), name_("standard output") {}

LogSink::LogSink(const std::string& path, const std::string& header)
    : fd_(-1), owned_(true), name_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw ToolError("cannot open " + path + " for appending: " + reason());
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const std::string why = reason();
        ::close(fd_);
        throw ToolError("cannot examine " + path + ": " + why);
    }
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        wantsHeader_ = false;
        if (!header.empty()) {
            const std::string existing = firstLine(path);
            if (existing != header) {
                ::close(fd_);
                throw ToolError(path + " holds a log of other columns (its first line is '" +
                                existing.substr(0, 200) + "', this log's is '" + header +
                                "'); choose another file");
            }
        }
        // The first row goes on a line of its own, not onto the end of the last one.
        startsLine_ = endsWithNewline(path, info.st_size);
    }
}

LogSink::~LogSink() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

void LogSink::writeLine(const std::string& line) {
    // The newline the file lacked goes in the same write as the row: both or neither.
    const std::string text = (startsLine_ ? "" : "\n") + line + '\n';
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ToolError("cannot write to " + name_ + ": " + reason());
        done += static_cast<std::size_t>(n);
    }
    startsLine_ = true;
}

}  // namespace kalo::tool
