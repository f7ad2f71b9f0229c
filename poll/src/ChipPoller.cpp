#include "kalo_poll/ChipPoller.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kalo/Error.h"
#include "kalo/chips.h"

namespace kalo::poll {

namespace {

bool linkFailure(std::int32_t number) {
    // The serial layer's errors and a bridge that did not answer: nothing on the bus was reached.
    auto n = static_cast<std::uint32_t>(number);
    return (n & 0xFFFFFF00u) == 0x80040300u ||
           number == static_cast<std::int32_t>(kalo::SERIAL_COMMUNICATION_TIMEOUT);
}

std::vector<Value> readValues(kalo::I2cBus& bus, const PolledChip& chip,
                              const PollOptions& options) {
    using namespace kalo::chips;
    const std::string& t = chip.type;
    if (t == "ds1631") {
        Ds1631 d(bus, chip.address);
        double celsius = d.measure();
        return {{"temperature", celsius}, {"th", d.th()}, {"tl", d.tl()}};
    }
    if (t == "ds1775") {
        Ds1775 d(bus, chip.address);
        return {{"temperature", d.temperature()}, {"t_os", d.tOs()}, {"t_hyst", d.tHyst()}};
    }
    if (t == "ads1100") {
        Ads1100 a(bus, chip.address);
        // The configuration read with the code tells the gain it was converted at.
        Ads1100Reading r = a.read();
        Ads1100Configuration configuration = a.configuration();
        double volts = ads1100Volts(r.code, configuration, options.ads1100SupplyVolts);
        return {{"volts", volts}, {"code", static_cast<double>(r.code)}};
    }
    if (t == "mcp23016") {
        Mcp23016 m(bus, chip.address);
        double pins = m.pins();
        std::uint16_t latches = static_cast<std::uint16_t>(m.readRegister(Mcp23016::OLAT0) |
                                                           (m.readRegister(Mcp23016::OLAT1) << 8));
        return {{"pins", pins}, {"outputs", static_cast<double>(latches)}};
    }
    if (t == "pcf8574a") {
        Pcf8574a p(bus, chip.address);
        return {{"pins", static_cast<double>(p.port())}};
    }
    if (t == "24xx00") {
        Eeprom24xx00 e(bus, chip.address);
        (void)e.read(0);
        return {};
    }
    throw std::invalid_argument("no readings known for a " + t);
}

}  // namespace

std::optional<double> Reading::value(std::string_view quantity) const {
    for (const auto& v : values)
        if (v.quantity == quantity) return v.value;
    return std::nullopt;
}

PolledChip parseChip(std::string_view text) {
    auto at = text.find('@');
    if (at == std::string_view::npos)
        throw std::invalid_argument("'" + std::string(text) +
                                    "': a chip is TYPE@ADDRESS, such as ds1631@0x48");
    const auto* type = kalo::chips::findChipType(text.substr(0, at));
    if (type == nullptr) {
        std::string known;
        for (const auto& c : kalo::chips::chipCatalog())
            known += (known.empty() ? "" : ", ") + std::string(c.name);
        throw std::invalid_argument("'" + std::string(text.substr(0, at)) + "': no such chip (" +
                                    known + ")");
    }
    std::string number(text.substr(at + 1));
    std::size_t used = 0;
    long value = -1;
    try {
        value = std::stol(number, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (number.empty() || used != number.size() || value < type->firstAddress ||
        value > type->lastAddress) {
        char range[32];
        std::snprintf(range, sizeof range, "0x%02X..0x%02X", type->firstAddress, type->lastAddress);
        throw std::invalid_argument("'" + std::string(text) + "': a " + std::string(type->name) +
                                    " answers at " + range);
    }
    return {std::string(type->name), static_cast<std::uint8_t>(value)};
}

std::vector<PolledChip> defaultBench() {
    return {{"ds1631", 0x48},   {"ds1775", 0x49},   {"ads1100", 0x4A},
            {"mcp23016", 0x20}, {"pcf8574a", 0x38}, {"24xx00", 0x50}};
}

Reading ChipPoller::read(kalo::I2cBus& bus, const PolledChip& chip, const PollOptions& options) {
    Reading r;
    r.chip = chip;
    try {
        r.values = readValues(bus, chip, options);
        r.ok = true;
    } catch (const kalo::Error& e) {
        r.errorNumber = e.number();
        r.error = e.description();
        r.bridgeDown = linkFailure(e.number());
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    r.at = std::chrono::system_clock::now();
    return r;
}

struct ChipPoller::Impl {
    struct Loop {
        PolledChip chip;
        std::mutex mutex;
        std::condition_variable_any wake;
        bool readNow = false;
        Reading last;
        std::jthread thread;
    };

    kalo::I2cBus& bus;
    std::vector<PolledChip> chips;
    PollOptions options;
    ObserverFanOut<Reading> listeners;
    std::vector<std::unique_ptr<Loop>> loops;
    std::mutex mutex;
    bool started = false;

    void run(Loop& loop, std::stop_token stop) {
        auto publish = listeners.observer();
        while (!stop.stop_requested()) {
            Reading reading = ChipPoller::read(bus, loop.chip, options);
            {
                std::lock_guard lock(loop.mutex);
                loop.last = reading;
            }
            publish(reading);
            std::unique_lock lock(loop.mutex);
            loop.wake.wait_for(lock, stop, options.interval, [&] { return loop.readNow; });
            loop.readNow = false;
        }
    }
};

ChipPoller::ChipPoller(kalo::I2cBus& bus, std::vector<PolledChip> chips, PollOptions options)
    : impl_(new Impl{bus, std::move(chips), options, {}, {}, {}, false}) {
    for (const auto& chip : impl_->chips) {
        auto loop = std::make_unique<Impl::Loop>();
        loop->chip = chip;
        loop->last.chip = chip;
        impl_->loops.push_back(std::move(loop));
    }
}

ChipPoller::~ChipPoller() {
    stop();
}

ObserverFanOut<Reading>::Subscription ChipPoller::listen(Listener listener) {
    return impl_->listeners.add(std::move(listener));
}

void ChipPoller::start() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started) return;
    impl_->started = true;
    for (auto& loop : impl_->loops)
        loop->thread =
            std::jthread([this, l = loop.get()](std::stop_token s) { impl_->run(*l, s); });
}

void ChipPoller::stop() {
    std::lock_guard lock(impl_->mutex);
    for (auto& loop : impl_->loops) {
        if (loop->thread.joinable()) {
            loop->thread.request_stop();
            loop->thread.join();
        }
    }
}

const std::vector<PolledChip>& ChipPoller::chips() const {
    return impl_->chips;
}

std::vector<Reading> ChipPoller::latest() const {
    std::vector<Reading> readings;
    for (auto& loop : impl_->loops) {
        std::lock_guard lock(loop->mutex);
        readings.push_back(loop->last);
    }
    return readings;
}

void ChipPoller::change(std::uint8_t address, const std::function<void(kalo::I2cBus&)>& change) {
    change(impl_->bus);
    for (auto& loop : impl_->loops) {
        if (loop->chip.address != address) continue;
        std::lock_guard lock(loop->mutex);
        loop->readNow = true;
        loop->wake.notify_all();
    }
}

}  // namespace kalo::poll
