// kalo.sim: the simulated bridge on a pseudo-terminal, its chip models with their sensed values,
// and fault injection, so that scripts can be tested without hardware:
//
//   with kalo.sim.SimulatedBridge.Builder().withDefaultChips().timeScale(0.01).build() as sim:
//       sim.chip(0x48).setTemperature(31.5)
//       with kalo.SMBus(sim.devicePath()) as bus: ...

#include "SimBindings.h"

namespace kalo::python {

void bindSim(py::module_& sim) {
    sim.doc() =
        "The simulated bridge: a pseudo-terminal that speaks the bridge's serial protocol, "
        "with models of the chips on its bus and faults on demand, for testing scripts "
        "without hardware.\n\n"
        "    import kalo, kalo.sim\n"
        "    with kalo.sim.SimulatedBridge.Builder().withDefaultChips().timeScale(0.01)"
        ".build() as sim:\n"
        "        sim.chip(0x48).setTemperature(31.5)\n"
        "        with kalo.Bridge(sim.devicePath()) as bridge:\n"
        "            print(bridge.scan())";
    bindSimChipModels(sim);
    bindSimFaults(sim);
    bindSimulatedBridge(sim);
}

}  // namespace kalo::python
