// `kalo ports`: the serial ports of this machine, with what the kernel knows of USB adapters and
// their latency timers (kalo::listSerialPorts).

#include <kalo/SerialPorts.h>

#include <CLI/CLI.hpp>
#include <cstdio>

#include "app/Tool.h"

namespace kalo::tool {

namespace {

// Zero-padded to four digits, so 0x403 gives "0403"; the largest value, "ffff", fits with its
// terminator.
std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// How to lower a latency timer this process may not write: once by hand, or for good with the
// udev rule.
std::string latencyHint(const SerialPortInfo& port) {
    // Dereferences the optional unchecked: call it only for a port whose latency timer is known.
    return latencyTimerHint(port.name, *port.latencyTimerMs);
}

// Two styles of absence meet here: by_id and latency_timer_ms are always present and null when
// unknown, while driver, usb and latency_timer_writable are left out altogether. A reader of the
// JSON must test for the key in the second case.
json toJson(const SerialPortInfo& port) {
    json j;
    j["device"] = port.devicePath;
    j["by_id"] = port.byIdPath.empty() ? json(nullptr) : json(port.byIdPath);
    if (!port.driver.empty()) j["driver"] = port.driver;
    if (port.usb) {
        j["usb"] = {
            {"vendor_id", hex4(port.usb->vendorId)},  {"product_id", hex4(port.usb->productId)},
            {"manufacturer", port.usb->manufacturer}, {"product", port.usb->product},
            {"serial", port.usb->serialNumber},       {"location", port.usb->location}};
    }
    j["latency_timer_ms"] = port.latencyTimerMs ? json(*port.latencyTimerMs) : json(nullptr);
    if (port.latencyTimerMs) j["latency_timer_writable"] = port.latencyTimerWritable;
    j["links"] = port.links;
    return j;
}

std::string latencyText(const SerialPortInfo& port) {
    if (!port.latencyTimerMs) return "-";
    return std::to_string(*port.latencyTimerMs) + " ms";
}

void listPorts(Context& context, bool all) {
    SerialPortScan scan;
    scan.includeLegacyPorts = all;
    const auto ports = listSerialPorts(scan);
    auto& out = context.out;
    // Starts as an explicit array so that a machine without ports yields [] and not null. The
    // result is stored before the early return below, so the JSON is complete in that case too.
    json list = json::array();
    for (const auto& port : ports) list.push_back(toJson(port));
    out.result()["ports"] = list;
    if (ports.empty()) {
        out.text() << "no serial ports found\n";
        return;
    }

    // One table row per port, the links and hints under it.
    const std::vector<std::string> header = {"DEVICE",  "USB ID", "SERIAL", "MANUFACTURER",
                                             "PRODUCT", "DRIVER", "LATENCY"};
    // Built in the order of ports, so rows[i] describes ports[i] in the printing loop below. Each
    // row needs as many cells as the header, since the width loop indexes every row by the
    // header's columns; unknown values become "-".
    std::vector<std::vector<std::string>> rows;
    for (const auto& port : ports) {
        bool usb = port.usb.has_value();
        rows.push_back({port.devicePath,
                        usb ? hex4(port.usb->vendorId) + ":" + hex4(port.usb->productId) : "-",
                        usb && !port.usb->serialNumber.empty() ? port.usb->serialNumber : "-",
                        usb && !port.usb->manufacturer.empty() ? port.usb->manufacturer : "-",
                        usb && !port.usb->product.empty() ? port.usb->product : "-",
                        port.driver.empty() ? "-" : port.driver, latencyText(port)});
    }
    // Each column is as wide as its longest cell, header included. With /dev/ttyUSB0 as the
    // longest device, the first column is 12 wide, and "DEVICE" is followed by 12 - 6 + 2 = 8
    // spaces.
    std::vector<std::size_t> widths(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
        widths[c] = header[c].size();
        for (const auto& row : rows) widths[c] = std::max(widths[c], row[c].size());
    }
    auto printRow = [&](const std::vector<std::string>& row) {
        std::string line;
        // The last cell gets no padding, so lines carry no trailing blanks from it. The unsigned
        // subtraction cannot wrap because the widths were taken over these same rows and the
        // header.
        for (std::size_t c = 0; c < row.size(); ++c)
            line += row[c] + (c + 1 < row.size() ? std::string(widths[c] - row[c].size() + 2, ' ')
                                                 : std::string());
        out.text() << line << '\n';
    };
    printRow(header);
    std::string example;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const auto& port = ports[i];
        printRow(rows[i]);
        for (const auto& link : port.links) out.text() << "    " << link << '\n';
        // A timer already at 1 ms or below gets no remark. Above that, the text depends on whether
        // this process may write the timer.
        if (port.latencyTimerMs && *port.latencyTimerMs > 1) {
            if (port.latencyTimerWritable)
                out.text() << "    latency timer " << *port.latencyTimerMs
                           << " ms: kalo sets it to 1 ms when it opens the port\n";
            else
                out.text() << "    latency timer: " << latencyHint(port) << '\n';
        }
        // The first USB port with a serial number wins, and later ones leave the example alone. A
        // serial "A1" gives "usb:A1".
        if (example.empty() && port.usb && !port.usb->serialNumber.empty())
            example = "usb:" + port.usb->serialNumber;
    }
    // Only a USB serial adapter may be a bridge; built-in ports are listed, not suggested.
    for (const auto& port : ports) {
        // Reached with an empty example only if no USB port had a serial number. The by-id path is
        // then preferred to the device path, whose number can change with the order of plugging
        // in.
        if (!example.empty()) break;
        if (port.usb) example = port.byIdPath.empty() ? port.devicePath : port.byIdPath;
    }
    if (example.empty()) {
        out.text() << "no USB serial adapter found, so no bridge: plug it in, then check that the "
                      "kernel saw it (dmesg | tail; ls /dev/serial/by-id)\n";
        return;
    }
    // The rfind from position 0 is a prefix test: the remark about the serial number is added only
    // when the example has the "usb:" form, not for a path.
    out.text() << "use one with: kalo --port " << example << " scan"
               << (example.rfind("usb:", 0) == 0
                       ? "   (found by its serial number wherever it is plugged in)"
                       : "")
               << '\n';
}

RegisterCommand registration(
    CommandGroup::FindTheBus, 10, "ports", [](CLI::App& app, Action& action) {
        auto* cmd = app.add_subcommand("ports",
                                       "List this machine's serial ports (USB adapters with their "
                                       "ids, serial number, maker, product and latency timer)");
        auto all = std::make_shared<bool>(false);
        cmd->add_flag("--all", *all, "Include legacy ttyS ports that have no UART behind them");
        // Parsing only stores the work in action; the ports are listed when the action is run. The
        // flag is shared because it must outlive this function.
        cmd->callback([&action, all] { action = [all](Context& c) { listPorts(c, *all); }; });
    });

}  // namespace

}  // namespace kalo::tool
