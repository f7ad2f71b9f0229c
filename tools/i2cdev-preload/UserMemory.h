#pragma once

// The program's memory as the kernel reaches it in a system call: a copy that fails, where the
// kernel's copy_from_user() and copy_to_user() give EFAULT, rather than a SIGSEGV in the middle of
// an emulated call. The copies go through process_vm_readv() and process_vm_writev() on this
// process, which report an unmapped or read-only page as the kernel's own copies do. Where those
// calls are forbidden (a seccomp filter), the copies are plain ones, as before.

#include <cstddef>

namespace kalo::preload::user {

/// Copies `count` bytes of the program's memory at `from` to `to`; false when any of them
/// cannot be read.
bool copyIn(void* to, const void* from, std::size_t count);

/// Copies `count` bytes from `from` to the program's memory at `to`; false when any of them
/// cannot be written (some may have been).
bool copyOut(void* to, const void* from, std::size_t count);

/// True when the program's `count` bytes at `at` can be read and written. They are read and
/// written back as they were: only for a buffer that the call is about to fill, checked before
/// the bus transaction that fills it runs.
bool writable(void* at, std::size_t count);

}  // namespace kalo::preload::user
