// Several Bridges on one device in one process share its link, whatever name each opened it by,
// and their transactions never interleave; the last one to end closes the device. The thread's
// shared port of the cls*_v100 classes still claims its device for itself.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "kalo/Bridge.h"
#include "kalo/Error.h"
#include "kalo/SMBus.h"
#include "kalo/clsSerialPort_v100.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::test {
namespace {

namespace fs = std::filesystem;
constexpr std::uint8_t kChip = 0x30;

class SharedLinks : public ::testing::Test {
  protected:
    SharedLinks()
        : chip(std::make_shared<sim::RegisterChipModel>()),
          simulated(sim::SimulatedBridge::Builder().withChip(chip, kChip).timeScale(0.01).build()) {
        // Another name of the same device, as a /dev/serial/by-id link is.
        folder = fs::temp_directory_path() / ("kalo-shared-links-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        link = (folder / "by-id-bridge").string();
        fs::remove(link);
        fs::create_symlink(simulated->devicePath(), link);
    }
    ~SharedLinks() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::shared_ptr<sim::RegisterChipModel> chip;
    std::unique_ptr<sim::SimulatedBridge> simulated;
    fs::path folder;
    std::string link;
};

TEST_F(SharedLinks, BridgesOnOneDeviceByAnyNameShareItsLink) {
    auto first = std::make_unique<Bridge>(simulated->devicePath());
    Bridge second(link);
    MapCommunicationPort(41, simulated->devicePath());
    Bridge third(std::uint8_t{41});
    MapCommunicationPort(41, "");
    SMBus(*first).writeByteData(kChip, 0x10, 0x11);
    SMBus(second).writeByteData(kChip, 0x11, 0x22);
    EXPECT_EQ(SMBus(third).readByteData(kChip, 0x10), 0x11);
    EXPECT_EQ(second.devicePath(), link);  // each keeps the name it was given

    first.reset();  // the others go on
    EXPECT_EQ(SMBus(second).readByteData(kChip, 0x11), 0x22);
    third.reopen();  // the device's link, for both
    EXPECT_EQ(SMBus(second).readByteData(kChip, 0x10), 0x11);
}

TEST_F(SharedLinks, TransactionsFromManyBridgesOnManyThreadsNeverInterleave) {
    // Each thread writes its own register through a Bridge of its own and reads it back; a
    // transaction cut by another's would read another thread's value or fail.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (std::uint8_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Bridge bridge(t % 2 ? link : simulated->devicePath());
            SMBus smbus(bridge);
            for (std::uint8_t i = 0; i < 25; ++i) {
                auto value = static_cast<std::uint8_t>(t * 50 + i);
                smbus.writeByteData(kChip, static_cast<std::uint8_t>(0x40 + t), value);
                if (smbus.readByteData(kChip, static_cast<std::uint8_t>(0x40 + t)) != value)
                    ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SharedLinks, TheLastBridgeClosesTheDeviceAndTheThreadsPortStillClaimsItsOwn) {
    MapCommunicationPort(42, link);
    {
        Bridge one(simulated->devicePath());
        Bridge two(link);
        clsSerialPort_v100 legacy;
        try {
            legacy.CommunicationPort_OpenByPortNumber(42);
            ADD_FAILURE() << "the thread's port opened a device the Bridges hold";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), SERIAL_PORT_IN_USE);
        }
    }
    {
        clsSerialPort_v100 legacy;  // the device is free again
        legacy.CommunicationPort_OpenByPortNumber(42);
        try {
            Bridge refused(simulated->devicePath());
            ADD_FAILURE() << "a Bridge shared the thread's port";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), SERIAL_PORT_IN_USE);
        }
        legacy.CommunicationPort_Close();
    }
    MapCommunicationPort(42, "");
    Bridge again(link);
    EXPECT_TRUE(again.probe(kChip));
}

}  // namespace
}  // namespace kalo::test

#endif
