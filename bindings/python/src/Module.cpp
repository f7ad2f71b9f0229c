// The Python module `kalo`.

#include <string>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "Bindings.h"
#include "kalo/Version.h"

namespace {

// The folder of the module's Python parts (kalo.circuitpython, ...): kalo-python beside this
// file, which makes kalo a package whose submodules are found there. The import system sets
// __file__ only once the module is made, so the file is asked of the dynamic loader.
std::string pythonPartsFolder() {
#if !defined(_WIN32)
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pythonPartsFolder), &info) && info.dli_fname) {
        std::string file = info.dli_fname;
        const auto slash = file.rfind('/');
        return (slash == std::string::npos ? std::string(".") : file.substr(0, slash)) +
               "/kalo-python";
    }
#endif
    return {};
}

}  // namespace

PYBIND11_MODULE(kalo, m) {
    m.doc() =
        "KALO: the I2C/SMBus bus behind the Vantor serial bridge, and its chips.\n\n"
        "    import kalo\n"
        "    with kalo.Bridge(\"/dev/ttyUSB0\") as bridge: print(bridge.scan())\n\n"
        "The cls*_v100 classes are the library's original interface: they share the calling "
        "thread's port, opened with clsSerialPort_v100 (port numbers bound to devices with "
        "MapCommunicationPort()), so each object is bound to the Python thread that opened "
        "the port. kalo.Bridge opens a device of its own (shared by every kalo.Bridge and "
        "kalo.SMBus of the process on it) and may be used from any thread; kalo.SMBus and "
        "kalo.i2c_msg have smbus2's shape, with bus numbers as KALO_BUS_<n> or KALO_PORT name "
        "them. A long call ends with KeyboardInterrupt at Ctrl-C. kalo.chips drives the chips "
        "on a kalo.Bridge or a kalo.SMBus. kalo.sim is the simulated bridge, "
        "for tests without hardware; `python3 -m kalo.circuitpython SCRIPT` runs a script "
        "written for CircuitPython (import board) unchanged on bus 1's bridge. Every call that "
        "waits for the bridge releases the GIL. "
        "Failures raise kalo.Error (kalo.SMBusError, also an OSError, from kalo.SMBus).";
    namespace py = kalo::python::py;
    m.attr("__version__") = KALO_VERSION_STRING;
    py::list path;
    if (auto folder = pythonPartsFolder(); !folder.empty()) path.append(folder);
    m.attr("__path__") = path;
    kalo::python::bindErrors(m);
    kalo::python::bindConstants(m);
    kalo::python::bindSerialPorts(m);
    kalo::python::bindLegacyClasses(m);
    kalo::python::bindBridge(m);
    kalo::python::bindLinuxI2cBus(m);
    kalo::python::bindSMBus(m);
    kalo::python::bindCircuitPythonI2C(m);
    py::module_ chips = m.def_submodule("chips");
    // Before the chips: kalo.chips.TCA9548A is the mux's own class, not one made from the
    // catalog's declarations.
    kalo::python::bindMux(m, chips);
    kalo::python::bindChips(chips);
    py::module_ sim = m.def_submodule("sim");
    kalo::python::bindSim(sim);
    // `import kalo.sim` and `from kalo.sim import ...` find the submodule.
    py::module_::import("sys").attr("modules")["kalo.chips"] = chips;
    py::module_::import("sys").attr("modules")["kalo.sim"] = sim;
}
