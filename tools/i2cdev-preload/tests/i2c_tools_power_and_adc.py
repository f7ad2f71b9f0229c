"""i2c-tools read the INA219 and ADS1115 models of kalo-sim as they read the chips.

kalo-sim serves the two chips on a pseudo-terminal, their sensed values set through its
--commands; i2cget, i2cset and i2ctransfer run unchanged under `kalo run` on that bridge. An
SMBus word is least significant byte first, so i2cget shows these chips' big-endian registers
byte-swapped (the INA219's configuration 0x399F as 0x9f39), as it does on real ones.

Run: KALO_TOOL=... KALO_SIM=... python3 i2c_tools_power_and_adc.py
"""

import os
import select
import subprocess
import sys
import unittest

KALO = os.environ["KALO_TOOL"]
KALO_SIM = os.environ["KALO_SIM"]


def free_bus():
    n = 0
    while os.path.exists(f"/dev/i2c-{n}") or os.path.exists(f"/sys/bus/i2c/devices/i2c-{n}"):
        n += 1
    return n


class PowerAndAdcUnderKaloRun(unittest.TestCase):
    def setUp(self):
        self.sim = subprocess.Popen(
            [KALO_SIM, "--chip", "ina219@0x40", "--chip", "ads1115@0x48", "--commands"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.port = self.reply()
        self.bus = str(free_bus())

    def tearDown(self):
        self.sim.stdin.close()
        self.sim.terminate()
        self.sim.wait(timeout=30)
        self.sim.stdout.close()

    def reply(self, timeout=10):
        ready, _, _ = select.select([self.sim.stdout], [], [], timeout)
        self.assertTrue(ready, "kalo-sim said nothing")
        return self.sim.stdout.readline().strip()

    def set(self, address, quantity, value):
        self.sim.stdin.write(f"set {address} {quantity} {value}\n")
        self.sim.stdin.flush()
        said = self.reply()
        self.assertIn(quantity, said)

    def run_tools(self, script):
        """The shell commands under one kalo run; bus N is $BUS. Returns their output lines."""
        ran = subprocess.run(
            [KALO, "--port", self.port, "run", "--bus", self.bus, "--", "sh", "-ec", script],
            capture_output=True, text=True, timeout=120, env=dict(os.environ, BUS=self.bus))
        self.assertEqual(ran.returncode, 0, ran.stderr)
        return ran.stdout.split()

    def test_ina219_registers_follow_the_sensed_current_and_the_calibration(self):
        self.set("0x40", "current", "0.5")
        self.set("0x40", "bus_voltage", "12")
        # 0.5 A through 0.1 ohm: 50 mV, 5000 counts; 12 V: BD 3000 with CNVR. Calibrated with
        # 4096 (written byte-swapped, as i2cset sends a word), current 5000 and power 3000.
        got = self.run_tools(
            "sleep 0.01\n"
            "i2cget -y $BUS 0x40 0x00 w\n"
            "i2cget -y $BUS 0x40 0x01 w\n"
            "i2cget -y $BUS 0x40 0x02 w\n"
            "i2cget -y $BUS 0x40 0x04 w\n"
            "i2cset -y $BUS 0x40 0x05 0x0010 w\n"
            "sleep 0.01\n"
            "i2cget -y $BUS 0x40 0x05 w\n"
            "i2cget -y $BUS 0x40 0x04 w\n"
            "i2cget -y $BUS 0x40 0x03 w\n"
            "i2ctransfer -y $BUS w1@0x40 0x01 r2\n")
        self.assertEqual(got, ["0x9f39", "0x8813", "0xc25d", "0x0000", "0x0010", "0x8813",
                               "0xb80b", "0x13", "0x88"])

    def test_ads1115_converts_an_input_once_as_i2cset_asks(self):
        self.set("0x48", "ain0", "1.0")
        self.set("0x48", "ain3", "3.3")
        # Single-shot, 860 SPS, comparator off: AIN0 at +-2.048 V (0xC5E3), then AIN3 at
        # +-4.096 V (0xF3E3). 1.0 V is 16000 (0x3E80); 3.3 V is 26400 (0x6720).
        got = self.run_tools(
            "i2cget -y $BUS 0x48 0x01 w\n"
            "i2cset -y $BUS 0x48 0x01 0xe3c5 w\n"
            "sleep 0.01\n"
            "i2cget -y $BUS 0x48 0x00 w\n"
            "i2cget -y $BUS 0x48 0x01 w\n"
            "i2ctransfer -y $BUS w3@0x48 0x01 0xf3 0xe3\n"
            "sleep 0.01\n"
            "i2ctransfer -y $BUS w1@0x48 0x00 r2\n"
            "i2cget -y $BUS 0x48 0x02 w\n"
            "i2cget -y $BUS 0x48 0x03 w\n")
        self.assertEqual(got, ["0x8385", "0x803e", "0xe3c5", "0x67", "0x20", "0x0080",
                               "0xff7f"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
