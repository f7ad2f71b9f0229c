"""python3 -m kalo.circuitpython runs a CircuitPython-style script unchanged on the bridge of bus
1, with KALO's own board and busio first on the script's path whether a Blinka-like package is
on PYTHONPATH or not; nowhere else are those names importable."""

import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "circuitpython_example")
SCRIPT = os.path.join(EXAMPLE, "thermometer_simpletest.py")
BLINKA_LIKE = os.path.join(EXAMPLE, "blinka_like")
# The scripts run in other folders: the module's folder as an absolute path.
MODULE_PATH = os.pathsep.join(os.path.abspath(p) for p in
                              os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)


def environment(pythonpath=MODULE_PATH, **variables):
    env = {k: v for k, v in os.environ.items()
           if k not in ("KALO_PORT", "PYTHONPATH") and not k.startswith("KALO_BUS_")}
    env["PYTHONPATH"] = pythonpath
    env.update(variables)
    return env


def run(args, env, cwd="/"):
    return subprocess.run([sys.executable, "-m", "kalo.circuitpython"] + args, env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("blinka", [False, True], ids=["alone", "blinka-like on PYTHONPATH"])
@pytest.mark.parametrize("variables", ["KALO_PORT", "KALO_BUS_1"])
def test_the_example_runs_unchanged_on_the_simulated_bench(sim, blinka, variables):
    sim.chip(0x49).setTemperature(23.5)
    path = os.pathsep.join([MODULE_PATH, BLINKA_LIKE]) if blinka else MODULE_PATH
    if variables == "KALO_PORT":
        env = environment(path, KALO_PORT=sim.devicePath())
    else:  # bus 1's own bridge comes before KALO_PORT's
        env = environment(path, KALO_BUS_1=sim.devicePath(), KALO_PORT="/dev/kalo-no-such-port")
    ran = run([SCRIPT, "--celsius", "two words"], env)
    assert ran.returncode == 0, ran.stderr
    if blinka:  # what the script would have imported, run as it is
        alone = subprocess.run([sys.executable, SCRIPT], env=env, capture_output=True,
                               text=True, timeout=120)
        assert "Blinka's board was imported" in alone.stderr, alone.stderr
    assert ran.stdout.splitlines() == [
        "Found: 0x20 0x38 0x48 0x49 0x4a 0x50 0x51 0x52 0x53 0x54 0x55 0x56 0x57",
        "Arguments: --celsius two words",
        "Temperature: 23.50 C",
        "Temperature: 23.50 C",
    ]


def test_the_script_sees_python_s_own_argv_path_and_name(tmp_path, sim):
    script = tmp_path / "where.py"
    script.write_text("import sys, board, busio, digitalio, microcontroller, micropython\n"
                      "print(repr(sys.argv))\n"
                      "print(sys.path[1])\n"
                      "print(__name__)\n"
                      "print(board.SCL, micropython.const(7), isinstance(board.I2C(), busio.I2C))\n")
    ran = run(["where.py", "-x", "y"], environment(KALO_PORT=sim.devicePath()), cwd=tmp_path)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.splitlines() == ["['where.py', '-x', 'y']", str(tmp_path), "__main__",
                                       "board.SCL 7 True"]
    # As `python3 where.py` would have it: the current folder is not on the path, the script's is.
    assert str(tmp_path) != os.getcwd()


@pytest.mark.parametrize("code, says", [
    ("import board; board.SPI()", "board.SPI(): a KALO bridge has only its I2C bus"),
    ("import busio; busio.UART(1, 2)", "busio.UART: a KALO bridge has only its I2C bus"),
    ("import board, digitalio; digitalio.DigitalInOut(board.D5)",
     "digitalio.DigitalInOut(board.D5): a KALO bridge has only its I2C bus"),
    ("import board, busio; busio.I2C(board.D5, board.D6)",
     "the bridge's I2C bus is on board.SCL and board.SDA"),
    ("import board; board.I2C()", "KALO_PORT"),
])
def test_what_the_bridge_lacks_is_refused_clearly(tmp_path, code, says):
    (tmp_path / "script.py").write_text(code + "\n")
    ran = run([str(tmp_path / "script.py")], environment())
    assert ran.returncode == 1
    assert says in ran.stderr, ran.stderr


def test_usage_and_a_missing_script():
    assert run([], environment()).returncode == 2
    helped = run(["--help"], environment())
    assert helped.returncode == 0 and "SCRIPT [ARGS]" in helped.stdout
    missing = run(["/no/such/script.py"], environment())
    assert missing.returncode == 2 and "can't open file" in missing.stderr


def test_board_and_busio_are_nowhere_on_the_normal_path():
    for name in ("board", "busio", "digitalio", "microcontroller", "micropython"):
        ran = subprocess.run([sys.executable, "-c", "import kalo, kalo.circuitpython; import " +
                              name], env=environment(), capture_output=True, text=True,
                             timeout=60)
        assert "ModuleNotFoundError" in ran.stderr, (name, ran.stderr)
