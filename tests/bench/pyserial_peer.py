#!/usr/bin/env python3
"""The DS1631 temperature read as a user of pyserial would write it, for the benchmarks.

    pyserial_peer.py DEVICE READS

Does a few reads to warm up, then READS reads, and prints one line: wall microseconds per read
and CPU microseconds per read (user + system, from getrusage), measured around that loop only.
"""

import resource
import sys
import time

import serial


def main() -> int:
    path, reads = sys.argv[1], int(sys.argv[2])
    port = serial.Serial(path, 115200, bytesize=serial.EIGHTBITS, parity=serial.PARITY_NONE,
                         stopbits=serial.STOPBITS_ONE, timeout=0.25)

    def exchange(command: bytes, reply_length: int) -> bytes:
        port.reset_input_buffer()
        port.write(command)
        reply = port.read(reply_length)
        if len(reply) < reply_length:
            raise TimeoutError(f"no reply to 0x{command[0]:02X} within 250 ms")
        if reply[0] != 0x00:
            raise IOError(f"0x{command[0]:02X} failed with status 0x{reply[0]:02X}")
        return reply

    def send(byte: int) -> None:
        if exchange(bytes([0x91, byte]), 2)[1] != 0x00:
            exchange(b"\xf0", 1)
            raise IOError(f"0x{byte:02X} was not acknowledged")

    def read_temperature(address: int = 0x48):
        exchange(b"\x80", 1)
        send(address << 1)
        send(0xAA)
        exchange(b"\x81", 1)
        send(address << 1 | 1)
        msb = exchange(b"\xa1", 2)[1]
        lsb = exchange(b"\xa2", 2)[1]
        exchange(b"\x82", 1)
        raw = msb << 8 | lsb
        if raw & 0x8000:
            raw -= 0x10000
        celsius = (raw >> 4) / 16.0
        return msb, lsb, celsius, celsius * 9 / 5 + 32, f"{celsius:.4f}"

    for _ in range(20):
        read_temperature()
    before = resource.getrusage(resource.RUSAGE_SELF)
    started = time.perf_counter()
    for _ in range(reads):
        read_temperature()
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_SELF)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    print(f"{wall / reads * 1e6:.3f} {cpu / reads * 1e6:.3f}", flush=True)
    port.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
