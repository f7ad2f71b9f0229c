// `kalo ports`: the serial devices of this machine, and what the kernel knows of USB adapters.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "Tool.h"

namespace fs = std::filesystem;

namespace kalo::tool {

namespace {

// Returns the first line of a sysfs attribute without trailing blanks. A missing or unreadable
// file gives an empty string, which the callers take to mean "not known".
std::string readAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    if (in) std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

// One row of the listing. An empty string means the kernel did not supply the value; an empty
// vendorId means no USB device was found above the port, and listPorts then leaves out the whole
// USB part.
struct SerialDevice {
    std::string name;  // ttyUSB0
    std::string driver;
    std::string vendorId, productId, manufacturer, product, serial, usbPath;
    std::vector<std::string> links;  // /dev/serial/by-id/... pointing at it
};

// Serial devices the kernel has a driver and hardware for. The 8250 driver makes ttyS entries for
// every possible legacy port; those without a UART behind them report type 0 and are left out.
std::vector<SerialDevice> findSerialDevices(bool all) {
    std::vector<SerialDevice> devices;
    const fs::path classDir = "/sys/class/tty";
    std::error_code ec;
    // With the error_code overload a missing directory gives an empty range, so the result is an
    // empty list and not an exception.
    for (const auto& entry : fs::directory_iterator(classDir, ec)) {
        const std::string name = entry.path().filename();
        const fs::path deviceLink = entry.path() / "device";
        if (!fs::exists(deviceLink, ec)) continue;  // virtual terminals, pseudo-terminals
        // rfind with position 0 is a prefix test, so ttyS0 has its type checked while ttyUSB0 goes
        // straight on. An unreadable type counts like type 0; with all set, neither is filtered.
        if (name.rfind("ttyS", 0) == 0 && !all) {
            std::string type = readAttribute(entry.path() / "type");
            if (type.empty() || type == "0") continue;
        }
        SerialDevice device;
        device.name = name;
        // The symlink must be resolved first: parent_path only cuts text, so climbing from the
        // unresolved link would walk up through /sys/class and not through the hardware tree.
        fs::path real = fs::canonical(deviceLink, ec);
        if (ec) continue;
        // The driver entry is a symlink whose last component is the driver's name. A device
        // without one keeps an empty driver.
        if (fs::exists(real / "driver", ec))
            device.driver = fs::read_symlink(real / "driver", ec).filename();
        // Up from the interface to the USB device, which carries the ids and strings.
        for (fs::path p = real; !p.empty() && p != p.root_path(); p = p.parent_path()) {
            // The nearest ancestor with an idVendor is taken, and the break keeps the hubs further
            // up, which have ids too, from overwriting it. For example, from
            // .../1-2/1-2:1.0/ttyUSB0 the walk climbs two levels to 1-2, and usbPath becomes
            // "1-2".
            if (fs::exists(p / "idVendor", ec)) {
                device.vendorId = readAttribute(p / "idVendor");
                device.productId = readAttribute(p / "idProduct");
                device.manufacturer = readAttribute(p / "manufacturer");
                device.product = readAttribute(p / "product");
                device.serial = readAttribute(p / "serial");
                device.usbPath = p.filename();
                break;
            }
        }
        devices.push_back(device);
    }
    // Directory order is unspecified, so sorting keeps the listing stable. Names compare as text:
    // ttyUSB10 comes before ttyUSB2.
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.name < b.name; });

    for (const char* dir : {"/dev/serial/by-id", "/dev/serial/by-path"}) {
        // These directories may be absent, for instance with no adapter plugged in; the loop then
        // has nothing to visit.
        for (const auto& link : fs::directory_iterator(dir, ec)) {
            // Resolves the link to its device node, so that its last component, such as ttyUSB0,
            // can be compared with the names found above. Dangling links are skipped, and a link
            // to a port that was filtered out matches no entry.
            fs::path target = fs::canonical(link.path(), ec);
            if (ec) continue;
            for (auto& device : devices)
                if (target.filename() == device.name) device.links.push_back(link.path());
        }
    }
    return devices;
}

// Builds the JSON list and the text in one pass. Both are produced in either mode, because
// out.text() discards what it gets in JSON mode.
void listPorts(Context& context, bool all) {
    auto devices = findSerialDevices(all);
    auto& out = context.out;
    json list = json::array();
    for (const auto& d : devices) {
        json j;
        j["device"] = "/dev/" + d.name;
        if (!d.driver.empty()) j["driver"] = d.driver;
        // The vendor id alone decides whether the usb object appears; its other strings may then
        // be empty. The links array, by contrast, is present even when it has no entries.
        if (!d.vendorId.empty()) {
            j["usb"] = {{"vendor_id", d.vendorId},
                        {"product_id", d.productId},
                        {"manufacturer", d.manufacturer},
                        {"product", d.product},
                        {"serial", d.serial},
                        {"path", d.usbPath}};
        }
        j["links"] = d.links;
        list.push_back(j);

        out.text() << "/dev/" << d.name;
        if (!d.driver.empty()) out.text() << "  (" << d.driver << ")";
        out.text() << '\n';
        if (!d.vendorId.empty()) {
            out.text() << "    USB " << d.vendorId << ':' << d.productId;
            if (!d.manufacturer.empty()) out.text() << "  " << d.manufacturer;
            if (!d.product.empty()) out.text() << "  " << d.product;
            if (!d.serial.empty()) out.text() << "  serial " << d.serial;
            out.text() << '\n';
        }
        for (const auto& link : d.links) out.text() << "    " << link << '\n';
    }
    out.result()["ports"] = list;
    if (devices.empty())
        out.text() << "no serial devices found\n";
    else
        out.text() << "use one with: kalo --port /dev/... scan\n";
}

RegisterCommand registration(CommandGroup::FindTheBus, 10, [](CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand("ports",
                                   "List this machine's serial devices (USB adapters with "
                                   "their ids, maker, product and serial number)");
    // The flag's storage must outlive this registration function, since parsing writes to it
    // later. The stored action shares ownership and reads the value only when it runs, after
    // parsing.
    auto all = std::make_shared<bool>(false);
    cmd->add_flag("--all", *all, "Include legacy ttyS ports that have no UART behind them");
    cmd->callback([&action, all] { action = [all](Context& c) { listPorts(c, *all); }; });
});

}  // namespace

}  // namespace kalo::tool
