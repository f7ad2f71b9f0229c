#include "UserMemory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kalo::preload::user {

namespace {

enum class Copy { Done, Fault, Unavailable };

Copy transfer(void* to, const void* from, std::size_t count, bool out) {
    iovec local{}, remote{};
    if (out) {
        local = {const_cast<void*>(from), count};
        remote = {to, count};
    } else {
        local = {to, count};
        remote = {const_cast<void*>(from), count};
    }
    ssize_t n = out ? ::process_vm_writev(::getpid(), &local, 1, &remote, 1, 0)
                    : ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(count)) return Copy::Done;
    if (n >= 0 || errno == EFAULT) return Copy::Fault;
    return Copy::Unavailable;  // ENOSYS, EPERM: not allowed here
}

// The copy through the kernel, checked; where the kernel does not allow it here, a plain copy.
bool copy(void* to, const void* from, std::size_t count, bool out) {
    if (count == 0) return true;
    switch (transfer(to, from, count, out)) {
        case Copy::Done:
            return true;
        case Copy::Fault:
            return false;
        case Copy::Unavailable:
            break;
    }
    std::memcpy(to, from, count);
    return true;
}

}  // namespace

bool copyIn(void* to, const void* from, std::size_t count) {
    return copy(to, from, count, false);
}

bool copyOut(void* to, const void* from, std::size_t count) {
    return copy(to, from, count, true);
}

bool writable(void* at, std::size_t count) {
    if (count == 0) return true;
    std::vector<unsigned char> was(count);
    return copyIn(was.data(), at, count) && copyOut(at, was.data(), count);
}

}  // namespace kalo::preload::user
