// The DS1631 driver's transactions, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kalo/clsDS1631_v100.h"
#include "support/BusFixture.h"
#include "support/ThermometerScripts.h"

namespace kalo::test {
namespace {

using namespace std::chrono_literals;

// Script pieces for the chip at the default address (write 0x90, read 0x91).
void command(ScriptedBridge& b, std::uint8_t c) {
    // Four steps: START, address, command byte and STOP. The step numbers in kOperations count on
    // this length.
    b.start().send(0x90).send(c).stop();
}
// Seven steps, with a repeated START between the command byte and the read address, so whatever a
// script queues after it begins at step 7.
void configurationRead(ScriptedBridge& b, std::uint8_t value) {
    oneByteRead(b, 0xAC, value);
}
// Five steps, the last being the STOP from which the EEPROM pause is measured. Queued right after
// a configuration read, it covers steps 7 to 11.
void configurationWrite(ScriptedBridge& b, std::uint8_t value) {
    oneByteWrite(b, 0xAC, value);
}

// Gives a test one bridge and one driver for its whole run. The driver is never handed the port:
// it reaches the bridge through the port that serialPort opens, which both classes share.
class DS1631Wire : public ::testing::Test {
  protected:
    // The chip member already exists when this runs, so its constructor has to get by without an
    // open port.
    void SetUp() override { serialPort.CommunicationPort_OpenByPortNumber(bridge.port()); }

    // Declared first and so destroyed last: the port and the driver are gone before the bridge
    // they talk to.
    ScriptedBridge bridge;
    clsSerialPort_v100 serialPort;
    clsDS1631_v100 chip;
};

// One row of the transaction test. The script is queued on the bridge first, then run makes the
// driver produce the traffic that has to match it.
struct Operation {
    const char* name;
    std::function<void(ScriptedBridge&)> script;
    std::function<void(clsDS1631_v100&)> run;  // runs the operation and checks its result
    // A 100 ms pause must follow the reply of this step (0-based; -1 for none), before the step
    // `resumeStep` starts, or before the operation returns if that is -1.
    int pauseAfterStep = -1;
    // Used when the pause lies between two transactions of one operation, as when a configuration
    // write is followed by a start command.
    int resumeStep = -1;
};

// Covers each command, read and write with the exact bytes expected. Thresholds are sent as
// degrees Celsius times 256, high byte first: 25.3 * 256 = 6476.8 is rounded to 6477, which is
// 0x194D. A Fahrenheit argument is converted first, so 77 becomes 25 and is sent as 0x1900. Rows
// that write EEPROM also give the step number of the STOP after which the driver has to wait.
const Operation kOperations[] = {
    {"TemperatureConversion_Start", [](ScriptedBridge& b) { command(b, 0x51); },
     [](clsDS1631_v100& c) { c.TemperatureConversion_Start(); }},
    {"TemperatureConversion_Stop", [](ScriptedBridge& b) { command(b, 0x22); },
     [](clsDS1631_v100& c) { c.TemperatureConversion_Stop(); }},
    {"SoftwarePowerOnReset", [](ScriptedBridge& b) { command(b, 0x54); },
     [](clsDS1631_v100& c) { c.SoftwarePowerOnReset(); }},
    {"SoftwarePowerOnReset, command byte not acknowledged",
     [](ScriptedBridge& b) { b.start().send(0x90).sendNack(0x54).stop(); },
     [](clsDS1631_v100& c) { c.SoftwarePowerOnReset(); }},
    {"Register_Configuration get", [](ScriptedBridge& b) { configurationRead(b, 0x8C); },
     [](clsDS1631_v100& c) { EXPECT_EQ(c.Register_Configuration(), 0x8C); }},
    {"Register_Configuration get twice reads the chip twice",
     [](ScriptedBridge& b) {
         // The two replies differ, so a driver that kept the first value and returned it again
         // would fail the second check.
         configurationRead(b, 0x8C);
         configurationRead(b, 0x0D);
     },
     [](clsDS1631_v100& c) {
         // The value comes back whole, with bit 7 still set, not cut down to the writable bits.
         EXPECT_EQ(c.Register_Configuration(), 0x8C);
         EXPECT_EQ(c.Register_Configuration(), 0x0D);
     }},
    {"Register_Configuration let, 1SHOT read as 0",
     [](ScriptedBridge& b) {
         // Bit 0 of 0x8C is clear, so the driver goes straight to the write and sends neither a
         // stop nor a start command. The read is steps 0 to 6 and the write 7 to 11, hence the
         // pause after step 11.
         configurationRead(b, 0x8C);
         configurationWrite(b, 0x0C);
     },
     [](clsDS1631_v100& c) { c.Register_Configuration(0x0C); }, 11},
    {"Register_Configuration let, 1SHOT read as 1: stop, write, pause, start",
     [](ScriptedBridge& b) {
         // Bit 0 of 0x0D is set, which selects the long path. The read takes steps 0 to 6, the
         // stop command 7 to 10, the write 11 to 15 and the start command 16 to 19. The pause
         // therefore has to fall between the reply to step 15 and the arrival of step 16; a pause
         // after the start command would not satisfy this row.
         configurationRead(b, 0x0D);
         command(b, 0x22);
         configurationWrite(b, 0x0C);
         command(b, 0x51);
     },
     [](clsDS1631_v100& c) { c.Register_Configuration(0x0C); }, 15, 16},
    {"Register_Configuration let: the decision rests on the value read, not the one written",
     [](ScriptedBridge& b) {
         // The value read has bit 0 clear while the value written has it set. A driver that tested
         // the new value would send a stop command here and leave the script. The 0xFF also shows
         // that the value is written without a mask.
         configurationRead(b, 0x00);
         configurationWrite(b, 0xFF);
     },
     [](clsDS1631_v100& c) { c.Register_Configuration(0xFF); }, 11},
    {"Register_Temperature_Read", [](ScriptedBridge& b) { twoByteRead(b, 0xAA, 0x19, 0x10); },
     [](clsDS1631_v100& c) {
         // 0x1910 is 6416, and 6416 / 256 = 25.0625. In Fahrenheit that is 25.0625 * 1.8 + 32 =
         // 77.1125.
         expectTemperature(c.Register_Temperature_Read(), 0x19, 0x10, 25.0625, "25.0625",
                           "77.1125");
     }},
    {"Register_Temperature_Read, negative",
     [](ScriptedBridge& b) { twoByteRead(b, 0xAA, 0xE6, 0x90); },
     [](clsDS1631_v100& c) {
         // The two bytes form a signed number: 0xE690 is 59024, less 65536 gives -6512, and -6512
         // / 256 = -25.4375.
         expectTemperature(c.Register_Temperature_Read(), 0xE6, 0x90, -25.4375, "-25.4375",
                           "-13.7875");
     }},
    {"Register_TH_Read", [](ScriptedBridge& b) { twoByteRead(b, 0xA1, 0x0F, 0x00); },
     [](clsDS1631_v100& c) {
         // A whole number of degrees still has one decimal in the text: 15 gives "15.0".
         expectTemperature(c.Register_TH_Read(), 0x0F, 0x00, 15, "15.0", "59.0");
     }},
    {"Register_TL_Read", [](ScriptedBridge& b) { twoByteRead(b, 0xA2, 0xFF, 0xF0); },
     [](clsDS1631_v100& c) {
         // 0xFFF0 is -16, and -16 / 256 = -0.0625. A value between -1 and 0 shows that the sign
         // survives although the whole part is zero.
         expectTemperature(c.Register_TL_Read(), 0xFF, 0xF0, -0.0625, "-0.0625", "31.8875");
     }},
    {"Register_TH_Write(30, Celsius)", [](ScriptedBridge& b) { twoByteWrite(b, 0xA1, 0x1E, 0x00); },
     [](clsDS1631_v100& c) { c.Register_TH_Write(30, true); }, 5},
    {"Register_TL_Write(77, Fahrenheit)",
     [](ScriptedBridge& b) { twoByteWrite(b, 0xA2, 0x19, 0x00); },
     [](clsDS1631_v100& c) { c.Register_TL_Write(77, false); }, 5},
    {"Register_TH_Write(200, Celsius) is clamped to 125",
     [](ScriptedBridge& b) { twoByteWrite(b, 0xA1, 0x7D, 0x00); },
     [](clsDS1631_v100& c) { c.Register_TH_Write(200, true); }, 5},
    {"Register_TL_Write(25.3, Celsius) keeps 1/256 degC",
     [](ScriptedBridge& b) { twoByteWrite(b, 0xA2, 0x19, 0x4D); },
     [](clsDS1631_v100& c) { c.Register_TL_Write(25.3, true); }, 5},
};

// A scripted bridge with the port open on it and a driver: a fresh one for each case, so that
// step numbers count from the case's first step.
struct Rig {
    // Runs after the members are constructed, so the bridge already has a port to open.
    Rig() { serialPort.CommunicationPort_OpenByPortNumber(bridge.port()); }
    ScriptedBridge bridge;
    clsSerialPort_v100 serialPort;
    clsDS1631_v100 chip;
};

// Each case is played on its own Rig: queue the script, run the operation, check that the script
// was used up, then measure the gaps between the bridge's replies and the driver's next requests.
// The pause is judged by where it falls as well as by its length.
TEST(DS1631Transactions, EachOperationSendsItsTransactionsExactlyAndPausesAfterEepromWrites) {
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.name);
        Rig rig;
        op.script(rig.bridge);
        op.run(rig.chip);
        // Taken before finish() so that time spent in finish() is not counted as a pause of the
        // driver.
        const Clock::time_point returned = Clock::now();
        // An ASSERT, because the timing below looks up steps by number and means nothing if the
        // steps did not all take place. A failure here ends the test without running the remaining
        // cases.
        ASSERT_TRUE(rig.bridge.finish());
        // The longest gap over the whole case, from its first event up to the return of the
        // operation.
        const double longest = longestHostPause(rig.bridge.events(), 0, returned).count();
        if (op.pauseAfterStep < 0) {
            // Not even one pause (SoftwarePowerOnReset writes no EEPROM).
            EXPECT_LT(longest, 100.0);
            continue;
        }
        // The conversion to an unsigned index is valid here because the negative case has already
        // left through continue.
        const auto stop = static_cast<std::size_t>(op.pauseAfterStep);
        // The end of the pause is either the return of the operation or the arrival of the step
        // that resumes the traffic. For the row with 15 and 16 it is the START of the start
        // command.
        const Clock::time_point next =
            op.resumeStep < 0
                ? returned
                : rig.bridge.requestArrivedAt(static_cast<std::size_t>(op.resumeStep));
        // One pause of 100 ms: at least that, and less than two.
        const double pause = millisecondsBetween(rig.bridge.replySentAt(stop), next);
        EXPECT_GE(pause, 100.0);
        EXPECT_LT(pause, 200.0);
        // Applies to the gaps in the whole operation, so a wait of 200 ms or more elsewhere fails
        // too.
        EXPECT_LT(longest, 200.0);
    }
}

// Walks through the accepted addresses with a full read at each one, then tries values outside the
// range and checks that the last accepted address stays in force.
TEST_F(DS1631Wire, TheAddressSelectsTheChipWithinItsRangeAndSendsNothing) {
    EXPECT_EQ(chip.DeviceAddress(), 0x48);
    // The loop variable reaches 0x50 after the last pass, which a byte holds, so the loop ends.
    for (std::uint8_t address = 0x48; address <= 0x4F; ++address) {
        SCOPED_TRACE(address);
        chip.DeviceAddress(address);
        EXPECT_EQ(chip.DeviceAddress(), address);
        // The seven-bit address moves up one bit to make the write byte, and the read byte has bit
        // 0 set as well: 0x48 gives 0x90 and 0x91, 0x4F gives 0x9E and 0x9F.
        const auto write = static_cast<std::uint8_t>(address * 2);
        // Queued only after the address has been set, so the setter itself has no traffic scripted
        // for it.
        bridge.start()
            .send(write)
            .send(0xAA)
            .restart()
            .send(static_cast<std::uint8_t>(write | 1))
            .receiveAck(0x19)
            .receiveNack(0x00)
            .stop();
        // 0x1900 is 25 * 256.
        EXPECT_EQ(chip.Register_Temperature_Read().dblTemperature_degC, 25.0);
        EXPECT_TRUE(bridge.finish());
    }
    // 0x47 and 0x50 are the nearest values on either side of the range; 0x80 and 0xFF no longer
    // fit in seven bits.
    for (int refused : {0x47, 0x50, 0x00, 0x08, 0x80, 0xFF}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(raises([&] { chip.DeviceAddress(static_cast<std::uint8_t>(refused)); },
                           ILLEGAL_DEVICE_ADDRESS, "clsDS1631_v100: Property Let DeviceAddress"));
        // 0x4F is left over from the last pass of the loop above. A refused value must not replace
        // it.
        EXPECT_EQ(chip.DeviceAddress(), 0x4F);
    }
    // The refused addresses changed neither address byte.
    bridge.start().send(0x9E).send(0x51).stop();
    chip.TemperatureConversion_Start();
}

// One row of the failure test: a script that breaks off at some step, the call that runs into it,
// and the error the caller has to see.
struct Failure {
    const char* name;
    std::function<void(ScriptedBridge&)> script;
    std::function<void(clsDS1631_v100&)> run;
    // The error number expected, whichever layer detected the failure.
    std::int32_t number;
    // The error source expected: the public operation called, not an inner helper or the bus
    // master.
    const char* source;
};

// A byte that is not acknowledged is followed by a bus reset in place of a STOP, and nothing of
// the operation comes after it. Each script ends where the driver has to give up, so a further
// command would have no step to match.
const Failure kFailures[] = {
    {"address of the start command", [](ScriptedBridge& b) { b.start().sendNack(0x90).busReset(); },
     [](clsDS1631_v100& c) { c.TemperatureConversion_Start(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: TemperatureConversion_Start"},
    {"the stop command byte",
     [](ScriptedBridge& b) { b.start().send(0x90).sendNack(0x22).busReset(); },
     [](clsDS1631_v100& c) { c.TemperatureConversion_Stop(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: TemperatureConversion_Stop"},
    {"address of the power-on reset",
     [](ScriptedBridge& b) { b.start().sendNack(0x90).busReset(); },
     [](clsDS1631_v100& c) { c.SoftwarePowerOnReset(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: SoftwarePowerOnReset"},
    {"configuration command of a configuration read",
     [](ScriptedBridge& b) { b.start().send(0x90).sendNack(0xAC).busReset(); },
     [](clsDS1631_v100& c) { c.Register_Configuration(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: Property Get Register_Configuration"},
    {"read address of a configuration read",
     [](ScriptedBridge& b) { b.start().send(0x90).send(0xAC).restart().sendNack(0x91).busReset(); },
     [](clsDS1631_v100& c) { c.Register_Configuration(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: Property Get Register_Configuration"},
    {"the read of a configuration write: nothing is written",
     [](ScriptedBridge& b) { b.start().send(0x90).sendNack(0xAC).busReset(); },
     [](clsDS1631_v100& c) { c.Register_Configuration(0x0C); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: Property Let Register_Configuration"},
    {"the stop command of a configuration write: not written, not restarted",
     [](ScriptedBridge& b) {
         // Bit 0 is set in the value read, so the driver has to stop conversions before writing.
         // With the stop command refused, neither the write nor the start command may follow.
         configurationRead(b, 0x0D);
         b.start().sendNack(0x90).busReset();
     },
     [](clsDS1631_v100& c) { c.Register_Configuration(0x0C); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: Property Let Register_Configuration"},
    {"the value of a configuration write: conversions stay stopped",
     [](ScriptedBridge& b) {
         configurationRead(b, 0x0D);
         command(b, 0x22);
         // The stop command has gone through by now. The script has no 0x51 after this refusal, so
         // the driver must not try to restart conversions on its way out.
         b.start().send(0x90).send(0xAC).sendNack(0x0C).busReset();
     },
     [](clsDS1631_v100& c) { c.Register_Configuration(0x0C); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: Property Let Register_Configuration"},
    {"read address of a temperature read",
     [](ScriptedBridge& b) { b.start().send(0x90).send(0xAA).restart().sendNack(0x91).busReset(); },
     [](clsDS1631_v100& c) { c.Register_Temperature_Read(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: Register_Temperature_Read"},
    {"command of a TH read",
     [](ScriptedBridge& b) { b.start().send(0x90).sendNack(0xA1).busReset(); },
     [](clsDS1631_v100& c) { c.Register_TH_Read(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: Register_TH_Read"},
    {"address of a TL read", [](ScriptedBridge& b) { b.start().sendNack(0x90).busReset(); },
     [](clsDS1631_v100& c) { c.Register_TL_Read(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: Register_TL_Read"},
    {"LSB of a TH write: no STOP of the driver's own",
     [](ScriptedBridge& b) {
         // 30 degC is 0x1E00. The high byte is accepted and the low byte refused, so the failure
         // comes at the last data byte.
         b.start().send(0x90).send(0xA1).send(0x1E).sendNack(0x00).busReset();
     },
     [](clsDS1631_v100& c) { c.Register_TH_Write(30, true); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: Register_TH_Write"},
    {"MSB of a TL write",
     [](ScriptedBridge& b) { b.start().send(0x90).send(0xA2).sendNack(0x0A).busReset(); },
     [](clsDS1631_v100& c) { c.Register_TL_Write(10, true); }, SLAVE_DID_NOT_ACKNOWLEDGE,
     "clsDS1631_v100: Register_TL_Write"},
    // The bus master's own errors pass through without a bus reset.
    {"a failed START inside a TH read", [](ScriptedBridge& b) { b.start(0x05); },
     [](clsDS1631_v100& c) { c.Register_TH_Read(); }, START_CONDITION_FAILED,
     "clsDS1631_v100: Register_TH_Read"},
    {"a failed REPEATED START inside a configuration read",
     [](ScriptedBridge& b) { b.start().send(0x90).send(0xAC).restart(0x01); },
     [](clsDS1631_v100& c) { c.Register_Configuration(); }, REPEATED_START_CONDITION_FAILED,
     "clsDS1631_v100: Property Get Register_Configuration"},
    {"no reply to the restart command of a configuration write",
     [](ScriptedBridge& b) {
         // Bit 0 is set, so the operation gets as far as its last command: read, stop and write
         // succeed, and the START of the start command gets no answer.
         configurationRead(b, 0x01);
         command(b, 0x22);
         configurationWrite(b, 0x00);
         b.start().noReply();
     },
     [](clsDS1631_v100& c) { c.Register_Configuration(0x00); }, SERIAL_COMMUNICATION_TIMEOUT,
     "clsDS1631_v100: Property Let Register_Configuration"},
    {"a failed STOP after a TL write",
     [](ScriptedBridge& b) { b.start().send(0x90).send(0xA2).send(0x0A).send(0x00).stop(0x02); },
     [](clsDS1631_v100& c) { c.Register_TL_Write(10, true); }, STOP_CONDITION_FAILED,
     "clsDS1631_v100: Register_TL_Write"},
};

// The cases share one bridge and one driver, so each of them also shows that the failure before it
// left both usable.
TEST_F(DS1631Wire, AFailureEndsTheTransactionAndNamesThePublicOperation) {
    for (const Failure& f : kFailures) {
        SCOPED_TRACE(f.name);
        // Events pile up over the cases. Starting from this index keeps the gaps of earlier cases
        // out of the measurement.
        const std::size_t first = bridge.events().size();
        f.script(bridge);
        EXPECT_TRUE(raises([&] { f.run(chip); }, f.number, f.source));
        // Taken before finish(), which must not count towards the time the driver took.
        const Clock::time_point returned = Clock::now();
        EXPECT_TRUE(bridge.finish());
        // A failed write reports at once: the EEPROM pause follows only a write that went through.
        // (A timeout's own wait is a wait for a reply, not a pause after one.)
        if (f.number != SERIAL_COMMUNICATION_TIMEOUT) {
            EXPECT_LT(longestHostPause(bridge.events(), first, returned).count(), 100.0);
        }
    }
}

// Nothing is scripted, so the error has to be raised before the first START. NaN compares false
// with both limits, so clamping cannot be relied on to turn it into a valid threshold. Both units
// are tried, since Fahrenheit passes through a conversion first.
TEST_F(DS1631Wire, AThresholdThatIsNotANumberFailsBeforeAnyBusTraffic) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(raises([&] { chip.Register_TH_Write(nan, true); }, RUNTIME_NOT_A_NUMBER,
                       "clsDS1631_v100: Register_TH_Write"));
    EXPECT_TRUE(raises([&] { chip.Register_TL_Write(nan, false); }, RUNTIME_NOT_A_NUMBER,
                       "clsDS1631_v100: Register_TL_Write"));
    EXPECT_TRUE(bridge.finish());
}

// The port is shared by the objects that use it, and the end of a driver closes it for the others
// too. A second user of the bus makes that visible.
TEST(DS1631Lifetime, CreatingSendsNothingAndEndingClosesTheSharedPort) {
    ScriptedBridge bridge;
    clsSerialPort_v100 serialPort;
    serialPort.CommunicationPort_OpenByPortNumber(bridge.port());
    clsVantor_v100 bus;
    { clsDS1631_v100 chip; }
    // The driver's scope has ended, so a bus object that could have used the port a moment ago now
    // finds it closed.
    EXPECT_TRUE(raises([&] { bus.StartCondition(); }, SERIAL_PORT_NOT_OPEN,
                       "clsVantor_v100: StartCondition"));
    // No port number is passed: the number given to the earlier open call is still known.
    serialPort.CommunicationPort_OpenExistingPort();
    // Queued after the failed attempt above. The START that matches it is the first traffic the
    // bridge has to see, which shows that creating and ending the driver sent nothing.
    bridge.start();
    bus.StartCondition();
    EXPECT_TRUE(bridge.finish());
}

}  // namespace
}  // namespace kalo::test
