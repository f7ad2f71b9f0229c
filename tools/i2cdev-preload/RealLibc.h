#pragma once

// The C library's own functions behind the ones this library replaces, found with
// dlsym(RTLD_NEXT). Every call the library makes for its own work goes through these, never
// through its own replacements.

#include <sys/stat.h>
#include <sys/types.h>
#include <cstdio>

namespace kalo::preload {

struct RealLibc {
    int (*open)(const char*, int, ...);
    int (*open64)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*openat64)(int, const char*, int, ...);
    int (*open_2)(const char*, int);
    int (*open64_2)(const char*, int);
    int (*openat_2)(int, const char*, int);
    int (*openat64_2)(int, const char*, int);
    int (*close)(int);
    int (*close_range)(unsigned, unsigned, int);
    void (*closefrom)(int);
    int (*dup)(int);
    int (*dup2)(int, int);
    int (*dup3)(int, int, int);
    int (*fcntl)(int, int, ...);
    int (*fcntl64)(int, int, ...);
    int (*ioctl)(int, unsigned long, ...);
    ssize_t (*read)(int, void*, size_t);
    ssize_t (*read_chk)(int, void*, size_t, size_t);
    ssize_t (*write)(int, const void*, size_t);
    int (*fstat)(int, struct stat*);
    int (*fstat64)(int, struct stat64*);
    int (*fxstat)(int, int, struct stat*);
    int (*fxstat64)(int, int, struct stat64*);
    int (*fstatat)(int, const char*, struct stat*, int);
    int (*fstatat64)(int, const char*, struct stat64*, int);
    int (*stat)(const char*, struct stat*);
    int (*stat64)(const char*, struct stat64*);
    int (*lstat)(const char*, struct stat*);
    int (*lstat64)(const char*, struct stat64*);
    int (*xstat)(int, const char*, struct stat*);
    int (*xstat64)(int, const char*, struct stat64*);
    int (*lxstat)(int, const char*, struct stat*);
    int (*lxstat64)(int, const char*, struct stat64*);
    int (*statx)(int, const char*, int, unsigned, struct statx*);
    int (*access)(const char*, int);
    FILE* (*fopen)(const char*, const char*);
    FILE* (*fopen64)(const char*, const char*);
};

/// Resolved on first use; thread-safe.
const RealLibc& real();

}  // namespace kalo::preload
