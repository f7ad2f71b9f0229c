"""cmake --install puts the module where Debian's /usr/bin/python3 looks for the prefix: each
prefix into a DESTDIR, checked with that interpreter's own search path and an import of the
installed module alone (it finds libkalo through its RUNPATH)."""

import glob
import os
import subprocess

import pytest

BUILD = os.environ.get("KALO_BUILD_DIR", "")
DEBIAN_PYTHON = "/usr/bin/python3"

pytestmark = pytest.mark.skipif(not BUILD or not os.path.exists(DEBIAN_PYTHON),
                                reason="needs the build tree and Debian's interpreter")


def debian_search_path():
    # The folders its site module searches, also those that do not exist on this machine yet.
    code = "import site, sys; print('\\n'.join(sys.path + site.getsitepackages()))"
    out = subprocess.run([DEBIAN_PYTHON, "-c", code],
                         cwd="/", env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True,
                         check=True).stdout
    return [line for line in out.splitlines() if line]


def install(prefix, destdir):
    env = dict(os.environ, DESTDIR=str(destdir))
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], env=env, check=True,
                   capture_output=True)
    found = glob.glob(str(destdir) + prefix + "/lib/**/kalo.cpython-*.so", recursive=True)
    assert len(found) == 1, found
    return found[0][len(str(destdir)):]


@pytest.mark.parametrize("prefix, searched", [("/usr/local", True), ("/usr", True),
                                              ("/opt/kalo", False)])
def test_the_module_lands_where_debians_python_looks(tmp_path, prefix, searched):
    module = install(prefix, tmp_path)
    folder = os.path.dirname(module)
    assert (folder in debian_search_path()) == searched, folder
    if prefix == "/usr":
        assert folder == "/usr/lib/python3/dist-packages"
    # The installed tree alone: no build tree, no library path.
    env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(tmp_path) + folder}
    out = subprocess.run([DEBIAN_PYTHON, "-c", "import kalo; print(kalo.__file__)"], cwd="/",
                         env=env, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == str(tmp_path) + module
    # Its Python parts came with it, and nothing else beside it: no board or busio of ours.
    runner = subprocess.run([DEBIAN_PYTHON, "-m", "kalo.circuitpython", "--help"], cwd="/",
                            env=env, capture_output=True, text=True)
    assert runner.returncode == 0 and "SCRIPT [ARGS]" in runner.stdout, runner.stderr
    assert sorted(os.listdir(str(tmp_path) + folder)) == ["kalo-python", os.path.basename(module)]


def test_a_checkout_named_kalo_never_shadows_the_module(tmp_path):
    # Python run from a clone's parent folder: the clone (named kalo) has no __init__.py, so it is
    # at most an empty namespace package, which any real module on the path takes precedence over.
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))))
    assert os.path.exists(os.path.join(source, "include", "kalo", "kalo.h")), source
    os.symlink(source, tmp_path / "kalo")
    env = {"PATH": "/usr/bin:/bin"}
    alone = subprocess.run([DEBIAN_PYTHON, "-c", "import kalo; kalo.Bridge"], cwd=tmp_path,
                           env=env, capture_output=True, text=True)
    assert alone.returncode != 0
    assert "AttributeError" in alone.stderr and "Bridge" in alone.stderr, alone.stderr

    module = install("/opt/kalo", tmp_path / "destdir")
    env["PYTHONPATH"] = str(tmp_path / "destdir") + os.path.dirname(module)
    found = subprocess.run([DEBIAN_PYTHON, "-c", "import kalo; print(kalo.__file__, kalo.Bridge)"],
                           cwd=tmp_path, env=env, capture_output=True, text=True)
    assert found.returncode == 0, found.stderr
    assert found.stdout.startswith(str(tmp_path / "destdir") + module), found.stdout
