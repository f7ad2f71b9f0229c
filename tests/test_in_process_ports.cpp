// In-process ports: a Bridge opened on an offered name talks to the object offered, through the
// library's own link and exchange. Here that object is the simulated bridge on a line in memory,
// as `kalo --sim` has it on Windows: the bus works, every name of the port shares one link, the
// port is one user's at a time, a far end gone is reported at once, and offers are checked.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <memory>

#include "kalo/Bridge.h"
#include "kalo/Error.h"
#include "kalo/InProcessPorts.h"
#include "kalo/SMBus.h"
#include "kalo/clsSerialPort_v100.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_simport/SimulatedPort.h"

namespace kalo::test {
namespace {

constexpr std::uint8_t kChip = 0x30;

template <class Call>
std::int32_t errorOf(Call&& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

class InProcessPorts : public ::testing::Test {
  protected:
    std::shared_ptr<sim::RegisterChipModel> chip = std::make_shared<sim::RegisterChipModel>();
    std::unique_ptr<sim::SimulatedBridge> simulated =
        sim::SimulatedBridge::Builder().withChip(chip, kChip).timeScale(0.01).inMemory().build();
    simport::SimulatedPort port{*simulated, "inprocess:tests"};
};

TEST_F(InProcessPorts, ABridgeOnTheNameDrivesTheSimulatedBusInMemory) {
    EXPECT_TRUE(simulated->devicePath().empty());  // no terminal anywhere
    Bridge bridge(port.name());
    SMBus smbus(bridge);
    smbus.writeWordData(kChip, 0x10, 0xBEEF);
    EXPECT_EQ(chip->reg(0x10), 0xEF);  // low byte first, as on a wire
    EXPECT_EQ(smbus.readWordData(kChip, 0x10), 0xBEEF);
    EXPECT_EQ(bridge.scan(), std::vector<std::uint8_t>{kChip});
    EXPECT_EQ(bridge.devicePath(), port.name());
}

TEST_F(InProcessPorts, ItsNamesShareOneLinkWhichTheThreadsPortCannotTakeToo) {
    MapCommunicationPort(43, port.name());
    {
        Bridge byName(port.name());
        Bridge byNumber(std::uint8_t{43});
        SMBus(byName).writeByteData(kChip, 0x20, 0x11);
        EXPECT_EQ(SMBus(byNumber).readByteData(kChip, 0x20), 0x11);
        clsSerialPort_v100 legacy;
        EXPECT_EQ(errorOf([&] { legacy.CommunicationPort_OpenByPortNumber(43); }),
                  SERIAL_PORT_IN_USE);
    }
    clsSerialPort_v100 legacy;  // free again once the Bridges ended
    legacy.CommunicationPort_OpenByPortNumber(43);
    EXPECT_EQ(errorOf([&] { Bridge refused(port.name()); }), SERIAL_PORT_IN_USE);
    legacy.CommunicationPort_Close();
    MapCommunicationPort(43, "");
}

TEST_F(InProcessPorts, AFarEndGoneIsReportedAtTheNextCallAndRefusedAtAnOpen) {
    Bridge bridge(port.name());
    EXPECT_TRUE(bridge.probe(kChip));
    simulated->hangUp();
    EXPECT_EQ(errorOf([&] { bridge.probe(kChip); }), SERIAL_DEVICE_DISCONNECTED);
    EXPECT_EQ(errorOf([&] { bridge.reopen(); }), SERIAL_CANNOT_OPEN);

    // Plugged in again: a new line, offered anew.
    simulated->reconnect();
    simport::SimulatedPort again(*simulated, "inprocess:tests-again");
    Bridge fresh(again.name());
    EXPECT_TRUE(fresh.probe(kChip));
}

// A far end that is never there, for the offers' own checks.
struct Absent final : InProcessPort {
    bool write(std::span<const std::uint8_t>) override { return false; }
    std::size_t waiting() override { return 0; }
    std::size_t read(std::span<std::uint8_t>) override { return 0; }
    void waitReadable(std::chrono::steady_clock::time_point) override {}
    void discardInput() override {}
    bool connected() override { return false; }
};

TEST(InProcessPortOffers, NamesPortsAndOpensAreChecked) {
    auto absent = std::make_shared<Absent>();
    for (const char* name : {"", "sim", "inprocess:", "COM7", "/dev/ttyUSB0"})
        EXPECT_EQ(errorOf([&] { InProcessPortOffer offer(name, absent); }), SERIAL_INVALID_SETTING)
            << name;
    EXPECT_EQ(errorOf([] { InProcessPortOffer offer("inprocess:null", nullptr); }),
              SERIAL_INVALID_SETTING);
    {
        InProcessPortOffer offer("inprocess:once", absent);
        EXPECT_EQ(errorOf([&] { InProcessPortOffer twice("inprocess:once", absent); }),
                  SERIAL_INVALID_SETTING);
        // Offered, but its line is down.
        EXPECT_EQ(errorOf([] { Bridge down("inprocess:once"); }), SERIAL_CANNOT_OPEN);
    }
    try {
        Bridge withdrawn("inprocess:once");
        ADD_FAILURE() << "a withdrawn offer opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), SERIAL_CANNOT_OPEN);
        EXPECT_NE(e.description().find("no port of this process is offered"), std::string::npos)
            << e.description();
    }
}

}  // namespace
}  // namespace kalo::test

#endif
