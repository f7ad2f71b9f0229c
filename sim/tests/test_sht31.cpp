// The SHT3x model, driven with raw bridge commands, against the data sheet: its CRC, its
// commands and replies, what it does not acknowledge, its status bits.

#include <gtest/gtest.h>

#include "RawClient.h"
#include "kalo_sim/Sht31Model.h"
#include "kalo_sim/SimulatedBridge.h"

namespace kalo::sim::testing {
namespace {

constexpr std::uint8_t kAddress = 0x44;

// A bridge with one SHT3x, its chip time held still.
struct Sht31Bench {
    Sht31Bench()
        : bridge(SimulatedBridge::Builder().withChip("sht31", kAddress).build()),
          client(bridge->devicePath()),
          chip(bridge->chip<Sht31Model>(kAddress)) {
        bridge->holdTime();
    }
    // A command's two bytes, and what follows them; true when every byte was acknowledged.
    bool command(std::uint16_t code, const Bytes& more = {}) {
        Bytes bytes = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
        bytes.insert(bytes.end(), more.begin(), more.end());
        return client.writeTo(kAddress, bytes);
    }
    // A read of its own: the bytes, or none when the read header is not acknowledged.
    std::optional<Bytes> read(std::size_t n) {
        client.start();
        if (client.send(static_cast<std::uint8_t>(kAddress << 1 | 1)) != 0x00) {
            client.stop();
            return std::nullopt;
        }
        Bytes got;
        for (std::size_t i = 0; i < n; ++i) got.push_back(client.receive(i + 1 < n));
        client.stop();
        return got;
    }
    std::uint16_t status() {
        EXPECT_TRUE(command(0xF32D));
        const auto bytes = read(3);
        if (!bytes) return 0xDEAD;
        EXPECT_EQ(Sht31Model::crc(bytes->data(), 2), (*bytes)[2]);
        return static_cast<std::uint16_t>((*bytes)[0] << 8 | (*bytes)[1]);
    }

    std::unique_ptr<SimulatedBridge> bridge;
    RawClient client;
    Sht31Model& chip;
};

TEST(Sht31Model, CrcOfTheDataSheet) {
    const struct {
        Bytes word;
        std::uint8_t crc;
    } kWords[] = {{{0xBE, 0xEF}, 0x92}, {{0x00, 0x00}, 0x81}, {{0x66, 0x66}, 0x93},
                  {{0x80, 0x00}, 0xA2}, {{0x80, 0x10}, 0xE1}, {{0xFF, 0xFF}, 0xAC}};
    for (const auto& w : kWords) EXPECT_EQ(Sht31Model::crc(w.word.data(), 2), w.crc);
}

TEST(Sht31Model, CodesOfTheDataSheet) {
    EXPECT_EQ(Sht31Model::temperatureCode(25), 0x6666);
    EXPECT_EQ(Sht31Model::temperatureCode(-45), 0x0000);
    EXPECT_EQ(Sht31Model::temperatureCode(130), 0xFFFF);
    EXPECT_EQ(Sht31Model::humidityCode(50), 0x8000);
}

TEST(Sht31Model, PowersUpWithStatus8010AndFactoryLimits) {
    Sht31Bench b;
    EXPECT_EQ(b.status(), 0x8010);
    ASSERT_TRUE(b.command(0xE11F));
    EXPECT_EQ(b.read(3), (Bytes{0xCD, 0x33, 0xFD})) << "high set: 60 degC, 80 %RH";
    EXPECT_FALSE(b.read(3)) << "a reply is read once";
}

TEST(Sht31Model, ASingleShotIsNotAcknowledgedUntilMeasured) {
    Sht31Bench b;
    b.chip.setTemperature(25);
    b.chip.setHumidity(50);
    const struct {
        std::uint16_t command;
        double milliseconds;
    } kShots[] = {{0x2400, 15}, {0x240B, 6}, {0x2416, 4}};
    for (const auto& shot : kShots) {
        SCOPED_TRACE(shot.command);
        ASSERT_TRUE(b.command(shot.command));
        EXPECT_FALSE(b.read(6)) << "measuring";
        EXPECT_FALSE(b.command(0xF32D)) << "no command either while measuring";
        b.bridge->advanceTime(SimClock::ChipDuration(shot.milliseconds - 0.5));
        EXPECT_FALSE(b.read(6)) << "just before the end";
        b.bridge->advanceTime(SimClock::ChipDuration(0.5));
        EXPECT_EQ(b.read(6), (Bytes{0x66, 0x66, 0x93, 0x80, 0x00, 0xA2}));
        EXPECT_FALSE(b.read(6)) << "the result is given once";
    }
}

TEST(Sht31Model, WithClockStretchingTheReadGetsTheResultAtOnce) {
    Sht31Bench b;
    b.chip.setTemperature(-45);
    b.chip.setHumidity(100);
    ASSERT_TRUE(b.command(0x2C06));
    EXPECT_EQ(b.read(6), (Bytes{0x00, 0x00, 0x81, 0xFF, 0xFF, 0xAC}));
}

TEST(Sht31Model, PeriodicModeFetchesEachSampleOnce) {
    Sht31Bench b;
    ASSERT_TRUE(b.command(0x2130));  // 1 per second, high repeatability
    EXPECT_TRUE(b.chip.measuringPeriodically());
    ASSERT_TRUE(b.command(0xE000));
    EXPECT_FALSE(b.read(6)) << "no sample yet";
    b.bridge->advanceTime(SimClock::ChipDuration(15));
    ASSERT_TRUE(b.command(0xE000));
    EXPECT_EQ(b.read(6), (Bytes{0x66, 0x66, 0x93, 0x80, 0x00, 0xA2}));
    ASSERT_TRUE(b.command(0xE000));
    EXPECT_FALSE(b.read(6)) << "the buffer was emptied";
    b.chip.setHumidity(40);
    b.bridge->advanceTime(SimClock::ChipDuration(1000));
    ASSERT_TRUE(b.command(0xE000));
    EXPECT_EQ(b.read(6), (Bytes{0x66, 0x66, 0x93, 0x66, 0x66, 0x93})) << "the next second's";

    // Until a break, a single shot, another mode and the soft reset are refused.
    for (int refused : {0x2400, 0x2737, 0x30A2, 0x3780}) {
        EXPECT_FALSE(b.command(static_cast<std::uint16_t>(refused))) << refused;
        EXPECT_EQ(b.status() & 0x0002, 0x0002) << "command status";
    }
    EXPECT_TRUE(b.command(0x306D)) << "the heater is taken";
    EXPECT_TRUE(b.command(0x3093));
    EXPECT_FALSE(b.chip.measuringPeriodically());
    EXPECT_EQ(b.status() & 0x0002, 0) << "the break was processed";
    EXPECT_FALSE(b.command(0xE000)) << "no fetch outside periodic mode";
    EXPECT_TRUE(b.command(0x2416));
}

TEST(Sht31Model, AnAlertLimitWithAWrongCrcIsRefusedAndIgnored) {
    Sht31Bench b;
    EXPECT_FALSE(b.command(0x6116, {0x12, 0x34, 0x38})) << "the CRC byte is not acknowledged";
    EXPECT_EQ(b.status() & 0x0001, 0x0001) << "write checksum status";
    EXPECT_EQ(b.chip.alertLimit(1), 0xCB2D) << "high clear as it was: 58 degC, 79 %RH";
    EXPECT_TRUE(b.command(0x6116, {0x12, 0x34, 0x37}));
    EXPECT_EQ(b.status() & 0x0001, 0);
    ASSERT_TRUE(b.command(0xE114));
    EXPECT_EQ(b.read(3), (Bytes{0x12, 0x34, 0x37}));
    EXPECT_FALSE(b.command(0x6116, {0x12, 0x34, 0x37, 0x00})) << "nothing after the CRC";
}

TEST(Sht31Model, StatusBitsHeaterClearResetAndUnknownCommands) {
    Sht31Bench b;
    ASSERT_TRUE(b.command(0x306D));
    EXPECT_EQ(b.status(), 0xA010) << "heater on";
    EXPECT_TRUE(b.chip.heaterOn());
    ASSERT_TRUE(b.command(0x3041));
    EXPECT_EQ(b.status(), 0x2000) << "alert and reset bits cleared, the heater stays";
    EXPECT_FALSE(b.command(0x1234)) << "an unknown command";
    EXPECT_EQ(b.status(), 0x2002);

    ASSERT_TRUE(b.command(0x30A2));
    EXPECT_FALSE(b.command(0xF32D)) << "resetting";
    b.bridge->advanceTime(SimClock::ChipDuration(1.5));
    EXPECT_EQ(b.status(), 0x8010) << "as at power-up, the heater off";
    EXPECT_FALSE(b.chip.heaterOn());
}

TEST(Sht31Model, AMeasurementBeyondALimitRaisesItsAlert) {
    Sht31Bench b;
    ASSERT_TRUE(b.command(0x3041));
    b.chip.setTemperature(70);  // above the high set limit, 60 degC
    ASSERT_TRUE(b.command(0x2C06));
    ASSERT_TRUE(b.read(6));
    EXPECT_EQ(b.status(), 0x8400) << "alert pending, temperature alert";
    b.chip.setTemperature(59);  // between high clear (58) and high set: held
    ASSERT_TRUE(b.command(0x2C06));
    ASSERT_TRUE(b.read(6));
    EXPECT_EQ(b.status() & 0x0400, 0x0400);
    b.chip.setTemperature(25);
    b.chip.setHumidity(10);  // below low set, 20 %RH
    ASSERT_TRUE(b.command(0x2C06));
    ASSERT_TRUE(b.read(6));
    EXPECT_EQ(b.status(), 0x8800) << "the temperature alert gone, a humidity alert";
}

TEST(Sht31Model, ServesTheSerialNumber) {
    Sht31Bench b;
    ASSERT_TRUE(b.command(0x3780));
    const auto bytes = b.read(6);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(Sht31Model::crc(bytes->data(), 2), (*bytes)[2]);
    EXPECT_EQ(Sht31Model::crc(bytes->data() + 3, 2), (*bytes)[5]);
    EXPECT_EQ(static_cast<std::uint32_t>((*bytes)[0] << 24 | (*bytes)[1] << 16 | (*bytes)[3] << 8 |
                                         (*bytes)[4]),
              Sht31Model::kSerialNumber);
}

TEST(Sht31Model, SensesTemperatureAndHumidityInTheirRanges) {
    Sht31Model chip;
    chip.sense("humidity", 75);
    EXPECT_EQ(chip.humidity(), 75);
    EXPECT_THROW(chip.sense("humidity", 101), std::invalid_argument);
    EXPECT_THROW(chip.sense("temperature", 126), std::invalid_argument);
    EXPECT_THROW(chip.sense("pressure", 1000), std::invalid_argument);
}

}  // namespace
}  // namespace kalo::sim::testing
