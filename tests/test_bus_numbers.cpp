// Bus numbers on bridges: KALO_BUS_<n>, else KALO_PORT, and the paths that name a bus.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kalo/BusNumbers.h"
#include "kalo/Error.h"
#include "support/Environment.h"

namespace kalo {
namespace {

// The bus variables of this process, cleared for the test and put back after it.
class BusVariables : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        test::unsetVariable("KALO_PORT");
        for (const char* name :
             {"KALO_BUS_0", "KALO_BUS_1", "KALO_BUS_2", "KALO_BUS_3", "KALO_BUS_12"})
            test::unsetVariable(name);
    }
};

TEST_F(BusVariables, NothingConfiguredSaysWhichVariablesNameTheBridge) {
    // configuredBusBridge reports a missing bridge as an empty result, where busBridge raises an
    // Error for the same state.
    EXPECT_FALSE(configuredBusBridge(1));
    try {
        busBridge(1);
        FAIL() << "no bridge is configured";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), SERIAL_CANNOT_OPEN);
        EXPECT_NE(e.description().find("Bus 1 names no bridge"), std::string::npos);
        EXPECT_NE(e.description().find("KALO_BUS_1"), std::string::npos);
        EXPECT_NE(e.description().find("KALO_PORT"), std::string::npos);
    }
    test::setVariable("KALO_PORT", "");  // empty is not set
    EXPECT_FALSE(configuredBusBridge(1));
}

TEST_F(BusVariables, ABusOwnVariableComesBeforeKaloPort) {
    test::setVariable("KALO_PORT", "/dev/ttyUSB0");
    test::setVariable("KALO_BUS_1", "usb:A12345");
    // A number is taken as a port and may be hexadecimal: 0x0c gives port 12 and an empty path. A
    // row below has either a path or a port, with the other left empty or 0.
    test::setVariable("KALO_BUS_12", "0x0c");
    struct Case {
        unsigned bus;
        std::string path;
        unsigned port;
        std::string variable;
    } cases[] = {
        {0, "/dev/ttyUSB0", 0, "KALO_PORT"},
        {1, "usb:A12345", 0, "KALO_BUS_1"},
        {2, "/dev/ttyUSB0", 0, "KALO_PORT"},
        {12, "", 12, "KALO_BUS_12"},
    };
    for (const auto& c : cases) {
        BusBridge bridge = busBridge(c.bus);
        EXPECT_EQ(bridge.devicePath, c.path) << c.bus;
        EXPECT_EQ(bridge.portNumber, c.port) << c.bus;
        EXPECT_EQ(bridge.variable, c.variable) << c.bus;
    }
    // Only buses with a variable of their own are listed, so KALO_PORT adds none.
    EXPECT_EQ(busNumbersWithOwnBridge(), (std::vector<unsigned>{1, 12}));
}

TEST_F(BusVariables, AValueThatCannotNameABridgeIsRefusedWithItsVariable) {
    // Port numbers run from 1 to 255: 0 lies just below, 256 and 0x100 are the same value just
    // above, and the last entry has nothing after its prefix.
    for (const char* value : {"0", "256", "0x100", "usb:"}) {
        test::setVariable("KALO_BUS_2", value);
        try {
            busBridge(2);
            ADD_FAILURE() << value;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), SERIAL_CANNOT_OPEN) << value;
            // Searching backwards from position 0 can match only at the start, so the description
            // must begin with the variable's name.
            EXPECT_EQ(e.description().rfind("KALO_BUS_2", 0), 0u) << e.description();
        }
    }
}

TEST_F(BusVariables, OpeningABusWithNothingConfiguredFailsBeforeAnyDeviceIsTouched) {
    try {
        Bridge bridge = openBusBridge(1);
        FAIL() << "opened " << bridge.devicePath();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), SERIAL_CANNOT_OPEN);
        // The missing configuration is reported under the opening of the bridge, where the caller
        // asked for it.
        EXPECT_EQ(e.source(), "Bridge: open");
    }
}

TEST_F(BusVariables, ABusMayBeAMuxChannelOfABridge) {
    struct Case {
        const char* value;
        std::string path;
        unsigned port;
        int mux;  // -1: not a channel
        int channel;
    } cases[] = {
        {"/dev/ttyUSB0#0x70/2", "/dev/ttyUSB0", 0, 0x70, 2},
        {"usb:A12345#112/7", "usb:A12345", 0, 0x70, 7},
        {"9#0x77/0", "", 9, 0x77, 0},
        {"/dev/serial/by-id/usb-Lab#2-if00", "/dev/serial/by-id/usb-Lab#2-if00", 0, -1, 0},
        {"/tmp/odd#name/with-slash", "/tmp/odd#name/with-slash", 0, -1, 0},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        test::setVariable("KALO_BUS_3", c.value);
        BusOnBridge bus = busOnBridge(3);
        EXPECT_EQ(bus.bridge.devicePath, c.path);
        EXPECT_EQ(bus.bridge.portNumber, c.port);
        EXPECT_EQ(bus.bridge.variable, "KALO_BUS_3");
        EXPECT_EQ(busBridge(3).devicePath, c.path);  // the bridge the mux is on
        ASSERT_EQ(bus.channel.has_value(), c.mux >= 0);
        if (!bus.channel) continue;
        EXPECT_EQ(bus.channel->muxAddress, c.mux);
        EXPECT_EQ(bus.channel->channel, c.channel);
        // Opening the bridge alone would talk to whatever channel is selected: refused.
        try {
            Bridge bridge = openBusBridge(3);
            ADD_FAILURE() << "opened " << bridge.devicePath();
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), SERIAL_CANNOT_OPEN);
            EXPECT_NE(e.description().find("openBus()"), std::string::npos) << e.description();
        }
    }
    EXPECT_EQ(busName(1, std::nullopt), "kalo bus 1");
    EXPECT_EQ(busName(1, MuxChannel{0x70, 3}), "kalo bus 1 mux 0x70 channel 3");
}

TEST_F(BusVariables, AMuxChannelThatCannotBeOneIsRefusedSayingWhy) {
    struct Case {
        const char* value;
        const char* why;
    } cases[] = {
        {"/dev/ttyUSB0#0x70/8", "the channel 8 is outside 0 to 7"},
        {"/dev/ttyUSB0#0x78/1", "outside 0x08 to 0x77"},
        {"/dev/ttyUSB0#070/1", "octal"},
        {"/dev/ttyUSB0#0x70/x", "is not a number"},
        {"#0x70/1", "names no bridge"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        test::setVariable("KALO_BUS_3", c.value);
        try {
            busOnBridge(3);
            ADD_FAILURE() << "taken";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), SERIAL_CANNOT_OPEN);
            EXPECT_EQ(e.description().rfind("KALO_BUS_3", 0), 0u) << e.description();
            EXPECT_NE(e.description().find(c.why), std::string::npos) << e.description();
        }
    }
}

TEST(BusPaths, OnlyTheKernelsSpellingsNameABus) {
    EXPECT_EQ(busNumberOfPath("/dev/i2c-1"), 1u);
    EXPECT_EQ(busNumberOfPath("/dev/i2c/0"), 0u);
    // The highest bus number accepted is 1048575, or 2^20 - 1; the list below has the next one
    // refused.
    EXPECT_EQ(busNumberOfPath("/dev/i2c-1048575"), 1048575u);
    // Refused as well are a missing number, a leading zero, a sign, trailing characters and a
    // relative path.
    for (const char* other : {"/dev/i2c-", "/dev/i2c-01", "/dev/i2c-1x", "/dev/i2c-1048576",
                              "/dev/ttyUSB0", "dev/i2c-1", "/dev/i2c-99999999", "/dev/i2c-+1"})
        EXPECT_FALSE(busNumberOfPath(other)) << other;
}

}  // namespace
}  // namespace kalo
