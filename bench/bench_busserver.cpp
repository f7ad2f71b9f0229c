// The bus server's cost: one i2cget-sized transaction (SMBus read byte data: the register
// written, one byte read, six bridge exchanges) through a Bridge in this process, beside the
// same transaction from an i2c-dev program, that is through libkalo_i2cdev.so's open() and
// ioctl(I2C_SMBUS), the server's socket and the server's Bridge. Both on the minimal responder.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "Measure.h"
#include "Servers.h"
#include "kalo/Bridge.h"
#include "kalo/SMBus.h"
#include "kalo_busserver/BusServer.h"

namespace kalo::bench {

namespace {

void Bridge_ReadByteData(benchmark::State& state) {
    kalo::Bridge bridge(serverPath(kPlain));
    kalo::SMBus smbus(bridge);
    measure(state, [&] { benchmark::DoNotOptimize(smbus.readByteData(0x48, 0xAC)); });
}

// The preload library's own open() and ioctl(), looked up in it directly: this program is not
// started with it preloaded, so its calls would otherwise reach the C library.
struct PreloadedCalls {
    void* library = nullptr;
    int (*open)(const char*, int, ...) = nullptr;
    int (*ioctl)(int, unsigned long, ...) = nullptr;
    int (*close)(int) = nullptr;

    PreloadedCalls(const std::string& socket) {
        ::setenv("KALO_I2CDEV_BUS", "250", 1);
        ::setenv("KALO_I2CDEV_SOCKET", socket.c_str(), 1);
        library = ::dlopen(KALO_BENCH_I2CDEV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) throw std::runtime_error(::dlerror());
        open = reinterpret_cast<decltype(open)>(::dlsym(library, "open"));
        ioctl = reinterpret_cast<decltype(ioctl)>(::dlsym(library, "ioctl"));
        close = reinterpret_cast<decltype(close)>(::dlsym(library, "close"));
    }
};

void Server_ReadByteData(benchmark::State& state) {
    kalo::Bridge bridge(serverPath(kPlain));
    std::string socket = (std::filesystem::temp_directory_path() /
                          ("kalo-bench-" + std::to_string(::getpid()) + ".sock"))
                             .string();
    kalo::busserver::BusServer server(bridge, socket);
    std::thread serving([&] { server.run(); });
    static PreloadedCalls calls(socket);  // dlopen()ed once: the library reads its settings once
    int fd = calls.open("/dev/i2c-250", O_RDWR);
    if (fd < 0 || calls.ioctl(fd, I2C_SLAVE, 0x48) != 0) {
        state.SkipWithError("open or I2C_SLAVE through the preload library failed");
    } else {
        measure(state, [&] {
            i2c_smbus_data data{};
            i2c_smbus_ioctl_data args{I2C_SMBUS_READ, 0xAC, I2C_SMBUS_BYTE_DATA, &data};
            if (calls.ioctl(fd, I2C_SMBUS, &args) != 0)
                throw std::runtime_error("I2C_SMBUS failed");
            benchmark::DoNotOptimize(data.byte);
        });
        calls.close(fd);
    }
    server.stop();
    serving.join();
}

}  // namespace

#define KALO_BENCH(function, name) BENCHMARK(function)->Name(name)->UseRealTime()

KALO_BENCH(Bridge_ReadByteData, "busserver/bridge/read byte data")->MinTime(0.3);
KALO_BENCH(Server_ReadByteData, "busserver/server/read byte data")->MinTime(0.3);

}  // namespace kalo::bench
