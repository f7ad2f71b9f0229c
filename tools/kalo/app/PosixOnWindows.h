#pragma once

// The few POSIX file and time calls the tool makes, on Windows too. MinGW's C runtime has open,
// read, write, close and stat; this adds the flags and calls it names otherwise or lacks. Files
// open in binary mode there, as everywhere else: no line-end translation of an EEPROM image or a
// log. Included after the POSIX headers; on other systems it adds nothing.

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>

// Not inherited by child processes: what O_CLOEXEC says on POSIX. Windows files have no
// controlling terminal and never block, so O_NOCTTY and O_NONBLOCK mean nothing there.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(mode) 0
#endif
#ifndef S_ISBLK
#define S_ISBLK(mode) 0
#endif

inline std::tm* gmtime_r(const std::time_t* time, std::tm* result) {
    return ::gmtime_s(result, time) == 0 ? result : nullptr;
}

inline std::time_t timegm(std::tm* utc) {
    return ::_mkgmtime(utc);
}

// One byte or a few at an offset, as the tool reads them: through the descriptor's position,
// which the callers own alone.
inline long pread(int fd, void* buffer, std::size_t count, long long offset) {
    if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return ::_read(fd, buffer, static_cast<unsigned>(count));
}

#endif
