// The ten classes of the original interface, with their names. A C++ property pair (X() and
// X(value)) is a Python property; every other operation stays a method. Every call that talks
// to the bridge runs without the GIL: the port it uses belongs to the OS thread, and a Python
// thread keeps its OS thread while the GIL is released, so this is safe.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <variant>

#include <pybind11/stl.h>

#include "Bindings.h"
#include "kalo/kalo.h"

namespace kalo::python {

namespace {

// Appended to every class that uses the bridge.
#define KALO_THREAD_NOTE                                                                         \
    "\n\nThe port is the calling thread's: every object of these classes on one Python thread "  \
    "uses the port that thread opened with clsSerialPort_v100, and an object used from another " \
    "thread uses that thread's port. Destroying any of them (when its last reference goes "      \
    "away) closes the shared port for every object on the thread where that happens; reopen it " \
    "with clsSerialPort_v100().CommunicationPort_OpenExistingPort(). Failures raise kalo.Error."

template <class Class, class Get, class Set>
void property(py::class_<Class>& cls, const char* name, Get get, Set set, const char* doc) {
    cls.def_property(name, py::cpp_function(get, ReleaseGil()), py::cpp_function(set, ReleaseGil()),
                     doc);
}

template <class Class, class Get>
void readOnly(py::class_<Class>& cls, const char* name, Get get, const char* doc) {
    cls.def_property_readonly(name, py::cpp_function(get, ReleaseGil()), doc);
}

template <class Class>
std::uint8_t (Class::*const addressGet)() const = &Class::DeviceAddress;
template <class Class>
void (Class::*const addressSet)(std::uint8_t) = &Class::DeviceAddress;

// The address property, with the range of the chip layer's driver `Chip`.
template <class Chip, class Class>
void deviceAddress(py::class_<Class>& cls) {
    char doc[192];
    std::snprintf(doc, sizeof doc,
                  "The chip's 7-bit address. Setting it selects the chip for the next transaction "
                  "(no bus traffic); ILLEGAL_DEVICE_ADDRESS outside 0x%02X..0x%02X, keeping the "
                  "previous address.",
                  unsigned{Chip::kFirstAddress}, unsigned{Chip::kLastAddress});
    property(cls, "DeviceAddress", addressGet<Class>, addressSet<Class>, doc);
}

// The configuration register as a property (the getter and setter of the same name).
template <class Class>
void configurationProperty(py::class_<Class>& cls, const char* doc) {
    property(cls, "Register_Configuration",
             static_cast<std::uint8_t (Class::*)()>(&Class::Register_Configuration),
             static_cast<void (Class::*)(std::uint8_t)>(&Class::Register_Configuration), doc);
}

void bindSerialPort(py::module_& m) {
    py::class_<clsSerialPort_v100> cls(
        m, "clsSerialPort_v100",
        "Opens and closes the calling thread's shared port to the bridge, at 115200 baud, 8N1, "
        "no flow control, RTS and DTR asserted. Every object of the library on this thread "
        "uses that one port.\n\nPort numbers start at 1. A number bound with "
        "MapCommunicationPort() opens the path bound to it; any other number N opens "
        "/dev/ttyS{N-1}.\n\nKeep the object while you use the port: destroying it closes the "
        "shared port for every object on this thread." KALO_THREAD_NOTE);
    cls.def(py::init<>())
        .def("CommunicationPort_Close", &clsSerialPort_v100::CommunicationPort_Close, ReleaseGil(),
             "Closes the shared port. Closing a closed port does nothing.")
        .def("CommunicationPort_OpenByPortNumber",
             &clsSerialPort_v100::CommunicationPort_OpenByPortNumber, ReleaseGil(),
             py::arg("bytNewCommunicationPortNumber"),
             "Stores the port number, then opens that port with the bridge's line settings.")
        .def("CommunicationPort_OpenExistingPort",
             &clsSerialPort_v100::CommunicationPort_OpenExistingPort, ReleaseGil(),
             "Opens the port with the stored number (1 unless another was stored).");
    property(cls, "CommunicationPortNumber",
             static_cast<std::uint8_t (clsSerialPort_v100::*)() const>(
                 &clsSerialPort_v100::CommunicationPortNumber),
             static_cast<void (clsSerialPort_v100::*)(std::uint8_t)>(
                 &clsSerialPort_v100::CommunicationPortNumber),
             "The number the next open uses. Setting it selects the port for the next open "
             "(the port is not opened); refused, keeping the stored number, for 0 and while the "
             "port is open.");
}

// The usual start of a script in one call: bind the number to the device and open it.
py::object openPort(const py::module_& m, const std::variant<std::string, std::uint8_t>& device,
                    std::uint8_t portNumber) {
    if (const auto* path = std::get_if<std::string>(&device))
        MapCommunicationPort(portNumber, *path);
    else
        portNumber = std::get<std::uint8_t>(device);
    py::object port = m.attr("clsSerialPort_v100")();
    port.attr("CommunicationPort_OpenByPortNumber")(portNumber);
    return port;
}

void bindVantor(py::module_& m) {
    using C = clsVantor_v100;
    py::class_<C>(m, "clsVantor_v100",
                  "The I2C/SMBus master as the bridge offers it: each operation is one bus "
                  "primitive and one command exchange with the bridge on the calling thread's "
                  "shared port. The class keeps no bus state and checks no order of "
                  "primitives; the bridge answers for that with its status byte.\n\nEvery "
                  "operation raises kalo.Error: SERIAL_COMMUNICATION_TIMEOUT when a reply byte "
                  "has not arrived within 250 ms of the command, the operation's own number on "
                  "a non-zero status, or the serial layer's error when the port is closed or "
                  "fails." KALO_THREAD_NOTE)
        .def(py::init<>())
        .def("StartCondition", &C::StartCondition, ReleaseGil(),
             "Generates a START condition (START_CONDITION_FAILED when the bridge reports a "
             "failure).")
        .def("RepeatedStartCondition", &C::RepeatedStartCondition, ReleaseGil(),
             "Generates a REPEATED START condition.")
        .def("StopCondition", &C::StopCondition, ReleaseGil(), "Generates a STOP condition.")
        .def("SoftwareReset", &C::SoftwareReset, ReleaseGil(),
             "Asks the bridge to reset its firmware; it sends the PASS code before it restarts.")
        .def("MasterACK", &C::MasterACK, ReleaseGil(), "Generates a MASTER ACK condition.")
        .def("MasterNACK", &C::MasterNACK, ReleaseGil(), "Generates a MASTER NACK condition.")
        .def("GetSlave_ACK_Or_NACK_Response", &C::GetSlave_ACK_Or_NACK_Response, ReleaseGil(),
             "The slave's ACK or NACK of the byte sent last.")
        .def("SendByte_WithNoSlave_ACK_Check", &C::SendByte_WithNoSlave_ACK_Check, ReleaseGil(),
             py::arg("bytDataByteToSend"),
             "Sends a byte and does not ask for the slave's acknowledge.")
        .def("SendByte_WithSlave_ACK_Check", &C::SendByte_WithSlave_ACK_Check, ReleaseGil(),
             py::arg("bytDataByteToSend"), "Sends a byte and returns the slave's ACK or NACK.")
        .def("ReceiveByte_WithNoMaster_ACK_Or_NACK", &C::ReceiveByte_WithNoMaster_ACK_Or_NACK,
             ReleaseGil(),
             "Receives a byte and leaves the acknowledge to MasterACK() or MasterNACK().")
        .def("ReceiveByte_WithMasterACK", &C::ReceiveByte_WithMasterACK, ReleaseGil(),
             "Receives a byte and answers it with a MASTER ACK.")
        .def("ReceiveByte_WithMasterNACK", &C::ReceiveByte_WithMasterNACK, ReleaseGil(),
             "Receives a byte and answers it with a MASTER NACK.")
        .def("BusReset", &C::BusReset, ReleaseGil(),
             "Resets the I2C/SMBus by a STOP, START, STOP sequence.");
}

constexpr const char* kTemperatureArguments =
    "dblTemperature in degrees Celsius when blnTemperatureUnitIsCelsius is True, else in "
    "degrees Fahrenheit; encoded as clsSupport_v100.TemperatureToRegistersConversion does "
    "(clamped to -55..+125 degC). A NaN raises RUNTIME_NOT_A_NUMBER and writes nothing.";

void bindDs1631(py::module_& m) {
    using C = clsDS1631_v100;
    py::class_<C> cls(
        m, "clsDS1631_v100",
        "One DS1631 digital thermometer and thermostat on the bridge's bus (7-bit address "
        "0x48..0x4F, 0x48 by default). Every operation is one or more complete bus "
        "transactions of the chip's command set; nothing is cached, every read goes to the "
        "chip.\n\nEvery byte is sent with the slave-acknowledge check. A byte the chip does not "
        "acknowledge resets the bus and raises kalo.Error SLAVE_DID_NOT_ACKNOWLEDGE; the rest "
        "of the transaction is not sent. The source of every error is \"clsDS1631_v100: \" and "
        "the operation called.\n\nWrites to the chip's EEPROM (configuration, TH, TL) are "
        "followed by a 100 ms pause.\n\n"
        "    port = kalo.clsSerialPort_v100()\n"
        "    port.CommunicationPort_OpenByPortNumber(1)\n"
        "    chip = kalo.clsDS1631_v100()\n"
        "    chip.TemperatureConversion_Start()\n"
        "    print(chip.Register_Temperature_Read().dblTemperature_degC)" KALO_THREAD_NOTE);
    cls.def(py::init<>());
    deviceAddress<chips::Ds1631>(cls);
    cls.def("TemperatureConversion_Start", &C::TemperatureConversion_Start, ReleaseGil(),
            "Command 0x51: starts temperature conversions (one, or continuously, per the 1SHOT "
            "bit).")
        .def("TemperatureConversion_Stop", &C::TemperatureConversion_Stop, ReleaseGil(),
             "Command 0x22: stops continuous temperature conversions.");
    configurationProperty(
        cls,
        "The configuration register (command 0xAC), read from the chip. Setting it writes "
        "the value unchanged, then pauses 100 ms; if the configuration read first has "
        "1SHOT set, conversions are stopped before the write and started again after.");
    cls.def("Register_TH_Read", &C::Register_TH_Read, ReleaseGil(),
            "Reads the thermostat's upper threshold TH (command 0xA1) as a "
            "Temperature_structure.")
        .def("Register_TL_Read", &C::Register_TL_Read, ReleaseGil(),
             "Reads the thermostat's lower threshold TL (command 0xA2).")
        .def("SoftwarePowerOnReset", &C::SoftwarePowerOnReset, ReleaseGil(),
             "Command 0x54: software power-on reset. The acknowledge of the command byte is not "
             "checked (that of the address is).")
        .def("Register_Temperature_Read", &C::Register_Temperature_Read, ReleaseGil(),
             "Reads the temperature register (command 0xAA) as a Temperature_structure. A chip "
             "that has converted nothing since power-up reads -60 degC (0xC400).")
        .def("Register_TH_Write", &C::Register_TH_Write, ReleaseGil(), py::arg("dblTemperature"),
             py::arg("blnTemperatureUnitIsCelsius"),
             (std::string("Writes TH (command 0xA1), then pauses 100 ms. ") + kTemperatureArguments)
                 .c_str())
        .def("Register_TL_Write", &C::Register_TL_Write, ReleaseGil(), py::arg("dblTemperature"),
             py::arg("blnTemperatureUnitIsCelsius"),
             (std::string("Writes TL (command 0xA2), then pauses 100 ms. ") + kTemperatureArguments)
                 .c_str());
}

void bindDs1775(py::module_& m) {
    using C = clsDS1775_v100;
    py::class_<C> cls(
        m, "clsDS1775_v100",
        "One DS1775 digital thermometer and thermostat on the bridge's bus (7-bit address "
        "0x48..0x4F, 0x48 by default), addressed by register pointers: 0x00 temperature, 0x01 "
        "configuration, 0x02 T_HYST, 0x03 T_OS. Nothing is cached, and every setting is a "
        "read-modify-write of the configuration register. No operation pauses.\n\nA byte the "
        "chip does not acknowledge resets the bus and raises SLAVE_DID_NOT_ACKNOWLEDGE; the "
        "source of every error is \"clsDS1775_v100: \" and the operation called." KALO_THREAD_NOTE);
    cls.def(py::init<>());
    deviceAddress<chips::Ds1775>(cls);
    configurationProperty(
        cls,
        "The configuration register, read from the chip; setting it writes all eight bits "
        "as given.");
    cls.def("Register_T_OS_Read", &C::Register_T_OS_Read, ReleaseGil(),
            "Reads the overtemperature threshold T_OS as a Temperature_structure.")
        .def("Register_T_HYST_Read", &C::Register_T_HYST_Read, ReleaseGil(),
             "Reads the hysteresis threshold T_HYST.")
        .def("Register_Temperature_Read", &C::Register_Temperature_Read, ReleaseGil(),
             "Reads the temperature register as a Temperature_structure.")
        .def("Register_T_OS_Write", &C::Register_T_OS_Write, ReleaseGil(),
             py::arg("dblTemperature"), py::arg("blnTemperatureUnitIsCelsius"),
             (std::string("Writes T_OS. ") + kTemperatureArguments).c_str())
        .def("Register_T_HYST_Write", &C::Register_T_HYST_Write, ReleaseGil(),
             py::arg("dblTemperature"), py::arg("blnTemperatureUnitIsCelsius"),
             (std::string("Writes T_HYST. ") + kTemperatureArguments).c_str())
        .def("SetConversionResolutionTo_9_Bits", &C::SetConversionResolutionTo_9_Bits, ReleaseGil(),
             "Sets the resolution field (bits 6..5) to 9 bits.")
        .def("SetConversionResolutionTo_10_Bits", &C::SetConversionResolutionTo_10_Bits,
             ReleaseGil(), "Sets the resolution field to 10 bits.")
        .def("SetConversionResolutionTo_11_Bits", &C::SetConversionResolutionTo_11_Bits,
             ReleaseGil(), "Sets the resolution field to 11 bits.")
        .def("SetConversionResolutionTo_12_Bits", &C::SetConversionResolutionTo_12_Bits,
             ReleaseGil(), "Sets the resolution field to 12 bits.")
        .def("SetConversionResolution", &C::SetConversionResolution, ReleaseGil(),
             py::arg("bytResolution"),
             "Sets the resolution field (bits 6..5) to a CONVERSION_RESOLUTION; "
             "ILLEGAL_CONVERSION_RESOLUTION for a value outside it, before any bus traffic.")
        .def("ConfigurationBit_SD_Clear", &C::ConfigurationBit_SD_Clear, ReleaseGil(),
             "Clears the shutdown bit SD (bit 0): conversions resume.")
        .def("ConfigurationBit_SD_Set", &C::ConfigurationBit_SD_Set, ReleaseGil(),
             "Sets the shutdown bit SD: conversions stop.")
        .def("ConfigurationBit_TM_Set", &C::ConfigurationBit_TM_Set, ReleaseGil(),
             "Sets the thermostat mode bit TM (bit 1): interrupt mode.")
        .def("ConfigurationBit_TM_Clear", &C::ConfigurationBit_TM_Clear, ReleaseGil(),
             "Clears TM: comparator mode.")
        .def("ConfigurationBit_POL_Set", &C::ConfigurationBit_POL_Set, ReleaseGil(),
             "Sets the output polarity bit POL (bit 2): the thermostat output is active high.")
        .def("ConfigurationBit_POL_Clear", &C::ConfigurationBit_POL_Clear, ReleaseGil(),
             "Clears POL: the thermostat output is active low.");
    property(cls, "FaultToleranceCount",
             static_cast<FAULT_TOLERANCE_COUNT (C::*)()>(&C::FaultToleranceCount),
             static_cast<void (C::*)(FAULT_TOLERANCE_COUNT)>(&C::FaultToleranceCount),
             "The fault-tolerance count (bits 4..3) of the configuration read now. Setting it "
             "reads the configuration first; a value other than ONE, TWO, FOUR or SIX then "
             "raises ILLEGAL_FAULT_TOLERANCE_COUNT and writes nothing.");
}

void bindAds1100(py::module_& m) {
    using C = clsADS1100_v100;
    py::class_<C> cls(
        m, "clsADS1100_v100",
        "One ADS1100 16-bit analog-to-digital converter at 7-bit address 0x48..0x4F (default "
        "0x48). The chip has no register pointer: a read returns the result's MSB and LSB, "
        "then the configuration byte; a write sends the configuration byte.\n\nNothing is "
        "cached: every query reads the chip, and every field change (gain, rate, mode, start) "
        "is a read-modify-write of Register_Configuration, which clears the reserved bits 6 "
        "and 5 and writes bit 7 back as read. A byte the chip does not acknowledge resets the "
        "bus and raises SLAVE_DID_NOT_ACKNOWLEDGE." KALO_THREAD_NOTE);
    cls.def(py::init<>());
    deviceAddress<chips::Ads1100>(cls);
    configurationProperty(
        cls,
        "The configuration byte, read from the chip; setting it writes the byte with bits "
        "6 and 5 cleared (0xFF goes out as 0x9F).");
    readOnly(cls, "ADC_OutputResult", &C::ADC_OutputResult,
             "The conversion result, MSB x 256 + LSB: 0..65535, not sign-extended. The chip's "
             "code is two's complement; a negative input reads 32768 and above.");
    cls.def("SetGainTo_1", &C::SetGainTo_1, ReleaseGil(),
            "Sets the gain (PGA, bits 1..0) to 1 by a read-modify-write of the configuration.")
        .def("SetGainTo_2", &C::SetGainTo_2, ReleaseGil(), "Sets the gain to 2.")
        .def("SetGainTo_4", &C::SetGainTo_4, ReleaseGil(), "Sets the gain to 4.")
        .def("SetGainTo_8", &C::SetGainTo_8, ReleaseGil(), "Sets the gain to 8.")
        .def("SetSampleRateTo_8_SPS", &C::SetSampleRateTo_8_SPS, ReleaseGil(),
             "Sets the data rate (DR, bits 3..2) to 8 samples a second (16 bits).")
        .def("SetSampleRateTo_16_SPS", &C::SetSampleRateTo_16_SPS, ReleaseGil(),
             "Sets the data rate to 16 samples a second (15 bits).")
        .def("SetSampleRateTo_32_SPS", &C::SetSampleRateTo_32_SPS, ReleaseGil(),
             "Sets the data rate to 32 samples a second (14 bits).")
        .def("SetSampleRateTo_128_SPS", &C::SetSampleRateTo_128_SPS, ReleaseGil(),
             "Sets the data rate to 128 samples a second (12 bits).")
        .def("ConfigurationBit_SC_Set", &C::ConfigurationBit_SC_Set, ReleaseGil(),
             "Single conversions (SC = 1).")
        .def("ConfigurationBit_ST_BSY_Set", &C::ConfigurationBit_ST_BSY_Set, ReleaseGil(),
             "Sets ST/BSY, which starts a conversion in single mode.")
        .def("ConfigurationBit_SC_Clear", &C::ConfigurationBit_SC_Clear, ReleaseGil(),
             "Continuous conversion (SC = 0).")
        .def("Conversion_Start", &C::Conversion_Start, ReleaseGil(),
             "Starts a conversion: ConfigurationBit_ST_BSY_Set.")
        .def("ConversionIsInProgress", &C::ConversionIsInProgress, ReleaseGil(),
             "True when ST/BSY (bit 7) reads 1 now.")
        .def("ModeIsContinuousConversion", &C::ModeIsContinuousConversion, ReleaseGil(),
             "True when SC (bit 4) reads 0 now.");
}

void bindMcp23016(py::module_& m) {
    using C = clsMCP23016_v100;
    using Get = std::uint8_t (C::*)();
    using Set = void (C::*)(std::uint8_t);
    py::class_<C> cls(
        m, "clsMCP23016_v100",
        "One MCP23016 16-bit I/O expander (ports 0 and 1) at 7-bit address 0x20..0x27 (default "
        "0x20). Each register property is one complete transaction, and nothing is cached. "
        "Values pass through unchanged; their meaning is the chip's (IODIR bit 1 = input, "
        "0 = output; GP reads the pins and writes the output latch; IPOL inverts inputs; "
        "INTCAP holds the port as captured at the last input change). A byte the chip does not "
        "acknowledge resets the bus and raises SLAVE_DID_NOT_ACKNOWLEDGE, with the source "
        "\"clsMCP23016_v100: Property Get ...\" or \"... Property Let ...\"." KALO_THREAD_NOTE);
    cls.def(py::init<>());
    deviceAddress<chips::Mcp23016>(cls);
    property(cls, "Register_GP0", static_cast<Get>(&C::Register_GP0),
             static_cast<Set>(&C::Register_GP0),
             "Register 0x00, port 0: reads the pins, writes the output latch.");
    property(cls, "Register_GP1", static_cast<Get>(&C::Register_GP1),
             static_cast<Set>(&C::Register_GP1), "Register 0x01, port 1.");
    property(cls, "Register_OLAT0", static_cast<Get>(&C::Register_OLAT0),
             static_cast<Set>(&C::Register_OLAT0), "Register 0x02, port 0 output latch.");
    property(cls, "Register_OLAT1", static_cast<Get>(&C::Register_OLAT1),
             static_cast<Set>(&C::Register_OLAT1), "Register 0x03, port 1 output latch.");
    property(cls, "Register_IPOL0", static_cast<Get>(&C::Register_IPOL0),
             static_cast<Set>(&C::Register_IPOL0), "Register 0x04, port 0 input polarity.");
    property(cls, "Register_IPOL1", static_cast<Get>(&C::Register_IPOL1),
             static_cast<Set>(&C::Register_IPOL1), "Register 0x05, port 1 input polarity.");
    property(cls, "Register_IODIR0", static_cast<Get>(&C::Register_IODIR0),
             static_cast<Set>(&C::Register_IODIR0), "Register 0x06, port 0 direction (1 = input).");
    property(cls, "Register_IODIR1", static_cast<Get>(&C::Register_IODIR1),
             static_cast<Set>(&C::Register_IODIR1), "Register 0x07, port 1 direction.");
    readOnly(cls, "Register_INTCAP0", &C::Register_INTCAP0,
             "Register 0x08, read-only: port 0 as captured at the last input change.");
    readOnly(cls, "Register_INTCAP1", &C::Register_INTCAP1, "Register 0x09, read-only.");
    property(cls, "Register_IOCON0", static_cast<Get>(&C::Register_IOCON0),
             static_cast<Set>(&C::Register_IOCON0), "Register 0x0A, expander control.");
    property(cls, "Register_IOCON1", static_cast<Get>(&C::Register_IOCON1),
             static_cast<Set>(&C::Register_IOCON1), "Register 0x0B, expander control.");
}

void bindPcf8574a(py::module_& m) {
    using C = clsPCF8574A_v100;
    py::class_<C> cls(
        m, "clsPCF8574A_v100",
        "One PCF8574A 8-bit quasi-bidirectional I/O expander at 7-bit address 0x38..0x3F "
        "(default 0x38). The chip has one port byte and no command byte. A pin whose latch is "
        "1 is pulled high weakly and reads its external level, so write 1 to a pin you want "
        "to read. Nothing is cached." KALO_THREAD_NOTE);
    cls.def(py::init<>());
    deviceAddress<chips::Pcf8574a>(cls);
    property(cls, "PCF8574A_Port", static_cast<std::uint8_t (C::*)()>(&C::PCF8574A_Port),
             static_cast<void (C::*)(std::uint8_t)>(&C::PCF8574A_Port),
             "The port: reading gives the pins' levels, setting writes the latch, every bit as "
             "given.");
}

void bindEeprom(py::module_& m) {
    using C = cls24xx00_v100;
    py::class_<C>(
        m, "cls24xx00_v100",
        "One 24xx00 serial EEPROM of 16 bytes at the fixed 7-bit address 0x50. Only the low "
        "four bits of a byte address count: 0x13 is byte 0x03.\n\nByte_Write waits for the "
        "chip's write cycle by acknowledge polling, and gives up after "
        "AcknowledgePollingLimit (0.1 s): the bus is reset and SLAVE_DID_NOT_ACKNOWLEDGE "
        "raised, so a chip that was removed, broken or write-protected cannot hang the caller. "
        "Every error's source is \"cls24xx00_v100: Byte_Read\" or \"... "
        "Byte_Write\"." KALO_THREAD_NOTE)
        .def(py::init<>())
        .def_property_readonly_static(
            "AcknowledgePollingLimit",
            [](const py::object&) {
                return std::chrono::duration<double>(C::AcknowledgePollingLimit).count();
            },
            "How long Byte_Write polls for the end of the write cycle, in seconds.")
        .def("Byte_Read", &C::Byte_Read, ReleaseGil(), py::arg("bytAddress"),
             "Reads the byte at bytAddress & 0x0F (a random read).")
        .def("Byte_Write", &C::Byte_Write, ReleaseGil(), py::arg("bytAddress"),
             py::arg("bytDataByte"),
             "Writes bytDataByte at bytAddress & 0x0F and returns once the chip has finished "
             "writing it (acknowledged a poll).");
}

void bindSupport(py::module_& m) {
    using C = clsSupport_v100;
    py::class_<C>(m, "clsSupport_v100",
                  "Converts between the two-byte temperature registers of the DS1631 and "
                  "DS1775 and degrees. The class has no state and never touches the port or "
                  "the bus.")
        .def(py::init<>())
        .def("TemperatureRegistersToStructureConversion",
             &C::TemperatureRegistersToStructureConversion, py::arg("udtTemperature"),
             "Decodes the record's two raw bytes (MSB, LSB) and overwrites its Celsius, "
             "Fahrenheit and text fields in place; the raw bytes are left as they are. The "
             "upper twelve bits are a two's-complement count of 1/16 degC, so 0xFF,0xF8 gives "
             "-0.0625 and 0x80,0x00 gives -128.0.")
        .def(
            "TemperatureToRegistersConversion",
            [](const C& self, double temperature, bool celsius) {
                std::uint8_t msb = 0;
                std::uint8_t lsb = 0;
                self.TemperatureToRegistersConversion(temperature, celsius, msb, lsb);
                return std::make_tuple(msb, lsb);
            },
            py::arg("dblTemperature"), py::arg("blnTemperatureIsInCelsius"),
            "Encodes a temperature into the register bytes, at 1/256 degC, and returns them "
            "as (MSB, LSB) (the C++ operation's two output arguments). A Fahrenheit "
            "temperature is converted to Celsius first; the result is clamped to -55..+125 "
            "degC and rounded half to even. A NaN raises RUNTIME_NOT_A_NUMBER.");
}

void bindApp(py::module_& m) {
    using C = clsApp_v100;
    py::class_<C> cls(m, "clsApp_v100",
                      "Who the library is and how it is running: its name, version, the file it "
                      "was loaded from, and the settings a component runtime keeps for an "
                      "in-process library. Every property reads its value at the time of the "
                      "call; the class never touches the port or the bus.");
    cls.def(py::init<>());
#define KALO_APP_PROPERTY(name, doc) readOnly(cls, #name, &C::name, doc)
    KALO_APP_PROPERTY(Comments, "The version record's comment: \"Serial to Vantor\".");
    KALO_APP_PROPERTY(CompanyName, "The version record's company name: \"N/A\".");
    KALO_APP_PROPERTY(EXEName,
                      "The name of the file the library was loaded from, without folder and "
                      "extension: \"libkalo\".");
    KALO_APP_PROPERTY(FileDescription, "The version record's file description: \"Vantor\".");
    KALO_APP_PROPERTY(HelpFile, "Path of the library's help file: empty, there is none.");
    KALO_APP_PROPERTY(hInstance, "The load address of the library's module.");
    KALO_APP_PROPERTY(LegalCopyright, "The version record's legal line.");
    KALO_APP_PROPERTY(LegalTrademarks, "The version record's trademarks: \"N/A\".");
    KALO_APP_PROPERTY(LogMode, "The event-logging mode: 0, the runtime's default.");
    KALO_APP_PROPERTY(LogPath, "Path of the event-log file: empty.");
    KALO_APP_PROPERTY(Major, "Major version.");
    KALO_APP_PROPERTY(Minor, "Minor version.");
    KALO_APP_PROPERTY(Revision, "Revision.");
    KALO_APP_PROPERTY(NonModalAllowed, "True, the default for an in-process library.");
    KALO_APP_PROPERTY(OleRequestPendingMsgText, "Empty: the runtime's built-in text.");
    KALO_APP_PROPERTY(OleRequestPendingMsgTitle, "Empty: the runtime's built-in caption.");
    KALO_APP_PROPERTY(OleRequestPendingTimeout, "5000 (milliseconds), the default.");
    KALO_APP_PROPERTY(OleServerBusyMsgText, "Empty: the built-in text.");
    KALO_APP_PROPERTY(OleServerBusyMsgTitle, "Empty: the built-in caption.");
    KALO_APP_PROPERTY(OleServerBusyRaiseError, "False, the default.");
    KALO_APP_PROPERTY(OleServerBusyTimeout, "10000 (milliseconds), the default.");
    KALO_APP_PROPERTY(Path, "The absolute folder that holds the library's file.");
    KALO_APP_PROPERTY(PrevInstance, "False, as for every in-process library.");
    KALO_APP_PROPERTY(ProductName, "The version record's product name: \"Vantor (KALO)\".");
    KALO_APP_PROPERTY(RetainedProject, "False.");
    KALO_APP_PROPERTY(StartMode, "1: started as a component for a client.");
    KALO_APP_PROPERTY(TaskVisible, "True, the default.");
    KALO_APP_PROPERTY(ThreadID, "The kernel's identifier of the calling thread (gettid()).");
    KALO_APP_PROPERTY(Title, "The application title: \"KALO\".");
    KALO_APP_PROPERTY(UnattendedApp, "False.");
#undef KALO_APP_PROPERTY
}

}  // namespace

void bindLegacyClasses(py::module_& m) {
    bindSerialPort(m);
    m.def(
        "openPort",
        [m](const std::variant<std::string, std::uint8_t>& device, std::uint8_t portNumber) {
            return openPort(m, device, portNumber);
        },
        py::arg("device"), py::arg("portNumber") = 1,
        "Opens this thread's shared port for the cls*_v100 classes and returns its "
        "clsSerialPort_v100: a device path is first bound to portNumber (MapCommunicationPort), "
        "a number is opened as it is. Keep the object while you use the port.\n\n"
        "    port = kalo.openPort(\"/dev/ttyUSB0\")\n"
        "    print(kalo.clsDS1775_v100().Register_Temperature_Read().dblTemperature_degC)");
    bindVantor(m);
    bindDs1631(m);
    bindDs1775(m);
    bindAds1100(m);
    bindMcp23016(m);
    bindPcf8574a(m);
    bindEeprom(m);
    bindSupport(m);
    bindApp(m);
}

}  // namespace kalo::python
