// The enumerations and records of modGlobalConstants, and the process-wide port map.

#include <cstdio>
#include <string>

#include "Bindings.h"
#include "kalo/clsSerialPort_v100.h"
#include "kalo/modGlobalConstants.h"

namespace kalo::python {

namespace {

std::string temperatureRepr(const Temperature_structure& t) {
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "Temperature_structure(MSB=0x%02X, LSB=0x%02X, ",
                  t.bytRawTemperatureSensorRegister_MSB, t.bytRawTemperatureSensorRegister_LSB);
    return bytes + (t.strTemperature_degC.empty() ? std::string("?") : t.strTemperature_degC) +
           " degC)";
}

}  // namespace

void bindConstants(py::module_& m) {
    py::enum_<ACK_NACK_CODE>(m, "ACK_NACK_CODE",
                             "A slave's answer to a byte sent to it, as the bridge reports it. "
                             "The bridge's code byte is passed on unchanged: any value other "
                             "than 0 and 1 arrives as that number.")
        .value("ACK", ACK, "the slave acknowledged the byte")
        .value("NACK", NACK, "the slave did not acknowledge the byte")
        .export_values();

    py::enum_<CONVERSION_RESOLUTION>(
        m, "CONVERSION_RESOLUTION",
        "The DS1775's conversion resolution; the value is the configuration field (bits 6..5).")
        .value("NINE_BITS", NINE_BITS)
        .value("TEN_BITS", TEN_BITS)
        .value("ELEVEN_BITS", ELEVEN_BITS)
        .value("TWELVE_BITS", TWELVE_BITS)
        .export_values();

    py::enum_<FAULT_TOLERANCE_COUNT>(
        m, "FAULT_TOLERANCE_COUNT",
        "The DS1775's fault-tolerance count: consecutive out-of-limit conversions before the "
        "thermostat output trips. The names are the counts; 3, 5 and other values are not "
        "members.")
        .value("ONE", ONE)
        .value("TWO", TWO)
        .value("FOUR", FOUR)
        .value("SIX", SIX)
        .export_values();

    py::enum_<ADS1100_GAIN>(
        m, "ADS1100_GAIN",
        "Gain of the ADS1100's programmable amplifier; the value is the configuration's bits "
        "1..0.")
        .value("GAIN_IS_1", GAIN_IS_1)
        .value("GAIN_IS_2", GAIN_IS_2)
        .value("GAIN_IS_4", GAIN_IS_4)
        .value("GAIN_IS_8", GAIN_IS_8)
        .export_values();

    py::enum_<ADS1100_SAMPLING_RATE>(
        m, "ADS1100_SAMPLING_RATE",
        "Conversion rate of the ADS1100. The configuration's bits 3..2 hold 3 minus the value, "
        "so the slowest rate (and finest resolution, 16 bits) has both bits set.")
        .value("SAMPLES_PER_SECOND_IS_8", SAMPLES_PER_SECOND_IS_8)
        .value("SAMPLES_PER_SECOND_IS_16", SAMPLES_PER_SECOND_IS_16)
        .value("SAMPLES_PER_SECOND_IS_32", SAMPLES_PER_SECOND_IS_32)
        .value("SAMPLES_PER_SECOND_IS_128", SAMPLES_PER_SECOND_IS_128)
        .export_values();

    m.def(
        "toString", [](ACK_NACK_CODE code) { return std::string(kalo::toString(code)); },
        py::arg("code"), "\"ACK\" or \"NACK\"; an empty text for any other code.");

    py::class_<Temperature_structure>(
        m, "Temperature_structure",
        "One temperature: the two register bytes as the chip sent them and what they mean.\n\n"
        "The register holds a 16-bit two's-complement value in 1/256 degC, most significant "
        "byte first; it is decoded at 1/16 degC (the four low bits of the LSB are ignored). "
        "clsSupport_v100.TemperatureRegistersToStructureConversion fills the other four fields "
        "from the two raw bytes.")
        .def(py::init<>())
        .def_readwrite("bytRawTemperatureSensorRegister_MSB",
                       &Temperature_structure::bytRawTemperatureSensorRegister_MSB,
                       "the register's most significant byte, as the chip sent it")
        .def_readwrite("bytRawTemperatureSensorRegister_LSB",
                       &Temperature_structure::bytRawTemperatureSensorRegister_LSB,
                       "the register's least significant byte")
        .def_readwrite("dblTemperature_degC", &Temperature_structure::dblTemperature_degC,
                       "the temperature in degrees Celsius")
        .def_readwrite("dblTemperature_degF", &Temperature_structure::dblTemperature_degF,
                       "the temperature in degrees Fahrenheit")
        .def_readwrite("strTemperature_degC", &Temperature_structure::strTemperature_degC,
                       "degrees Celsius as text, format \"##0.0###\"")
        .def_readwrite("strTemperature_degF", &Temperature_structure::strTemperature_degF,
                       "degrees Fahrenheit as text, format \"##0.0###\"")
        .def("__repr__", &temperatureRepr);

    py::class_<ADS1100_REGISTERS>(
        m, "ADS1100_REGISTERS",
        "The three bytes one read of the ADS1100 returns, in the order the chip sends them.")
        .def(py::init<>())
        .def_readwrite("bytADS1100_Output_MSB", &ADS1100_REGISTERS::bytADS1100_Output_MSB)
        .def_readwrite("bytADS1100_Output_LSB", &ADS1100_REGISTERS::bytADS1100_Output_LSB)
        .def_readwrite("bytADS1100_Configuration", &ADS1100_REGISTERS::bytADS1100_Configuration);

    m.def("MapCommunicationPort", &MapCommunicationPort, py::arg("portNumber"),
          py::arg("devicePath"),
          "Binds a port number (1..255) to a device path: a USB adapter such as /dev/ttyUSB0 "
          "or /dev/serial/by-id/..., or a pseudo-terminal (kalo.sim's devicePath()). The table "
          "is shared by every thread of the process; a later call for the same number replaces "
          "the binding, and an empty path removes it.");
    m.def("CommunicationPortDevicePath", &CommunicationPortDevicePath, py::arg("portNumber"),
          "The device path that a port number opens: the bound path, or /dev/ttyS{N-1}.");
}

}  // namespace kalo::python
