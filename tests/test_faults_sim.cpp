// A misbehaving bridge, end to end: each fault ends with the right error or result, and the
// exchange after it starts clean.

#if KALO_HAVE_SIM

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "kalo/kalo.h"
#include "kalo_sim/kalo_sim.h"
#include "support/Expectations.h"

namespace kalo::test {
namespace {

using namespace std::chrono_literals;
using sim::Fault;

constexpr std::uint8_t kPort = 43;

// Runs the real drivers over a serial port number that is mapped to the simulated bridge's device
// path. The mapping is made in the constructor because SetUp opens the port by that number.
class FaultyBridge : public ::testing::Test {
  protected:
    FaultyBridge()
        : bridge(sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.01).build()) {
        MapCommunicationPort(kPort, bridge->devicePath());
    }
    ~FaultyBridge() override { MapCommunicationPort(kPort, ""); }
    void SetUp() override {
        serialPort.CommunicationPort_OpenByPortNumber(kPort);
        bridge->chip<sim::Pcf8574aModel>(0x38).setExternalLevels(0xFF);
    }

    /// A whole driver transaction that must come through untouched after a fault.
    void expectCleanRead() {
        bus.BusReset();
        EXPECT_EQ(expander.PCF8574A_Port(), bridge->chip<sim::Pcf8574aModel>(0x38).pinLevels());
    }

    // Declared first, so destroyed last: the bridge outlives the serial port and the drivers that
    // talk to it.
    std::unique_ptr<sim::SimulatedBridge> bridge;
    clsSerialPort_v100 serialPort;
    clsVantor_v100 bus;
    clsPCF8574A_v100 expander;
};

struct FaultCase {
    const char* what;
    Fault fault;
    std::int32_t number;  // the error the PCF8574A port read ends with
};

TEST_F(FaultyBridge, EachFaultEndsWithItsErrorAndTheNextExchangeStartsClean) {
    // Most faults are tied to a command byte: 0x80 START, 0x91 send, 0xA2 receive, 0x82 STOP. A
    // stray byte ahead of the reply is taken for the status, so 0xEE before a START's answer reads
    // as a failed START. nackByte names the byte sent on the bus instead: 0x71 is address 0x38
    // shifted left by one, plus the read bit.
    const FaultCase cases[] = {
        {"stray bytes before the status of a receive", Fault::strayBeforeReply(0xA2, {0x5A, 0x3C}),
         RECEIVE_BYTE_FAILED},
        {"stray byte before the status of a START", Fault::strayBeforeReply(0x80, {0xEE}),
         START_CONDITION_FAILED},
        {"a receive answered with its status only", Fault::cutReply(0xA2),
         SERIAL_COMMUNICATION_TIMEOUT},
        {"a send whose acknowledge code is late", Fault::delayReply(0x91, 400ms),
         SERIAL_COMMUNICATION_TIMEOUT},
        {"a STOP never answered", Fault::noReply(0x82), SERIAL_COMMUNICATION_TIMEOUT},
        {"the address not acknowledged", Fault::nackByte(0x71), SLAVE_DID_NOT_ACKNOWLEDGE},
        {"the bridge fails the START", Fault::failStatus(0x80, 0x09), START_CONDITION_FAILED},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        bridge->inject(c.fault);
        EXPECT_TRUE(raises([&] { expander.PCF8574A_Port(); }, c.number,
                           "clsPCF8574A_v100: Property Get PCF8574A_Port"));
        std::this_thread::sleep_for(200ms);  // let a late reply arrive, to be discarded
        // The clean read comes before clearFaults, so it passes only if the fault was used up by
        // the exchange it hit. A START that kept failing would break this read too.
        expectCleanRead();
        bridge->clearFaults();
    }
}

TEST_F(FaultyBridge, AHangUpIsReportedAtOnceAndReopeningAfterReconnectWorks) {
    bridge->inject(Fault::hangUp(0xA2));
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(raises([&] { expander.PCF8574A_Port(); }, SERIAL_DEVICE_DISCONNECTED,
                       "clsPCF8574A_v100: Property Get PCF8574A_Port"));
    // The bound tells a detected hang-up from one that is merely waited out as a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 200ms);
    // The port stays unusable after the first report: later calls fail the same way until it is
    // opened again.
    EXPECT_TRUE(raises([&] { bus.StartCondition(); }, SERIAL_DEVICE_DISCONNECTED,
                       "clsVantor_v100: StartCondition"));

    // The order matters: reconnect first, then map the number to the path the bridge has now, then
    // open. The open takes no number and relies on the one chosen in SetUp.
    bridge->reconnect();
    MapCommunicationPort(kPort, bridge->devicePath());
    serialPort.CommunicationPort_OpenExistingPort();
    expectCleanRead();
}

// If any of the injected bytes were left in the input, the next command would take it for its
// status, and the clean read would fail.
TEST_F(FaultyBridge, SoftwareResetDiscardsWhatTheRestartingBridgeSays) {
    bridge->inject(Fault::strayAfterReset({0x56, 0x31, 0x2E, 0x30}, 50ms));
    bus.SoftwareReset();
    expectCleanRead();
}

TEST_F(FaultyBridge, AnEepromThatStaysBusyEndsTheWriteWithItsError) {
    bridge->chip<sim::Eeprom24xx00Model>(0x50).holdBusy(true);
    cls24xx00_v100 eeprom;
    // Held busy, the chip refuses its address at once.
    EXPECT_TRUE(raises([&] { eeprom.Byte_Write(3, 0x42); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "cls24xx00_v100: Byte_Write"));
    // The same driver object is used again without a reset, so a refused write must leave both it
    // and the bus ready for the next transaction.
    bridge->chip<sim::Eeprom24xx00Model>(0x50).holdBusy(false);
    eeprom.Byte_Write(3, 0x42);
    EXPECT_EQ(eeprom.Byte_Read(3), 0x42);
}

}  // namespace
}  // namespace kalo::test

#endif
