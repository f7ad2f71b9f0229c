#!/usr/bin/env python3
"""Logs a DS1631's temperature to CSV, one row per reading.

    examples/python/temperature_logger.py /dev/ttyUSB0 --count 10 --interval 1 --output t.csv

The device is the bridge's serial port (or a port number, as kalo.MapCommunicationPort binds
it); without hardware use the simulated bridge (build/sim/kalo-sim prints its terminal's path,
or kalo.sim in Python). Rows: the time (ISO 8601, UTC), the chip's address, degrees Celsius and
Fahrenheit, and the register's two bytes.
"""

import argparse
import csv
import datetime
import sys
import time

import kalo

PORT_NUMBER = 1  # the number the legacy classes open; bound to the device below


def wait_for_conversion(chip, timeout=2.0):
    """Waits for DONE (configuration bit 7): a fresh chip reads -60 degC until it has
    converted once, and a 12-bit conversion takes up to 750 ms."""
    deadline = time.monotonic() + timeout
    while not chip.Register_Configuration & 0x80:
        if time.monotonic() > deadline:
            raise TimeoutError("the DS1631 did not finish a conversion")
        time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("device", help="the bridge's serial device, or a port number")
    parser.add_argument("--address", type=lambda s: int(s, 0), default=0x48)
    parser.add_argument("--count", type=int, default=0, help="readings (0: until Ctrl-C)")
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between readings")
    parser.add_argument("--output", help="CSV file (default: standard output)")
    args = parser.parse_args()

    if not args.device.isdigit():
        kalo.MapCommunicationPort(PORT_NUMBER, args.device)
    number = int(args.device) if args.device.isdigit() else PORT_NUMBER

    # The port and the chip share this thread's link; keep both alive while logging, since
    # destroying either closes the port for both.
    port = kalo.clsSerialPort_v100()
    port.CommunicationPort_OpenByPortNumber(number)
    chip = kalo.clsDS1631_v100()
    chip.DeviceAddress = args.address
    one_shot = bool(chip.Register_Configuration & 0x01)

    out = open(args.output, "w", newline="") if args.output else sys.stdout
    writer = csv.writer(out)
    writer.writerow(["time", "address", "celsius", "fahrenheit", "msb", "lsb"])
    try:
        if not one_shot:
            chip.TemperatureConversion_Start()  # continuous: once is enough
        taken = 0
        while args.count == 0 or taken < args.count:
            if one_shot or taken == 0:
                if one_shot:
                    chip.TemperatureConversion_Start()
                wait_for_conversion(chip)
            t = chip.Register_Temperature_Read()
            now = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")
            writer.writerow([now, "0x%02X" % args.address, t.strTemperature_degC,
                             t.strTemperature_degF, "0x%02X" % t.bytRawTemperatureSensorRegister_MSB,
                             "0x%02X" % t.bytRawTemperatureSensorRegister_LSB])
            out.flush()
            taken += 1
            if args.count == 0 or taken < args.count:
                time.sleep(args.interval)
    except KeyboardInterrupt:
        pass
    except kalo.Error as error:
        print("temperature_logger: %s" % error, file=sys.stderr)
        return 1
    finally:
        if out is not sys.stdout:
            out.close()
        port.CommunicationPort_Close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
