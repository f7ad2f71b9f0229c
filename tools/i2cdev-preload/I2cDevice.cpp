#include "I2cDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CallArguments.h"
#include "RealLibc.h"
#include "ServerLink.h"
#include "kalo/BusNumbers.h"

extern char** environ;
#include "kalo/Errno.h"

namespace kalo::preload {

namespace protocol = kalo::busserver::protocol;

namespace {

// i2c-dev's character device major number.
constexpr unsigned kI2cMajor = 89;

constexpr unsigned long kFunctions = kI2cAdapterFunctions;
static_assert(kFunctions == (I2C_FUNC_I2C | I2C_FUNC_NOSTART | I2C_FUNC_SMBUS_EMUL_ALL));

std::optional<unsigned long> number(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return value;
}

// -1 with errno set to `error`, or 0 when there is none.
int fail(int error) {
    if (error == 0) return 0;
    errno = error;
    return -1;
}

// The bus time a transaction of this many bytes may take on top of the base timeout: the bridge
// needs well under a millisecond a byte.
std::chrono::milliseconds busTime(std::size_t bytes) {
    return std::chrono::milliseconds(bytes);
}

}  // namespace

I2cDevice& I2cDevice::instance() {
    // Never destroyed: threads and atexit handlers may close files after static destructors.
    static I2cDevice* device = new I2cDevice();
    return *device;
}

I2cDevice::I2cDevice() {
    const char* chosen = std::getenv("KALO_I2CDEV_BUS");
    if (chosen == nullptr) return;
    if (std::strcmp(chosen, "missing") != 0) {
        std::set<unsigned> buses;
        std::string_view list(chosen);
        for (;;) {
            auto comma = list.find(',');
            auto bus = number(std::string(list.substr(0, comma)).c_str());
            if (!bus || *bus > kMaxBusNumber) return;
            buses.insert(static_cast<unsigned>(*bus));
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
        onlyBuses_ = std::move(buses);
    }
    if (const char* socket = std::getenv("KALO_I2CDEV_SOCKET")) defaultSocket_ = socket;
    // KALO_I2CDEV_<KIND>_<N>=VALUE: bus N's own socket, channel or name.
    auto perBus = [](std::string_view text,
                     std::string_view prefix) -> std::optional<std::pair<unsigned, std::string>> {
        auto equals = text.find('=');
        if (!text.starts_with(prefix) || equals == std::string_view::npos ||
            equals + 1 == text.size())
            return std::nullopt;
        auto bus = number(std::string(text.substr(prefix.size(), equals - prefix.size())).c_str());
        if (!bus || *bus > kMaxBusNumber) return std::nullopt;
        return std::pair{static_cast<unsigned>(*bus), std::string(text.substr(equals + 1))};
    };
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (auto own = perBus(text, "KALO_I2CDEV_SOCKET_")) ownSockets_.insert(std::move(*own));
        if (auto name = perBus(text, "KALO_I2CDEV_NAME_")) names_.insert(std::move(*name));
        if (auto channel = perBus(text, "KALO_I2CDEV_CHANNEL_")) {
            // "0x70/2", as kalo run writes it: a hex address and a channel digit.
            unsigned mux = 0, number = 0;
            char end = 0;
            if (std::sscanf(channel->second.c_str(), "0x%x/%u%c", &mux, &number, &end) == 2 &&
                mux >= 0x08 && mux <= 0x77 && number < 8)
                channels_[channel->first] = protocol::encodeMuxChannel(
                    static_cast<std::uint8_t>(mux), static_cast<std::uint8_t>(number), false);
        }
    }
    if (defaultSocket_.empty() && ownSockets_.empty()) return;
    if (auto ms = number(std::getenv("KALO_I2CDEV_TIMEOUT_MS")); ms && *ms > 0)
        timeout_ = std::chrono::milliseconds(*ms);
    active_ = true;
}

const std::string& I2cDevice::socketFor(unsigned bus) const {
    auto own = ownSockets_.find(bus);
    return own != ownSockets_.end() ? own->second : defaultSocket_;
}

bool I2cDevice::isDevicePath(const char* path) const {
    if (!active_ || path == nullptr) return false;
    auto bus = busNumberOfPath(path);
    if (!bus || socketFor(*bus).empty()) return false;
    if (onlyBuses_) return onlyBuses_->count(*bus) != 0;
    // Every bus the machine lacks: a real adapter's file, under either name, is left to it.
    struct stat st {};
    const std::string n = std::to_string(*bus);
    return real().stat(("/dev/i2c-" + n).c_str(), &st) != 0 &&
           real().stat(("/dev/i2c/" + n).c_str(), &st) != 0;
}

unsigned I2cDevice::busOf(const char* path) const {
    return busNumberOfPath(path).value_or(0);
}

int I2cDevice::open(const char* path, int flags) {
    if (flags & O_DIRECTORY) {
        errno = ENOTDIR;
        return -1;
    }
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        errno = EEXIST;
        return -1;
    }
    const unsigned bus = busOf(path);
    int fd = connectToServer(socketFor(bus), (flags & O_CLOEXEC) != 0);
    if (fd < 0) return -1;
    // The server's answer tells at once whether it takes this program: a refusal (another user,
    // or one client too many) is open()'s error, as the kernel's would be.
    protocol::Reply reply;
    LinkFailure link = exchange(fd, helloFrame(), timeout_, reply);
    if (link != LinkFailure::None || !reply.ok()) {
        real().close(fd);
        if (link == LinkFailure::TimedOut)
            errno = errnoFor(SERIAL_COMMUNICATION_TIMEOUT);
        else if (link != LinkFailure::None)
            errno = errnoFor(SERIAL_DEVICE_DISCONNECTED);
        else
            errno = reply.errnoValue != 0 ? reply.errnoValue : errnoFor(reply.errorNumber);
        return -1;
    }
    // A channel's bus: the server runs each of its transactions on the channel.
    if (auto channel = channels_.find(bus); channel != channels_.end()) {
        protocol::Writer w;
        w.u8(static_cast<std::uint8_t>(protocol::Op::SetOption))
            .u32(protocol::kOptionMuxChannel)
            .u64(channel->second);
        link = exchange(fd, w.frame(), timeout_, reply);
        if (link != LinkFailure::None || !reply.ok()) {
            real().close(fd);
            errno = link != LinkFailure::None
                        ? errnoFor(SERIAL_DEVICE_DISCONNECTED)
                        : (reply.errnoValue != 0 ? reply.errnoValue : errnoFor(reply.errorNumber));
            return -1;
        }
    }
    struct stat st {};
    real().fstat(fd, &st);
    auto connection = std::make_shared<Connection>();
    connection->bus = bus;
    connection->inode = st.st_ino;
    connection->device = st.st_dev;
    files_.add(fd, std::move(connection));
    return fd;
}

std::shared_ptr<Connection> I2cDevice::connectionOf(int fd) {
    if (files_.empty()) return nullptr;
    return files_.find(fd);
}

void I2cDevice::duplicated(int from, int to) {
    if (to < 0 || files_.empty()) return;
    if (auto c = files_.find(from))
        files_.add(to, std::move(c));
    else
        files_.remove(to);  // dup2() over an emulated fd closes it
}

bool I2cDevice::ensureOwnSocket(int fd, Connection& c) {
    if (!c.needsOwnSocket) return true;
    int flags = real().fcntl(fd, F_GETFD);
    int fresh = connectToServer(socketFor(c.bus), false);
    if (fresh < 0) return false;
    // The new connection hears the server's notices too.
    protocol::Reply hello;
    if (exchange(fresh, helloFrame(), timeout_, hello) != LinkFailure::None || !hello.ok()) {
        real().close(fresh);
        errno = hello.errnoValue != 0 ? hello.errnoValue : errnoFor(SERIAL_DEVICE_DISCONNECTED);
        return false;
    }
    // The inherited socket's settings, copied on the server; a connection the server no longer
    // knows leaves the defaults.
    std::string name = socketName(fd);
    if (!name.empty()) {
        protocol::Writer w;
        w.u8(static_cast<std::uint8_t>(protocol::Op::Clone));
        w.bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
        protocol::Reply reply;
        LinkFailure link = exchange(fresh, w.frame(), timeout_, reply);
        // ENOENT: the server no longer knows the inherited connection, whose settings are then
        // the defaults; any other refusal is the new socket's.
        if (link != LinkFailure::None || (!reply.ok() && reply.errnoValue != ENOENT)) {
            real().close(fresh);
            errno = link != LinkFailure::None
                        ? errnoFor(SERIAL_DEVICE_DISCONNECTED)
                        : (reply.errnoValue != 0 ? reply.errnoValue : errnoFor(reply.errorNumber));
            return false;
        }
    }
    for (int other : files_.fdsOf(&c)) {
        int otherFlags = other == fd ? flags : real().fcntl(other, F_GETFD);
        real().dup3(fresh, other, (otherFlags >= 0 && (otherFlags & FD_CLOEXEC)) ? O_CLOEXEC : 0);
    }
    real().close(fresh);
    struct stat st {};
    real().fstat(fd, &st);
    c.inode = st.st_ino;
    c.device = st.st_dev;
    c.needsOwnSocket = false;
    return true;
}

std::optional<protocol::Reply> I2cDevice::call(int fd, Connection& c,
                                               const std::vector<std::uint8_t>& frame,
                                               std::size_t busBytes) {
    if (!ensureOwnSocket(fd, c)) return std::nullopt;  // errno set
    protocol::Reply reply;
    switch (exchange(fd, frame, timeout_ + busTime(busBytes), reply)) {
        case LinkFailure::None:
            break;
        case LinkFailure::TimedOut:
            // A late reply would be taken for the next one: start again on a new socket.
            c.needsOwnSocket = true;
            errno = errnoFor(SERIAL_COMMUNICATION_TIMEOUT);
            return std::nullopt;
        case LinkFailure::Gone:
        case LinkFailure::Garbled:
            errno = errnoFor(SERIAL_DEVICE_DISCONNECTED);  // the server, and so the adapter
            return std::nullopt;
    }
    if (!reply.ok()) {
        errno = reply.errnoValue != 0 ? reply.errnoValue : errnoFor(reply.errorNumber);
        return std::nullopt;
    }
    return reply;
}

int I2cDevice::ioctl(int fd, Connection& c, unsigned long request, unsigned long argument) {
    std::lock_guard lock(c.io);
    switch (request) {
        case I2C_FUNCS:
            return fail(giveFunctions(argument, kFunctions));
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE:
        case I2C_TENBIT:
        case I2C_PEC:
        case I2C_RETRIES:
        case I2C_TIMEOUT: {
            protocol::Writer w;
            w.u8(static_cast<std::uint8_t>(protocol::Op::SetOption))
                .u32(static_cast<std::uint32_t>(request))
                .u64(argument);
            return call(fd, c, w.frame(), 0) ? 0 : -1;
        }
        case I2C_RDWR: {
            RdwrCall rdwr;
            if (int error = takeRdwr(argument, rdwr)) return fail(error);
            auto reply = call(fd, c, rdwr.frame, rdwr.busBytes);
            if (!reply) return -1;
            if (int error = giveRdwr(rdwr, reply->payload)) return fail(error);
            return static_cast<int>(rdwr.messages);
        }
        case I2C_SMBUS: {
            SmbusCall smbus;
            if (int error = takeSmbus(argument, smbus)) return fail(error);
            auto reply = call(fd, c, smbus.frame, protocol::kSmbusDataSize);
            if (!reply) return -1;
            return fail(giveSmbus(smbus, reply->payload));
        }
        case FIOCLEX:
        case FIONCLEX:
        case FIONBIO:
        case FIOASYNC:
            // Handled for every file by the kernel itself, before any driver.
            return real().ioctl(fd, request, argument);
        default:
            errno = ENOTTY;
            return -1;
    }
}

ssize_t I2cDevice::read(int fd, Connection& c, void* buffer, std::size_t count) {
    std::lock_guard lock(c.io);
    std::vector<std::uint8_t> frame;
    if (int error = takeRead(buffer, count, frame)) return fail(error);
    auto reply = call(fd, c, frame, count);
    if (!reply) return -1;
    std::size_t got = 0;
    if (int error = giveRead(buffer, count, reply->payload, got)) return fail(error);
    return static_cast<ssize_t>(got);
}

ssize_t I2cDevice::write(int fd, Connection& c, const void* buffer, std::size_t count) {
    std::lock_guard lock(c.io);
    count = std::min(count, protocol::kMaxMessageLength);
    std::vector<std::uint8_t> frame;
    if (int error = takeWrite(buffer, count, frame)) return fail(error);
    return call(fd, c, frame, count) ? static_cast<ssize_t>(count) : -1;
}

void I2cDevice::fillStat(struct stat& st, int fd, unsigned bus) const {
    struct stat socket {};
    if (fd >= 0) real().fstat(fd, &socket);
    st = socket;
    st.st_mode = S_IFCHR | 0660;
    st.st_rdev = makedev(kI2cMajor, bus);
    st.st_nlink = 1;
    st.st_size = 0;
    st.st_blocks = 0;
    st.st_blksize = 4096;
    if (fd < 0) {
        st.st_uid = ::getuid();
        st.st_gid = ::getgid();
    }
}

void I2cDevice::fillStatx(struct statx& stx, unsigned bus) const {
    struct stat st {};
    fillStat(st, -1, bus);
    std::memset(&stx, 0, sizeof stx);
    stx.stx_mask = STATX_BASIC_STATS;
    stx.stx_blksize = static_cast<std::uint32_t>(st.st_blksize);
    stx.stx_nlink = 1;
    stx.stx_uid = st.st_uid;
    stx.stx_gid = st.st_gid;
    stx.stx_mode = static_cast<std::uint16_t>(st.st_mode);
    stx.stx_rdev_major = kI2cMajor;
    stx.stx_rdev_minor = bus;
}

bool I2cDevice::isAdapterList(const char* path) const {
    return active_ && !names_.empty() && path != nullptr && std::strcmp(path, "/proc/bus/i2c") == 0;
}

std::string I2cDevice::adapterList() const {
    // The machine's own adapters first, from sysfs, which i2c-tools reads when /proc/bus/i2c
    // is missing: a program that lists buses still sees them.
    std::map<unsigned, std::string> adapters;
    if (DIR* dir = ::opendir("/sys/class/i2c-dev")) {
        while (dirent* entry = ::readdir(dir)) {
            unsigned bus = 0;
            char end = 0;
            if (std::sscanf(entry->d_name, "i2c-%u%c", &bus, &end) != 1) continue;
            std::string name;
            const std::string file = std::string("/sys/class/i2c-dev/") + entry->d_name + "/name";
            int fd = real().open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                char text[128];
                ssize_t n = real().read(fd, text, sizeof text - 1);
                real().close(fd);
                if (n > 0) name.assign(text, static_cast<std::size_t>(n));
            }
            while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
            adapters[bus] = name;
        }
        ::closedir(dir);
    }
    for (const auto& [bus, name] : names_)
        if (isDevicePath(("/dev/i2c-" + std::to_string(bus)).c_str())) adapters[bus] = name;
    std::string text;
    for (const auto& [bus, name] : adapters)
        text += "i2c-" + std::to_string(bus) + "\ti2c       \t" + name + "\tI2C adapter\n";
    return text;
}

void I2cDevice::adoptInherited() {
    if (!active_) return;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    int own = ::dirfd(dir);
    // An inherited socket's bus number is not written on it: a bus with a server of its own
    // is known by that server, the others take the one bus emulated or, for every missing
    // bus, 0 (only fstat() shows it).
    std::vector<std::pair<int, struct stat>> found;
    std::vector<unsigned> busOfFound;
    while (dirent* entry = ::readdir(dir)) {
        auto fd = number(entry->d_name);
        if (!fd || static_cast<int>(*fd) == own) continue;
        struct stat st {};
        if (real().fstat(static_cast<int>(*fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        std::optional<unsigned> bus;
        for (const auto& [ownBus, path] : ownSockets_)
            if (!bus && isConnectedTo(static_cast<int>(*fd), path)) bus = ownBus;
        if (!bus && !defaultSocket_.empty() && isConnectedTo(static_cast<int>(*fd), defaultSocket_))
            bus = onlyBuses_ && !onlyBuses_->empty() ? *onlyBuses_->begin() : 0;
        if (!bus) continue;
        found.emplace_back(static_cast<int>(*fd), st);
        busOfFound.push_back(*bus);
    }
    ::closedir(dir);
    // fds of one socket (dup()ed before exec) stay one connection.
    std::vector<std::shared_ptr<Connection>> connections;
    for (std::size_t i = 0; i < found.size(); ++i) {
        auto& [fd, st] = found[i];
        std::shared_ptr<Connection> connection;
        for (auto& c : connections)
            if (c->inode == st.st_ino && c->device == st.st_dev) connection = c;
        if (!connection) {
            connection = std::make_shared<Connection>();
            connection->inode = st.st_ino;
            connection->device = st.st_dev;
            connection->bus = busOfFound[i];
            connection->needsOwnSocket = true;
            connections.push_back(connection);
        }
        files_.add(fd, connection);
    }
}

}  // namespace kalo::preload
