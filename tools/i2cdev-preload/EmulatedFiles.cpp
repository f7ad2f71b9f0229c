#include "EmulatedFiles.h"

#include <sys/stat.h>

#include "RealLibc.h"

namespace kalo::preload {

std::shared_ptr<Connection> EmulatedFiles::find(int fd) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(mutex_);
        auto it = byFd_.find(fd);
        if (it == byFd_.end()) return nullptr;
        connection = it->second;
    }
    // The program may have closed the fd behind this library's back (fclose of an fdopen()ed
    // stream, a direct system call) and got the number again for something else.
    struct stat now {};
    if (real().fstat(fd, &now) != 0 || !S_ISSOCK(now.st_mode) || now.st_ino != connection->inode ||
        now.st_dev != connection->device) {
        std::lock_guard lock(mutex_);
        auto it = byFd_.find(fd);
        if (it != byFd_.end() && it->second == connection) {
            byFd_.erase(it);
            count_ = byFd_.size();
        }
        return nullptr;
    }
    return connection;
}

void EmulatedFiles::add(int fd, std::shared_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    byFd_[fd] = std::move(connection);
    count_ = byFd_.size();
}

void EmulatedFiles::remove(int fd) {
    std::lock_guard lock(mutex_);
    byFd_.erase(fd);
    count_ = byFd_.size();
}

void EmulatedFiles::removeRange(unsigned first, unsigned last) {
    std::lock_guard lock(mutex_);
    std::erase_if(byFd_, [&](const auto& entry) {
        return entry.first >= 0 && static_cast<unsigned>(entry.first) >= first &&
               static_cast<unsigned>(entry.first) <= last;
    });
    count_ = byFd_.size();
}

std::vector<int> EmulatedFiles::fdsOf(const Connection* connection) {
    std::lock_guard lock(mutex_);
    std::vector<int> fds;
    for (const auto& [fd, c] : byFd_)
        if (c.get() == connection) fds.push_back(fd);
    return fds;
}

void EmulatedFiles::beforeFork() {
    mutex_.lock();
}

void EmulatedFiles::afterForkInParent() {
    mutex_.unlock();
}

void EmulatedFiles::afterForkInChild() {
    std::unordered_map<const Connection*, std::shared_ptr<Connection>> replaced;
    for (auto& [fd, connection] : byFd_) {
        auto& fresh = replaced[connection.get()];
        if (!fresh) {
            fresh = std::make_shared<Connection>();
            fresh->inode = connection->inode;
            fresh->device = connection->device;
            fresh->bus = connection->bus;
            fresh->needsOwnSocket = true;
            retired_.push_back(connection);
        }
        connection = fresh;
    }
    mutex_.unlock();
}

}  // namespace kalo::preload
