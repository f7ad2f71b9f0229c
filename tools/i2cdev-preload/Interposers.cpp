// The C library functions this library replaces in the programs it is preloaded into. Each one
// checks whether its path or fd is the emulated bus and otherwise calls the C library's own
// function with the same arguments, so that every other file behaves exactly as before.
//
// Beyond reach: programs linked statically, programs that make the system calls themselves, and
// the C library's calls to itself (fopen() opens through an internal entry point, so a stream
// on /dev/i2c-N is not emulated; fopen() itself is replaced only for the adapter list,
// /proc/bus/i2c).

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "I2cDevice.h"
#include "RealLibc.h"

using kalo::preload::I2cDevice;
using kalo::preload::real;

#pragma GCC visibility push(default)
// Not declared by the headers without _FORTIFY_SOURCE, or no longer declared since glibc 2.33.
extern "C" {
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t bufferSize);
int __fxstat(int version, int fd, struct stat* st);
int __fxstat64(int version, int fd, struct stat64* st);
int __xstat(int version, const char* path, struct stat* st);
int __xstat64(int version, const char* path, struct stat64* st);
int __lxstat(int version, const char* path, struct stat* st);
int __lxstat64(int version, const char* path, struct stat64* st);
}
#pragma GCC visibility pop

namespace {

I2cDevice& device() {
    return I2cDevice::instance();
}

bool takesMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// An fd the C library just opened cannot be an emulated file any more, whatever this library
// remembered about its number.
int opened(int fd) {
    if (fd >= 0 && !device().files().empty()) device().closed(fd);
    return fd;
}

// The headers declare these arguments never null; a caller may still pass null.
bool emptyPath(const char* path) {
    return path != nullptr && *path == '\0';
}
bool present(const void* pointer) {
    return pointer != nullptr;
}

int missing() {
    errno = ENOSYS;
    return -1;
}

template <typename Function, typename... Args>
int callReal(Function function, Args... args) {
    return function != nullptr ? function(args...) : missing();
}

template <typename Stat>
void copyStat(const struct stat& from, Stat& to) {
    std::memset(&to, 0, sizeof to);
    to.st_dev = from.st_dev;
    to.st_ino = from.st_ino;
    to.st_mode = from.st_mode;
    to.st_nlink = from.st_nlink;
    to.st_uid = from.st_uid;
    to.st_gid = from.st_gid;
    to.st_rdev = from.st_rdev;
    to.st_size = from.st_size;
    to.st_blksize = from.st_blksize;
    to.st_blocks = from.st_blocks;
    to.st_atim = from.st_atim;
    to.st_mtim = from.st_mtim;
    to.st_ctim = from.st_ctim;
}

// fstat() of an emulated fd: true (and `out` filled) when `fd` is one.
template <typename Stat>
bool statOfFd(int fd, Stat* out) {
    if (!present(out)) return false;
    auto connection = device().connectionOf(fd);
    if (!connection) return false;
    struct stat st {};
    device().fillStat(st, fd, connection->bus);
    copyStat(st, *out);
    return true;
}

template <typename Stat>
bool statOfPath(const char* path, Stat* out) {
    if (!present(out) || !device().isDevicePath(path)) return false;
    struct stat st {};
    device().fillStat(st, -1, device().busOf(path));
    copyStat(st, *out);
    return true;
}

void prepareFork() {
    device().files().beforeFork();
}
void parentAfterFork() {
    device().files().afterForkInParent();
}
void childAfterFork() {
    device().files().afterForkInChild();
}

FILE* adapterListStream() {
    FILE* stream = std::tmpfile();
    if (stream == nullptr) return nullptr;
    const std::string text = device().adapterList();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    return stream;
}

__attribute__((constructor)) void startEmulation() {
    if (!device().active()) return;
    ::pthread_atfork(prepareFork, parentAfterFork, childAfterFork);
    device().adoptInherited();
}

}  // namespace

// The replacements are this library's only exported symbols.
#pragma GCC visibility push(default)
extern "C" {

// ---- open -------------------------------------------------------------------------------------

#define KALO_OPEN_MODE(flags)             \
    mode_t mode = 0;                      \
    if (takesMode(flags)) {               \
        va_list arguments;                \
        va_start(arguments, flags);       \
        mode = va_arg(arguments, mode_t); \
        va_end(arguments);                \
    }

int open(const char* path, int flags, ...) {
    KALO_OPEN_MODE(flags);
    if (device().isDevicePath(path)) return device().open(path, flags);
    return opened(callReal(real().open, path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    KALO_OPEN_MODE(flags);
    if (device().isDevicePath(path)) return device().open(path, flags);
    return opened(callReal(real().open64, path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...) {
    KALO_OPEN_MODE(flags);
    if (device().isDevicePath(path)) return device().open(path, flags);  // absolute paths only
    return opened(callReal(real().openat, dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...) {
    KALO_OPEN_MODE(flags);
    if (device().isDevicePath(path)) return device().open(path, flags);
    return opened(callReal(real().openat64, dirfd, path, flags, mode));
}

int __open_2(const char* path, int flags) {
    if (device().isDevicePath(path)) return device().open(path, flags);
    return opened(callReal(real().open_2, path, flags));
}

int __open64_2(const char* path, int flags) {
    if (device().isDevicePath(path)) return device().open(path, flags);
    return opened(callReal(real().open64_2, path, flags));
}

int __openat_2(int dirfd, const char* path, int flags) {
    if (device().isDevicePath(path)) return device().open(path, flags);
    return opened(callReal(real().openat_2, dirfd, path, flags));
}

int __openat64_2(int dirfd, const char* path, int flags) {
    if (device().isDevicePath(path)) return device().open(path, flags);
    return opened(callReal(real().openat64_2, dirfd, path, flags));
}

// ---- the adapter list (i2cdetect -l) ----------------------------------------------------------

// i2c-tools reads /proc/bus/i2c through a stream; the list is written to a temporary file, which
// goes with the stream's fclose().
FILE* fopen(const char* path, const char* mode) {
    if (device().isAdapterList(path)) return adapterListStream();
    return real().fopen != nullptr ? real().fopen(path, mode) : nullptr;
}

FILE* fopen64(const char* path, const char* mode) {
    if (device().isAdapterList(path)) return adapterListStream();
    return real().fopen64 != nullptr ? real().fopen64(path, mode) : nullptr;
}

// ---- close and dup ----------------------------------------------------------------------------

int close(int fd) {
    if (!device().files().empty()) device().closed(fd);
    return callReal(real().close, fd);
}

int close_range(unsigned first, unsigned last, int flags) noexcept {
    int result = callReal(real().close_range, first, last, flags);
    if (result == 0 && (flags & CLOSE_RANGE_CLOEXEC) == 0) device().closedRange(first, last);
    return result;
}

void closefrom(int lowest) noexcept {
    if (real().closefrom != nullptr) real().closefrom(lowest);
    if (lowest >= 0) device().closedRange(static_cast<unsigned>(lowest), UINT_MAX);
}

int dup(int fd) noexcept {
    int copy = callReal(real().dup, fd);
    device().duplicated(fd, copy);
    return copy;
}

int dup2(int fd, int to) noexcept {
    int result = callReal(real().dup2, fd, to);
    if (result >= 0 && fd != to) device().duplicated(fd, to);
    return result;
}

int dup3(int fd, int to, int flags) noexcept {
    int result = callReal(real().dup3, fd, to, flags);
    if (result >= 0) device().duplicated(fd, to);
    return result;
}

static int fcntlCommon(int (*function)(int, int, ...), int fd, int command, void* argument) {
    if (function == nullptr) return missing();
    int result = function(fd, command, argument);
    if (result >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC))
        device().duplicated(fd, result);
    return result;
}

int fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return fcntlCommon(real().fcntl, fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return fcntlCommon(real().fcntl64 != nullptr ? real().fcntl64 : real().fcntl, fd, command,
                       argument);
}

// ---- ioctl, read, write -----------------------------------------------------------------------

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (auto c = device().connectionOf(fd))
        return device().ioctl(fd, *c, request, reinterpret_cast<unsigned long>(argument));
    return callReal(real().ioctl, fd, request, argument);
}

ssize_t read(int fd, void* buffer, size_t count) {
    if (auto c = device().connectionOf(fd)) return device().read(fd, *c, buffer, count);
    return real().read(fd, buffer, count);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t bufferSize) {
    if (count <= bufferSize)
        if (auto c = device().connectionOf(fd)) return device().read(fd, *c, buffer, count);
    return real().read_chk(fd, buffer, count, bufferSize);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (auto c = device().connectionOf(fd)) return device().write(fd, *c, buffer, count);
    return real().write(fd, buffer, count);
}

// ---- stat -------------------------------------------------------------------------------------

int fstat(int fd, struct stat* st) noexcept {
    if (statOfFd(fd, st)) return 0;
    return callReal(real().fstat, fd, st);
}

int fstat64(int fd, struct stat64* st) noexcept {
    if (statOfFd(fd, st)) return 0;
    return callReal(real().fstat64, fd, st);
}

int __fxstat(int version, int fd, struct stat* st) {
    if (statOfFd(fd, st)) return 0;
    return callReal(real().fxstat, version, fd, st);
}

int __fxstat64(int version, int fd, struct stat64* st) {
    if (statOfFd(fd, st)) return 0;
    return callReal(real().fxstat64, version, fd, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
    if ((flags & AT_EMPTY_PATH) && emptyPath(path) && statOfFd(dirfd, st)) return 0;
    if (statOfPath(path, st)) return 0;
    return callReal(real().fstatat, dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) noexcept {
    if ((flags & AT_EMPTY_PATH) && emptyPath(path) && statOfFd(dirfd, st)) return 0;
    if (statOfPath(path, st)) return 0;
    return callReal(real().fstatat64, dirfd, path, st, flags);
}

int stat(const char* path, struct stat* st) noexcept {
    if (statOfPath(path, st)) return 0;
    return callReal(real().stat, path, st);
}

int stat64(const char* path, struct stat64* st) noexcept {
    if (statOfPath(path, st)) return 0;
    return callReal(real().stat64, path, st);
}

int lstat(const char* path, struct stat* st) noexcept {
    if (statOfPath(path, st)) return 0;
    return callReal(real().lstat, path, st);
}

int lstat64(const char* path, struct stat64* st) noexcept {
    if (statOfPath(path, st)) return 0;
    return callReal(real().lstat64, path, st);
}

int __xstat(int version, const char* path, struct stat* st) {
    if (statOfPath(path, st)) return 0;
    return callReal(real().xstat, version, path, st);
}

int __xstat64(int version, const char* path, struct stat64* st) {
    if (statOfPath(path, st)) return 0;
    return callReal(real().xstat64, version, path, st);
}

int __lxstat(int version, const char* path, struct stat* st) {
    if (statOfPath(path, st)) return 0;
    return callReal(real().lxstat, version, path, st);
}

int __lxstat64(int version, const char* path, struct stat64* st) {
    if (statOfPath(path, st)) return 0;
    return callReal(real().lxstat64, version, path, st);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) noexcept {
    if (present(st) && (flags & AT_EMPTY_PATH) && emptyPath(path)) {
        if (auto connection = device().connectionOf(dirfd)) {
            device().fillStatx(*st, connection->bus);
            return 0;
        }
    }
    if (present(st) && device().isDevicePath(path)) {
        device().fillStatx(*st, device().busOf(path));
        return 0;
    }
    return callReal(real().statx, dirfd, path, flags, mask, st);
}

int access(const char* path, int mode) noexcept {
    if (device().isDevicePath(path)) return 0;  // read and write allowed, as to the group
    return callReal(real().access, path, mode);
}

}  // extern "C"
#pragma GCC visibility pop
