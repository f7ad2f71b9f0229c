// The one call that puts the HY01 where every front end finds it: the chip layer's catalog, and
// the simulator's models (so that a simulated bridge can be built with it by name).

#include <mutex>

#include "TestChip.h"

namespace kalo::testchip {

void registerHy01() {
    static std::once_flag once;
    std::call_once(once, [] {
        kalo::chips::registerChipType(hy01Type());
        kalo::sim::registerChipModel("hy01", [] { return std::make_shared<Hy01Model>(); });
    });
}

}  // namespace kalo::testchip
