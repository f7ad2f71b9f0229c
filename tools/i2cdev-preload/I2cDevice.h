#pragma once

// The i2c-dev interface of one bus number, as the kernel documents it, carried out by the bus
// server: the paths /dev/i2c-N and /dev/i2c/N, and what open(), ioctl(), read(), write() and
// fstat() do on the files opened there. Each call returns what the system call would, with errno
// set as the kernel sets it.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EmulatedFiles.h"
#include "protocol/Protocol.h"

struct statx;

namespace kalo::preload {

class I2cDevice {
  public:
    /// From the environment; inactive (everything passes through) without a bus and a socket.
    ///   KALO_I2CDEV_BUS        a bus number N, bus numbers "N,M,...", or "missing": every
    ///                          /dev/i2c-N this machine lacks (real ones are left alone)
    ///   KALO_I2CDEV_SOCKET     the bus server of those buses
    ///   KALO_I2CDEV_SOCKET_<N> the bus server of bus N, where it is another bridge
    ///   KALO_I2CDEV_CHANNEL_<N> "0x70/2": bus N is that channel of the mux on its server's bus
    ///   KALO_I2CDEV_NAME_<N>   bus N's adapter name, as /proc/bus/i2c lists it (i2cdetect -l);
    ///                          only the buses named so are listed
    static I2cDevice& instance();

    bool active() const { return active_; }
    bool isDevicePath(const char* path) const;
    /// The bus number of a path isDevicePath() accepted.
    unsigned busOf(const char* path) const;
    /// The fd for an emulated path, or -1 with errno.
    int open(const char* path, int flags);

    /// The connection behind `fd` if it is an emulated file; quick when there are none.
    std::shared_ptr<Connection> connectionOf(int fd);

    int ioctl(int fd, Connection& c, unsigned long request, unsigned long argument);
    ssize_t read(int fd, Connection& c, void* buffer, std::size_t count);
    ssize_t write(int fd, Connection& c, const void* buffer, std::size_t count);
    /// What stat() reports for the device file; `fd` only for the times and ids.
    void fillStat(struct stat& st, int fd, unsigned bus) const;
    void fillStatx(struct statx& st, unsigned bus) const;

    void closed(int fd) { files_.remove(fd); }
    void closedRange(unsigned first, unsigned last) { files_.removeRange(first, last); }
    /// After dup(), dup2(), dup3() or fcntl(F_DUPFD*): `to` shares the file of `from`.
    void duplicated(int from, int to);

    /// The fds a new program image inherited from the one before exec().
    void adoptInherited();

    /// True for /proc/bus/i2c while some bus has a name: its lines are adapterList()'s.
    bool isAdapterList(const char* path) const;
    /// The machine's own adapters (from sysfs) and the named emulated buses, as the kernel's
    /// /proc/bus/i2c listed them: "i2c-N\ti2c\tNAME\tI2C adapter" a line.
    std::string adapterList() const;
    EmulatedFiles& files() { return files_; }

  private:
    I2cDevice();

    // Sends one request on `fd` (after giving it a socket of its own if it needs one) and sets
    // errno from the reply; nullopt on failure.
    std::optional<busserver::protocol::Reply> call(int fd, Connection& c,
                                                   const std::vector<std::uint8_t>& frame,
                                                   std::size_t busBytes);
    bool ensureOwnSocket(int fd, Connection& c);

    // The server of `bus`; empty when the bus is not emulated.
    const std::string& socketFor(unsigned bus) const;

    bool active_ = false;
    std::optional<std::set<unsigned>> onlyBuses_;  // else every bus the machine lacks
    std::map<unsigned, std::uint64_t> channels_;   // protocol::encodeMuxChannel()'s values
    std::map<unsigned, std::string> names_;
    std::string defaultSocket_;
    std::map<unsigned, std::string> ownSockets_;
    std::chrono::milliseconds timeout_{30000};
    EmulatedFiles files_;
};

}  // namespace kalo::preload
