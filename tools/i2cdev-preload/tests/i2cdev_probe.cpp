// A program that uses /dev/i2c-N the way lab programs do, in the hard cases a preload library
// meets: threads at once, dup(), fork() and exec() with the fd inherited, close_range(), the
// 64-bit, *at and fortified open variants, fstat(), many files open at once, pointers the kernel
// would refuse with EFAULT, and an exit without close(). It prints what fails and exits 1.
//
//   i2cdev_probe BUS MODE   (modes below; the EEPROM at 0x50 must hold byte i at address i for
//                            the addresses 0x04..0x0F)

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" int __open_2(const char* path, int flags);
extern "C" int __openat_2(int dirfd, const char* path, int flags);

namespace {

std::string bus;
int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s (errno %d %s)\n", what.c_str(), errno, std::strerror(errno));
        ++failures;
    }
}

std::string device() {
    return "/dev/i2c-" + bus;
}

// SMBus read byte data, as i2c-tools and smbus2 do it.
int readByteData(int fd, std::uint8_t command) {
    i2c_smbus_data data{};
    i2c_smbus_ioctl_data args{I2C_SMBUS_READ, command, I2C_SMBUS_BYTE_DATA, &data};
    if (ioctl(fd, I2C_SMBUS, &args) < 0) return -1;
    return data.byte;
}

int openAt(std::uint16_t address) {
    int fd = open(device().c_str(), O_RDWR);
    check(fd >= 0, "open");
    check(ioctl(fd, I2C_SLAVE, address) == 0, "I2C_SLAVE");
    return fd;
}

void threads() {
    int shared = openAt(0x50);
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            int own = openAt(0x50);
            for (int i = 0; i < 25; ++i) {
                auto reg = static_cast<std::uint8_t>(4 + (i + t) % 12);
                if (readByteData(shared, reg) != reg) ++wrong;
                if (readByteData(own, reg) != reg) ++wrong;
            }
            close(own);
        });
    for (auto& w : workers) w.join();
    check(wrong == 0, std::to_string(wrong.load()) + " wrong reads from threads");
    close(shared);
}

void fstatAndStat() {
    int fd = openAt(0x50);
    struct stat st {};
    check(fstat(fd, &st) == 0, "fstat");
    check(S_ISCHR(st.st_mode), "fstat: a character device");
    check(major(st.st_rdev) == 89 && minor(st.st_rdev) == std::stoul(bus),
          "fstat: i2c-dev numbers");
    struct stat byPath {};
    check(stat(device().c_str(), &byPath) == 0 && S_ISCHR(byPath.st_mode), "stat of the path");
    check(fstatat(fd, "", &byPath, AT_EMPTY_PATH) == 0 && S_ISCHR(byPath.st_mode), "fstatat");
    struct stat other {};
    check(fstat(1, &other) == 0 && !(S_ISCHR(other.st_mode) && major(other.st_rdev) == 89),
          "fstat of stdout untouched");
    close(fd);
}

void openVariants() {
    std::string slash = "/dev/i2c/" + bus;
    for (auto [name, fd] : std::vector<std::pair<const char*, int>>{
             {"open64", open64(device().c_str(), O_RDWR)},
             {"openat", openat(AT_FDCWD, device().c_str(), O_RDWR | O_CLOEXEC)},
             {"openat64", openat64(AT_FDCWD, slash.c_str(), O_RDWR)},
             {"__open_2", __open_2(device().c_str(), O_RDWR)},
             {"__openat_2", __openat_2(AT_FDCWD, device().c_str(), O_RDWR)}}) {
        check(fd >= 0, name);
        check(ioctl(fd, I2C_SLAVE, 0x50) == 0 && readByteData(fd, 0x09) == 0x09,
              std::string(name) + ": read");
        close(fd);
    }
    errno = 0;
    check(open("/dev/i2c-nonsense", O_RDWR) < 0 && errno == ENOENT, "other paths untouched");
}

void dupAndFork(const char* self) {
    int fd = openAt(0x50);
    int copy = dup(fd);
    check(copy >= 0 && readByteData(copy, 0x05) == 0x05, "read through dup()");
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 100);
    check(moved >= 100 && readByteData(moved, 0x06) == 0x06, "read through F_DUPFD_CLOEXEC");
    // The address belongs to the open file: set through one fd, used through the other.
    check(ioctl(copy, I2C_SLAVE, 0x20) == 0, "I2C_SLAVE through the dup");
    i2c_smbus_data data{};
    i2c_smbus_ioctl_data args{I2C_SMBUS_READ, 0x06, I2C_SMBUS_WORD_DATA, &data};
    check(ioctl(fd, I2C_SMBUS, &args) == 0 && data.word == 0xFFFF,
          "MCP23016 IODIR through the original");
    check(ioctl(fd, I2C_SLAVE, 0x50) == 0, "back to the EEPROM");

    pid_t child = fork();
    if (child == 0) {
        // The child uses the inherited fd while the parent does too.
        int wrongReads = 0;
        for (int i = 0; i < 20; ++i)
            if (readByteData(copy, 0x07) != 0x07) ++wrongReads;
        _exit(wrongReads == 0 ? 0 : 1);
    }
    for (int i = 0; i < 20; ++i)
        check(readByteData(fd, 0x08) == 0x08, "parent read during the child's");
    int status = 0;
    waitpid(child, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child after fork read its bytes");

    // Across exec: the new image finds the inherited fd (not close-on-exec) and its address.
    child = fork();
    if (child == 0) {
        std::string number = std::to_string(fd);
        execl(self, self, bus.c_str(), "inherited", number.c_str(), static_cast<char*>(nullptr));
        _exit(3);
    }
    waitpid(child, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "program after exec read through the inherited fd");
    // The close-on-exec copy is gone in an exec()ed child.
    child = fork();
    if (child == 0) {
        std::string number = std::to_string(moved);
        execl(self, self, bus.c_str(), "closed", number.c_str(), static_cast<char*>(nullptr));
        _exit(3);
    }
    waitpid(child, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "close-on-exec fd closed in the new program");
    check(readByteData(fd, 0x0A) == 0x0A, "parent still reads after the children");
    close(copy);
    close(moved);
    close(fd);
}

void inherited(int fd) {
    // The address was set by the program before exec.
    check(readByteData(fd, 0x0B) == 0x0B, "read through the inherited fd");
    struct stat st {};
    check(fstat(fd, &st) == 0 && S_ISCHR(st.st_mode), "fstat of the inherited fd");
}

void plainReadWrite() {
    int fd = openAt(0x50);
    std::uint8_t address = 0x0C;
    check(write(fd, &address, 1) == 1, "write() of the word address");
    std::uint8_t bytes[3] = {};
    check(read(fd, bytes, 3) == 3 && bytes[0] == 0x0C && bytes[1] == 0x0D && bytes[2] == 0x0E,
          "read() of three bytes");
    check(ioctl(fd, I2C_SLAVE, 0x11) == 0, "I2C_SLAVE 0x11");
    errno = 0;
    check(read(fd, bytes, 1) < 0 && errno == ENXIO, "read() at an empty address: ENXIO");
    errno = 0;
    check(ioctl(fd, I2C_SLAVE, 0x80) < 0 && errno == EINVAL, "I2C_SLAVE 0x80: EINVAL");
    errno = 0;
    check(ioctl(fd, 0x1234, 0) < 0 && errno == ENOTTY, "unknown ioctl: ENOTTY");
    unsigned long functions = 0;
    check(ioctl(fd, I2C_FUNCS, &functions) == 0 && (functions & I2C_FUNC_I2C) &&
              (functions & I2C_FUNC_SMBUS_PEC) && !(functions & I2C_FUNC_10BIT_ADDR),
          "I2C_FUNCS");
    std::vector<i2c_msg> many(43, i2c_msg{0x50, I2C_M_RD, 1, bytes});
    i2c_rdwr_ioctl_data rdwr{many.data(), 43};
    errno = 0;
    check(ioctl(fd, I2C_RDWR, &rdwr) < 0 && errno == EINVAL, "I2C_RDWR of 43 messages: EINVAL");
    rdwr.nmsgs = 42;
    check(ioctl(fd, I2C_RDWR, &rdwr) == 42, "I2C_RDWR of 42 messages");
    // A program that never closes: the exit closes the socket, and the server lets it go.
}

// fork(), exec() and close_range() in chains: a range closed through close_range() is forgotten
// (a new open may take its numbers), a range marked close-on-exec is closed in the exec()ed
// program only, and a grandchild exec()ed from a forked child still finds the inherited fd.
void closeRangeChains(const char* self) {
    int fd = openAt(0x50);
    int copy = dup(fd);
    check(close_range(static_cast<unsigned>(copy), static_cast<unsigned>(copy), 0) == 0,
          "close_range of a copy");
    check(readByteData(fd, 0x05) == 0x05, "the original after close_range of its copy");
    errno = 0;
    check(readByteData(copy, 0x05) < 0 && errno == EBADF, "the closed copy: EBADF");
    int again = openAt(0x50);
    check(readByteData(again, 0x06) == 0x06, "a new open after close_range");

    check(close_range(static_cast<unsigned>(again), static_cast<unsigned>(again),
                      CLOSE_RANGE_CLOEXEC) == 0,
          "close_range(CLOSE_RANGE_CLOEXEC)");
    check(readByteData(again, 0x07) == 0x07, "still open in this program");
    pid_t child = fork();
    if (child == 0) {
        std::string number = std::to_string(again);
        execl(self, self, bus.c_str(), "closed", number.c_str(), static_cast<char*>(nullptr));
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "close-on-exec range closed after exec");

    child = fork();
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            std::string number = std::to_string(fd);
            execl(self, self, bus.c_str(), "inherited", number.c_str(),
                  static_cast<char*>(nullptr));
            _exit(3);
        }
        int inner = 0;
        waitpid(grandchild, &inner, 0);
        _exit(WIFEXITED(inner) ? WEXITSTATUS(inner) : 4);
    }
    waitpid(child, &status, 0);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "fork, fork and exec with the fd");

    // Everything from 3 up closed at once, then the device opened anew.
    check(close_range(3, ~0u, 0) == 0, "close_range of every fd above 2");
    int last = openAt(0x50);
    check(readByteData(last, 0x08) == 0x08, "an open after everything was closed");
    close(last);
}

// Many files open at once, as many as a program may have: each one served.
void many() {
    std::vector<int> fds;
    for (int i = 0; i < 200; ++i) {
        int fd = open(device().c_str(), O_RDWR);
        if (fd < 0) {
            check(false, "open number " + std::to_string(i + 1));
            break;
        }
        fds.push_back(fd);
    }
    int wrong = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        auto reg = static_cast<std::uint8_t>(4 + i % 12);
        if (ioctl(fds[i], I2C_SLAVE, 0x50) != 0 || readByteData(fds[i], reg) != reg) ++wrong;
    }
    check(wrong == 0, std::to_string(wrong) + " of 200 open files not served");
    for (int fd : fds) close(fd);
}

// Pointers the kernel refuses with EFAULT: into a page of no access, or a read-only one where
// the call writes. Each gives EFAULT, and no transaction runs: the EEPROM bytes that a
// transaction would have changed keep their values. The page of no access stays mapped
// (PROT_NONE): an unmapped one is a hole that any later mapping of the process may fill.
void faults() {
    int fd = openAt(0x50);
    auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* base = static_cast<std::uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    check(base != MAP_FAILED, "mmap");
    std::memset(base, 0xCD, page);
    base[0] = 0x05;  // as a word address: the EEPROM byte that a write would change
    check(mprotect(base + page, page, PROT_NONE) == 0 && mprotect(base, page, PROT_READ) == 0,
          "mprotect");
    std::uint8_t* readOnly = base;
    void* noAccess = base + page;
    std::uint8_t* straddling = base + page - 1;  // its first byte readable, the next not

    std::uint8_t change[2] = {0x05, 0xAB};
    std::uint8_t room[4] = {};
    i2c_msg writeThenReadOnly[2] = {{0x50, 0, 2, change}, {0x50, I2C_M_RD, 4, readOnly}};
    i2c_msg writeNoAccess[1] = {{0x50, 0, 2, static_cast<std::uint8_t*>(noAccess)}};
    i2c_msg writeStraddling[1] = {{0x50, 0, 2, straddling}};
    i2c_msg readNoAccess[2] = {{0x50, 0, 1, change},
                               {0x50, I2C_M_RD, 4, static_cast<std::uint8_t*>(noAccess)}};
    i2c_msg fine[2] = {{0x50, 0, 1, change}, {0x50, I2C_M_RD, 4, room}};
    i2c_rdwr_ioctl_data rdwrNoAccessMessages{static_cast<i2c_msg*>(noAccess), 1};
    auto rdwr = [&](i2c_msg* messages, unsigned count) {
        i2c_rdwr_ioctl_data data{messages, count};
        return ioctl(fd, I2C_RDWR, &data);
    };
    auto smbusCall = [&](std::uint8_t readWrite, std::uint8_t command, int size, void* data) {
        i2c_smbus_ioctl_data args{readWrite, command, static_cast<std::uint32_t>(size),
                                  static_cast<i2c_smbus_data*>(data)};
        return ioctl(fd, I2C_SMBUS, &args);
    };
    struct Case {
        const char* what;
        std::function<long()> call;
    };
    std::vector<Case> cases{
        {"I2C_FUNCS into a page of no access", [&] { return ioctl(fd, I2C_FUNCS, noAccess); }},
        {"I2C_FUNCS into a read-only page", [&] { return ioctl(fd, I2C_FUNCS, readOnly); }},
        {"I2C_RDWR with its argument in a page of no access",
         [&] { return ioctl(fd, I2C_RDWR, noAccess); }},
        {"I2C_RDWR with its messages in a page of no access",
         [&] { return ioctl(fd, I2C_RDWR, &rdwrNoAccessMessages); }},
        {"I2C_RDWR writing from a page of no access", [&] { return rdwr(writeNoAccess, 1); }},
        {"I2C_RDWR writing from a buffer that runs off its page",
         [&] { return rdwr(writeStraddling, 1); }},
        {"I2C_RDWR a write, then a read into a read-only page",
         [&] { return rdwr(writeThenReadOnly, 2); }},
        {"I2C_RDWR a read into a page of no access", [&] { return rdwr(readNoAccess, 2); }},
        {"I2C_SMBUS with its argument in a page of no access",
         [&] { return ioctl(fd, I2C_SMBUS, noAccess); }},
        {"I2C_SMBUS a word read into a read-only page",
         [&] { return smbusCall(I2C_SMBUS_READ, 0x05, I2C_SMBUS_WORD_DATA, readOnly); }},
        {"I2C_SMBUS a byte write from a page of no access",
         [&] { return smbusCall(I2C_SMBUS_WRITE, 0x05, I2C_SMBUS_BYTE_DATA, noAccess); }},
        {"I2C_SMBUS a process call whose reply goes to a read-only page",
         [&] { return smbusCall(I2C_SMBUS_WRITE, 0x05, I2C_SMBUS_PROC_CALL, readOnly); }},
        {"read() into a page of no access", [&] { return read(fd, noAccess, 4); }},
        {"read() into a read-only page", [&] { return read(fd, readOnly, 4); }},
        {"write() from a page of no access", [&] { return write(fd, noAccess, 2); }},
        {"write() from a buffer that runs off its page", [&] { return write(fd, straddling, 2); }},
    };
    for (const Case& c : cases) {
        errno = 0;
        long result = c.call();
        check(result == -1 && errno == EFAULT, std::string(c.what) + ": EFAULT");
    }
    // Nothing ran: the bytes at 5 and 6 are as they were, and the file still works.
    check(rdwr(fine, 2) == 2 && room[0] == 0x05, "I2C_RDWR with good buffers after the faults");
    check(readByteData(fd, 0x06) == 0x06, "EEPROM byte 6 unchanged");
    munmap(base, 2 * page);
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: i2cdev_probe BUS "
                     "threads|fstat|open|dup-fork|close-range|many|faults|plain|absent\n");
        return 2;
    }
    bus = argv[1];
    std::string mode = argv[2];
    if (mode == "threads")
        threads();
    else if (mode == "fstat")
        fstatAndStat();
    else if (mode == "open")
        openVariants();
    else if (mode == "dup-fork")
        dupAndFork(argv[0]);
    else if (mode == "close-range")
        closeRangeChains(argv[0]);
    else if (mode == "many")
        many();
    else if (mode == "faults")
        faults();
    else if (mode == "inherited" && argc > 3)
        inherited(std::atoi(argv[3]));
    else if (mode == "closed" && argc > 3)
        check(fcntl(std::atoi(argv[3]), F_GETFD) < 0, "fd closed");
    else if (mode == "plain")
        plainReadWrite();
    else if (mode == "absent") {
        errno = 0;
        check(open(device().c_str(), O_RDWR) < 0 && errno == ENODEV,
              "open without a server: ENODEV");
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    // The programs exec()ed by dup-fork report through their exit code alone.
    if (failures == 0 && mode != "inherited" && mode != "closed") std::printf("ok\n");
    return failures == 0 ? 0 : 1;
}
