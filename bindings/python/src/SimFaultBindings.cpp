// kalo.sim's faults: the kinds of misbehaviour, and the Fault that aims one at the commands that
// match it.

#include <chrono>
#include <cstdint>
#include <optional>

#include "SimBindings.h"
#include "kalo_sim/kalo_sim.h"

namespace kalo::python {

void bindSimFaults(py::module_& sim) {
    using namespace kalo::sim;

    py::enum_<FaultKind>(sim, "FaultKind")
        .value("NackByte", FaultKind::NackByte,
               "the chip does not acknowledge a byte sent (0x90/0x91); it never sees it")
        .value("FailStatus", FaultKind::FailStatus,
               "the command is not carried out and answers a non-zero status")
        .value("NoReply", FaultKind::NoReply, "the command is carried out, its reply never comes")
        .value("DelayReply", FaultKind::DelayReply,
               "the command is carried out, its reply comes after a delay")
        .value("CutReply", FaultKind::CutReply,
               "the command is carried out, only the first byte of its reply comes")
        .value("StrayBeforeReply", FaultKind::StrayBeforeReply,
               "bytes of noise come just before the command's reply")
        .value("StrayAfterReset", FaultKind::StrayAfterReset,
               "after the PASS code of 0xF1, the restarting bridge sends some bytes")
        .value("HangUp", FaultKind::HangUp,
               "the line hangs up instead of replying, as an unplugged adapter");

    const auto self = py::return_value_policy::reference_internal;
    py::class_<Fault>(
        sim, "Fault",
        "A misbehaviour of the bridge, aimed at the commands that match it. Make one with a "
        "static method (failStatus(0x80), delayReply(0x80, milliseconds=200), ...) and narrow "
        "it with the chained ones (nthMatch(3).repeat(2)); then SimulatedBridge.inject(fault). "
        "A fault counts the matching commands from its injection and strikes the n-th and as "
        "many after it as repeat() says (0 = every match from then on).")
        .def_static(
            "nackByte",
            [](std::optional<std::uint8_t> data) {
                return data ? Fault::nackByte(*data) : Fault::nackByte();
            },
            py::arg("dataByte") = py::none(),
            "The byte sent with 0x90 or 0x91 is not acknowledged (any byte, or the one given).")
        .def_static("failStatus", &Fault::failStatus, py::arg("command"), py::arg("status") = 0x01,
                    "The command is not carried out and answers `status`.")
        .def_static("noReply", &Fault::noReply, py::arg("command"))
        .def_static(
            "delayReply",
            [](std::uint8_t command, long long milliseconds) {
                return Fault::delayReply(command, std::chrono::milliseconds(milliseconds));
            },
            py::arg("command"), py::arg("milliseconds"),
            "The reply comes `milliseconds` late (real time, not scaled); past 250 ms the "
            "library's wait times out.")
        .def_static("cutReply", &Fault::cutReply, py::arg("command"))
        .def_static(
            "strayBeforeReply",
            [](std::uint8_t command, const py::object& bytes) {
                return Fault::strayBeforeReply(command, byteVector(bytes));
            },
            py::arg("command"), py::arg("bytes"))
        .def_static(
            "strayAfterReset",
            [](const py::object& bytes, long long pauseMilliseconds) {
                return Fault::strayAfterReset(byteVector(bytes),
                                              std::chrono::milliseconds(pauseMilliseconds));
            },
            py::arg("bytes"), py::arg("pauseMilliseconds") = 20)
        .def_static("hangUp", &Fault::hangUp, py::arg("command"))
        .def("onCommand", &Fault::onCommand, py::arg("commandByte"), self)
        .def("onAnyCommand", &Fault::onAnyCommand, self)
        .def("withData", &Fault::withData, py::arg("dataByte"), self)
        .def("nthMatch", &Fault::nthMatch, py::arg("n"), self)
        .def("repeat", &Fault::repeat, py::arg("count"), self)
        .def("always", &Fault::always, self)
        .def_readonly("kind", &Fault::kind)
        .def_readonly("command", &Fault::command)
        .def_readonly("data", &Fault::data)
        .def_readonly("nth", &Fault::nth)
        .def_readonly("times", &Fault::times)
        .def_readonly("status", &Fault::status)
        .def("describe", &Fault::describe)
        .def("__repr__", [](const Fault& f) { return "<kalo.sim.Fault " + f.describe() + ">"; });
}

}  // namespace kalo::python
