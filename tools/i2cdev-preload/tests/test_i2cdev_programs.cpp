// Unchanged Linux programs (i2c-tools, Python's smbus2, a C++ program in the hard cases) run
// under kalo run against simulated bridges; the chips' models show what they did.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/MuxedBus.h"
#include "kalo/SMBus.h"
#include "kalo_busserver/BusServer.h"
#include "kalo_sim/kalo_sim.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Ran {
    int code = -1;  // -1: killed
    std::string out, err;
};

class Process {
  public:
    // Starts `argv` with `extraEnvironment` added, its output collected through pipes.
    Process(const std::vector<std::string>& argv,
            const std::vector<std::string>& extraEnvironment = {}) {
        if (::pipe2(out_, O_CLOEXEC) != 0 || ::pipe2(err_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_[1], 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out_[1]);
        ::close(err_[1]);
    }
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_[0]);
        ::close(err_[0]);
    }
    pid_t pid() const { return pid_; }

    // Collects the output until the program ends; one that runs past `limit` is killed.
    Ran wait(std::chrono::seconds limit = 120s) {
        Ran ran;
        auto deadline = std::chrono::steady_clock::now() + limit;
        pollfd fds[2] = {{out_[0], POLLIN, 0}, {err_[0], POLLIN, 0}};
        int open = 2;
        while (open > 0 && std::chrono::steady_clock::now() < deadline) {
            if (::poll(fds, 2, 200) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? ran.out : ran.err).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        if (open > 0) ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ran;
    }

  private:
    pid_t pid_ = -1;
    int out_[2], err_[2];
};

Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    return Process(argv, env).wait();
}

bool busExists(int n) {
    std::error_code e;
    return fs::exists("/dev/i2c-" + std::to_string(n), e) ||
           fs::exists("/sys/bus/i2c/devices/i2c-" + std::to_string(n), e);
}

int freeBus() {
    int n = 0;
    while (busExists(n)) ++n;
    return n;
}

// A simulated bridge served in this process, as `kalo serve --sim` serves one, so that the test
// can see into its chips.
class ServedSimulator : public ::testing::Test {
  protected:
    void SetUp() override {
        // The default chips, and the register chip at 0x60 for the SMBus transfers none of them
        // has.
        sim = kalo::sim::SimulatedBridge::Builder()
                  .withDefaultChips()
                  .withChip(std::make_shared<kalo::sim::RegisterChipModel>(), 0x60)
                  .timeScale(0.01)
                  .build();
        bridge = std::make_unique<kalo::Bridge>(sim->devicePath());
        socket = (fs::temp_directory_path() /
                  ("kalo-i2cdev-test-" + std::to_string(::getpid()) + ".sock"))
                     .string();
        server = std::make_unique<kalo::busserver::BusServer>(*bridge, socket);
        serving = std::thread([this] { server->run(); });
        std::array<std::uint8_t, 16> contents{0x03, 0x11, 0x22, 0x33};
        for (std::uint8_t i = 4; i < 16; ++i) contents[i] = i;
        eeprom().setContents(contents);
        bus = std::to_string(freeBus());
    }
    void TearDown() override {
        server->stop();
        serving.join();
        server.reset();
        bridge.reset();
        sim.reset();
    }

    // `kalo run --socket` of this fixture's server.
    Ran kaloRun(std::vector<std::string> program) {
        std::vector<std::string> argv{KALO_TOOL_PROGRAM, "run", "--socket", socket,
                                      "--bus",           bus,   "--"};
        argv.insert(argv.end(), program.begin(), program.end());
        return run(argv);
    }

    kalo::sim::Eeprom24xx00Model& eeprom() { return sim->chip<kalo::sim::Eeprom24xx00Model>(0x50); }
    kalo::sim::Mcp23016Model& mcp() { return sim->chip<kalo::sim::Mcp23016Model>(0x20); }

    std::unique_ptr<kalo::sim::SimulatedBridge> sim;
    std::unique_ptr<kalo::Bridge> bridge;
    std::string socket;
    std::unique_ptr<kalo::busserver::BusServer> server;
    std::thread serving;
    std::string bus;
};

TEST(KaloRun, I2cdetectDrawsTheDefaultPopulationOnTheDefaultBus) {
    Ran ran = run(
        {KALO_TOOL_PROGRAM, "--sim", "run", "--", "i2cdetect", "-y", std::to_string(freeBus())});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_NE(ran.err.find("every /dev/i2c-N this machine lacks is the simulated bridge"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.out,
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
              "00:                         -- -- -- -- -- -- -- -- \n"
              "10: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
              "20: 20 -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
              "30: -- -- -- -- -- -- -- -- 38 -- -- -- -- -- -- -- \n"
              "40: -- -- -- -- -- -- -- -- 48 49 4a -- -- -- -- -- \n"
              "50: 50 51 52 53 54 55 56 57 -- -- -- -- -- -- -- -- \n"
              "60: -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- -- \n"
              "70: -- -- -- -- -- -- -- --                         \n");
}

// i2cdetect's grid with the given addresses answering.
std::string i2cdetectGrid(const std::vector<int>& answering) {
    std::string grid = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
    for (int row = 0; row < 0x80; row += 0x10) {
        char label[8];
        std::snprintf(label, sizeof label, "%02x:", row);
        grid += label;
        for (int a = row; a < row + 0x10; ++a) {
            char cell[8];
            std::snprintf(cell, sizeof cell, " %02x", a);
            const bool probed = a >= 0x08 && a <= 0x77;  // i2cdetect's default range
            const bool answers =
                std::find(answering.begin(), answering.end(), a) != answering.end();
            grid += !probed ? "   " : answers ? cell : " --";
        }
        grid += " \n";
    }
    return grid;
}

#ifdef KALO_SIM_PROGRAM
// A chip behind channel 1 of a TCA9548A, on kalo-sim's bench: i2cdetect sees the multiplexer
// alone until i2cset selects channel 1, then the chip beside it.
TEST(KaloRun, I2cdetectSeesAChipBehindAMultiplexerOnceItsChannelIsSelected) {
    const std::string link =
        (fs::temp_directory_path() / ("kalo-sim-mux-" + std::to_string(::getpid()))).string();
    Process sim({KALO_SIM_PROGRAM, "--link", link, "--chip", "tca9548a@0x70", "--chip",
                 "ds1631@0x70/1/0x48"});
    for (int i = 0; i < 500 && !fs::is_symlink(link); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::is_symlink(link));
    const std::string bus = std::to_string(freeBus());
    auto kaloRun = [&](std::vector<std::string> program) {
        std::vector<std::string> argv{KALO_TOOL_PROGRAM, "--port", link, "run", "--bus", bus, "--"};
        argv.insert(argv.end(), program.begin(), program.end());
        return run(argv);
    };
    Ran ran = kaloRun({"i2cdetect", "-y", bus});
    EXPECT_EQ(ran.out, i2cdetectGrid({0x70})) << ran.err;
    ran = kaloRun({"i2cset", "-y", bus, "0x70", "0x02"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    ran = kaloRun({"i2cdetect", "-y", bus});
    EXPECT_EQ(ran.out, i2cdetectGrid({0x48, 0x70})) << ran.err;
    ran = kaloRun({"i2cget", "-y", bus, "0x70"});
    EXPECT_EQ(ran.out, "0x02\n") << ran.err;
    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.wait().code, 0);
}
#endif

// The same bench from kalo --sim's own options, in one run (one simulated bridge), with what the
// chips behind the channels sense.
TEST(KaloRun, SimChipAndSimSensePlaceAndSetChipsBehindAMultiplexer) {
    const std::string bus = std::to_string(freeBus());
    const std::string script = "i2cdetect -y " + bus + "; i2cset -y " + bus + " 0x70 0x06; " +
                               "i2cdetect -y " + bus + "; i2cget -y " + bus + " 0x38";
    Ran ran = run({KALO_TOOL_PROGRAM, "--sim", "--sim-chip", "tca9548a@0x70", "--sim-chip",
                   "ds1631@0x70/1/0x48", "--sim-chip=pcf8574a@0x70/2/0x38", "--sim-sense",
                   "0x70/2/0x38:pins=0x5a", "run", "--bus", bus, "--", "sh", "-c", script});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, i2cdetectGrid({0x70}) + i2cdetectGrid({0x38, 0x48, 0x70}) + "0x5a\n")
        << ran.err;
}

TEST(KaloRun, ExitCodesAndFailuresAreReported) {
    Ran ran = run({KALO_TOOL_PROGRAM, "--sim", "run", "--", "sh", "-c", "exit 7"});
    EXPECT_EQ(ran.code, 7);
    ran = run({KALO_TOOL_PROGRAM, "--sim", "run", "--", "/nonexistent/program"});
    EXPECT_EQ(ran.code, 127);
    EXPECT_NE(ran.err.find("cannot run /nonexistent/program"), std::string::npos) << ran.err;
    ran = run({KALO_TOOL_PROGRAM, "run", "--socket", "/nonexistent/kalo.sock", "--", "true"});
    EXPECT_EQ(ran.code, 1);
    EXPECT_NE(ran.err.find("no bus server answers"), std::string::npos) << ran.err;
    // Without a server the device is an adapter that is not there.
    ran = run({KALO_I2CDEV_PROBE, "7", "absent"},
              {"LD_PRELOAD=" KALO_I2CDEV_LIBRARY, "KALO_I2CDEV_BUS=7",
               "KALO_I2CDEV_SOCKET=/nonexistent/kalo.sock"});
    EXPECT_EQ(ran.code, 0) << ran.out;
}

TEST(KaloServe, ServesUntilSigtermAndRemovesItsSocket) {
    std::string socket =
        (fs::temp_directory_path() / ("kalo-serve-test-" + std::to_string(::getpid()) + ".sock"))
            .string();
    // Under a umask that would leave it open to all, with a lab group: the socket is the
    // owner's and the group's alone.
    gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
    mode_t umask = ::umask(0);
    Process serve({KALO_TOOL_PROGRAM, "--sim", "serve", "--socket", socket, "--group",
                   std::to_string(group)});
    ::umask(umask);
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(socket));
    std::string bus = std::to_string(freeBus());
    Ran ran = run({KALO_TOOL_PROGRAM, "run", "--socket", socket, "--bus", bus, "--", "i2cget", "-y",
                   bus, "0x20", "0x06"});
    EXPECT_EQ(ran.out, "0xff\n") << ran.err;
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, group);
    // A second server on the live socket is refused.
    ran = run({KALO_TOOL_PROGRAM, "--sim", "serve", "--socket", socket});
    EXPECT_EQ(ran.code, 1);
    EXPECT_NE(ran.err.find("already listening"), std::string::npos) << ran.err;
    ::kill(serve.pid(), SIGTERM);
    Ran ended = serve.wait();
    EXPECT_EQ(ended.code, 0) << ended.err;
    EXPECT_FALSE(fs::exists(socket));
}

// Debian's python3-bme280, unchanged, under `kalo --sim run` with a BME280 on the simulated bus:
// it reads the calibration with SMBus word and byte reads, starts a forced measurement, sleeps its
// own estimate of the measurement time and reads the eight data registers in one I2C block read,
// then compensates with the data sheet's double-precision formulas. The model's codes, computed
// from what it senses with its own inverse of those formulas, come back within a resolution step.
TEST(KaloRun, Python3Bme280ReadsTheSensedValues) {
    if (run({"/usr/bin/python3", "-c", "import bme280, smbus2"}).code != 0)
        GTEST_SKIP() << "python3-bme280 is not installed (./dev installs it)";
    const std::string bus = std::to_string(freeBus());
    const std::string script =
        "import sys, smbus2, bme280\n"
        "bus = smbus2.SMBus(int(sys.argv[1]))\n"
        "address = int(sys.argv[2], 16)\n"
        "sampling = getattr(bme280.oversampling, sys.argv[3])\n"
        "calibration = bme280.load_calibration_params(bus, address)\n"
        "data = bme280.sample(bus, address, calibration, sampling)\n"
        "print(data.temperature, data.pressure, data.humidity)\n";
    struct Case {
        const char* address;
        const char* sampling;
        double celsius, hectopascals, percent;
        double pressureStep;  // hPa: the code's step at 16 bits (x1) or 20 bits (x16)
    };
    const Case cases[] = {
        {"0x76", "x1", 25, 1013.25, 50, 0.02},
        {"0x76", "x16", 25, 1013.25, 50, 0.004},
        {"0x77", "x1", -8.75, 870.5, 12.5, 0.02},
        {"0x76", "x16", 41.2, 1093.7, 93.4, 0.004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.sampling);
        auto sense = [&](const char* quantity, double value) {
            return std::string(c.address) + ":" + quantity + "=" + std::to_string(value);
        };
        Ran ran = run({KALO_TOOL_PROGRAM,
                       "--sim",
                       "--sim-chip",
                       std::string("bme280@") + c.address,
                       "--sim-sense",
                       sense("temperature", c.celsius),
                       "--sim-sense",
                       sense("pressure", c.hectopascals),
                       "--sim-sense",
                       sense("humidity", c.percent),
                       "run",
                       "--bus",
                       bus,
                       "--",
                       "/usr/bin/python3",
                       "-c",
                       script,
                       bus,
                       c.address,
                       c.sampling});
        ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
        double celsius = 0, hectopascals = 0, percent = 0;
        ASSERT_EQ(std::sscanf(ran.out.c_str(), "%lf %lf %lf", &celsius, &hectopascals, &percent), 3)
            << ran.out;
        EXPECT_NEAR(celsius, c.celsius, 0.01);
        EXPECT_NEAR(hectopascals, c.hectopascals, c.pressureStep);
        EXPECT_NEAR(percent, c.percent, 0.01);
    }

    // i2c-tools read the id register and the calibration as the chip holds them, and start
    // nothing: ctrl_meas and the temperature's code are as at power-up afterwards.
    Ran ran =
        run({KALO_TOOL_PROGRAM, "--sim", "--sim-chip", "bme280@0x76", "run", "--bus", bus, "--",
             "sh", "-c",
             "i2cget -y " + bus + " 0x76 0xd0 && i2cdump -y -r 0x88-0x8f " + bus +
                 " 0x76 b && i2cget -y " + bus + " 0x76 0xf4 && i2cget -y " + bus + " 0x76 0xfa"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out.substr(0, 5), "0x60\n") << ran.out;
    EXPECT_NE(ran.out.find("80:                         70 6b 43 67 18 fc 7d 8e"),
              std::string::npos)
        << ran.out;
    EXPECT_NE(ran.out.find("\n0x00\n0x80\n"), std::string::npos) << ran.out;
}

TEST_F(ServedSimulator, I2cToolsReadAndChangeTheChips) {
    Ran ran = kaloRun({"i2cget", "-y", bus, "0x50", "0x03"});
    EXPECT_EQ(ran.out, "0x33\n") << ran.err;
    ran = kaloRun({"i2cset", "-y", bus, "0x50", "0x05", "0xab"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(eeprom().byteAt(0x05), 0xAB);

    ran = kaloRun({"i2cget", "-y", bus, "0x20", "0x06", "w"});
    EXPECT_EQ(ran.out, "0xffff\n") << ran.err;
    ran = kaloRun({"i2cset", "-y", bus, "0x20", "0x02", "0x1234", "w"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(mcp().reg(0x02), 0x34);
    EXPECT_EQ(mcp().reg(0x03), 0x12);

    std::this_thread::sleep_for(10ms);  // the EEPROM's write cycle
    ran = kaloRun({"i2cdump", "-y", "-r", "0x00-0x0f", bus, "0x50", "b"});
    EXPECT_NE(ran.out.find("00: 03 11 22 33 04 ab 06 07 08 09 0a 0b 0c 0d 0e 0f"),
              std::string::npos)
        << ran.out << ran.err;

    ran = kaloRun({"i2ctransfer", "-y", bus, "w1@0x50", "0x02", "r4"});
    EXPECT_EQ(ran.out, "0x22 0x33 0x04 0xab\n") << ran.err;
    ran = kaloRun({"i2ctransfer", "-y", bus, "w2@0x50", "0x07", "0x5a"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(eeprom().byteAt(0x07), 0x5A);

    ran = kaloRun({"i2cget", "-y", bus, "0x11", "0x00"});
    EXPECT_NE(ran.code, 0);
    EXPECT_NE(ran.err.find("Error: Read failed"), std::string::npos) << ran.err;
}

TEST_F(ServedSimulator, Smbus2DoesByteWordBlockAndRdwrTransfers) {
    Ran ran = kaloRun({"/usr/bin/python3", KALO_SMBUS2_SCRIPT, bus});
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "ok\n") << ran.err;
    EXPECT_EQ(eeprom().byteAt(0x0E), 0x77);
    EXPECT_EQ(mcp().reg(0x02), 0xEF);
    EXPECT_EQ(mcp().reg(0x03), 0xBE);
}

TEST_F(ServedSimulator, Smbus2WithPecDoesEverySmbusTransfer) {
    auto& chip = sim->chip<kalo::sim::RegisterChipModel>(0x60);
    chip.pec(true);
    for (std::uint8_t i = 0; i < 8; ++i) chip.setReg(static_cast<std::uint8_t>(0x10 + i), i + 1);
    chip.setReadLength(0x12, 4);  // the I2C block read, which carries no PEC
    chip.setBlock(0x40, {0xAA, 0xBB, 0xCC});
    chip.setProcessCall(0x50, [](std::uint8_t, std::uint16_t value) {
        return static_cast<std::uint16_t>(value + 1);
    });
    chip.setBlockProcessCall(0x51, [](std::uint8_t, std::span<const std::uint8_t> bytes) {
        return std::vector<std::uint8_t>(bytes.rbegin(), bytes.rend());
    });
    Ran ran = kaloRun({"/usr/bin/python3", KALO_SMBUS2_REGISTER_SCRIPT, bus});
    EXPECT_EQ(ran.out, "ok\n") << ran.out << ran.err;
    EXPECT_EQ(chip.reg(0x20), 0x5A);
    EXPECT_EQ(chip.word(0x22), 0x1234);
    EXPECT_EQ(chip.block(0x40), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(chip.pecErrors(), 0);
    // i2ctransfer's read of a length the chip sends first (I2C_M_RECV_LEN).
    ran = kaloRun({"i2ctransfer", "-y", bus, "w1@0x60", "0x40", "r?"});
    EXPECT_EQ(ran.out, "0x04 0x01 0x02 0x03 0x04\n") << ran.err;
}

TEST_F(ServedSimulator, TheChipLayerRunsOnLinuxI2cBus) {
    // A program built on the library, with kalo::LinuxI2cBus where a board's own adapter would
    // be: the chip drivers' transactions, the EEPROM's write-cycle polling by quick writes and
    // the kernel's errno as kalo::Error, all through the emulated i2c-dev.
    sim->chip<kalo::sim::Ds1775Model>(0x49).setTemperature(21.5);
    sim->chip<kalo::sim::Ds1631Model>(0x48).setTemperature(-10.5);
    Ran ran = kaloRun({KALO_LINUX_I2C_BUS_PROBE, bus});
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    EXPECT_EQ(ran.out,
              "functions: i2c 1\n"
              "ds1775: 21.5000\n"
              "ds1631: -10.5000\n"
              "th: 0x1900\n"  // 25.03 degC went as 0x1908; the chip keeps 12 bits of it
              "eeprom: 04 A5 06\n"
              "ads1100: configuration 0x8C\n"
              "absent chip: error 0x80040401\n"
              "no adapter: error 0x80040408\n");
    EXPECT_EQ(eeprom().contents()[5], 0xA5);
}

TEST_F(ServedSimulator, AShellScriptRunsSeveralCommandsUnderOneKaloRun) {
    Ran ran = kaloRun({"sh", KALO_I2C_TOOLS_SESSION});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "0x5a\n0x42\n40:                         48 49 4a                \n")
        << ran.err;
    EXPECT_EQ(mcp().reg(0x03), 0x42);
}

TEST_F(ServedSimulator, HardCasesOfAPreloadLibrary) {
    for (const char* mode :
         {"threads", "fstat", "open", "dup-fork", "close-range", "many", "faults", "plain"}) {
        Ran ran = kaloRun({KALO_I2CDEV_PROBE, bus, mode});
        EXPECT_EQ(ran.code, 0) << mode << ":\n" << ran.out << ran.err;
        EXPECT_EQ(ran.out, "ok\n") << mode;
    }
    // The faults ran no transaction: the EEPROM bytes a write would have changed are unchanged.
    EXPECT_EQ(eeprom().byteAt(0x05), 0x05);
    EXPECT_EQ(eeprom().byteAt(0x06), 0x06);
    // The programs that ended without close() have left the server.
    for (int i = 0; i < 100 && server->clientCount() > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server->clientCount(), 0u);
}

TEST_F(ServedSimulator, AnotherUserIsRefused) {
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/runuser"))
        GTEST_SKIP() << "running a program as another user needs root and runuser";
    // A build tree in a folder that only its owner may enter (mktemp -d) is out of that user's
    // reach: the test then says nothing of the server.
    const std::string reach =
        std::string("/usr/sbin/runuser -u nobody -- test -x ") + KALO_TOOL_PROGRAM + " 2>/dev/null";
    if (std::system(reach.c_str()) != 0)
        GTEST_SKIP() << "the user nobody cannot run " << KALO_TOOL_PROGRAM;
    // As the server made the socket (its owner's alone), and made wide open by hand: the
    // server's check of who connects refuses where the file's permissions no longer do.
    for (bool wideOpen : {false, true}) {
        if (wideOpen) {
            ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
        }
        const char* how = wideOpen ? "wide open" : "as made";
        Ran ran =
            run({"/usr/sbin/runuser", "-u", "nobody", "--", KALO_TOOL_PROGRAM, "run", "--socket",
                 socket, "--bus", bus, "--", "i2cset", "-y", bus, "0x50", "0x05", "0xab"});
        EXPECT_EQ(ran.code, 1) << how << ": " << ran.err;
        EXPECT_NE(ran.err.find("does not serve this user"), std::string::npos)
            << how << ": " << ran.err;
        // Preloaded by hand: the program's open() fails as without permission.
        ran = run({"/usr/sbin/runuser", "-u", "nobody", "--", "env",
                   "LD_PRELOAD=" KALO_I2CDEV_LIBRARY, "KALO_I2CDEV_BUS=" + bus,
                   "KALO_I2CDEV_SOCKET=" + socket, "i2cset", "-y", bus, "0x50", "0x05", "0xab"});
        EXPECT_NE(ran.code, 0) << how;
        EXPECT_NE(ran.err.find("Permission denied"), std::string::npos) << how << ": " << ran.err;
    }
    EXPECT_EQ(eeprom().byteAt(0x05), 0x05) << "the EEPROM was written";
    EXPECT_EQ(server->refusedCount(), 2u) << "only the wide-open socket lets them reach it";
}

TEST_F(ServedSimulator, TwoProgramsShareTheServerWhileAThirdUsesAnotherBridgeDirectly) {
    std::vector<std::string> base{KALO_TOOL_PROGRAM, "run", "--socket", socket, "--bus", bus, "--"};
    auto withLoop = [&](const std::string& reg) {
        auto argv = base;
        argv.insert(argv.end(), {"sh", "-c",
                                 "for i in $(seq 30); do i2cget -y " + bus + " 0x50 " + reg +
                                     " || exit 1; done"});
        return argv;
    };
    Process first(withLoop("0x09")), second(withLoop("0x0a"));
    // The third: the library itself on a bridge of its own.
    auto otherSim =
        kalo::sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.01).build();
    kalo::Bridge other(otherSim->devicePath());
    kalo::SMBus smbus(other);
    int wrong = 0;
    for (int i = 0; i < 30; ++i)
        if (smbus.readWordData(0x20, 0x06) != 0xFFFF) ++wrong;
    EXPECT_EQ(wrong, 0);
    Ran a = first.wait(), b = second.wait();
    EXPECT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(b.code, 0) << b.err;
    std::string nines, tens;
    for (int i = 0; i < 30; ++i) {
        nines += "0x09\n";
        tens += "0x0a\n";
    }
    EXPECT_EQ(a.out, nines);
    EXPECT_EQ(b.out, tens);
}

TEST_F(ServedSimulator, ABridgeThatStopsAnsweringOrGoesAwayGivesTheKernelsErrno) {
    std::string script =
        "import sys\n"
        "from smbus2 import SMBus\n"
        "with SMBus(" +
        bus +
        ") as bus:\n"
        "    try:\n"
        "        bus.read_byte_data(0x50, 0)\n"
        "        print('read')\n"
        "    except OSError as e:\n"
        "        print(e.errno)\n";
    // The START of the next transaction gets no reply: the bridge timed out.
    sim->inject(kalo::sim::Fault::noReply(0x80));
    Ran ran = kaloRun({"/usr/bin/python3", "-c", script});
    EXPECT_EQ(ran.out, std::to_string(ETIMEDOUT) + "\n") << ran.err;
    EXPECT_EQ(server->linkFailures().count, 1u);
    // The line hangs up, as an unplugged adapter's: the adapter is gone.
    sim->inject(kalo::sim::Fault::hangUp(0x80));
    ran = kaloRun({"/usr/bin/python3", "-c", script});
    EXPECT_EQ(ran.out, std::to_string(ENODEV) + "\n") << ran.err;
    EXPECT_NE(server->linkFailures().last.find("went away"), std::string::npos)
        << server->linkFailures().last;
}

TEST_F(ServedSimulator, AClientKilledMidTransactionLeavesTheServerServing) {
    // Transactions one after another, six reads of 512 bytes each, so that the kill most likely
    // comes in the middle of one. The next client waits for the rest of it: every byte read
    // is a command to the bridge, and longer ones outlast that wait on a loaded machine.
    std::string script =
        "from smbus2 import SMBus, i2c_msg\n"
        "import sys\n"
        "with SMBus(" +
        bus +
        ") as bus:\n"
        "    print('started', flush=True)\n"
        "    while True:\n"
        "        bus.i2c_rdwr(*[i2c_msg.read(0x50, 512) for _ in range(6)])\n";
    // Preloaded by hand, as kalo run would, so that the program itself can be killed.
    Process victim({"/usr/bin/python3", "-c", script},
                   {"LD_PRELOAD=" KALO_I2CDEV_LIBRARY, "KALO_I2CDEV_BUS=" + bus,
                    "KALO_I2CDEV_SOCKET=" + socket});
    for (int i = 0; i < 500 && server->clientCount() == 0; ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    ::kill(victim.pid(), SIGKILL);
    victim.wait();
    Ran ran = kaloRun({"i2cget", "-y", bus, "0x50", "0x04"});
    EXPECT_EQ(ran.out, "0x04\n") << ran.err;
}

// A bridge on a slow adapter, served by `kalo serve`: its replies held 16 ms by the adapter's
// latency timer, as an FTDI adapter's are where the timer cannot be lowered, so that every
// command costs some 16 ms. The clients' own deadline is 1 s (and 1 ms a byte), far shorter than
// their transactions.
class ServedSlowAdapter : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = kalo::sim::SimulatedBridge::Builder()
                  .withDefaultChips()
                  .latency(16ms)
                  .timeScale(0.01)
                  .build();
        std::array<std::uint8_t, 16> contents{};
        for (std::uint8_t i = 0; i < 16; ++i) contents[i] = i;
        sim->chip<kalo::sim::Eeprom24xx00Model>(0x50).setContents(contents);
        socket = (fs::temp_directory_path() /
                  ("kalo-i2cdev-slow-" + std::to_string(::getpid()) + ".sock"))
                     .string();
        server = std::make_unique<Process>(std::vector<std::string>{
            KALO_TOOL_PROGRAM, "--port", sim->devicePath(), "serve", "--socket", socket});
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(fs::exists(socket));
        bus = std::to_string(freeBus());
    }
    void TearDown() override {
        ::kill(server->pid(), SIGTERM);
        Ran ran = server->wait(30s);
        EXPECT_EQ(ran.code, 0) << ran.err;
    }

    // A program through the server, preloaded by hand as kalo run does, so that it can be killed.
    std::unique_ptr<Process> start(const std::vector<std::string>& program) {
        return std::make_unique<Process>(
            program, std::vector<std::string>{
                         "LD_PRELOAD=" KALO_I2CDEV_LIBRARY, "KALO_I2CDEV_BUS=" + bus,
                         "KALO_I2CDEV_SOCKET=" + socket, "KALO_I2CDEV_TIMEOUT_MS=1000"});
    }
    // Reads `count` bytes of the EEPROM in one message, and prints how many it got.
    std::vector<std::string> longRead(int count) {
        return {"/usr/bin/python3", "-c",
                "from smbus2 import SMBus, i2c_msg\n"
                "with SMBus(" +
                    bus +
                    ") as bus:\n"
                    "    print('started', flush=True)\n"
                    "    m = i2c_msg.read(0x50, " +
                    std::to_string(count) +
                    ")\n"
                    "    bus.i2c_rdwr(m)\n"
                    "    print(len(list(m)))\n"};
    }

    std::unique_ptr<kalo::sim::SimulatedBridge> sim;
    std::string socket, bus;
    std::unique_ptr<Process> server;
};

TEST_F(ServedSlowAdapter, ALongTransactionAndTheClientBehindItAreWaitedFor) {
    // 200 bytes are over 3 s of commands here, 1500 over 20 s: each of the two clients hears
    // a notice a second, more than its reply buffer holds, before its reply. The client behind
    // each waits for all of it.
    for (int count : {200, 1500}) {
        SCOPED_TRACE(count);
        auto reading = start(longRead(count));
        std::this_thread::sleep_for(500ms);
        auto behind = start({"i2cget", "-y", bus, "0x50", "0x04"});
        Ran read = reading->wait(120s), next = behind->wait(120s);
        EXPECT_EQ(read.out, "started\n" + std::to_string(count) + "\n") << read.err;
        EXPECT_EQ(next.out, "0x04\n") << next.err;
    }
}

TEST_F(ServedSlowAdapter, TheRestOfAGoneClientsTransactionIsGivenUp) {
    // 2000 bytes would keep the bus some 30 s; its client is killed a moment into it.
    auto victim = start(longRead(2000));
    std::this_thread::sleep_for(1s);
    ::kill(victim->pid(), SIGKILL);
    victim->wait();
    const auto began = std::chrono::steady_clock::now();
    Ran next = start({"i2cget", "-y", bus, "0x50", "0x04"})->wait(120s);
    EXPECT_EQ(next.out, "0x04\n") << next.err;
    // Not after the rest of the read: that would be over 20 s more.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
}

#ifdef KALO_SIM_PROGRAM
// kalo-sim on its pseudo-terminal with the chips given on its command line, reached through a
// link of its own; its output is left to the end.
class KaloSimOnPty {
  public:
    explicit KaloSimOnPty(std::vector<std::string> chips)
        : link_(
              (fs::temp_directory_path() / ("kalo-sim-pty-" + std::to_string(::getpid()) + ".link"))
                  .string()) {
        std::vector<std::string> argv{KALO_SIM_PROGRAM, "--link", link_, "--time-scale", "0.1"};
        for (auto& chip : chips) argv.insert(argv.end(), {"--chip", chip});
        process_ = std::make_unique<Process>(argv);
        for (int i = 0; i < 500 && !fs::is_symlink(link_); ++i) std::this_thread::sleep_for(10ms);
    }
    ~KaloSimOnPty() {
        ::kill(process_->pid(), SIGTERM);
        process_->wait();
    }
    const std::string& link() const { return link_; }

  private:
    std::string link_;
    std::unique_ptr<Process> process_;
};

// Bytes as i2ctransfer prints them ("0x15 0x00 ...") as numbers.
std::vector<int> bytesOf(const std::string& printed) {
    std::vector<int> bytes;
    std::size_t at = 0;
    while ((at = printed.find("0x", at)) != std::string::npos) {
        bytes.push_back(std::stoi(printed.substr(at + 2, 2), nullptr, 16));
        at += 2;
    }
    return bytes;
}

int bcd(int b) {
    return (b >> 4) * 10 + (b & 0x0F);
}

TEST(KaloRunOnKaloSim, I2cToolsReadTheClockTickAndTheEepromsTwoByteAddress) {
    KaloSimOnPty sim({"ds3231@0x68", "24c32@0x50"});
    ASSERT_TRUE(fs::is_symlink(sim.link()));
    const std::string bus = std::to_string(freeBus());
    auto kaloRun = [&](std::vector<std::string> program) {
        std::vector<std::string> argv{KALO_TOOL_PROGRAM, "--port", sim.link(), "run",
                                      "--bus",           bus,      "--"};
        argv.insert(argv.end(), program.begin(), program.end());
        return run(argv);
    };
    // The clock at a tenth of real time: 300 ms are three seconds of its time or more.
    auto secondsOfDay = [&] {
        Ran ran = kaloRun({"i2ctransfer", "-y", bus, "w1@0x68", "0x00", "r3"});
        EXPECT_EQ(ran.code, 0) << ran.err;
        const auto b = bytesOf(ran.out);
        return b.size() == 3 ? bcd(b[2] & 0x3F) * 3600 + bcd(b[1]) * 60 + bcd(b[0]) : -1;
    };
    // OSF set at power-up, EN32kHz; BSY as the power-up conversion may still be under way.
    Ran ran = kaloRun({"i2cget", "-y", bus, "0x68", "0x0f"});
    const auto status = bytesOf(ran.out);
    ASSERT_EQ(status.size(), 1u) << ran.out << ran.err;
    EXPECT_EQ(status[0] & ~0x04, 0x88) << ran.out;
    const int first = secondsOfDay();
    std::this_thread::sleep_for(300ms);
    const int second = secondsOfDay();
    EXPECT_GE(second - first, 3) << first << " then " << second;

    // The EEPROM's two-byte word address, high byte first.
    ran = kaloRun({"i2ctransfer", "-y", bus, "w2@0x50", "0x01", "0x00", "r4"});
    EXPECT_EQ(ran.out, "0xff 0xff 0xff 0xff\n") << ran.err;
    ran = kaloRun(
        {"i2ctransfer", "-y", bus, "w6@0x50", "0x01", "0x00", "0xde", "0xad", "0xbe", "0xef"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    // Past the page's end: the write wraps to its start (0x100), not into 0x120.
    ran = kaloRun({"i2ctransfer", "-y", bus, "w4@0x50", "0x01", "0x1f", "0x11", "0x22"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    std::this_thread::sleep_for(5ms);  // the last write cycle, 0.5 ms at this scale
    ran = kaloRun({"i2ctransfer", "-y", bus, "w2@0x50", "0x01", "0x00", "r4"});
    EXPECT_EQ(ran.out, "0x22 0xad 0xbe 0xef\n") << ran.err;
    ran = kaloRun({"i2ctransfer", "-y", bus, "w2@0x50", "0x01", "0x1f", "r2"});
    EXPECT_EQ(ran.out, "0x11 0xff\n") << ran.err;
}
#endif

// A TCA9548A at 0x70 with a register chip at 0x30 behind each of channels 0 and 1 (values whose
// AND is neither's, as two answering at once would read), a DS1631 on the parent segment; served
// in this process, run with `kalo run --mux 0x70`: /dev/i2c-N is the parent, N+1.. the channels.
class MuxedSimulator : public ::testing::Test {
  protected:
    static constexpr std::uint8_t kLeft = 0x5A, kRight = 0xA5;

    void SetUp() override {
        left->setReg(0x10, kLeft);
        right->setReg(0x10, kRight);
        sim = kalo::sim::SimulatedBridge::Builder()
                  .withChip("tca9548a", 0x70)
                  .withChip(left, kalo::sim::ChipAddress(0x70, 0, 0x30))
                  .withChip(right, kalo::sim::ChipAddress(0x70, 1, 0x30))
                  .withChip("ds1631", 0x48)
                  .timeScale(0.01)
                  .trace([this](const kalo::sim::TraceEntry& e) {
                      std::lock_guard lock(traceMutex);
                      served.push_back(e.command);
                  })
                  .build();
        bridge = std::make_unique<kalo::Bridge>(sim->devicePath());
        socket = (fs::temp_directory_path() /
                  ("kalo-i2cdev-mux-test-" + std::to_string(::getpid()) + ".sock"))
                     .string();
        server = std::make_unique<kalo::busserver::BusServer>(*bridge, socket);
        serving = std::thread([this] { server->run(); });
        parent = freeBus();
        while ([&] {
            for (int n = parent; n <= parent + 8; ++n)
                if (busExists(n)) return true;
            return false;
        }())
            ++parent;
    }
    void TearDown() override {
        server->stop();
        serving.join();
        server.reset();
        bridge.reset();
        sim.reset();
    }

    std::vector<std::string> kaloRun(std::vector<std::string> program) {
        std::vector<std::string> argv{KALO_TOOL_PROGRAM,      "run",   "--socket", socket, "--bus",
                                      std::to_string(parent), "--mux", "0x70",     "--"};
        argv.insert(argv.end(), program.begin(), program.end());
        return argv;
    }
    std::string channelBus(int channel) const { return std::to_string(parent + 1 + channel); }

    std::shared_ptr<kalo::sim::RegisterChipModel> left =
        std::make_shared<kalo::sim::RegisterChipModel>();
    std::shared_ptr<kalo::sim::RegisterChipModel> right =
        std::make_shared<kalo::sim::RegisterChipModel>();
    std::mutex traceMutex;
    std::vector<std::vector<std::uint8_t>> served;
    std::unique_ptr<kalo::sim::SimulatedBridge> sim;
    std::unique_ptr<kalo::Bridge> bridge;
    std::string socket;
    std::unique_ptr<kalo::busserver::BusServer> server;
    std::thread serving;
    int parent = 0;
};

TEST_F(MuxedSimulator, I2cdetectListsTheParentAndEachChannelAndProbesAChannel) {
    Ran listed = run(kaloRun({"i2cdetect", "-l"}));
    ASSERT_EQ(listed.code, 0) << listed.err;
    const std::string p = std::to_string(parent);
    EXPECT_NE(listed.out.find("i2c-" + p + "\ti2c       \tkalo bus " + p + " "), std::string::npos)
        << listed.out;
    for (int c = 0; c < 8; ++c)
        EXPECT_NE(listed.out.find("i2c-" + channelBus(c) + "\ti2c       \tkalo bus " + p +
                                  " mux 0x70 channel " + std::to_string(c)),
                  std::string::npos)
            << listed.out;

    // A channel's grid: its own chip, the parent segment's, the mux included (a switch).
    Ran grid = run(kaloRun({"i2cdetect", "-y", channelBus(1)}));
    ASSERT_EQ(grid.code, 0) << grid.err;
    EXPECT_NE(grid.out.find("30: 30 --"), std::string::npos) << grid.out;
    EXPECT_NE(grid.out.find("40: -- -- -- -- -- -- -- -- 48 --"), std::string::npos) << grid.out;
    EXPECT_NE(grid.out.find("70: 70 --"), std::string::npos) << grid.out;
    Ran empty = run(kaloRun({"i2cdetect", "-y", channelBus(5)}));
    EXPECT_EQ(empty.out.find("30: 30"), std::string::npos) << empty.out;
}

TEST_F(MuxedSimulator, I2cgetOnEachChannelReadsItsOwnChip) {
    for (auto [channel, value] : {std::pair{0, "0x5a"}, std::pair{1, "0xa5"}}) {
        Ran got = run(kaloRun({"i2cget", "-y", channelBus(channel), "0x30", "0x10"}));
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.out, std::string(value) + "\n");
    }
    // On the parent, the mux's register: channel 1 was selected last.
    Ran control = run(kaloRun({"i2cget", "-y", std::to_string(parent), "0x70"}));
    EXPECT_EQ(control.out, "0x02\n") << control.err;
}

// The library's own client of the server: MuxedBuses on a Bridge opened on the socket, whose
// connection the server runs on each channel in turn, and plain transactions between them.
TEST_F(MuxedSimulator, MuxedBusesOnAServedBridgeReadTheirOwnChannels) {
    kalo::Bridge onSocket(socket);
    kalo::MuxedBus zero(onSocket, 0x70, 0), one(onSocket, 0x70, 1);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(kalo::SMBus(zero).readByteData(0x30, 0x10), kLeft);
        EXPECT_EQ(kalo::SMBus(one).readByteData(0x30, 0x10), kRight);
        // The bus itself, on the same connection: the mux's register says channel 1.
        EXPECT_EQ(kalo::SMBus(onSocket).receiveByte(0x70), 0x02);
    }
    // A write to the mux that is no channel's: the server's next channel transaction selects.
    kalo::SMBus(onSocket).sendByte(0x70, 0x00);
    EXPECT_EQ(kalo::SMBus(one).readByteData(0x30, 0x10), kRight);
}

// Two programs, one on each channel, through one server at once: 10,000 transactions between
// them, none reading the other channel's chip (or both at once, which would read their AND).
TEST_F(MuxedSimulator, TwoProgramsOnTwoChannelsNeverReadTheOthersChip) {
    constexpr int kEach = 5000;
    const std::string loop =
        "import smbus2, sys\n"
        "bus = smbus2.SMBus(int(sys.argv[1]))\n"
        "want = int(sys.argv[2], 0)\n"
        "print(sum(bus.read_byte_data(0x30, 0x10) != want for _ in range(" +
        std::to_string(kEach) + ")))\n";
    Process first(kaloRun({"/usr/bin/python3", "-c", loop, channelBus(0), "0x5a"}));
    Process second(kaloRun({"/usr/bin/python3", "-c", loop, channelBus(1), "0xa5"}));
    Ran a = first.wait(), b = second.wait();
    EXPECT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(a.out, "0\n");
    EXPECT_EQ(b.out, "0\n");

    // The trace: every read of 0x30 while exactly one channel was selected; the server selected
    // again only when the other program's transaction came between.
    std::lock_guard lock(traceMutex);
    std::optional<std::uint8_t> control;
    int reads = 0, selects = 0, other = 0;
    for (std::size_t i = 0; i + 1 < served.size(); ++i) {
        const auto& c = served[i];
        if (c == std::vector<std::uint8_t>{0x91, 0xE0} && served[i + 1].size() == 2) {
            control = served[i + 1][1];
            ++selects;
        }
        if (c == std::vector<std::uint8_t>{0x91, 0x61}) {
            ++reads;
            if (control != 0x01 && control != 0x02) ++other;
        }
    }
    EXPECT_EQ(reads, 2 * kEach);
    EXPECT_EQ(other, 0);
    EXPECT_LE(selects, reads);
    EXPECT_GE(selects, 2);
}

}  // namespace
