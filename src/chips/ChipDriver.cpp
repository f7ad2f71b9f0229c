#include "kalo/chips/ChipDriver.h"

#include "chips/DriverSupport.h"

namespace kalo::chips {

ChipDriver::ChipDriver(kalo::I2cBus& bus, std::uint8_t address, AddressRange range,
                       const char* driver)
    : owned_(busOn(bus)), bus_(owned_.get()), address_(address) {
    detail::trap(driver, [&] { detail::checkAddress(address, range.first, range.last); });
}

ChipDriver::ChipDriver(ChipBus& bus, std::uint8_t address, AddressRange range, const char* driver)
    : bus_(&bus), address_(address) {
    detail::trap(driver, [&] { detail::checkAddress(address, range.first, range.last); });
}

namespace {

void checkInRanges(std::uint8_t address, std::span<const AddressRange> ranges, const char* driver) {
    detail::trap(driver, [&] {
        for (const AddressRange& range : ranges)
            if (address >= range.first && address <= range.last) return;
        detail::raise(ILLEGAL_DEVICE_ADDRESS);
    });
}

}  // namespace

ChipDriver::ChipDriver(kalo::I2cBus& bus, std::uint8_t address,
                       std::span<const AddressRange> ranges, const char* driver)
    : owned_(busOn(bus)), bus_(owned_.get()), address_(address) {
    checkInRanges(address, ranges, driver);
}

ChipDriver::ChipDriver(ChipBus& bus, std::uint8_t address, std::span<const AddressRange> ranges,
                       const char* driver)
    : bus_(&bus), address_(address) {
    checkInRanges(address, ranges, driver);
}

ChipDriver::~ChipDriver() = default;
ChipDriver::ChipDriver(ChipDriver&&) noexcept = default;
ChipDriver& ChipDriver::operator=(ChipDriver&&) noexcept = default;

}  // namespace kalo::chips
