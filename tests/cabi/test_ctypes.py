"""The C interface from Python's ctypes, as a program that has nothing but the shared library:

    test_ctypes.py LIBKALO KALO_SIM

Starts kalo-sim (default chips) on a terminal of its own and drives it through kalo_c.h's calls.
"""

import ctypes
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

LIBRARY, SIM = sys.argv[1], sys.argv[2]

TRANSFER_ADDRESS_NACK = -0x7FFBFBFF  # 0x80040401 as a signed 32-bit value
SERIAL_PORT_NOT_OPEN = -0x7FFBFCFC  # 0x80040304
SERIAL_CANNOT_OPEN = -0x7FFBFCF9  # 0x80040307
RUNTIME_INVALID_ARGUMENT = -0x7FFBFC0C  # 0x800403F4
CHIP_VALUE_OUT_OF_RANGE = -0x7FFBFAFF  # 0x80040501
ILLEGAL_CONVERSION_RESOLUTION = -0x7FFBFDF4  # 0x8004020C
I2C_M_RD = 0x0001


class I2cMsg(ctypes.Structure):
    """kalo_i2c_msg, which is laid out as Linux's struct i2c_msg."""

    _fields_ = [
        ("addr", ctypes.c_uint16),
        ("flags", ctypes.c_uint16),
        ("len", ctypes.c_uint16),
        ("buf", ctypes.POINTER(ctypes.c_uint8)),
    ]


def load(path):
    lib = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    lib.kalo_bridge_open.argtypes = [ctypes.c_char_p, ctypes.POINTER(handle)]
    lib.kalo_bridge_close.argtypes = [handle]
    lib.kalo_bridge_close.restype = None
    lib.kalo_transfer.argtypes = [handle, ctypes.POINTER(I2cMsg), ctypes.c_uint32]
    lib.kalo_smbus_read_word_data.argtypes = [handle, ctypes.c_uint8, ctypes.c_uint8,
                                              ctypes.POINTER(ctypes.c_uint16)]
    lib.kalo_smbus_write_byte_data.argtypes = [handle, ctypes.c_uint8, ctypes.c_uint8,
                                               ctypes.c_uint8]
    lib.kalo_smbus_read_byte_data.argtypes = [handle, ctypes.c_uint8, ctypes.c_uint8,
                                              ctypes.POINTER(ctypes.c_uint8)]
    lib.kalo_last_error_message.restype = ctypes.c_char_p
    lib.kalo_last_error_source.restype = ctypes.c_char_p
    lib.kalo_last_error_message_copy.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    lib.kalo_last_error_message_copy.restype = ctypes.c_size_t
    lib.kalo_version.restype = ctypes.c_char_p
    lib.kalo_chip_read_json.argtypes = [handle, ctypes.c_char_p, ctypes.c_char_p,
                                        ctypes.c_size_t]
    lib.kalo_chip_change_json.argtypes = [handle, ctypes.c_char_p, ctypes.c_char_p]
    return lib


class CInterfaceFromCtypes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load(LIBRARY)
        cls.folder = tempfile.TemporaryDirectory()
        cls.link = os.path.join(cls.folder.name, "vantor")
        cls.sim = subprocess.Popen([SIM, "--link", cls.link, "--time-scale", "0.01"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.exists(cls.link):
            if cls.sim.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("kalo-sim did not start: %s" % cls.sim.stderr.read())
            time.sleep(0.02)

    @classmethod
    def tearDownClass(cls):
        cls.sim.terminate()
        cls.sim.wait(10)
        cls.folder.cleanup()

    def setUp(self):
        self.bridge = ctypes.c_void_p()
        self.assertEqual(self.lib.kalo_bridge_open(self.link.encode(), ctypes.byref(self.bridge)),
                         0, self.lib.kalo_last_error_message())
        self.assertTrue(self.bridge.value)

    def tearDown(self):
        self.lib.kalo_bridge_close(self.bridge)

    def test_transfer_with_i2c_msg_shaped_messages(self):
        pointer = (ctypes.c_uint8 * 1)(0xAA)
        reply = (ctypes.c_uint8 * 2)(0xEE, 0xEE)
        messages = (I2cMsg * 2)(I2cMsg(0x48, 0, 1, pointer), I2cMsg(0x48, I2C_M_RD, 2, reply))
        self.assertEqual(self.lib.kalo_transfer(self.bridge, messages, 2), 0)
        word = ctypes.c_uint16()
        self.assertEqual(
            self.lib.kalo_smbus_read_word_data(self.bridge, 0x48, 0xAA, ctypes.byref(word)), 0)
        self.assertEqual(word.value & 0xFF, reply[0])
        self.assertEqual(reply[1] & 0x0F, 0)

    def test_eeprom_byte_written_reads_back(self):
        self.assertEqual(self.lib.kalo_smbus_write_byte_data(self.bridge, 0x50, 0x21, 0xC3), 0)
        value = ctypes.c_uint8()
        for _ in range(200):  # the chip does not answer while it writes its cell
            result = self.lib.kalo_smbus_read_byte_data(self.bridge, 0x50, 0x21,
                                                        ctypes.byref(value))
            if result != TRANSFER_ADDRESS_NACK:
                break
        self.assertEqual((result, value.value), (0, 0xC3))

    def test_failures_are_numbers_with_words(self):
        value = ctypes.c_uint8()
        result = self.lib.kalo_smbus_read_byte_data(self.bridge, 0x10, 0, ctypes.byref(value))
        self.assertEqual(result, TRANSFER_ADDRESS_NACK)
        self.assertEqual(self.lib.kalo_last_error_source(), b"kalo_smbus_read_byte_data")
        message = self.lib.kalo_last_error_message()
        self.assertIn(b"0x10", message)
        buffer = ctypes.create_string_buffer(8)
        self.assertEqual(self.lib.kalo_last_error_message_copy(buffer, 8), len(message))
        self.assertEqual(buffer.value, message[:7])
        # A null out-pointer and a made-up handle are refused, not followed.
        self.assertEqual(self.lib.kalo_smbus_read_byte_data(self.bridge, 0x48, 0, None),
                         RUNTIME_INVALID_ARGUMENT)
        self.assertEqual(self.lib.kalo_smbus_read_byte_data(ctypes.c_void_p(0x1234), 0x48, 0,
                                                            ctypes.byref(value)),
                         SERIAL_PORT_NOT_OPEN)
        other = ctypes.c_void_p(1)
        self.assertEqual(self.lib.kalo_bridge_open(b"/nonexistent/kalo", ctypes.byref(other)),
                         SERIAL_CANNOT_OPEN)
        self.assertIsNone(other.value)
        self.assertIn(b"/nonexistent/kalo", self.lib.kalo_last_error_message())

    def test_last_error_is_per_thread(self):
        value = ctypes.c_uint8()
        self.lib.kalo_smbus_read_byte_data(None, 0x48, 0, ctypes.byref(value))
        seen = []

        def other():
            seen.append(self.lib.kalo_last_error_number())
            word = ctypes.c_uint16()
            seen.append(self.lib.kalo_smbus_read_word_data(self.bridge, 0x48, 0xAA,
                                                           ctypes.byref(word)))

        thread = threading.Thread(target=other)
        thread.start()
        thread.join()
        self.assertEqual(seen, [0, 0])
        self.assertEqual(self.lib.kalo_last_error_number(), SERIAL_PORT_NOT_OPEN)

    def test_closed_handle_is_refused(self):
        closed = self.bridge
        self.lib.kalo_bridge_close(closed)
        word = ctypes.c_uint16()
        self.assertEqual(self.lib.kalo_smbus_read_word_data(closed, 0x48, 0xAA,
                                                            ctypes.byref(word)),
                         SERIAL_PORT_NOT_OPEN)
        self.assertIn(b"closed", self.lib.kalo_last_error_message())
        self.lib.kalo_bridge_close(closed)  # a second close is ignored (tearDown closes again)

    def test_chip_calls(self):
        self.lib.kalo_ds1631_temperature.argtypes = [ctypes.c_void_p, ctypes.c_uint8,
                                                     ctypes.POINTER(ctypes.c_double)]
        self.lib.kalo_pcf8574a_write_port.argtypes = [ctypes.c_void_p, ctypes.c_uint8,
                                                      ctypes.c_uint8]
        self.lib.kalo_pcf8574a_read_port.argtypes = [ctypes.c_void_p, ctypes.c_uint8,
                                                     ctypes.POINTER(ctypes.c_uint8)]
        celsius = ctypes.c_double()
        self.assertEqual(self.lib.kalo_ds1631_temperature(self.bridge, 0x48,
                                                          ctypes.byref(celsius)), 0)
        self.assertAlmostEqual(celsius.value, 25.0, delta=0.5)
        levels = ctypes.c_uint8()
        self.assertEqual(self.lib.kalo_pcf8574a_write_port(self.bridge, 0x38, 0xF0), 0)
        self.assertEqual(self.lib.kalo_pcf8574a_read_port(self.bridge, 0x38,
                                                          ctypes.byref(levels)), 0)
        self.assertEqual(levels.value & 0x0F, 0)

    def read_json(self, chip, size=4096):
        buffer = ctypes.create_string_buffer(size)
        result = self.lib.kalo_chip_read_json(self.bridge, chip, buffer, size)
        return result, (json.loads(buffer.value) if result == 0 else None)

    def test_any_chip_by_type_and_address_in_json(self):
        # A DS1631 that has converted nothing is started, and its conversion waited for.
        result, reading = self.read_json(b"ds1631@0x48")
        self.assertEqual(result, 0, self.lib.kalo_last_error_message())
        self.assertEqual(reading["values"]["temperature"], {"value": 25.0, "unit": "°C"})
        self.assertEqual(reading["values"]["th"]["value"], 15.0)
        _, reading = self.read_json(b"ds1775@0x49")
        self.assertEqual(reading["values"]["t_os"], {"value": 80.0, "unit": "°C"})
        change = self.lib.kalo_chip_change_json
        self.assertEqual(change(self.bridge, b"ds1775@0x49", b'{"limit": "t_os", "value": 70}'), 0)
        self.assertEqual(change(self.bridge, b"ds1775@0x49",
                                b'{"register": "configuration", "field": "resolution", '
                                b'"value": "0x3"}'), 0)
        _, reading = self.read_json(b"ds1775@0x49")
        self.assertEqual(reading["values"]["t_os"]["value"], 70.0)
        self.assertEqual(reading["registers"]["configuration"]["fields"]["resolution"], 3)
        self.assertEqual(change(self.bridge, b"pcf8574a@0x38", b'{"pin": 2, "value": 0}'), 0)
        _, reading = self.read_json(b"pcf8574a@0x38")
        self.assertEqual(int(reading["values"]["pins"]["value"]) & 0x04, 0)
        # Refused before the bus, with the chip layer's numbers and words.
        for chip, request, number, words in [
                (b"ds1775@0x49", b'{"limit": "t_os", "value": 200}', CHIP_VALUE_OUT_OF_RANGE,
                 b"outside"),
                (b"ds1775@0x49", b'{"register": "configuration", "field": "resolution", '
                 b'"value": 4}', ILLEGAL_CONVERSION_RESOLUTION, b""),
                (b"ds1775@0x49", b'{"limit": "t_os", "value": "070"}', CHIP_VALUE_OUT_OF_RANGE,
                 b"leading 0"),
                (b"ds1775@0x49", b"not json", CHIP_VALUE_OUT_OF_RANGE, b"not a JSON object"),
                (b"pcf8574a@072", b'{"port": 1}', CHIP_VALUE_OUT_OF_RANGE, b"leading 0"),
                (b"lm75@0x48", b'{"port": 1}', CHIP_VALUE_OUT_OF_RANGE, b"no such chip"),
        ]:
            with self.subTest(request=request):
                self.assertEqual(change(self.bridge, chip, request), number)
                self.assertIn(words, self.lib.kalo_last_error_message())
                self.assertEqual(self.lib.kalo_last_error_source(), b"kalo_chip_change_json")
        # A reading is whole or not at all: a buffer too small says how much it needs.
        result, _ = self.read_json(b"ds1631@0x48", size=16)
        self.assertEqual(result, RUNTIME_INVALID_ARGUMENT)
        self.assertIn(b"bytes; the buffer holds 16", self.lib.kalo_last_error_message())
        self.assertEqual(self.lib.kalo_chip_read_json(self.bridge, None, None, 0),
                         RUNTIME_INVALID_ARGUMENT)

    def test_version(self):
        self.assertRegex(self.lib.kalo_version().decode(), r"^\d+\.\d+\.\d+$")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
