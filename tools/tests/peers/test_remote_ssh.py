"""A bench on another machine through OpenSSH: `kalo serve` on a socket there, forwarded here
with `ssh -L LOCAL.sock:REMOTE.sock`, reached by `kalo run --socket` (i2c-tools) and by a
kalo.Bridge opened on the forwarded socket. The test starts its own sshd on a free loopback
port, as this user, with a host key, a client key and a configuration of its own; the "remote"
machine is this one."""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import kalo
import kalo.chips

KALO = os.environ["KALO_TOOL"]
KALO_SIM = os.environ["KALO_SIM"]
SSHD = os.environ.get("KALO_SSHD", "/usr/sbin/sshd")  # sshd is run by its absolute path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(ready, process, what, log, seconds=20):
    """Waits for `ready()`; fails at once when `process` ends first, with its log."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if ready():
            return
        if process.poll() is not None:
            break
        time.sleep(0.05)
    text = log.read_text() if log.exists() else ""
    pytest.fail(f"{what} (exit {process.poll()}):\n{text}")


@pytest.fixture
def deadline():
    """The whole test within 90 s (well inside ctest's timeout) whatever hangs: past it, the test
    fails and its processes are ended as the blocks that started them close."""
    def expired(signum, frame):
        raise TimeoutError("the test ran past its 90 s")
    previous = signal.signal(signal.SIGALRM, expired)
    signal.alarm(90)
    yield
    signal.alarm(0)
    signal.signal(signal.SIGALRM, previous)


@contextlib.contextmanager
def started(command, log, **options):
    """A process for the length of the block, ended (TERM, then KILL) whatever happens."""
    with open(log, "w") as out:
        process = subprocess.Popen(command, stdout=options.pop("stdout", out), stderr=out,
                                   stdin=subprocess.DEVNULL, **options)
    try:
        yield process
    finally:
        signal.alarm(0)  # the ending below is bounded: no deadline may cut into it
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)


@pytest.fixture
def folder():
    """Short (socket paths have a length limit) and this user's alone."""
    path = tempfile.mkdtemp(prefix="kalo-ssh-", dir="/tmp")
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def keygen(path):
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "kalo-test", "-f", path],
                   check=True, timeout=30, stdin=subprocess.DEVNULL)


@contextlib.contextmanager
def sshd(folder):
    """An SSH server for this user alone on a free loopback port: (port, client key, log)."""
    base = Path(folder)
    keygen(str(base / "host_key"))
    keygen(str(base / "client_key"))
    shutil.copy(base / "client_key.pub", base / "authorized_keys")
    port = free_port()
    config = base / "sshd_config"
    # StrictModes no: the temporary folder is not laid out as a home. No PAM: it needs root.
    # AllowTcpForwarding governs ssh -L of sockets too: "no" refuses them.
    config.write_text(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {base}/host_key\n"
                      f"AuthorizedKeysFile {base}/authorized_keys\nPidFile none\n"
                      "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                      "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                      "PermitRootLogin prohibit-password\nAllowStreamLocalForwarding yes\n"
                      "AllowTcpForwarding local\nX11Forwarding no\nLogLevel VERBOSE\n")
    # As root, sshd separates privileges into /run/sshd (what the openssh-server service makes
    # at boot): it is made here when missing, and removed again.
    made = None
    if os.geteuid() == 0 and not os.path.isdir("/run/sshd"):
        os.makedirs("/run/sshd", 0o755)
        made = "/run/sshd"
    log = base / "sshd.log"
    try:
        with started([SSHD, "-D", "-e", "-f", str(config)], log) as server:
            def listening():
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    return True
                except OSError:
                    return False
            wait_until(listening, server, "sshd did not listen", log)
            yield port, base / "client_key", log
    finally:
        if made:
            shutil.rmtree(made, ignore_errors=True)


def forward(port, key, folder, *pairs):
    """The ssh -L command line of docs/kalo-run.md: each LOCAL.sock here to its REMOTE.sock there."""
    command = ["ssh", "-F", "/dev/null", "-N", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes",
               "-i", str(key), "-o", "StrictHostKeyChecking=no",
               "-o", f"UserKnownHostsFile={folder}/known_hosts", "-o", "ConnectTimeout=10",
               "-o", "ExitOnForwardFailure=yes", "-o", "StreamLocalBindUnlink=yes"]
    for local, remote in pairs:
        command += ["-L", f"{local}:{remote}"]
    return command + ["-p", str(port), "127.0.0.1"]


def test_a_bench_served_over_ssh_reaches_i2c_tools_and_a_bridge(folder, deadline):
    base = Path(folder)
    remote, local = f"{folder}/remote.sock", f"{folder}/local.sock"
    link = f"{folder}/bridge"
    with sshd(folder) as (port, key, sshd_log), \
            started([KALO_SIM, "--link", link, "--time-scale", "0.01", "--temperature",
                     "0x48=21.5"], base / "sim.log", stdout=subprocess.DEVNULL) as sim:
        wait_until(lambda: os.path.exists(link), sim, "kalo-sim did not start", base / "sim.log")
        with started([KALO, "--port", link, "serve", "--socket", remote],
                     base / "serve.log") as server:
            wait_until(lambda: os.path.exists(remote), server, "kalo serve did not start",
                       base / "serve.log")
            # A second forward, to a socket nobody serves at the far end.
            nowhere = f"{folder}/nowhere.sock"
            with started(forward(port, key, folder, (local, remote),
                                 (nowhere, f"{folder}/nobody.sock")),
                         base / "ssh.log") as tunnel:
                wait_until(lambda: os.path.exists(local), tunnel,
                           "ssh did not forward the socket; sshd said:\n" +
                           sshd_log.read_text(), base / "ssh.log")

                # A program of the Linux I2C tools, on the forwarded socket: a conversion
                # started, then the DS1631's temperature register (MSB 0x15, LSB 0x80; SMBus
                # words come low byte first).
                run = [KALO, "run", "--socket", local, "--bus", "1", "--", "sh", "-c",
                       "i2cset -y 1 0x48 0x51 && sleep 0.1 && i2cget -y 1 0x48 0xaa w"]
                ran = subprocess.run(run, capture_output=True, text=True, timeout=30,
                                     stdin=subprocess.DEVNULL)
                assert (ran.returncode, ran.stdout) == (0, "0x8015\n"), ran.stderr
                assert "the bus served on " + local in ran.stderr

                # The library itself, on the same forwarded socket.
                with kalo.Bridge(local) as bridge:
                    assert bridge.devicePath() == local
                    assert kalo.chips.DS1631(bridge, 0x48).measure() == 21.5
                    assert bridge.scan(0x48, 0x49) == [0x48, 0x49]
                    with pytest.raises(kalo.Error) as primitive:
                        bridge.start()
                    assert primitive.value.number == kalo.SERIAL_PORT_IN_USE
                    assert "bus server's socket" in primitive.value.description

                # A forward with no server behind it is said to be one, and runs nothing.
                ran = subprocess.run([KALO, "run", "--socket", nowhere, "--", "true"],
                                     capture_output=True, text=True, timeout=30,
                                     stdin=subprocess.DEVNULL)
                assert ran.returncode == 1
                assert "through an ssh -L forward" in ran.stderr, ran.stderr
        # The server saw every request come through sshd as this user's: none was refused.
        assert "refused" not in (base / "serve.log").read_text()
