#include "kalo_poll/Reading.h"

#include <stdexcept>

#include "kalo/Errno.h"
#include "kalo/Error.h"
#include "kalo/chips/Catalog.h"

namespace kalo::poll {

Reading readChip(kalo::I2cBus& bus, const PolledChip& chip, const ReadOptions& options) {
    const auto* type = kalo::chips::findChipType(chip.type);
    if (type == nullptr) throw std::invalid_argument("no readings known for a " + chip.type);
    kalo::chips::ReadOptions read;
    if (auto it = options.settings.find(type->name); it != options.settings.end())
        read.settings = it->second;
    Reading r;
    onChipBus(bus, chip, [&](kalo::I2cBus& on) {
        static_cast<kalo::chips::Reading&>(r) =
            kalo::chips::readChip(on, *type, chip.address, read);
    });
    r.chip = chip;
    r.ok = true;
    return r;
}

Reading takeReading(kalo::I2cBus& bus, const PolledChip& chip, const ReadOptions& options) {
    // A failed reading holds nothing that was read before the failure: no value of the chip's.
    Reading failed;
    failed.chip = chip;
    failed.at = std::chrono::system_clock::now();
    try {
        return readChip(bus, chip, options);
    } catch (const kalo::Error& e) {
        failed.errorNumber = e.number();
        failed.errorSource = e.source();
        failed.error = e.description();
        failed.bridgeDown = kalo::bridgeUnreachable(e.number());
    } catch (const std::exception& e) {
        failed.error = e.what();
    }
    return failed;
}

}  // namespace kalo::poll
