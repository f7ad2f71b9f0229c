// Opening, closing and numbering the shared port, and the device checks of the serial layer.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "support/BusFixture.h"

namespace kalo::test {
namespace {

// Port numbers count from one and ttyS names from zero, so an unbound number n gives
// /dev/ttyS(n-1): 1 gives ttyS0 and 255 gives ttyS254.
TEST(SerialPort, StartsAtPortOneAndMapsUnboundNumbersToTtyS) {
    clsSerialPort_v100 port;
    EXPECT_EQ(port.CommunicationPortNumber(), 1);
    EXPECT_EQ(CommunicationPortDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(CommunicationPortDevicePath(255), "/dev/ttyS254");
    MapCommunicationPort(200, "/dev/serial/by-id/usb-FTDI-if00-port0");
    EXPECT_EQ(CommunicationPortDevicePath(200), "/dev/serial/by-id/usb-FTDI-if00-port0");
    // An empty path removes the binding, so 200 falls back to the computed name, ttyS199.
    MapCommunicationPort(200, "");
    EXPECT_EQ(CommunicationPortDevicePath(200), "/dev/ttyS199");
}

TEST(SerialPort, PortNumberZeroIsRefusedEverywhere) {
    clsSerialPort_v100 port;
    // 7 differs from the initial 1, so the later check tells a kept number from one reset to its
    // start value.
    port.CommunicationPortNumber(7);
    EXPECT_TRUE(raises([&] { port.CommunicationPortNumber(0); }, SERIAL_INVALID_PORT_NUMBER,
                       "clsSerialPort_v100: Property Let CommunicationPortNumber"));
    EXPECT_EQ(port.CommunicationPortNumber(), 7);  // the refused number is not stored
    EXPECT_TRUE(raises([] { MapCommunicationPort(0, "/dev/ttyUSB0"); }, SERIAL_INVALID_PORT_NUMBER,
                       "kalo: MapCommunicationPort"));
    // Opening by number stores the number before the setup refuses it.
    EXPECT_TRUE(raises([&] { port.CommunicationPort_OpenByPortNumber(0); },
                       SERIAL_INVALID_PORT_NUMBER,
                       "clsSerialPort_v100: CommunicationPort_OpenByPortNumber"));
    EXPECT_EQ(port.CommunicationPortNumber(), 0);
}

TEST(SerialPort, OpenExistingPortOnANewInstanceOpensPortOne) {
    // The 1 has to match the number a new instance starts with, because
    // CommunicationPort_OpenExistingPort takes no number of its own.
    ScriptedBridge bridge(1);
    clsSerialPort_v100 port;
    port.CommunicationPort_OpenExistingPort();
    // The bus object is given no port: it works through the one that `port` has just opened on
    // this thread.
    clsVantor_v100 bus;
    bridge.start();
    bus.StartCondition();
    EXPECT_TRUE(bridge.finish());
    // The binding outlives the objects of this test. Left in place, number 1 would no longer give
    // /dev/ttyS0, which the first test expects.
    MapCommunicationPort(1, "");
}

using OpenPort = BusFixture;

TEST_F(OpenPort, RefusesANewNumberAndASecondOpenWhileOpen) {
    EXPECT_TRUE(raises([&] { serialPort.CommunicationPortNumber(3); }, SERIAL_INVALID_WHILE_OPEN,
                       "clsSerialPort_v100: Property Let CommunicationPortNumber"));
    EXPECT_EQ(serialPort.CommunicationPortNumber(), bridge.port());
    EXPECT_TRUE(raises([&] { serialPort.CommunicationPort_OpenExistingPort(); },
                       SERIAL_PORT_ALREADY_OPEN,
                       "clsSerialPort_v100: CommunicationPort_OpenExistingPort"));
    // The port still works.
    bridge.start();
    bus.StartCondition();
}

TEST_F(OpenPort, CloseThenOperationsFailUntilReopened) {
    serialPort.CommunicationPort_Close();
    serialPort.CommunicationPort_Close();  // closing a closed port does nothing
    EXPECT_TRUE(raises([&] { bus.StopCondition(); }, SERIAL_PORT_NOT_OPEN,
                       "clsVantor_v100: StopCondition"));
    // The reopening passes no number, so it relies on the port number having survived the close.
    serialPort.CommunicationPort_OpenExistingPort();
    bridge.stop();
    bus.StopCondition();
}

TEST_F(OpenPort, AfterAnObjectEndedTheErrorNamesThePortItClosed) {
    { clsVantor_v100 other; }  // its end closes the thread's port
    try {
        bus.StartCondition();
        // Reached only if the call returns normally. The failure is non-fatal, so the reopening
        // below is still tried.
        ADD_FAILURE() << "the closed port went on working";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), SERIAL_PORT_NOT_OPEN);
        // The space and parenthesis after the number keep a longer one from matching: "port 6 ("
        // is not found in "port 61 (".
        const std::string portText = "port " + std::to_string(bridge.port()) + " (";
        EXPECT_NE(e.description().find(portText), std::string::npos) << e.description();
        // 1 is what a fresh instance starts with; the message has to name the port that was
        // closed, not that default.
        EXPECT_EQ(e.description().find("Port 1 "), std::string::npos) << e.description();
    }
    serialPort.CommunicationPort_OpenExistingPort();
    bridge.start();
    bus.StartCondition();
}

TEST_F(OpenPort, AnotherThreadsOpenOfTheClaimedPortIsRefused) {
    // A placeholder for the thread to overwrite; its number 0 fails the check below if nothing is
    // assigned.
    Error refused(0, "", "");
    std::thread other([&] {
        clsSerialPort_v100 second;  // every thread has a port of its own
        // The error is caught inside the thread, since an exception leaving a thread's function
        // ends the whole program.
        refused = caught([&] { second.CommunicationPort_OpenByPortNumber(bridge.port()); });
    });
    // The join comes before the checks, so that the write to `refused` is finished and visible
    // here.
    other.join();
    EXPECT_EQ(refused.number(), SERIAL_PORT_IN_USE);
    EXPECT_EQ(refused.description(),
              bridge.path() + " is in use by another thread of this program");
    bridge.start();
    bus.StartCondition();
}

TEST_F(OpenPort, AnObjectCreatedOnAnotherThreadLeavesThisThreadsPortOpen) {
    // The object is both created and destroyed on the other thread. Its end closes that thread's
    // port, whereas the same end on this thread would close the port under test.
    std::thread([] { clsVantor_v100 elsewhere; }).join();
    bridge.start();
    bus.StartCondition();
}

// `says` is searched for anywhere in the description, so a case can leave out the temporary path.
struct NotSerial {
    const char* what;
    std::string path;
    std::int32_t number;
    const char* says;
};

TEST(SerialPort, PathsThatAreNotSerialDevicesAreRefusedUntouched) {
    // mkstemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char fileTemplate[] = "/tmp/kalo-not-a-port-XXXXXX";
    int fd = ::mkstemp(fileTemplate);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "keep", 4), 4);
    ::close(fd);
    char dirTemplate[] = "/tmp/kalo-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);

    // The table copies both names into strings, so it can only be built after mkstemp and mkdtemp
    // have filled them in.
    const NotSerial cases[] = {
        {"regular file", fileTemplate, SERIAL_NOT_A_SERIAL_DEVICE, "is not a serial device"},
        {"directory", dirTemplate, SERIAL_NOT_A_SERIAL_DEVICE, "is not a serial device"},
        {"null device", "/dev/null", SERIAL_NOT_A_SERIAL_DEVICE, "is not a serial device"},
        {"missing", "/dev/ttyUSB-kalo-missing", SERIAL_CANNOT_OPEN,
         "Cannot open /dev/ttyUSB-kalo-missing: No such file or directory"},
    };
    // One object serves every case. A refused open must leave it closed, or the next case would
    // report SERIAL_PORT_ALREADY_OPEN instead of its own error.
    clsSerialPort_v100 port;
    for (const NotSerial& c : cases) {
        SCOPED_TRACE(c.what);
        MapCommunicationPort(77, c.path);
        Error e = caught([&] { port.CommunicationPort_OpenByPortNumber(77); });
        EXPECT_EQ(e.number(), c.number);
        EXPECT_EQ(e.source(), "clsSerialPort_v100: CommunicationPort_OpenByPortNumber");
        EXPECT_NE(e.description().find(c.says), std::string::npos) << e.description();
    }
    std::ifstream kept(fileTemplate);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "keep");
    struct stat info {};
    ASSERT_EQ(::stat(fileTemplate, &info), 0);
    // The size catches what the read above would miss: >> stops at white space, so an added
    // newline would still read as "keep".
    EXPECT_EQ(info.st_size, 4);
    ::unlink(fileTemplate);
    ::rmdir(dirTemplate);
    MapCommunicationPort(77, "");
}

TEST(SerialPort, TheMapIsSafeToUseFromSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) {
                // Each thread keeps to its own number, 100 to 107, so what it reads back must be
                // what it just wrote, while all eight change the same map.
                auto number = static_cast<std::uint8_t>(100 + t);
                MapCommunicationPort(number, "/dev/pts/" + std::to_string(i));
                EXPECT_EQ(CommunicationPortDevicePath(number), "/dev/pts/" + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) MapCommunicationPort(static_cast<std::uint8_t>(100 + t), "");
}

}  // namespace
}  // namespace kalo::test
