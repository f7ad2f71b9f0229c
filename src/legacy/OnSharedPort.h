#pragma once

// A chip-layer driver on a legacy driver's own bus master, made for one operation: the legacy
// classes keep their object layout, so the driver and its bus live only as long as the call.
//
//   detail::OnSharedPort<chips::Ds1631>(*objBusMaster, bytDeviceAddress)->start();

#include <cstdint>

#include "kalo/clsVantor_v100.h"
#include "legacy/SharedPortChipBus.h"

namespace kalo::detail {

template <class Driver>
class OnSharedPort {
  public:
    OnSharedPort(clsVantor_v100& busMaster, std::uint8_t address)
        : bus_(busMaster), driver_(bus_, address) {}
    OnSharedPort(const OnSharedPort&) = delete;
    OnSharedPort& operator=(const OnSharedPort&) = delete;

    Driver* operator->() noexcept { return &driver_; }

  private:
    SharedPortChipBus bus_;
    Driver driver_;
};

}  // namespace kalo::detail
