"""Ctrl-C ends a long call promptly, with the bus stopped and the handle still usable; closing
and reopening handles while other threads call them is safe."""

import os
import signal
import threading
import time

import pytest

import kalo


def interrupt_after(seconds):
    """SIGINT to this process after `seconds`; returns when it was sent (a list, filled later)."""
    sent = []

    def fire():
        time.sleep(seconds)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=fire, daemon=True).start()
    return sent


@pytest.mark.parametrize("call", ["transfer", "scan", "smbus"])
def test_ctrl_c_ends_a_long_call_with_the_bus_stopped(sim, recorder, call):
    with kalo.Bridge(sim.devicePath()) as bridge, kalo.SMBus(sim.devicePath()) as bus:
        # 20 reads of 8 KiB take seconds on the simulated bridge; so do many scans and blocks.
        long_calls = {
            "transfer": lambda: bridge.transfer(
                [kalo.i2c_msg.write(0x50, [0])] +
                [kalo.i2c_msg.read(0x50, 8192) for _ in range(20)]),
            "scan": lambda: [bridge.scan() for _ in range(1000)],
            "smbus": lambda: [bus.read_i2c_block_data(0x50, 0, 32) for _ in range(10000)],
        }
        sent = interrupt_after(0.2)
        with pytest.raises(KeyboardInterrupt):
            long_calls[call]()
        ended = time.monotonic()
        assert sent and ended - sent[0] < 3.0  # a loose bound: bench/ measures it
        assert recorder.take().endswith("P")  # the bus was left stopped
        assert bridge.probe(0x48) and bus.read_byte(0x38) == 0xFF  # and the handles work


def test_a_handler_that_does_not_raise_lets_the_call_finish(sim):
    calls = []
    previous = signal.signal(signal.SIGINT, lambda *_: calls.append(1))
    try:
        with kalo.Bridge(sim.devicePath()) as bridge:
            # Reads that take seconds, so that the signal comes while they run.
            sent = interrupt_after(0.05)
            reads = [kalo.i2c_msg.read(0x50, 8192) for _ in range(4)]
            bridge.transfer([kalo.i2c_msg.write(0x50, [0])] + reads)
            assert all(len(read) == 8192 for read in reads)
            # On a busy machine the signal may come later still: the handler is kept until it
            # has run, or the default one would raise KeyboardInterrupt here.
            deadline = time.monotonic() + 30
            while not calls and time.monotonic() < deadline:
                time.sleep(0.01)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert sent and calls == [1]


def test_closing_and_reopening_handles_while_other_threads_call_them(sim):
    bridge = kalo.Bridge(sim.devicePath())
    bus = kalo.SMBus(sim.devicePath())
    stop, failures = threading.Event(), []

    def use(call):
        while not stop.is_set():
            try:
                call()
            except (kalo.Error, OSError) as e:
                if e.number not in (kalo.SERIAL_PORT_NOT_OPEN,):
                    failures.append(e)

    workers = [threading.Thread(target=use, args=(c,)) for c in
               (lambda: bridge.probe(0x48), lambda: bus.read_byte(0x38),
                lambda: bridge.probe(0x38), lambda: bus.read_byte_data(0x20, 0x06))]
    for worker in workers:
        worker.start()
    try:
        for _ in range(20):
            time.sleep(0.005)
            bus.close()
            time.sleep(0.002)
            bus.open(sim.devicePath())
            bridge.reopen()
        bridge.close()
        time.sleep(0.02)
    finally:
        stop.set()
        for worker in workers:
            worker.join()
    assert failures == []
    assert bus.read_byte(0x38) == 0xFF
    bus.close()
