// The port list read from sysfs, the lookup of "usb:SERIAL", and the low-latency request, all
// against a tree made here in the shape of the kernel's: the adapters need not be plugged in.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kalo/Bridge.h"
#include "kalo/SerialPorts.h"
#include "kalo/clsSerialPort_v100.h"
#include "link/DevicePathResolution.h"
#include "link/LowLatency.h"
#include "support/Expectations.h"

namespace fs = std::filesystem;

namespace kalo::test {
namespace {

// Creates the directories on the way, replaces existing content and ends the text with a newline,
// as sysfs attributes do. A reader of these files therefore has to cope with "16\n", not just
// "16".
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << '\n';
}

// The arguments run opposite to create_symlink: first where the link goes, then what it points to.
// The target is stored as given, so a relative one counts from the link's own directory. An
// existing `at` makes create_symlink throw.
void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

// /sys and /dev of a machine with an FTDI adapter, a dual-port FTDI chip, a CDC ACM board, one
// legacy UART and one legacy port without a UART.
class FakeMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/kalo-sysfs-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        root = name;
        sys = root / "sys";
        dev = root / "dev";
        // The directory names below this one matter: "1-2" is what the port list gives back as the
        // USB location.
        const fs::path usb = sys / "devices/pci0000:00/0000:00:14.0/usb1";
        const fs::path drivers = sys / "bus/usb-serial/drivers";

        usbDevice(usb / "1-2", "0403", "6001", "A12345", "FTDI", "FT232R USB UART");
        // The device of a ttyUSB port lies two levels below the directory with idVendor and serial
        // (1-2, then 1-2:1.0, then ttyUSB0). For the ACM board below it is the interface itself,
        // one level down, so the search upwards cannot assume a fixed depth.
        ttyDevice("ttyUSB0", usb / "1-2/1-2:1.0/ttyUSB0", drivers / "ftdi_sio");
        write(usb / "1-2/1-2:1.0/ttyUSB0/latency_timer", "16");

        usbDevice(usb / "1-4", "0403", "6010", "FT2232X", "FTDI", "Dual RS232-HS");
        // ttyUSB10 is on the first interface and ttyUSB2 on the second. Order by plain text would
        // put ttyUSB10 first, and order by interface would too, so only a comparison by number
        // gives the expected list.
        ttyDevice("ttyUSB10", usb / "1-4/1-4:1.0/ttyUSB10", drivers / "ftdi_sio");
        ttyDevice("ttyUSB2", usb / "1-4/1-4:1.1/ttyUSB2", drivers / "ftdi_sio");
        write(usb / "1-4/1-4:1.0/ttyUSB10/latency_timer", "1");
        write(usb / "1-4/1-4:1.1/ttyUSB2/latency_timer", "1");

        usbDevice(usb / "1-3", "2e8a", "000a", "E6613893", "Raspberry Pi", "Pico");
        ttyDevice("ttyACM0", usb / "1-3/1-3:1.0", sys / "bus/usb/drivers/cdc_acm");

        const fs::path platform = sys / "devices/platform/serial8250";
        ttyDevice("ttyS0", platform / "tty/ttyS0", sys / "bus/platform/drivers/serial8250");
        // Type 0 marks a port without a UART, which the list leaves out unless legacy ports are
        // asked for. ttyS1 has type 4 and is listed either way.
        write(sys / "class/tty/ttyS0/type", "0");
        ttyDevice("ttyS1", platform / "tty/ttyS1", sys / "bus/platform/drivers/serial8250");
        write(sys / "class/tty/ttyS1/type", "4");
        fs::create_directories(sys / "class/tty/tty0");  // a virtual console: no device

        // Two levels up from serial/by-id is the fake /dev, so this means dev/ttyUSB0. No such
        // file is ever made: the links dangle, and matching them to ports has to work on the path
        // alone.
        link(dev / "serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0", "../../ttyUSB0");
        // A second link to the same port: it raises the link count of ttyUSB0 to 2, but the by-id
        // link is still the one reported as byIdPath.
        link(dev / "serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB0");
        link(dev / "serial/by-id/usb-FTDI_Dual_RS232-HS_FT2232X-if00-port0", "../../ttyUSB10");
        link(dev / "serial/by-id/usb-FTDI_Dual_RS232-HS_FT2232X-if01-port0", "../../ttyUSB2");
        scan.sysfsRoot = sys.string();
        scan.devRoot = dev.string();
    }
    // remove_all deletes symbolic links without following them, so the links in the tree do not
    // lead it elsewhere.
    void TearDown() override { fs::remove_all(root); }

    void usbDevice(const fs::path& at, const char* vendor, const char* product, const char* serial,
                   const char* manufacturer, const char* productName) {
        write(at / "idVendor", vendor);
        write(at / "idProduct", product);
        write(at / "serial", serial);
        write(at / "manufacturer", manufacturer);
        write(at / "product", productName);
    }
    // Builds the two links that lead from a port name to its hardware: class/tty/NAME/device to
    // the device directory, and `driver` in there to the driver, whose last path component is the
    // driver's name. The device directory must exist before the link is put in it.
    void ttyDevice(const std::string& name, const fs::path& device, const fs::path& driver) {
        fs::create_directories(device);
        fs::create_directories(driver);
        link(device / "driver", driver);
        link(sys / "class/tty" / name / "device", device);
    }

    fs::path root, sys, dev;
    // Points at the fake tree after SetUp. The fixture is made anew for each test, so a test may
    // change the options freely.
    SerialPortScan scan;
};

// Puts all the fields of a port on one line, so that a whole list compares as strings and a
// mismatch shows readable text. Optional parts are left out when absent: the ACM board has no
// latency timer and its line says nothing of one.
std::string describe(const SerialPortInfo& port) {
    std::string text = port.name + " " + port.devicePath + " [" + port.driver + "]";
    if (port.usb) {
        // An id pair such as 2e8a:000a takes nine characters and the terminator, which fits in 16.
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", port.usb->vendorId, port.usb->productId);
        text += std::string(" usb ") + ids + " '" + port.usb->serialNumber + "' '" +
                port.usb->manufacturer + "' '" + port.usb->product + "' at " + port.usb->location;
    }
    if (port.latencyTimerMs)
        text += " latency " + std::to_string(*port.latencyTimerMs) + " ms" +
                (port.latencyTimerWritable ? " writable" : "");
    text += " by-id " + (port.byIdPath.empty() ? "-" : fs::path(port.byIdPath).filename().string());
    text += " links " + std::to_string(port.links.size());
    return text;
}

TEST_F(FakeMachine, ListsThePortsWithHardwareInNaturalOrderWithWhatSysfsTellsOfThem) {
    std::vector<std::string> got;
    for (const auto& port : listSerialPorts(scan)) got.push_back(describe(port));
    const std::string d = dev.string();
    const std::vector<std::string> expected = {
        "ttyACM0 " + d +
            "/ttyACM0 [cdc_acm] usb 2e8a:000a 'E6613893' 'Raspberry Pi' 'Pico' at 1-3 by-id - "
            "links 0",
        "ttyS1 " + d + "/ttyS1 [serial8250] by-id - links 0",
        "ttyUSB0 " + d +
            "/ttyUSB0 [ftdi_sio] usb 0403:6001 'A12345' 'FTDI' 'FT232R USB UART' at 1-2 latency 16 "
            "ms writable by-id usb-FTDI_FT232R_USB_UART_A12345-if00-port0 links 2",
        "ttyUSB2 " + d +
            "/ttyUSB2 [ftdi_sio] usb 0403:6010 'FT2232X' 'FTDI' 'Dual RS232-HS' at 1-4 latency 1 "
            "ms writable by-id usb-FTDI_Dual_RS232-HS_FT2232X-if01-port0 links 1",
        "ttyUSB10 " + d +
            "/ttyUSB10 [ftdi_sio] usb 0403:6010 'FT2232X' 'FTDI' 'Dual RS232-HS' at 1-4 latency 1 "
            "ms writable by-id usb-FTDI_Dual_RS232-HS_FT2232X-if00-port0 links 1",
    };
    EXPECT_EQ(got, expected);

    scan.includeLegacyPorts = true;
    auto all = listSerialPorts(scan);
    ASSERT_EQ(all.size(), 6u);
    // Adding ttyS0 makes six ports, and it sorts between ttyACM0 and ttyS1. The console tty0 stays
    // out even now, having no device.
    EXPECT_EQ(all[1].name, "ttyS0");
}

TEST_F(FakeMachine, AMissingTreeGivesAnEmptyList) {
    scan.sysfsRoot = (root / "nowhere").string();
    EXPECT_TRUE(listSerialPorts(scan).empty());
}

// An empty `path` selects the error check, so each case fills in either the path or the
// description.
struct Lookup {
    const char* spec;
    std::string path;         // the device it opens, when found ("" for the error)
    std::string description;  // else the error's description
};

// Plain paths come back unchanged, even /dev/ttyUSB7, which the tree lacks. Serial numbers match
// by exact case, so a12345 finds nothing. FT2232X fits two ports, and its message names them in
// list order: ttyUSB2 (if01) before ttyUSB10 (if00).
TEST_F(FakeMachine, UsbSerialNamesTheAdapterWithThatSerialNumberWhereverItIs) {
    const std::string d = dev.string();
    const Lookup cases[] = {
        {"usb:A12345", d + "/ttyUSB0", ""},
        {"usb:E6613893", d + "/ttyACM0", ""},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0",
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0", ""},
        {"/dev/ttyUSB7", "/dev/ttyUSB7", ""},
        {"usb:a12345", "",
         "No USB serial adapter with the serial number a12345 is plugged in (kalo ports lists "
         "the adapters found)"},
        {"usb:", "", "No serial number given after \"usb:\" (usb:SERIAL)"},
        {"usb:FT2232X", "",
         "The USB adapter with the serial number FT2232X has several ports (" + d +
             "/serial/by-id/usb-FTDI_Dual_RS232-HS_FT2232X-if01-port0, " + d +
             "/serial/by-id/usb-FTDI_Dual_RS232-HS_FT2232X-if00-port0); give one of them by path"},
    };
    for (const Lookup& c : cases) {
        SCOPED_TRACE(c.spec);
        if (!c.path.empty()) {
            EXPECT_EQ(detail::resolveDevicePath(c.spec, scan), c.path);
            continue;
        }
        Error e = caught([&] { detail::resolveDevicePath(c.spec, scan); });
        EXPECT_EQ(e.number(), SERIAL_CANNOT_OPEN);
        EXPECT_EQ(e.description(), c.description);
    }
}

TEST(UsbSerialPort, AnAdapterNotPluggedInIsReportedByEachOpenAndAnEmptySerialByTheMap) {
    MapCommunicationPort(63, "usb:kalo-test-no-such-adapter");
    // The map keeps the "usb:" text as given and does not look for the adapter; that happens at
    // the open, so an adapter may be bound before it is plugged in.
    EXPECT_EQ(CommunicationPortDevicePath(63), "usb:kalo-test-no-such-adapter");
    clsSerialPort_v100 port;
    Error e = caught([&] { port.CommunicationPort_OpenByPortNumber(63); });
    EXPECT_EQ(e.number(), SERIAL_CANNOT_OPEN);
    EXPECT_EQ(e.source(), "clsSerialPort_v100: CommunicationPort_OpenByPortNumber");
    EXPECT_EQ(e.description(),
              "No USB serial adapter with the serial number kalo-test-no-such-adapter is plugged "
              "in (kalo ports lists the adapters found)");
    MapCommunicationPort(63, "");
    Error bridge = caught([] { Bridge refused("usb:kalo-test-no-such-adapter"); });
    EXPECT_EQ(bridge.number(), SERIAL_CANNOT_OPEN);
    EXPECT_EQ(bridge.source(), "Bridge: open");
    EXPECT_EQ(bridge.description(), e.description());
    EXPECT_TRUE(raises([] { MapCommunicationPort(63, "usb:"); }, SERIAL_INVALID_SETTING,
                       "kalo: MapCommunicationPort"));
}

// The descriptor and device number come from a real pseudo-terminal, while the timer file is
// looked up under a temporary directory that stands in for /sys.
TEST(LowLatency, SetsAWritableLatencyTimerToOneAndReportsOneItMayNotLower) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int fd = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);

    char name[] = "/tmp/kalo-sysfs-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    // Only the path is worked out here; nothing exists there yet, which the first request below
    // depends on. Device 136:3 would give dev/char/136:3/device/latency_timer under the root.
    const fs::path timer = detail::sysfsDeviceDirectory(info.st_rdev, name) + "/latency_timer";
    EXPECT_EQ(timer.string(), std::string(name) + "/dev/char/" +
                                  std::to_string(::major(info.st_rdev)) + ":" +
                                  std::to_string(::minor(info.st_rdev)) + "/device/latency_timer");

    // No timer, and a pty has no serial flags: nothing to lower, nothing slow.
    auto state = detail::requestLowLatency(fd, info.st_rdev, name);
    EXPECT_EQ(state.timerMilliseconds, 0u);
    EXPECT_TRUE(state.low);
    write(timer, "16");
    state = detail::requestLowLatency(fd, info.st_rdev, name);
    std::ifstream in(timer);
    std::string value;
    in >> value;
    EXPECT_EQ(value, "1");
    // The state reports the timer as it was found, 16, although the file already holds 1.
    EXPECT_EQ(state.timerMilliseconds, 16u);
    EXPECT_TRUE(state.low) << "lowered";
    // A timer this process may not write, root or not: a read-only sysctl reads as a number
    // and refuses every writer.
    fs::remove(timer);
    // The old file had to be removed first, because create_symlink does not replace an existing
    // entry.
    fs::create_symlink("/proc/sys/kernel/ngroups_max", timer);
    state = detail::requestLowLatency(fd, info.st_rdev, name);
    EXPECT_GT(state.timerMilliseconds, 1u);
    EXPECT_FALSE(state.low) << "reported, not lowered";

    // This removes the link to the sysctl, not the file it points to.
    fs::remove_all(name);
    ::close(fd);
    ::close(master);
}

}  // namespace
}  // namespace kalo::test
