#include "link/InProcessSerialDevice.h"

#include <map>
#include <mutex>

#include "kalo/InProcessPorts.h"
#include "support/Trap.h"

namespace kalo {

namespace {

// The offers of this process, by name, each with whether a port has it open now. Process-wide
// by nature, as the devices they stand in for are.
struct Offers {
    std::mutex mutex;
    struct Entry {
        std::shared_ptr<InProcessPort> port;
        // Read and written under the mutex; it limits an offered port to one open device at a
        // time.
        bool open = false;
    };
    std::map<std::string, Entry, std::less<>> byName;
};

Offers& offers() {
    static Offers* instance = new Offers();  // ports may close after static destructors
    return *instance;
}

}  // namespace

InProcessPort::~InProcessPort() = default;

InProcessPortOffer::InProcessPortOffer(std::string name, std::shared_ptr<InProcessPort> port) {
    detail::trap("kalo: InProcessPortOffer", [&] {
        // The size test refuses the bare prefix, which would otherwise count as an in-process name
        // with nothing after it.
        if (!detail::namesInProcessPort(name) || name.size() == kInProcessPortPrefix.size())
            detail::raise(SERIAL_INVALID_SETTING, "An in-process port is named " +
                                                      std::string(kInProcessPortPrefix) +
                                                      "NAME, not \"" + name + "\"");
        if (!port) detail::raise(SERIAL_INVALID_SETTING, "No port offered under " + name);
        auto& all = offers();
        std::lock_guard lock(all.mutex);
        // try_emplace leaves an existing entry as it is, so a duplicate name cannot displace the
        // first offer. The name goes in as a copy and is still whole for the error text and for
        // name_.
        if (!all.byName.try_emplace(name, Offers::Entry{std::move(port)}).second)
            detail::raise(SERIAL_INVALID_SETTING, name + " is offered already");
        name_ = std::move(name);
    });
}

InProcessPortOffer::~InProcessPortOffer() {
    auto& all = offers();
    std::lock_guard lock(all.mutex);
    // Only the table entry goes: a device that has the port open shares its ownership and can go
    // on using it.
    all.byName.erase(name_);
}

namespace detail {

bool namesInProcessPort(std::string_view path) {
    return path.substr(0, kInProcessPortPrefix.size()) == kInProcessPortPrefix;
}

namespace {

class InProcessSerialDevice final : public SerialDevice {
  public:
    ~InProcessSerialDevice() override { close(); }

    void open(const std::string& path, const LineSettings&) override {
        // Must come before the lock, since close() takes the same non-recursive mutex. It also
        // clears this device's own mark, so opening the same name again is not refused as in use.
        close();
        auto& all = offers();
        std::lock_guard lock(all.mutex);
        auto offer = all.byName.find(path);
        if (offer == all.byName.end())
            raise(SERIAL_CANNOT_OPEN,
                  "Cannot open " + path + ": no port of this process is offered under that name");
        if (offer->second.open)
            raise(SERIAL_PORT_IN_USE, path + " is in use by another port of this process");
        if (!offer->second.port->connected())
            raise(SERIAL_CANNOT_OPEN, "Cannot open " + path + ": its line is down");
        // Set only after the checks above, so a refused open leaves the entry unmarked and this
        // device closed.
        offer->second.open = true;
        port_ = offer->second.port;
        path_ = path;
    }

    void close() noexcept override {
        // A null port_ means closed, which makes repeated calls and the destructor's call
        // harmless.
        if (!port_) return;
        auto& all = offers();
        std::lock_guard lock(all.mutex);
        // The offer may have been withdrawn, and even made anew for another port, meanwhile.
        auto offer = all.byName.find(path_);
        if (offer != all.byName.end() && offer->second.port == port_) offer->second.open = false;
        port_.reset();
    }

    // A line in memory has no modem lines and no buffer on the way out.
    void setRts(bool) override {}
    void setDtr(bool) override {}
    void discardOutput() override {}

    std::size_t bytesWaiting() override { return live().waiting(); }
    void discardInput() override { live().discardInput(); }

    void writeByte(std::uint8_t byte) override { writeBytes(&byte, 1); }
    void writeBytes(const std::uint8_t* bytes, std::size_t count) override {
        if (!live().write(std::span<const std::uint8_t>(bytes, count))) wentAway();
    }

    std::uint8_t readByte() override {
        std::uint8_t byte = 0;
        // Expects a byte to be there already: a read that yields none raises, so callers wait with
        // waitReadable() first.
        if (live().read(std::span<std::uint8_t>(&byte, 1)) != 1)
            raise(SERIAL_READ_FAILED, "Reading from " + path_ + " failed: no byte was waiting");
        return byte;
    }

    void waitReadable(Clock::time_point deadline) override { live().waitReadable(deadline); }

  private:
    InProcessPort& live() {
        // Checked on each use, so a line that drops after open() is reported as a disconnection at
        // the next call that needs the port.
        if (!port_->connected()) wentAway();
        return *port_;
    }
    // Raises without closing: the table entry stays marked open until close() or the destructor
    // runs.
    [[noreturn]] void wentAway() {
        raise(SERIAL_DEVICE_DISCONNECTED, "The device " + path_ + " went away");
    }

    std::shared_ptr<InProcessPort> port_;
    std::string path_;
};

}  // namespace

std::unique_ptr<SerialDevice> makeInProcessSerialDevice() {
    return std::make_unique<InProcessSerialDevice>();
}

}  // namespace detail

}  // namespace kalo
