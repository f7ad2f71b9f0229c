#include "RealLibc.h"

#include <dlfcn.h>

namespace kalo::preload {

namespace {

template <typename Function>
void find(Function& function, const char* name) {
    function = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

RealLibc resolve() {
    RealLibc r{};
    find(r.open, "open");
    find(r.open64, "open64");
    find(r.openat, "openat");
    find(r.openat64, "openat64");
    find(r.open_2, "__open_2");
    find(r.open64_2, "__open64_2");
    find(r.openat_2, "__openat_2");
    find(r.openat64_2, "__openat64_2");
    find(r.close, "close");
    find(r.close_range, "close_range");
    find(r.closefrom, "closefrom");
    find(r.dup, "dup");
    find(r.dup2, "dup2");
    find(r.dup3, "dup3");
    find(r.fcntl, "fcntl");
    find(r.fcntl64, "fcntl64");
    find(r.ioctl, "ioctl");
    find(r.read, "read");
    find(r.read_chk, "__read_chk");
    find(r.write, "write");
    find(r.fstat, "fstat");
    find(r.fstat64, "fstat64");
    find(r.fxstat, "__fxstat");
    find(r.fxstat64, "__fxstat64");
    find(r.fstatat, "fstatat");
    find(r.fstatat64, "fstatat64");
    find(r.stat, "stat");
    find(r.stat64, "stat64");
    find(r.lstat, "lstat");
    find(r.lstat64, "lstat64");
    find(r.xstat, "__xstat");
    find(r.xstat64, "__xstat64");
    find(r.lxstat, "__lxstat");
    find(r.lxstat64, "__lxstat64");
    find(r.statx, "statx");
    find(r.access, "access");
    find(r.fopen, "fopen");
    find(r.fopen64, "fopen64");
    return r;
}

}  // namespace

const RealLibc& real() {
    static const RealLibc functions = resolve();
    return functions;
}

}  // namespace kalo::preload
