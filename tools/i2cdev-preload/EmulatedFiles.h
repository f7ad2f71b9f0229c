#pragma once

// The emulated /dev/i2c-N files of this process: which fd numbers refer to a connection to the
// bus server. Each connection is one open file description, shared by its dup()ed fds as the
// kernel shares one; the server keeps its settings (address, PEC, 10-bit).
//
// A connection this process did not open itself (inherited through fork(), or through exec(),
// where the new image finds it among its fds) first gets a socket of its own, with the settings
// copied on the server: the parent may use the old one at the same moment, and replies on a
// shared socket would reach either process.

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kalo::preload {

struct Connection {
    std::mutex io;  // one request and its reply at a time
    ino_t inode = 0;
    dev_t device = 0;
    bool needsOwnSocket = false;
    unsigned bus = 0;  // the bus number it was opened as, for fstat()
};

class EmulatedFiles {
  public:
    /// Nothing emulated: the fast path of every call on other fds.
    bool empty() const { return count_.load(std::memory_order_acquire) == 0; }

    /// The connection of `fd`, if `fd` is still the socket it was registered with.
    std::shared_ptr<Connection> find(int fd);
    void add(int fd, std::shared_ptr<Connection> connection);
    void remove(int fd);
    /// Forgets every fd in [first, last].
    void removeRange(unsigned first, unsigned last);
    /// The fds of this process that share `connection`.
    std::vector<int> fdsOf(const Connection* connection);

    /// fork() handlers: the child replaces every connection (whose lock another thread of the
    /// parent may have held) by a new one that needs its own socket.
    void beforeFork();
    void afterForkInParent();
    void afterForkInChild();

  private:
    std::mutex mutex_;
    std::unordered_map<int, std::shared_ptr<Connection>> byFd_;
    std::atomic<std::size_t> count_{0};
    // Connections left behind in a forked child: their locks may be held, so they are never
    // destroyed.
    std::vector<std::shared_ptr<Connection>> retired_;
};

}  // namespace kalo::preload
