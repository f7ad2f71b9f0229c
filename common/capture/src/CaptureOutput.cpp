#include "CaptureOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "kalo_capture/CaptureFile.h"

namespace kalo::capture {

namespace {

std::string reason() {
    return std::strerror(errno);
}

}  // namespace

CaptureOutput::CaptureOutput(const std::string& path) : path_(path) {
    auto refuse = [&](const std::string& why) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw CaptureError("capture " + path_ + ": " + why);
    };
#if defined(_WIN32)
    fd_ = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
    if (fd_ < 0) refuse("cannot create the file (" + reason() + ")");
#else
    // No O_TRUNC: a file already there is emptied only once it is known to be ours. O_NONBLOCK
    // keeps a FIFO planted at the name from holding the open.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                 0644);
    if (fd_ < 0 && errno == ELOOP)
        refuse(
            "is a symbolic link, which a capture does not follow (another user may have put "
            "it there); remove it or choose another name");
    if (fd_ < 0 && errno == ENXIO) refuse("is not a regular file (a FIFO that nobody reads)");
    if (fd_ < 0) refuse("cannot create the file (" + reason() + ")");
    struct stat info {};
    if (::fstat(fd_, &info) != 0) refuse("cannot examine the file (" + reason() + ")");
    if (!S_ISREG(info.st_mode)) refuse("is not a regular file");
    if (info.st_uid != ::geteuid())
        refuse("belongs to another user (uid " + std::to_string(info.st_uid) +
               "); a capture replaces only its own user's files");
    if (info.st_nlink > 1) refuse("has other names (hard links): emptying it would empty them too");
    if (::ftruncate(fd_, 0) != 0) refuse("cannot empty the file (" + reason() + ")");
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
#endif
}

CaptureOutput::~CaptureOutput() {
    if (fd_ >= 0) ::close(fd_);
}

void CaptureOutput::write(std::string_view text) {
    if (fd_ < 0) throw CaptureError("capture " + path_ + ": the file is closed");
    while (!text.empty()) {
#if defined(_WIN32)
        const int n = ::_write(fd_, text.data(), static_cast<unsigned>(text.size()));
#else
        const ssize_t n = ::write(fd_, text.data(), text.size());
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw CaptureError("capture " + path_ + ": cannot write to the file (" +
                               (n < 0 ? reason() : std::string("nothing written")) + ")");
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void CaptureOutput::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw CaptureError("capture " + path_ + ": could not be written whole (" + reason() + ")");
}

}  // namespace kalo::capture
