"""The ten classes of the original interface, each reached from Python against the simulated
bridge, with the bus effect or the simulated chip's state as the judge."""

import math
import os
import pydoc
import time

import pytest

import kalo


def wait_for(condition, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.002)


def test_serial_port_opens_closes_and_reopens_the_threads_port(sim, port):
    assert port.CommunicationPortNumber == 7
    bus = kalo.clsVantor_v100()
    port.CommunicationPort_Close()
    with pytest.raises(kalo.Error) as closed:
        bus.StartCondition()
    assert closed.value.number == kalo.SERIAL_PORT_NOT_OPEN
    port.CommunicationPort_OpenExistingPort()
    bus.StartCondition()
    bus.StopCondition()
    with pytest.raises(kalo.Error) as refused:
        port.CommunicationPortNumber = 3  # refused while open, the number kept
    assert refused.value.number == kalo.SERIAL_INVALID_WHILE_OPEN
    assert refused.value.source == "clsSerialPort_v100: Property Let CommunicationPortNumber"
    assert port.CommunicationPortNumber == 7


def test_vantor_primitives_compose_a_temperature_read(sim, port, recorder):
    bus = kalo.clsVantor_v100()
    bus.StartCondition()
    assert bus.SendByte_WithSlave_ACK_Check(0x90) == kalo.ACK
    assert bus.SendByte_WithSlave_ACK_Check(0xAA) == kalo.ACK
    bus.RepeatedStartCondition()
    bus.SendByte_WithNoSlave_ACK_Check(0x91)
    assert bus.GetSlave_ACK_Or_NACK_Response() == kalo.ACK
    msb = bus.ReceiveByte_WithMasterACK()
    lsb = bus.ReceiveByte_WithNoMaster_ACK_Or_NACK()
    bus.MasterNACK()
    bus.StopCondition()
    assert (msb, lsb) == (0xC4, 0x00)  # power-up value, nothing converted yet
    assert recorder.take() == "S 0x48 W ACK 0xAA ACK Sr 0x48 R ACK 0xC4 ACK 0x00 NACK P"
    with pytest.raises(kalo.Error) as refused:
        bus.SendByte_WithSlave_ACK_Check(0x12)  # the bus is idle: the bridge refuses
    assert refused.value.number == kalo.SEND_BYTE_FAILED
    assert refused.value.source == "clsVantor_v100: SendByte_WithSlave_ACK_Check"


def test_ds1631_reads_the_sensed_temperature_and_writes_thresholds(sim, port):
    model = sim.chip(0x48)
    model.setTemperature(31.5)
    chip = kalo.clsDS1631_v100()
    assert chip.DeviceAddress == 0x48
    chip.TemperatureConversion_Start()
    wait_for(lambda: model.temperatureRegister() != 0xC400)
    reading = chip.Register_Temperature_Read()
    assert isinstance(reading, kalo.Temperature_structure)
    assert reading.dblTemperature_degC == 31.5
    assert reading.strTemperature_degC == "31.5"
    assert (reading.bytRawTemperatureSensorRegister_MSB,
            reading.bytRawTemperatureSensorRegister_LSB) == (0x1F, 0x80)
    chip.Register_TH_Write(28.5, True)
    assert model.thRegister() == 0x1C80
    assert chip.Register_TH_Read().dblTemperature_degC == 28.5
    chip.Register_TL_Write(50.0, False)  # Fahrenheit: 10 degC
    assert chip.Register_TL_Read().dblTemperature_degC == 10.0
    chip.TemperatureConversion_Stop()
    assert chip.Register_Configuration & 0x0C == 0x0C  # 12-bit resolution from power-up


def test_ds1775_settings_are_read_modify_writes_of_the_configuration(sim, port):
    model = sim.chip(0x49)
    model.setTemperature(-10.25)
    chip = kalo.clsDS1775_v100()
    chip.DeviceAddress = 0x49
    chip.SetConversionResolutionTo_12_Bits()
    chip.FaultToleranceCount = kalo.FOUR
    chip.ConfigurationBit_POL_Set()
    assert model.configuration() == 0x60 | 0x10 | 0x04
    assert chip.FaultToleranceCount == kalo.FAULT_TOLERANCE_COUNT.FOUR
    wait_for(lambda: model.temperatureRegister() == 0xF5C0)
    assert chip.Register_Temperature_Read().dblTemperature_degC == -10.25
    chip.Register_T_OS_Write(40.0, True)
    assert model.tOsRegister() == 0x2800
    assert chip.Register_T_HYST_Read().dblTemperature_degC == 75.0
    with pytest.raises(kalo.Error) as illegal:
        chip.SetConversionResolution(kalo.CONVERSION_RESOLUTION(7))
    assert illegal.value.number == kalo.ILLEGAL_CONVERSION_RESOLUTION
    assert illegal.value.source == "clsDS1775_v100: SetConversionResolution"


def test_ads1100_result_follows_the_input_voltage(sim, port):
    model = sim.chip(0x4A)
    chip = kalo.clsADS1100_v100()
    chip.DeviceAddress = 0x4A
    chip.SetGainTo_2()
    chip.SetSampleRateTo_128_SPS()
    model.setInputVoltage(-1.0)
    assert model.configuration() & 0x0F == 0x01  # DR 128 SPS = 00, PGA 2 = 01
    wait_for(lambda: model.outputRegister() == model.expectedCode())
    assert chip.ADC_OutputResult == model.expectedCode() & 0xFFFF
    assert chip.ADC_OutputResult >= 32768  # negative input: not sign-extended
    assert chip.ModeIsContinuousConversion()
    chip.ConfigurationBit_SC_Set()
    assert not chip.ModeIsContinuousConversion()
    chip.Register_Configuration = 0xFF
    assert model.configuration() & 0x7F == 0x1F  # bits 6 and 5 cleared


def test_mcp23016_registers_are_properties(sim, port):
    model = sim.chip(0x20)
    chip = kalo.clsMCP23016_v100()
    chip.Register_IODIR0 = 0x00
    chip.Register_GP0 = 0xA5
    assert model.pinLevels(0) == 0xA5
    assert chip.Register_OLAT0 == 0xA5
    model.setExternalLevels(1, 0x3C)
    assert chip.Register_GP1 == 0x3C
    assert chip.Register_INTCAP1 in range(256)
    with pytest.raises(AttributeError):
        chip.Register_INTCAP0 = 1  # read-only, as on the chip


def test_pcf8574a_port_reads_pins_and_writes_the_latch(sim, port):
    model = sim.chip(0x38)
    chip = kalo.clsPCF8574A_v100()
    model.setExternalLevels(0xF0)
    chip.PCF8574A_Port = 0xFF
    assert chip.PCF8574A_Port == 0xF0
    chip.PCF8574A_Port = 0x0F
    assert model.latch() == 0x0F


def test_24xx00_byte_write_waits_out_the_write_cycle(sim, port):
    model = sim.chip(0x50)
    chip = kalo.cls24xx00_v100()
    chip.Byte_Write(0x13, 0x5A)  # only the low four bits address
    assert model.byteAt(0x03) == 0x5A
    assert model.writeCycles() == 1
    assert chip.Byte_Read(0x03) == 0x5A
    assert kalo.cls24xx00_v100.AcknowledgePollingLimit == 0.1


@pytest.mark.parametrize("msb, lsb, celsius, text", [
    (0x19, 0x00, 25.0, "25.0"),
    (0xFF, 0xF8, -0.0625, "-0.0625"),
    (0x80, 0x00, -128.0, "-128.0"),
    (0x7D, 0x0F, 125.0, "125.0"),  # the low nibble is ignored
])
def test_support_decodes_register_bytes(msb, lsb, celsius, text):
    record = kalo.Temperature_structure()
    record.bytRawTemperatureSensorRegister_MSB = msb
    record.bytRawTemperatureSensorRegister_LSB = lsb
    kalo.clsSupport_v100().TemperatureRegistersToStructureConversion(record)
    assert record.dblTemperature_degC == celsius
    assert record.strTemperature_degC == text
    assert record.dblTemperature_degF == pytest.approx(celsius * 9 / 5 + 32)


def test_support_encodes_and_refuses_nan():
    support = kalo.clsSupport_v100()
    assert support.TemperatureToRegistersConversion(25.0, True) == (0x19, 0x00)
    assert support.TemperatureToRegistersConversion(77.0, False) == (0x19, 0x00)
    assert support.TemperatureToRegistersConversion(200.0, True) == (0x7D, 0x00)  # clamped
    with pytest.raises(kalo.Error) as nan:
        support.TemperatureToRegistersConversion(math.nan, True)
    assert nan.value.number == kalo.RUNTIME_NOT_A_NUMBER


def test_app_reports_the_loaded_library():
    app = kalo.clsApp_v100()
    assert (app.Major, app.Minor, app.Revision) == (1, 0, 0)
    assert app.ProductName == "Vantor (KALO)"
    assert app.EXEName == "libkalo"
    assert os.path.isdir(app.Path)
    assert any(name.startswith("libkalo.so") for name in os.listdir(app.Path))
    assert app.ThreadID > 0
    assert kalo.__version__ == "1.1.0"


def test_help_shows_the_documentation():
    text = pydoc.render_doc(kalo.clsDS1631_v100, renderer=pydoc.plaintext)
    assert "DS1631 digital thermometer" in text
    assert "Register_Temperature_Read" in text and "command 0xAA" in text
    assert "DeviceAddress" in text and "ILLEGAL_DEVICE_ADDRESS" in text
    assert "bound to" in pydoc.render_doc(kalo, renderer=pydoc.plaintext)


def test_enumerations_keep_their_values():
    assert (int(kalo.ACK), int(kalo.NACK)) == (0, 1)
    assert int(kalo.TWELVE_BITS) == 3 and int(kalo.SIX) == 6
    assert int(kalo.GAIN_IS_8) == 3 and int(kalo.SAMPLES_PER_SECOND_IS_128) == 3
    assert kalo.toString(kalo.NACK) == "NACK"


def test_open_port_binds_and_opens_in_one_call(sim):
    model = sim.chip(0x49)
    port = kalo.openPort(sim.devicePath(), portNumber=12)
    try:
        assert kalo.CommunicationPortDevicePath(12) == sim.devicePath()
        assert port.CommunicationPortNumber == 12
        thermometer = kalo.clsDS1775_v100()
        thermometer.DeviceAddress = 0x49
        wait_for(lambda: model.temperatureRegister() != 0)
        assert thermometer.Register_Temperature_Read().dblTemperature_degC == 25.0
    finally:
        port.CommunicationPort_Close()
        kalo.MapCommunicationPort(12, "")
    with pytest.raises(kalo.Error) as zero:
        kalo.openPort(0)
    assert zero.value.number == kalo.SERIAL_INVALID_PORT_NUMBER
