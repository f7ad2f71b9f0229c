// The bus server's cost: one i2cget-sized transaction (SMBus read byte data: the register
// written, one byte read, six bridge exchanges) through a Bridge in this process, beside the
// same transaction from an i2c-dev program, that is through libkalo_i2cdev.so's open() and
// ioctl(I2C_SMBUS), the server's socket and the server's Bridge. Both on the minimal responder.
// And its fairness: 16 such programs at once, each asking again as soon as it has its answer,
// and the fewest transactions one of them got beside the most.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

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

// Every server here listens on this path, one at a time: the preload library, dlopen()ed once,
// reads its settings once.
const std::string& benchSocket() {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("kalo-bench-" + std::to_string(::getpid()) + ".sock"))
                                        .string();
    return path;
}

PreloadedCalls& preloaded() {
    static PreloadedCalls calls(benchSocket());
    return calls;
}

void Server_ReadByteData(benchmark::State& state) {
    kalo::Bridge bridge(serverPath(kPlain));
    kalo::busserver::BusServer server(bridge, benchSocket());
    std::thread serving([&] { server.run(); });
    PreloadedCalls& calls = preloaded();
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

// 16 threads, each an i2c-dev program's open file, read byte data in a loop for half a second;
// `fewest_over_most` is the share of the client served least, beside the client served most.
void Server_Fairness(benchmark::State& state) {
    constexpr int kClients = 16;
    kalo::Bridge bridge(serverPath(kPlain));
    kalo::busserver::BusServer server(bridge, benchSocket());
    std::thread serving([&] { server.run(); });
    PreloadedCalls& calls = preloaded();
    double fewestOverMost = 0, transactionsPerSecond = 0;
    for (auto _ : state) {
        std::vector<long> counts(kClients, 0);
        std::atomic<int> opened{0};
        std::atomic<bool> go{false}, stop{false}, failed{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back([&, i] {
                int fd = calls.open("/dev/i2c-250", O_RDWR);
                if (fd < 0 || calls.ioctl(fd, I2C_SLAVE, 0x48) != 0) failed = true;
                ++opened;
                while (!go) std::this_thread::yield();
                while (!stop && !failed) {
                    i2c_smbus_data data{};
                    i2c_smbus_ioctl_data args{I2C_SMBUS_READ, 0xAC, I2C_SMBUS_BYTE_DATA, &data};
                    if (calls.ioctl(fd, I2C_SMBUS, &args) != 0) failed = true;
                    ++counts[static_cast<std::size_t>(i)];
                }
                if (fd >= 0) calls.close(fd);
            });
        while (opened < kClients) std::this_thread::yield();
        auto start = std::chrono::steady_clock::now();
        go = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
        for (auto& t : clients) t.join();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (failed) {
            state.SkipWithError("an i2c-dev call through the preload library failed");
            break;
        }
        auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
        fewestOverMost = *most > 0 ? static_cast<double>(*fewest) / static_cast<double>(*most) : 0;
        long total = 0;
        for (long c : counts) total += c;
        transactionsPerSecond = static_cast<double>(total) / seconds;
    }
    state.counters["fewest_over_most"] = fewestOverMost;
    state.counters["transactions_per_s"] = transactionsPerSecond;
    server.stop();
    serving.join();
}

}  // namespace

#define KALO_BENCH(function, name) BENCHMARK(function)->Name(name)->UseRealTime()

KALO_BENCH(Bridge_ReadByteData, "busserver/bridge/read byte data")->MinTime(0.3);
KALO_BENCH(Server_ReadByteData, "busserver/server/read byte data")->MinTime(0.3);
KALO_BENCH(Server_Fairness, "busserver/fairness/16 clients")->Iterations(1);

}  // namespace kalo::bench
