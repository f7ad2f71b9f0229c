// The ADS1100 driver's transactions, byte for byte against a scripted bridge.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kalo/clsADS1100_v100.h"
#include "kalo/clsSerialPort_v100.h"
#include "support/Expectations.h"
#include "support/ScriptedBridge.h"

namespace kalo::detail {
// Reaches the driver's private field procedures, which the public operations call with their
// four defined values only.
struct ADS1100Internals {
    // A call through here skips the public operation, so an error carries the private procedure's
    // own name as its source.
    static void SetGain(clsADS1100_v100& adc, ADS1100_GAIN gain) { adc.SetGain(gain); }
    static void SetSamplingRate(clsADS1100_v100& adc, ADS1100_SAMPLING_RATE rate) {
        adc.SetSamplingRate(rate);
    }
    static ADS1100_REGISTERS ReadAllRegisters(clsADS1100_v100& adc) {
        return adc.ReadAllRegisters();
    }
};
}  // namespace kalo::detail

namespace kalo::test {
namespace {

using detail::ADS1100Internals;

// Each test first scripts the exchange it expects, then calls the driver, then asks finish()
// whether the script was met. The order matters: the bridge can only answer steps that are already
// scripted when the driver's bytes arrive.
class ADS1100Wire : public ::testing::Test {
  protected:
    // The driver is handed no port. It is constructed with the fixture, before this call opens the
    // line, so its constructor has to manage without an open port.
    void SetUp() override { serialPort.CommunicationPort_OpenByPortNumber(bridge.port()); }

    // One read of all three registers at the default address.
    void chipReads(std::uint8_t msb, std::uint8_t lsb, std::uint8_t configuration,
                   std::uint8_t readAddress = 0x91) {
        // The first two bytes are acknowledged to ask for more; the NACK on the third tells the
        // chip that the read is over. 0x91 is the default address 0x48 shifted left by one, plus
        // the read bit.
        bridge.start()
            .send(readAddress)
            .receiveAck(msb)
            .receiveAck(lsb)
            .receiveNack(configuration)
            .stop();
    }
    // A write is the address byte and the configuration byte, with no pointer byte between them.
    // 0x90 is 0x48 shifted left by one, with the read bit clear.
    void chipIsWritten(std::uint8_t configuration, std::uint8_t writeAddress = 0x90) {
        bridge.start().send(writeAddress).send(configuration).stop();
    }

    // Members are destroyed in reverse order, so the bridge outlives both the serial port and the
    // driver that talk to it.
    ScriptedBridge bridge;
    clsSerialPort_v100 serialPort;
    clsADS1100_v100 adc;
};

// Three different values show that the bytes land in the right fields: output MSB, output LSB,
// then configuration.
TEST_F(ADS1100Wire, ReadingTakesThreeBytesWithNoPointerByte) {
    chipReads(0x12, 0x34, 0x8C);
    ADS1100_REGISTERS r = ADS1100Internals::ReadAllRegisters(adc);
    EXPECT_EQ(r.bytADS1100_Output_MSB, 0x12);
    EXPECT_EQ(r.bytADS1100_Output_LSB, 0x34);
    EXPECT_EQ(r.bytADS1100_Configuration, 0x8C);
    EXPECT_TRUE(bridge.finish());
}

// The output is put together as an unsigned number: 0x80 and 0x00 give 32768, not -32768. Busy is
// bit 7 set, while continuous mode is bit 4 clear, so 0x0C counts as continuous and 0x1C does not.
TEST_F(ADS1100Wire, EachQueryIsOneFullRead) {
    struct Query {
        const char* name;
        std::uint8_t msb, lsb, configuration;
        std::function<std::int32_t(clsADS1100_v100&)> run;
        std::int32_t result;
    };
    const Query queries[] = {
        {"Register_Configuration", 0x00, 0x00, 0x8C,
         [](clsADS1100_v100& a) { return std::int32_t{a.Register_Configuration()}; }, 0x8C},
        {"ADC_OutputResult 1", 0x00, 0x01, 0x8C,
         [](clsADS1100_v100& a) { return a.ADC_OutputResult(); }, 1},
        {"ADC_OutputResult 32768", 0x80, 0x00, 0x8C,
         [](clsADS1100_v100& a) { return a.ADC_OutputResult(); }, 32768},
        {"ADC_OutputResult 65535", 0xFF, 0xFF, 0x8C,
         [](clsADS1100_v100& a) { return a.ADC_OutputResult(); }, 65535},
        {"ConversionIsInProgress 0x8C", 0x00, 0x00, 0x8C,
         [](clsADS1100_v100& a) { return std::int32_t{a.ConversionIsInProgress()}; }, 1},
        {"ConversionIsInProgress 0x0C", 0x00, 0x00, 0x0C,
         [](clsADS1100_v100& a) { return std::int32_t{a.ConversionIsInProgress()}; }, 0},
        {"ModeIsContinuousConversion 0x0C", 0x00, 0x00, 0x0C,
         [](clsADS1100_v100& a) { return std::int32_t{a.ModeIsContinuousConversion()}; }, 1},
        {"ModeIsContinuousConversion 0x1C", 0x00, 0x00, 0x1C,
         [](clsADS1100_v100& a) { return std::int32_t{a.ModeIsContinuousConversion()}; }, 0},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(q.name);
        chipReads(q.msb, q.lsb, q.configuration);
        EXPECT_EQ(q.run(adc), q.result);
        // Checked inside the loop, so that a missing or extra read is reported under the query
        // that caused it.
        EXPECT_TRUE(bridge.finish());
    }
}

// The driver must not keep a copy of the configuration: the chip changes bit 7 by itself, and a
// remembered 0x8C would hide the end of a conversion.
TEST_F(ADS1100Wire, TwoReadsInARowAskTheChipTwice) {
    chipReads(0, 0, 0x8C);
    chipReads(0, 0, 0x0C);
    EXPECT_EQ(adc.Register_Configuration(), 0x8C);
    EXPECT_EQ(adc.Register_Configuration(), 0x0C);
    EXPECT_TRUE(bridge.finish());
}

// The value is masked with 0x9F, so 0xFF goes out as 0x9F and 0x60 as 0x00. No read is scripted,
// because the caller replaces the whole byte.
TEST_F(ADS1100Wire, AConfigurationWriteClearsBits6And5) {
    struct Case {
        std::uint8_t value, sent;
    };
    for (const Case& c : {Case{0xFF, 0x9F}, Case{0x60, 0x00}, Case{0x8C, 0x8C}, Case{0x13, 0x13}}) {
        SCOPED_TRACE(testing::Message() << "value 0x" << std::hex << int(c.value));
        chipIsWritten(c.sent);
        adc.Register_Configuration(c.value);
        EXPECT_TRUE(bridge.finish());
    }
}

// Every field operation reads the configuration, changes its field and writes it back, bits 6
// and 5 cleared and every other bit (bit 7 included) as read.
TEST_F(ADS1100Wire, FieldOperationsReadModifyWrite) {
    struct Case {
        const char* name;
        void (clsADS1100_v100::*operation)();
        std::uint8_t read, written;
    };
    // Worked through for the reserved bits: 0x7C loses bits 6 and 5 to give 0x1C, and gain code 1
    // makes it 0x1D. Likewise 0xE0 becomes 0x80, and setting bit 4 gives 0x90.
    const Case cases[] = {
        {"SetGainTo_1", &clsADS1100_v100::SetGainTo_1, 0x8F, 0x8C},
        {"SetGainTo_2", &clsADS1100_v100::SetGainTo_2, 0x8C, 0x8D},
        {"SetGainTo_4", &clsADS1100_v100::SetGainTo_4, 0x8D, 0x8E},
        {"SetGainTo_8", &clsADS1100_v100::SetGainTo_8, 0x0C, 0x0F},
        {"SetSampleRateTo_8_SPS", &clsADS1100_v100::SetSampleRateTo_8_SPS, 0x00, 0x0C},
        {"SetSampleRateTo_16_SPS", &clsADS1100_v100::SetSampleRateTo_16_SPS, 0x0C, 0x08},
        {"SetSampleRateTo_32_SPS", &clsADS1100_v100::SetSampleRateTo_32_SPS, 0x0C, 0x04},
        {"SetSampleRateTo_128_SPS", &clsADS1100_v100::SetSampleRateTo_128_SPS, 0x8C, 0x80},
        {"ConfigurationBit_SC_Set", &clsADS1100_v100::ConfigurationBit_SC_Set, 0x0C, 0x1C},
        {"ConfigurationBit_ST_BSY_Set", &clsADS1100_v100::ConfigurationBit_ST_BSY_Set, 0x1C, 0x9C},
        {"ConfigurationBit_SC_Clear", &clsADS1100_v100::ConfigurationBit_SC_Clear, 0x9C, 0x8C},
        {"Conversion_Start", &clsADS1100_v100::Conversion_Start, 0x13, 0x93},
        // Reserved bits read as 1 (a faulty chip or line) are still written as 0.
        {"SetGainTo_2 reserved bits", &clsADS1100_v100::SetGainTo_2, 0x7C, 0x1D},
        {"ConfigurationBit_SC_Set reserved bits", &clsADS1100_v100::ConfigurationBit_SC_Set, 0xE0,
         0x90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output bytes differ from every configuration in the table, so a driver that modified
        // the wrong byte of the three would write back a wrong value.
        chipReads(0x55, 0xAA, c.read);
        chipIsWritten(c.written);
        (adc.*c.operation)();
        EXPECT_TRUE(bridge.finish());
    }
}

// The seven-bit address is shifted left by one and the read bit added: 0x4F gives 0x9E for writing
// and 0x9F for reading. A field operation uses both, so one call checks the pair.
TEST_F(ADS1100Wire, TheDeviceAddressSelectsBothAddressBytes) {
    EXPECT_EQ(adc.DeviceAddress(), 0x48);
    chipIsWritten(0x0C, 0x90);
    adc.Register_Configuration(0x0C);

    adc.DeviceAddress(0x4F);
    EXPECT_EQ(adc.DeviceAddress(), 0x4F);
    chipReads(0, 0, 0x0C, 0x9F);
    chipIsWritten(0x0F, 0x9E);
    adc.SetGainTo_8();
    EXPECT_TRUE(bridge.finish());
}

TEST_F(ADS1100Wire, AnAddressOutsideTheRangeIsRefusedAndChangesNothing) {
    // An address other than the default, so that a refused call which fell back to 0x48 would be
    // noticed.
    adc.DeviceAddress(0x4A);
    // 0x47 and 0x50 lie directly outside the accepted range, next to 0x48 and 0x4F, and catch a
    // limit that is off by one.
    for (int bad : {0x47, 0x50, 0x00, 0x20, 0xFF}) {
        SCOPED_TRACE(int(bad));
        EXPECT_TRUE(raises([&] { adc.DeviceAddress(static_cast<std::uint8_t>(bad)); },
                           ILLEGAL_DEVICE_ADDRESS, "clsADS1100_v100: Property Let DeviceAddress"));
        EXPECT_EQ(adc.DeviceAddress(), 0x4A);
    }
    adc.DeviceAddress(0x48);
    EXPECT_EQ(adc.DeviceAddress(), 0x48);
    // Nothing went on the wire; the next read still uses the last good address.
    chipReads(0, 0, 0x8C, 0x91);
    EXPECT_EQ(adc.Register_Configuration(), 0x8C);
    EXPECT_TRUE(bridge.finish());
}

// All these operations begin with the same read, yet the error must name the public operation that
// the caller used, not a shared helper. The Property Get prefix belongs to the two readable
// properties.
TEST_F(ADS1100Wire, ANackOnTheReadAddressResetsTheBusUnderTheOperationCalled) {
    struct Case {
        const char* source;
        std::function<void(clsADS1100_v100&)> run;
    };
    const Case cases[] = {
        {"Property Get Register_Configuration", [](auto& a) { a.Register_Configuration(); }},
        {"Property Get ADC_OutputResult", [](auto& a) { a.ADC_OutputResult(); }},
        {"ConversionIsInProgress", [](auto& a) { a.ConversionIsInProgress(); }},
        {"ModeIsContinuousConversion", [](auto& a) { a.ModeIsContinuousConversion(); }},
        {"SetGainTo_1", [](auto& a) { a.SetGainTo_1(); }},
        {"SetGainTo_2", [](auto& a) { a.SetGainTo_2(); }},
        {"SetGainTo_4", [](auto& a) { a.SetGainTo_4(); }},
        {"SetGainTo_8", [](auto& a) { a.SetGainTo_8(); }},
        {"SetSampleRateTo_8_SPS", [](auto& a) { a.SetSampleRateTo_8_SPS(); }},
        {"SetSampleRateTo_16_SPS", [](auto& a) { a.SetSampleRateTo_16_SPS(); }},
        {"SetSampleRateTo_32_SPS", [](auto& a) { a.SetSampleRateTo_32_SPS(); }},
        {"SetSampleRateTo_128_SPS", [](auto& a) { a.SetSampleRateTo_128_SPS(); }},
        {"ConfigurationBit_SC_Set", [](auto& a) { a.ConfigurationBit_SC_Set(); }},
        {"ConfigurationBit_ST_BSY_Set", [](auto& a) { a.ConfigurationBit_ST_BSY_Set(); }},
        {"ConfigurationBit_SC_Clear", [](auto& a) { a.ConfigurationBit_SC_Clear(); }},
        {"Conversion_Start", [](auto& a) { a.Conversion_Start(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // No receive, no STOP and, for a field operation, no write follows the reset.
        bridge.start().sendNack(0x91).busReset();
        EXPECT_TRUE(raises([&] { c.run(adc); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                           std::string("clsADS1100_v100: ") + c.source));
        EXPECT_TRUE(bridge.finish());
    }
}

// A NACK can come on the address byte or on the data byte, and both end in a bus reset in place of
// the STOP. The source says Property Let, which tells the write from the read of the same name.
TEST_F(ADS1100Wire, ANackInAWriteResetsTheBusAndSendsNoStop) {
    bridge.start().sendNack(0x90).busReset();
    EXPECT_TRUE(raises([&] { adc.Register_Configuration(0x8C); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsADS1100_v100: Property Let Register_Configuration"));
    EXPECT_TRUE(bridge.finish());

    bridge.start().send(0x90).sendNack(0x8C).busReset();
    EXPECT_TRUE(raises([&] { adc.Register_Configuration(0x8C); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsADS1100_v100: Property Let Register_Configuration"));
    EXPECT_TRUE(bridge.finish());

    // The write half of a field operation.
    chipReads(0, 0, 0x8C);
    // The read gave 0x8C and setting bit 4 makes 0x9C. The read half has already ended with its
    // own STOP, so the reset belongs to the write alone.
    bridge.start().send(0x90).sendNack(0x9C).busReset();
    EXPECT_TRUE(raises([&] { adc.ConfigurationBit_SC_Set(); }, SLAVE_DID_NOT_ACKNOWLEDGE,
                       "clsADS1100_v100: ConfigurationBit_SC_Set"));
    EXPECT_TRUE(bridge.finish());
}

// The replies 0x07 and 0x02 are neither ACK nor NACK, and the write still runs on to its STOP. A
// test for "not ACK" in place of "is NACK" would raise an error here.
TEST_F(ADS1100Wire, AnAcknowledgeCodeOtherThanNackCountsAsAcknowledged) {
    bridge.start().send(0x90, 0x07).send(0x0C, 0x02).stop();
    adc.Register_Configuration(0x0C);
    EXPECT_TRUE(bridge.finish());
}

// When the bridge itself reports a failure or stays silent, the driver sends nothing more, unlike
// after a NACK from the chip, which is followed by a bus reset. The error number names the step
// that failed, and the source is still the public operation.
TEST_F(ADS1100Wire, ABusMasterErrorPassesThroughWithNoResetOrStop) {
    bridge.start(0x05);
    EXPECT_TRUE(raises([&] { adc.ADC_OutputResult(); }, START_CONDITION_FAILED,
                       "clsADS1100_v100: Property Get ADC_OutputResult"));
    EXPECT_TRUE(bridge.finish());

    // The second receive fails, so the third byte is not asked for and the write half of the
    // operation does not start.
    bridge.start().send(0x91).receiveAck(0x00).expect({0xA1}, {0x03});
    EXPECT_TRUE(raises([&] { adc.SetSampleRateTo_16_SPS(); }, RECEIVE_BYTE_FAILED,
                       "clsADS1100_v100: SetSampleRateTo_16_SPS"));
    EXPECT_TRUE(bridge.finish());

    // The configuration byte has been sent by the time the STOP goes unanswered, so an error from
    // a field operation does not prove that the chip kept its old setting.
    chipReads(0, 0, 0x8C);
    bridge.start().send(0x90).send(0x8D).stop().noReply();
    EXPECT_TRUE(raises([&] { adc.SetGainTo_2(); }, SERIAL_COMMUNICATION_TIMEOUT,
                       "clsADS1100_v100: SetGainTo_2"));
    EXPECT_TRUE(bridge.finish());
}

// The range check has to come before the read: nothing is scripted for the refused values, so a
// driver that read the chip first would put bytes on the wire that finish() does not expect.
TEST_F(ADS1100Wire, TheFieldProceduresRefuseUndefinedValuesBeforeAnyTraffic) {
    for (std::int32_t bad : {-1, 4, 100}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(raises([&] { ADS1100Internals::SetGain(adc, static_cast<ADS1100_GAIN>(bad)); },
                           ILLEGAL_GAIN, "clsADS1100_v100: SetGain"));
        EXPECT_TRUE(raises(
            [&] {
                ADS1100Internals::SetSamplingRate(adc, static_cast<ADS1100_SAMPLING_RATE>(bad));
            },
            ILLEGAL_SAMPLE_RATE, "clsADS1100_v100: SetSamplingRate"));
    }
    EXPECT_TRUE(bridge.finish());

    // Defined values do go through. Gain 8 is code 3, so 0x8C becomes 0x8F. 32 SPS is code 1 in
    // bits 3 and 2, so 0x8F becomes 0x83 and then 0x87, with the gain bits untouched.
    chipReads(0, 0, 0x8C);
    chipIsWritten(0x8F);
    ADS1100Internals::SetGain(adc, GAIN_IS_8);
    chipReads(0, 0, 0x8F);
    chipIsWritten(0x87);
    ADS1100Internals::SetSamplingRate(adc, SAMPLES_PER_SECOND_IS_32);
    EXPECT_TRUE(bridge.finish());
}

TEST_F(ADS1100Wire, CreatingADriverSendsNothing) {
    {
        // The inner scope ends the second driver before finish() is asked, so traffic from its
        // destructor would be caught as well as traffic from its constructor.
        clsADS1100_v100 another;
        EXPECT_EQ(another.DeviceAddress(), 0x48);
    }
    EXPECT_TRUE(bridge.finish());
}

}  // namespace
}  // namespace kalo::test
