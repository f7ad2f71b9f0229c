// The serial ports of this machine, read from sysfs (/sys/class/tty) and udev's /dev/serial links.

#include "kalo/SerialPorts.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "support/Trap.h"

namespace fs = std::filesystem;

namespace kalo {

namespace {

std::string readAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    if (in) std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\r'))
        value.pop_back();
    return value;
}

std::optional<int> readNumber(const fs::path& file, int base = 10) {
    std::string text = readAttribute(file);
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Up from the tty's device to the USB device, which carries the ids and the strings.
std::optional<UsbAdapter> usbAdapterAbove(const fs::path& device) {
    std::error_code ec;
    for (fs::path p = device; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (!fs::exists(p / "idVendor", ec)) continue;
        UsbAdapter usb;
        usb.vendorId = static_cast<std::uint16_t>(readNumber(p / "idVendor", 16).value_or(0));
        usb.productId = static_cast<std::uint16_t>(readNumber(p / "idProduct", 16).value_or(0));
        usb.serialNumber = readAttribute(p / "serial");
        usb.manufacturer = readAttribute(p / "manufacturer");
        usb.product = readAttribute(p / "product");
        usb.location = p.filename();
        return usb;
    }
    return std::nullopt;
}

// ttyUSB2 before ttyUSB10.
bool byName(const SerialPortInfo& a, const SerialPortInfo& b) {
    auto split = [](const std::string& name) {
        std::size_t digits = name.find_last_not_of("0123456789") + 1;
        return std::pair{name.substr(0, digits), name.size() - digits};
    };
    auto [prefixA, lengthA] = split(a.name);
    auto [prefixB, lengthB] = split(b.name);
    if (prefixA != prefixB) return prefixA < prefixB;
    if (lengthA != lengthB) return lengthA < lengthB;
    return a.name < b.name;
}

void addLinks(std::vector<SerialPortInfo>& ports, const fs::path& devRoot) {
    std::error_code ec;
    for (const char* folder : {"serial/by-id", "serial/by-path"}) {
        std::vector<fs::path> found;
        for (const auto& link : fs::directory_iterator(devRoot / folder, ec)) found.push_back(link);
        std::sort(found.begin(), found.end());
        for (const auto& link : found) {
            fs::path target = fs::read_symlink(link, ec);
            if (ec) continue;
            std::string name = (link.parent_path() / target).lexically_normal().filename();
            for (auto& port : ports) {
                if (port.name != name) continue;
                port.links.push_back(link.string());
                if (port.byIdPath.empty() && std::string(folder) == "serial/by-id")
                    port.byIdPath = link.string();
            }
        }
    }
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts(const SerialPortScan& scan) {
    return detail::trap("kalo: listSerialPorts", [&] {
        std::vector<SerialPortInfo> ports;
        const fs::path classDir = fs::path(scan.sysfsRoot) / "class/tty";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(classDir, ec)) {
            const std::string name = entry.path().filename();
            std::error_code linkError;
            fs::path device = fs::canonical(entry.path() / "device", linkError);
            if (linkError) continue;  // virtual terminals, pseudo-terminals
            // The 8250 driver makes a ttyS entry for every possible legacy port; those with no
            // UART behind them report type 0.
            if (name.rfind("ttyS", 0) == 0 && !scan.includeLegacyPorts) {
                std::string type = readAttribute(entry.path() / "type");
                if (type.empty() || type == "0") continue;
            }
            SerialPortInfo port;
            port.name = name;
            port.devicePath = (fs::path(scan.devRoot) / name).string();
            if (fs::is_symlink(device / "driver", linkError))
                port.driver = fs::read_symlink(device / "driver", linkError).filename();
            port.usb = usbAdapterAbove(device);
            const fs::path timer = device / "latency_timer";
            port.latencyTimerMs = readNumber(timer);
            port.latencyTimerWritable = port.latencyTimerMs && ::access(timer.c_str(), W_OK) == 0;
            ports.push_back(std::move(port));
        }
        std::sort(ports.begin(), ports.end(), byName);
        addLinks(ports, scan.devRoot);
        return ports;
    });
}

}  // namespace kalo
