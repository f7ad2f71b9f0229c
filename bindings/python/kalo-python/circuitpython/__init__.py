"""Runs a script written for CircuitPython unchanged on a KALO bridge.

    python3 -m kalo.circuitpython SCRIPT [ARGS]

The script runs as `python3 SCRIPT ARGS` would run it (sys.argv, __name__ == "__main__", its own
folder on sys.path), with KALO's own small `board`, `busio`, `microcontroller`, `digitalio` and
`micropython` modules (the folder shim/ beside this file) first on the path: `board.I2C()`,
`board.STEMMA_I2C()` and `busio.I2C(board.SCL, board.SDA)` are kalo.I2C on the bridge of bus 1
(KALO_BUS_1, else KALO_PORT). Blinka's modules of the same names, installed or not, are not
imported. Nothing of this is on the path of any other program.
"""

import os
import runpy
import sys

SHIM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shim")

USAGE = """usage: python3 -m kalo.circuitpython SCRIPT [ARGS]

Runs SCRIPT, written for CircuitPython (import board; i2c = board.I2C()), unchanged on the
bridge of bus 1: KALO_BUS_1, else KALO_PORT (a device path, usb:SERIAL or a port number).
board, busio, microcontroller, digitalio and micropython are KALO's own for the script; its
I2C bus is the bridge's, its other pins and buses raise an error saying so."""


def script_path(script):
    """sys.path's first folder for the script, as Python puts it: the folder it is in, with the
    script's own symbolic link followed."""
    return os.path.dirname(os.path.abspath(os.path.realpath(script)))


def run(script, args=()):
    """Runs `script` with `args` as its sys.argv[1:], the shim modules first on sys.path."""
    if not os.path.exists(script):
        raise FileNotFoundError("can't open file %r: no such file" % script)
    # `python3 -m` put the current folder first; `python3 SCRIPT` puts the script's (neither,
    # under -P).
    if not getattr(sys.flags, "safe_path", False):
        if sys.path:
            sys.path[0] = script_path(script)
        else:
            sys.path.insert(0, script_path(script))
    sys.path.insert(0, SHIM)
    for name in ("board", "busio", "microcontroller", "digitalio", "micropython"):
        sys.modules.pop(name, None)
    sys.argv = [script] + list(args)
    runpy.run_path(script, run_name="__main__")


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if not argv or argv[0] in ("-h", "--help"):
        stream = sys.stdout if argv else sys.stderr
        print(USAGE, file=stream)
        return 0 if argv else 2
    if argv[0] == "--":
        argv = argv[1:]
    if not argv:
        print(USAGE, file=sys.stderr)
        return 2
    if argv[0].startswith("-"):
        print("python3 -m kalo.circuitpython: unknown option %s (the script comes first, its "
              "arguments after it)\n\n%s" % (argv[0], USAGE), file=sys.stderr)
        return 2
    script, args = argv[0], argv[1:]
    if not os.path.isfile(script) and not os.path.isdir(script):
        print("python3 -m kalo.circuitpython: can't open file %r: no such file" % script,
              file=sys.stderr)
        return 2
    run(script, args)
    return 0
