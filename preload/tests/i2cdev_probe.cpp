// A program that uses /dev/i2c-N the way lab programs do, in the hard cases a preload library
// meets: threads at once, dup(), fork() and exec() with the fd inherited, the 64-bit, *at and
// fortified open variants, fstat(), and an exit without close(). It prints what fails and exits 1.
//
//   i2cdev_probe BUS MODE   (modes below; the EEPROM at 0x50 must hold byte i at address i for
//                            the addresses 0x04..0x0F)

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: i2cdev_probe BUS threads|fstat|open|dup-fork|plain|absent\n");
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
